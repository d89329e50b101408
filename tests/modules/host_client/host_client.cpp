#include "tests/modules/host_client/host_client.h"

#include "platform/kernel/io_interface.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/rtl_string.h"
#include "shared/module_export.h"

namespace {

constexpr ULONG RING_BYTES = HOST_AUDIO_BUFFER_BYTES;
constexpr ULONG RING_SLOTS = RING_BYTES / 4;
constexpr uint32_t LOCK_FRAMES = 4096;  // ramp frames in a row before the check counts

HostClientView g_view;
IHostInterface* g_host = nullptr;
HostAudioOpenRecord g_audio{};
SendHostMidiFunction g_send = nullptr;
PVOID g_sendPort = nullptr;
// The block callback's own: it runs on one thread at a time.
int32_t g_last = 0;
uint32_t g_run = 0;

int32_t Sample(const UCHAR* ring, ULONG offset) {
    ULONG word = 0;
    for (ULONG b = 0; b < 4; ++b) word |= static_cast<ULONG>(ring[(offset + b) % RING_BYTES]) << (8 * b);
    return static_cast<int32_t>(word) >> 8;
}

void Check(int32_t a, int32_t b) {
    const bool ramp = a > 0 && b == -a;
    const bool follows =
        ramp && g_last > 0 && a == static_cast<int32_t>(static_cast<ULONG>(g_last) % RING_SLOTS + 1);
    if (g_run >= LOCK_FRAMES) {
        if (follows)
            g_view.framesChecked.fetch_add(1);
        else
            g_view.framesWrong.fetch_add(1);
    } else {
        g_run = follows ? g_run + 1 : 0;
    }
    g_last = ramp ? a : 0;
}

ULONG OnBlock(ULONG offset, PVOID) {
    const auto* a = reinterpret_cast<const UCHAR*>(g_audio.inputBuffer[0]);
    const auto* b = reinterpret_cast<const UCHAR*>(g_audio.inputBuffer[1]);
    for (ULONG i = 0; a && b && i < g_view.blockFrames; ++i)
        Check(Sample(a, offset + 4 * i), Sample(b, offset + 4 * i));
    g_view.blocks.fetch_add(1);
    return (offset + 4 * g_view.blockFrames) % RING_BYTES;
}

ULONG OnNotify(ULONG code, ULONG, ULONG*, IHostInterface*) {
    if (code == HOST_NOTIFY_BLOCK_SIZE) g_view.notifies.fetch_add(1);
    return 0;
}

ULONG OnMidiIn(ULONG count, const HostMidiEvent*, PVOID) {
    g_view.midiIn.fetch_add(count);
    return 0;
}

bool QueryQword(HANDLE key, PCWSTR name, ULONGLONG* value) {
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    alignas(8) UCHAR buffer[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + sizeof(ULONGLONG)] = {};
    auto* info = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
    ULONG length = 0;
    if (!NT_SUCCESS(
            ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, info, sizeof(buffer), &length)) ||
        info->Type != REG_QWORD || info->DataLength != sizeof(ULONGLONG))
        return false;
    RtlCopyMemory(value, info->Data, sizeof(ULONGLONG));
    return true;
}

// The entry and the port from the first enabled interface's key.
NTSTATUS FindHost(ULONGLONG* entry, ULONGLONG* port) {
    PWSTR links = nullptr;
    NTSTATUS status = IoGetDeviceInterfaces(&HostInterfaceClassGuid, nullptr, 0, &links);
    if (!NT_SUCCESS(status)) return status;
    status = STATUS_NO_SUCH_DEVICE;
    if (links && links[0]) {
        UNICODE_STRING link;
        RtlInitUnicodeString(&link, links);
        HANDLE key = nullptr;
        status = IoOpenDeviceInterfaceRegistryKey(&link, KEY_READ, &key);
        if (NT_SUCCESS(status)) {
            status = QueryQword(key, HOST_VALUE_GET_INTERFACE_CALLBACK, entry) &&
                             QueryQword(key, HOST_VALUE_DEVICE_EXTENSION, port) && *entry && *port
                         ? STATUS_SUCCESS
                         : STATUS_NO_SUCH_DEVICE;
            ZwClose(key);
        }
    }
    if (links) ExFreePool(links);
    return status;
}

void FillRamp() {
    for (ULONG c = 0; c < 2; ++c) {
        auto* ring = reinterpret_cast<UCHAR*>(g_audio.outputBuffer[c]);
        if (!ring) continue;
        for (ULONG i = 0; i < RING_SLOTS; ++i) {
            const LONG n = static_cast<LONG>(i + 1);
            const ULONG word = static_cast<ULONG>(c ? -n : n) << 8;
            for (ULONG b = 0; b < 4; ++b) ring[4 * i + b] = static_cast<UCHAR>(word >> (8 * b));
        }
    }
}

NTSTATUS Bind() {
    ULONGLONG entry = 0;
    ULONGLONG port = 0;
    NTSTATUS status = FindHost(&entry, &port);
    if (!NT_SUCCESS(status)) return status;
    HostInterfaceInfo info{};
    status = reinterpret_cast<GetInterfaceCallbackFunction>(entry)(&info, reinterpret_cast<PVOID>(port));
    if (!NT_SUCCESS(status) || !info.hostInterface)
        return NT_SUCCESS(status) ? STATUS_NO_SUCH_DEVICE : status;
    PVOID host = nullptr;
    status =
        reinterpret_cast<IHostInterface*>(info.hostInterface)->ForwardQueryInterface(HostInterfaceIid, &host);
    if (!NT_SUCCESS(status)) return status;
    g_host = static_cast<IHostInterface*>(host);
    status = g_host->SetHostNotify(&OnNotify, &OnBlock, nullptr);
    HostDeviceRecord device{};
    if (NT_SUCCESS(status)) status = g_host->HostInterfaceCommand(HOST_CMD_GET_DEVICE_INFO, 0, &device);
    HostMidiPortRecord ports{};
    if (NT_SUCCESS(status)) status = g_host->HostInterfaceCommand(HOST_CMD_GET_MIDI_PORTS, 0, &ports);
    HostMidiOpenRecord midi{};
    midi.inputEnable[0] = midi.outputEnable[0] = 1;
    midi.midiInCallback = reinterpret_cast<uint64_t>(&OnMidiIn);
    if (NT_SUCCESS(status)) status = g_host->HostInterfaceCommand(HOST_CMD_OPEN_MIDI, 0, &midi);
    g_send = reinterpret_cast<SendHostMidiFunction>(midi.sendHostMidi);
    g_sendPort = reinterpret_cast<PVOID>(midi.port);
    ULONG block[2] = {};
    if (NT_SUCCESS(status)) status = g_host->HostInterfaceCommand(HOST_CMD_GET_BLOCK_SIZE, 0, block);
    g_view.blockFrames = block[1];
    g_audio.outputEnable[0] = g_audio.outputEnable[1] = 1;
    g_audio.inputEnable[0] = g_audio.inputEnable[1] = 1;
    g_audio.bufferBytes = RING_BYTES;
    if (NT_SUCCESS(status)) status = g_host->HostInterfaceCommand(HOST_CMD_OPEN_AUDIO, 0, &g_audio);
    if (NT_SUCCESS(status)) FillRamp();
    ULONG run = HOST_RUN_AUDIO | HOST_RUN_MIDI_INPUT;
    if (NT_SUCCESS(status)) status = g_host->HostInterfaceCommand(HOST_CMD_START, 0, &run);
    if (NT_SUCCESS(status)) g_view.bound = 1;
    return status;
}

void Unbind() {
    if (!g_host) return;
    ULONG run = HOST_RUN_AUDIO | HOST_RUN_MIDI_INPUT;
    g_host->HostInterfaceCommand(HOST_CMD_STOP, 0, &run);
    g_host->HostInterfaceCommand(HOST_CMD_CLOSE_AUDIO, 0, nullptr);
    g_host->ForwardRelease();
    g_host = nullptr;
    g_send = nullptr;
    g_view.bound = 0;
}

void OnUnload(PDRIVER_OBJECT) {
    Unbind();
}

}  // namespace

DX610_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING) {
    driverObject->DriverUnload = OnUnload;
    g_view.bindStatus = Bind();
    if (!NT_SUCCESS(g_view.bindStatus)) Unbind();
    return STATUS_SUCCESS;
}

DX610_EXPORT HostClientView* HostClientGetView() {
    return &g_view;
}

DX610_EXPORT uint32_t HostClientSendMidi(const HostMidiEvent* events, uint32_t count) {
    return g_send ? g_send(count, events, g_sendPort) : 0;
}

DX610_EXPORT void HostClientUnbind() {
    Unbind();
}
