/*
 * Plays a kernel client against the driver through a published device interface. Open turns the
 * registry values of the first enabled interface into an entry and a port, and gets from them the
 * object that every later command goes through, so it has to succeed first. Opening audio or MIDI
 * stores the addresses the driver fills in, and the static callbacks then collect samples, events
 * and counts under one mutex. The tests drain these from their own thread with the Take methods
 * and counters.
 */
#include "tests/dx610/host/host_client.h"

#include <cstring>
#include <utility>

#include "platform/kernel/io_interface.h"
#include "platform/kernel/object.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/rtl_string.h"

namespace dx610::test {

namespace {

// Reads one little-endian word from the ring and drops its low byte, keeping the sign of the
// 24-bit sample. Each byte index wraps on its own, so a word may straddle the ring's end. Bytes 00
// FF FF FF give 0xFFFFFF00, which is -1.
int32_t Sample(const uint8_t* ring, uint32_t bytes, uint32_t offset) {
    uint32_t word = 0;
    for (uint32_t b = 0; b < 4; ++b) word |= uint32_t{ring[(offset + b) % bytes]} << (8 * b);
    return static_cast<int32_t>(word) >> 8;
}

// The buffer has room for just one 64-bit value, and type and length must match as well. On
// failure the output is left as it was.
bool QueryQword(HANDLE key, const char16_t* name, uint64_t* value) {
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    alignas(8) UCHAR buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(uint64_t)] = {};
    auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
    ULONG length = 0;
    if (!NT_SUCCESS(
            ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, info, sizeof(buffer), &length)) ||
        info->Type != REG_QWORD || info->DataLength != sizeof(uint64_t))
        return false;
    std::memcpy(value, info->Data, sizeof(uint64_t));
    return true;
}

}  // namespace

HostRegistryValues ReadHostValues(const std::u16string& link) {
    HostRegistryValues values;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, link.c_str());
    HANDLE key = nullptr;
    if (!NT_SUCCESS(IoOpenDeviceInterfaceRegistryKey(&name, KEY_READ, &key))) {
        // A link forgotten with its device keeps its key where it was registered.
        const std::u16string tail = link.substr(link.find(u"\\??\\") == 0 ? 4 : 0);
        const std::u16string guid = tail.substr(tail.rfind(u'#') + 1);
        std::u16string path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses\\" +
                              guid + u"\\##?#" + tail + u"\\#\\Device Parameters";
        UNICODE_STRING pathName;
        RtlInitUnicodeString(&pathName, path.c_str());
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &pathName, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) return values;
    }
    // Found means that both values exist with the right type; they may still be zero, as after an
    // orderly removal.
    values.found = QueryQword(key, HOST_VALUE_GET_INTERFACE_CALLBACK, &values.entry) &&
                   QueryQword(key, HOST_VALUE_DEVICE_EXTENSION, &values.port);
    ZwClose(key);
    return values;
}

std::u16string FindHostInterface() {
    const std::vector<std::u16string> links = plat::IoEnabledDeviceInterfaces(HostInterfaceClassGuid);
    return links.empty() ? std::u16string() : links.front();
}

bool HostClient::Open() {
    link_ = FindHostInterface();
    if (link_.empty()) return false;
    const HostRegistryValues values = ReadHostValues(link_);
    // Zero values must stop here, because the entry is called as a function pointer below.
    if (!values.found || !values.entry || !values.port) return false;
    auto entry = reinterpret_cast<GetInterfaceCallbackFunction>(values.entry);
    port_ = reinterpret_cast<void*>(values.port);
    HostInterfaceInfo info{};
    if (!NT_SUCCESS(entry(&info, port_)) || !info.hostInterface) return false;
    auto* unknown = reinterpret_cast<IHostInterface*>(info.hostInterface);
    void* host = nullptr;
    if (!NT_SUCCESS(unknown->ForwardQueryInterface(HostInterfaceIid, &host))) return false;
    host_ = static_cast<IHostInterface*>(host);
    // The notify callback gets no context pointer, so it finds its client through this static; the
    // client opened last receives the notifications.
    notified_ = this;
    return true;
}

// May be called repeatedly or without a successful Open: the reference is given back once and the
// pointer cleared.
void HostClient::Release() {
    if (host_) host_->ForwardRelease();
    host_ = nullptr;
    if (notified_ == this) notified_ = nullptr;
}

// The command's status is dropped; a refused command that writes nothing yields 0.
ULONG HostClient::BlockSize() {
    ULONG words[2] = {};
    Command(HOST_CMD_GET_BLOCK_SIZE, 0, words);
    return words[1];
}

void HostClient::RefreshBlockSize() {
    // Queried before locking, so the driver is not called with the mutex held that the callbacks
    // take.
    const ULONG frames = BlockSize();
    std::lock_guard lock(mutex_);
    blockFrames_ = frames;
}

// Resets the record and block size without the lock, so the client's audio must not be running.
NTSTATUS HostClient::OpenRampAudio(ULONG bufferBytes) {
    record_ = {};
    record_.outputEnable[0] = record_.outputEnable[1] = 1;
    record_.inputEnable[0] = record_.inputEnable[1] = 1;
    record_.bufferBytes = bufferBytes;
    blockFrames_ = BlockSize();
    const NTSTATUS status = Command(HOST_CMD_OPEN_AUDIO, 0, &record_);
    if (!NT_SUCCESS(status)) return status;
    for (int c = 0; c < 2; ++c) {
        auto* ring = reinterpret_cast<uint8_t*>(record_.outputBuffer[c]);
        if (!ring) continue;
        for (uint32_t i = 0; i < bufferBytes / 4; ++i) {
            const int32_t n = static_cast<int32_t>(i + 1);
            // Inverse of Sample: slot 0 on channel B is -1, stored as 0xFFFFFF00, low byte first.
            const uint32_t word = static_cast<uint32_t>(c ? -n : n) << 8;
            for (int b = 0; b < 4; ++b) ring[4 * i + b] = static_cast<uint8_t>(word >> (8 * b));
        }
    }
    return status;
}

NTSTATUS HostClient::OpenMidi(uint32_t inputMask, uint32_t outputMask) {
    HostMidiOpenRecord record{};
    for (uint32_t p = 0; p < HOST_MIDI_PORTS; ++p) {
        record.inputEnable[p] = (inputMask >> p) & 1;
        record.outputEnable[p] = (outputMask >> p) & 1;
    }
    record.midiInCallback = reinterpret_cast<uint64_t>(&HostClient::OnMidiIn);
    // The driver gets a raw pointer to this client, which must outlive the open MIDI input.
    record.midiInContext = reinterpret_cast<uint64_t>(this);
    const NTSTATUS status = Command(HOST_CMD_OPEN_MIDI, 0, &record);
    send_ = reinterpret_cast<SendHostMidiFunction>(record.sendHostMidi);
    sendPort_ = reinterpret_cast<void*>(record.port);
    return status;
}

std::vector<HostMidiEvent> HostClient::TakeMidi() {
    std::lock_guard lock(mutex_);
    return std::exchange(midi_, {});
}

std::vector<std::pair<int32_t, int32_t>> HostClient::TakeCaptured() {
    std::lock_guard lock(mutex_);
    return std::exchange(captured_, {});
}

uint32_t HostClient::Blocks() {
    std::lock_guard lock(mutex_);
    return blocks_;
}

uint32_t HostClient::Notifies() {
    std::lock_guard lock(mutex_);
    return notifies_;
}

ULONG HostClient::OnNotify(ULONG code, ULONG, ULONG*, IHostInterface*) {
    if (HostClient* self = notified_; self && code == HOST_NOTIFY_BLOCK_SIZE) {
        std::lock_guard lock(self->mutex_);
        ++self->notifies_;
    }
    return 0;
}

// Takes every block: its position moves to the end of the block offered.
ULONG HostClient::OnBlock(ULONG offset, void* context) {
    auto& self = *static_cast<HostClient*>(context);
    std::lock_guard lock(self.mutex_);
    const uint32_t bytes = self.record_.bufferBytes;
    const auto* a = reinterpret_cast<const uint8_t*>(self.record_.inputBuffer[0]);
    const auto* b = reinterpret_cast<const uint8_t*>(self.record_.inputBuffer[1]);
    for (uint32_t i = 0; a && b && i < self.blockFrames_; ++i)
        self.captured_.emplace_back(Sample(a, bytes, offset + 4 * i), Sample(b, bytes, offset + 4 * i));
    ++self.blocks_;
    // With 256 frames, a block at 31744 in a 32768-byte ring ends at 32768, which wraps to 0. The
    // skew alters only the returned value, not the stored position.
    self.reply_ = (offset + 4 * self.blockFrames_) % bytes;
    return (self.reply_ + self.skew_) % bytes;
}

ULONG HostClient::OnMidiIn(ULONG count, const HostMidiEvent* events, void* context) {
    auto& self = *static_cast<HostClient*>(context);
    std::lock_guard lock(self.mutex_);
    self.midi_.insert(self.midi_.end(), events, events + count);
    return 0;
}

}  // namespace dx610::test
