// Two DX-610s through their lives: a 64-bit and a 32-bit process open the control device of either,
// change settings and run ASIO sessions on them while time runs, with pool allocations of any tag
// failing (every nth, or after so many of a tag) and USB endpoints failing, stalling, holding or
// sending odd packets under the driver's threads and completions; the machine sleeps and wakes, a
// device is pulled out with its handles open and a new one plugged in, and the machine reboots on
// the registry it had. The answers are checked, not only survival: a sleep is refused exactly while
// a handle is open, a request on a pulled-out device fails, every GET reads what the SET before it
// left and the registry holds what a request stored, each new start reads the registry it found,
// after a wake or a new plug (and once faults are gone) the device streams again, in MIDI-only mode
// never, the engine counts the streams the requests started and only an ASIO owner has blocks
// mapped; at the end no pool is left and the verifier found nothing. Every input boots its machine.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "fuzz/lifecycle_machine.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/mdl.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/pool.h"
#include "platform/win32/windows.h"
#include "shared/asio_records.h"
#include "shared/control_codes.h"
#include "sim/dx610_descriptors.h"

namespace {

using namespace dx610::fuzz;
using namespace std::chrono_literals;

constexpr int kProcesses = 2;  // process 1 is a 32-bit one
constexpr size_t kMaxFiles = 6;
constexpr int kMaxSteps = 48;
constexpr int32_t kIdleRequests = 2 + 8;  // the device's own count, the surface report, the MIDI-in reads
constexpr uint32_t kAudioAndMidi = 2;
constexpr SIZE_T kAsioBlocks = 2;
constexpr auto kStreamCheck = 200ms;  // four periods of the largest buffer size
constexpr uint32_t kBufferSizes[] = {256, 512, 1024, 2048};
constexpr uint8_t kEndpoints[] = {sim::EP_FPGA,    sim::EP_REGISTERS, sim::EP_MIDI_OUT, sim::EP_SURFACE,
                                  sim::EP_MIDI_IN, sim::EP_CAPTURE,   sim::EP_PLAYBACK};
constexpr LONG kUsbErrors[] = {USBD_STATUS_DEV_NOT_RESPONDING, USBD_STATUS_CRC, USBD_STATUS_BUFFER_OVERRUN,
                               USBD_STATUS_STALL_PID, USBD_STATUS_BAD_START_FRAME};
constexpr ULONG kTags[] = {plat::PoolTag("Wdm "), plat::PoolTag("Irp "), plat::PoolTag("IoWk"),
                           plat::PoolTag("Mdl "), plat::PoolTag("USBD"), plat::PoolTag("IoSb")};

// What a start makes of each registry value, as the start reads it.
enum class Rule { InRange, PowerOfTwoInRange, NonZero, EqualsOne };
struct Setting {
    const char* name;
    Rule rule;
    uint32_t low, high, defaultValue;
};
constexpr Setting kTuningStandard{"TuningStandard", Rule::InRange, 430, 450, 440};
constexpr Setting kTunerChannel{"TunerInputChannel", Rule::InRange, 0, 3, 0};
constexpr Setting kInputMode{"DX610 Input Mode", Rule::InRange, 0, 1, 0};
constexpr Setting kBufferSize{"AsioBufferSize", Rule::PowerOfTwoInRange, 256, 2048, 1024};
constexpr Setting kRecall{"RecallInMonSnapshotAtBoot", Rule::NonZero, 0, 0, 0};
constexpr Setting kBootSnapshot{"InMonBootSnap", Rule::InRange, 0, 3, 0};
constexpr Setting kMidiOnly{"MidiOnlyMode", Rule::EqualsOne, 0, 0, 0};
constexpr Setting kMasterFader{"MasterFaderMode", Rule::NonZero, 0, 0, 0};
constexpr Setting kSurfaceMode{"SurfaceMode", Rule::InRange, 0, 1, 0};

uint32_t Taken(const Setting& s, std::optional<uint32_t> v) {
    if (!v) return s.defaultValue;
    switch (s.rule) {
        case Rule::InRange: return *v >= s.low && *v <= s.high ? *v : s.defaultValue;
        case Rule::PowerOfTwoInRange:
            return *v >= s.low && *v <= s.high && (*v & (*v - 1)) == 0 ? *v : s.defaultValue;
        case Rule::NonZero: return *v != 0 ? 1 : 0;
        case Rule::EqualsOne: return *v == 1 ? 1 : 0;
    }
    return s.defaultValue;
}

uint32_t Taken(const Setting& s, const std::vector<plat::RegistryValue>& values) {
    return Taken(s, DwordOf(values, s.name));
}

uint64_t InputSeed(const uint8_t* data, size_t size) {
    uint64_t seed = 0xCBF29CE484222325ULL;
    for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 0x100000001B3ULL;
    return seed;
}

struct File {
    HANDLE handle;
    int id;
    size_t port;
    uint64_t generation;  // of the device it was opened on
};

struct Client {
    std::unique_ptr<ControlProcess> process;
    std::vector<File> files;
    std::vector<int> deadBlocks;  // files through which blocks of a pulled-out device were made
};

// A device's values as its requests left them.
struct Values {
    uint32_t tuningStandard, tunerChannel, inputMode, bufferSize, recall, bootSnapshot;
    uint32_t pending = 0;  // a buffer size that waits for the blocks to go
};

struct Channel {
    int owner = -1;  // the client whose blocks exist
    int file = -1;
    bool streaming = false;
    HANDLE semaphore = nullptr;  // the owner's, released once a period
    bool unknown = false;        // a creation failed under an armed fault: the blocks may be gone
};

struct Port {
    uint64_t generation = 0;  // one a plug, and one a boot
    Values values{};
    bool bufferUnknown = false;
    Channel asio;
    bool usbFaults = false;  // armed on its model
    // A pool failure came while the stream ran: its owner may have to start it again.
    bool poolSinceStart = false;
};

class Run {
  public:
    Run(FuzzedDataProvider& input, uint64_t seed) : input_(input), seed_(seed) {
        std::vector<plat::RegistryValue> parameters;
        const uint8_t first = input_.ConsumeIntegral<uint8_t>();
        if ((first & 7) == 7) parameters.push_back(Dword(kMidiOnly.name, 1));
        if (first & 8) parameters.push_back(Dword(kBufferSize.name, kBufferSizes[(first >> 4) & 3]));
        if (first & 0x40) parameters.push_back(Dword(kTuningStandard.name, 430 + (first >> 2 & 15)));
        Boot(parameters);
    }

    void Step() {
        if (asleep_) {
            // Only time, faults and pulls reach a sleeping machine; anything else wakes it first.
            switch (input_.ConsumeIntegralInRange<int>(0, 4)) {
                case 0: RunFor(std::chrono::milliseconds(input_.ConsumeIntegralInRange<int>(1, 300))); return;
                case 1: ArmUsb(); return;
                case 2: Unplug(); return;
                default: Wake(); return;
            }
        }
        switch (input_.ConsumeIntegralInRange<int>(0, 19)) {
            case 0:
            case 1: Open(); break;
            case 2: CloseFile(); break;
            case 3: EndClient(input_.ConsumeIntegralInRange<int>(0, kProcesses - 1)); break;
            case 4:
            case 5: SettingStep(); break;
            case 6:
            case 7: CreateBuffers(); break;
            case 8: Start(); break;
            case 9: input_.ConsumeBool() ? StopOrDispose() : Session(); break;
            case 10:
            case 11: Stream(); break;
            case 12: ArmPool(); break;
            case 13: ArmUsb(); break;
            case 14: Disarm(); break;
            case 15: Sleep(); break;
            case 16: Unplug(); break;
            case 17: Plug(); break;
            case 18: Reboot(); break;
            default: CloseAllOn(input_.ConsumeIntegralInRange<size_t>(0, kLifecyclePorts - 1)); break;
        }
        Check();
    }

    // Faults end, the machine wakes, streams are checked, the processes end and the devices go: no
    // pool of the driver is left.
    void Finish() {
        Disarm();
        Wake();
        for (int c = 0; c < kProcesses; ++c) EndClient(c);
        for (size_t port = 0; port < kLifecyclePorts; ++port) machine_->Unplug(port);
        plat::PnpWaitIdle();
        for (const ULONG tag : {plat::PoolTag("Wdm "), plat::PoolTag("HWnp")})
            if (const SIZE_T blocks = plat::PoolOutstandingCount(tag))
                Fail("%zu blocks of pool tag \"%s\" left after both devices were removed",
                     static_cast<size_t>(blocks), plat::PoolTagText(tag).c_str());
        machine_.reset();
    }

  private:
    static plat::RegistryValue Dword(const char* name, uint32_t v) {
        std::vector<UCHAR> data(4);
        for (int i = 0; i < 4; ++i) data[i] = static_cast<UCHAR>(v >> (8 * i));
        return {name, REG_DWORD, data};
    }

    void Boot(const std::vector<plat::RegistryValue>& parameters) {
        machine_ = std::make_unique<LifecycleMachine>(seed_ + boots_++, parameters);
        const std::vector<plat::RegistryValue> after = LifecycleMachine::Parameters();
        for (size_t port = 0; port < kLifecyclePorts; ++port) Started(port, parameters, after);
        asleep_ = false;
    }

    void RunFor(plat::VirtualDuration d) { machine_->M().RunFor(d); }

    // A device that started found the values before; it must have taken each that stayed the same
    // through its start, by the rule of the start.
    void Started(size_t port, const std::vector<plat::RegistryValue>& before,
                 const std::vector<plat::RegistryValue>& after) {
        Port& p = ports_[port];
        ++p.generation;
        p.asio = Channel{};
        p.usbFaults = false;
        p.bufferUnknown = false;
        const Dx610DeviceProbe probe = machine_->Probe(port);
        struct Read {
            const Setting& setting;
            uint32_t value;
        };
        const Read reads[] = {{kTuningStandard, probe.tuningStandard},
                              {kTunerChannel, probe.tunerInputChannel},
                              {kInputMode, probe.inputMode},
                              {kBufferSize, probe.asioBufferSize},
                              {kRecall, probe.recallAtBoot},
                              {kBootSnapshot, probe.bootSnapshot},
                              {kMasterFader, probe.masterFaderMode},
                              {kSurfaceMode, probe.surfaceProtocol},
                              {kMidiOnly, probe.audioMode == 0 ? 1u : 0u}};
        for (const Read& r : reads) {
            if (DwordOf(before, r.setting.name) != DwordOf(after, r.setting.name)) continue;
            const uint32_t want = Taken(r.setting, before);
            if (r.value != want)
                Fail("the device on port %zu started with %s %u, the registry gave %u", port, r.setting.name,
                     r.value, want);
        }
        p.values = Values{probe.tuningStandard, probe.tunerInputChannel, probe.inputMode,
                          probe.asioBufferSize, probe.recallAtBoot,      probe.bootSnapshot};
    }

    bool Alive(const File& f) const {
        return machine_->Present(f.port) && ports_[f.port].generation == f.generation;
    }

    Client* Get(int index) {
        Client& c = clients_[index];
        if (!c.process) {
            if (poolArmed_) return nullptr;  // the process's own making is not what is fuzzed
            c.process = std::make_unique<ControlProcess>(index == 1, false);
            if (c.process->Device() != INVALID_HANDLE_VALUE) {
                const std::optional<size_t> port = machine_->PortOfMember(0);
                if (!port) Fail("the first control device belongs to no device");
                c.files.push_back({c.process->Device(), nextFile_++, *port, ports_[*port].generation});
            }
        }
        return &c;
    }

    struct Pick {
        int index;
        Client* client;
        File file;
    };
    // A client of the input's choice (made when missing) and one of its handles.
    std::optional<Pick> PickHandle() {
        const int index = input_.ConsumeIntegralInRange<int>(0, kProcesses - 1);
        Client* c = Get(index);
        if (!c || c->files.empty()) return std::nullopt;
        return Pick{index, c, c->files[input_.ConsumeIntegralInRange<size_t>(0, c->files.size() - 1)]};
    }

    ControlReply Send(Client& c, const File& f, uint32_t code, const void* in, uint32_t inLength, void* out,
                      uint32_t outLength) {
        const ControlReply reply =
            c.process->Send(f.handle, code, const_cast<void*>(in), inLength, out, outLength);
        if (reply.bytes > outLength) Fail("0x%08X returned %u bytes into %u", code, reply.bytes, outLength);
        const uint32_t head[] = {code, reply.ok ? 1u : 0u, reply.error, reply.bytes};
        Trace(head, sizeof head);
        if (!Alive(f) && reply.ok) Fail("0x%08X succeeded on a device that was pulled out", code);
        return reply;
    }

    uint32_t ReadValue(Client& c, const File& f, uint32_t code, bool* ok) {
        uint32_t value = 0;
        const ControlReply reply = Send(c, f, code, nullptr, 0, &value, 4);
        *ok = reply.ok && reply.bytes == 4;
        return value;
    }

    void Open() {
        Client* c = Get(input_.ConsumeIntegralInRange<int>(0, kProcesses - 1));
        const size_t port = input_.ConsumeIntegralInRange<size_t>(0, kLifecyclePorts - 1);
        if (!c || c->files.size() >= kMaxFiles) return;
        const std::optional<size_t> member = machine_->Member(port);
        if (!member) return;
        HANDLE handle = c->process->OpenDevice(GENERIC_READ | GENERIC_WRITE, false, *member);
        if (handle == INVALID_HANDLE_VALUE) {
            if (!poolArmed_) Fail("the control device on port %zu does not open", port);
            return;
        }
        c->files.push_back({handle, nextFile_++, port, ports_[port].generation});
    }

    // The last handle of a file closes (no file is copied here): its clean-up releases the channel
    // made through it.
    void Closed(Client& c, const File& f) {
        if (!Alive(f)) {
            c.deadBlocks.erase(std::remove(c.deadBlocks.begin(), c.deadBlocks.end(), f.id),
                               c.deadBlocks.end());
            return;
        }
        Port& p = ports_[f.port];
        if (p.asio.file == f.id) BlocksGone(p);
    }

    void CloseAt(Client& c, size_t k) {
        const File f = c.files[k];
        if (!c.process->Close(f.handle)) Fail("a handle of the control device does not close");
        c.files.erase(c.files.begin() + static_cast<ptrdiff_t>(k));
        Closed(c, f);
    }

    void CloseFile() {
        Client& c = clients_[input_.ConsumeIntegralInRange<int>(0, kProcesses - 1)];
        if (!c.process || c.files.empty()) return;
        CloseAt(c, input_.ConsumeIntegralInRange<size_t>(0, c.files.size() - 1));
    }

    // Every handle of the port goes, so that the machine may sleep.
    void CloseAllOn(size_t port) {
        for (Client& c : clients_)
            for (size_t k = c.files.size(); k-- > 0;)
                if (c.files[k].port == port) CloseAt(c, k);
    }

    void EndClient(int index) {
        Client& c = clients_[index];
        if (!c.process) return;
        c.process->End();  // fails when a user mapping is left
        for (Port& p : ports_)
            if (p.asio.owner == index) BlocksGone(p);
        c = Client{};
    }

    void BlocksGone(Port& p) {
        p.asio = Channel{};
        if (p.values.pending) p.values.bufferSize = p.values.pending;
        p.values.pending = 0;
    }

    // A SET of a setting through a handle, then its GET through another handle of the same device
    // (perhaps of the other process); a value the request writes at once is in the registry.
    void SettingStep() {
        const std::optional<Pick> pick = PickHandle();
        if (!pick) return;
        Client* c = pick->client;
        const File f = pick->file;
        const int which = input_.ConsumeIntegralInRange<int>(0, 5);
        uint32_t value[2] = {input_.ConsumeIntegral<uint32_t>(), input_.ConsumeIntegral<uint32_t>()};
        if (input_.ConsumeBool()) {
            value[0] = input_.ConsumeIntegralInRange<uint32_t>(0, 4);
            value[1] = input_.ConsumeIntegralInRange<uint32_t>(0, 4);
        }
        static constexpr uint32_t kCodes[] = {
            IOCTL_PANEL_SET_TUNING_STANDARD, IOCTL_PANEL_SET_TUNER_INPUT_CHANNEL,
            IOCTL_PANEL_SET_INPUT_MODE,      IOCTL_PANEL_SET_MIDI_ONLY_MODE,
            IOCTL_PANEL_SET_STARTUP_RECALL,  IOCTL_PANEL_SET_ASIO_BUFFER_SIZE};
        if (which == 0 && input_.ConsumeBool())
            value[0] = input_.PickValueInArray({100u, 429u, 430u, 440u, 450u, 451u, 0xFFFFFFFFu});
        if (which == 5 && input_.ConsumeBool()) value[0] = input_.PickValueInArray(kBufferSizes);
        const uint32_t length = which == 4 ? 8 : 4;
        const ControlReply reply = Send(*c, f, kCodes[which], value, length, nullptr, 0);
        if (Alive(f) && !reply.ok && !poolArmed_)
            Fail("0x%08X failed with error %u on port %zu", kCodes[which], reply.error, f.port);
        if (!Alive(f) || !reply.ok) return;
        Port& p = ports_[f.port];
        Values& v = p.values;
        const char* stored = nullptr;
        uint32_t storedValue = 0;
        // A value the next start would not take is ignored; one it takes is kept and written.
        auto take = [&](const Setting& setting, uint32_t& member) {
            if (value[0] < setting.low || value[0] > setting.high) return;
            member = value[0];
            stored = setting.name;
            storedValue = value[0];
        };
        switch (which) {
            case 0:
                v.tuningStandard =
                    static_cast<uint32_t>(std::clamp(static_cast<int32_t>(value[0]), 430, 450));
                stored = kTuningStandard.name;
                storedValue = v.tuningStandard;
                break;
            case 1: take(kTunerChannel, v.tunerChannel); break;
            case 2: take(kInputMode, v.inputMode); break;
            case 3:
                stored = kMidiOnly.name;
                storedValue = value[0] == 1 ? 1 : 0;
                break;
            case 4:
                if ((value[1] & 0xFF) > 3) break;
                v.recall = value[0] != 0 ? 1 : 0;
                v.bootSnapshot = value[1] & 0xFF;
                break;
            default:
                if (std::find(std::begin(kBufferSizes), std::end(kBufferSizes), value[0]) ==
                    std::end(kBufferSizes))
                    break;
                if (p.asio.unknown) {
                    p.bufferUnknown = true;
                } else if (p.asio.owner >= 0) {
                    v.pending = value[0];
                } else {
                    v.bufferSize = value[0];
                }
                break;
        }
        // Only requests write these values, so the registry holds the last one.
        if (stored && !poolArmed_) {
            const std::optional<uint32_t> now = LifecycleMachine::Parameter(stored);
            if (now != storedValue)
                Fail("%s reads %u from the registry after a request stored %u", stored, now.value_or(~0u),
                     storedValue);
        }
        ReadBack(f.port);
    }

    // Every GET of the device's values through one of its handles against what the requests left.
    void ReadBack(size_t port) { ReadBackIn(input_.ConsumeIntegralInRange<int>(0, kProcesses - 1), port); }

    void ReadBackIn(int index, size_t port) {
        Client* c = Get(index);
        if (!c) return;
        const File* f = nullptr;
        for (const File& file : c->files)
            if (file.port == port && Alive(file)) f = &file;
        if (!f) return;
        const Port& p = ports_[port];
        struct Read {
            uint32_t code;
            uint32_t expected;
            const char* name;
            bool known;
        };
        const Read gets[] = {
            {IOCTL_PANEL_GET_TUNING_STANDARD, p.values.tuningStandard, "tuning standard", true},
            {IOCTL_PANEL_GET_TUNER_INPUT_CHANNEL, p.values.tunerChannel, "tuner channel", true},
            {IOCTL_PANEL_GET_INPUT_MODE, p.values.inputMode, "input mode", true},
            // Blocks a failed creation may have disposed of took a waiting size with them.
            {IOCTL_PANEL_GET_ASIO_BUFFER_SIZE, p.values.bufferSize, "ASIO buffer size",
             !p.bufferUnknown && !(p.asio.unknown && p.values.pending)},
            // The GET reads the registry: a key that does not open for want of pool reads as 0.
            {IOCTL_PANEL_GET_MIDI_ONLY_MODE, Taken(kMidiOnly, LifecycleMachine::Parameter(kMidiOnly.name)),
             "MIDI-only mode", !poolArmed_}};
        for (const Read& g : gets) {
            bool ok = false;
            const uint32_t value = ReadValue(*c, *f, g.code, &ok);
            if (ok && g.known && value != g.expected)
                Fail("the %s of port %zu reads %u, the requests left %u", g.name, port, value, g.expected);
        }
        SurfaceSettings settings{};
        const ControlReply reply =
            Send(*c, *f, IOCTL_PANEL_GET_SURFACE_SETTINGS, nullptr, 0, &settings, sizeof settings);
        if (reply.ok &&
            (settings.recallAtBoot != p.values.recall || settings.bootSnapshot != p.values.bootSnapshot))
            Fail("the start-up recall of port %zu reads %u/%u, the requests left %u/%u", port,
                 settings.recallAtBoot, settings.bootSnapshot, p.values.recall, p.values.bootSnapshot);
    }

    // Buffers of the device's size on inputs A and B and outputs 0 and 1 (or fewer), as the ASIO
    // driver asks for them.
    ControlReply CreateOn(Client& c, const File& f, uint32_t frames, uint32_t width, uint32_t outputs,
                          uint32_t inputs) {
        std::vector<uint8_t> request(sizeof(AsioBufferRequest));
        std::vector<uint8_t> reply(sizeof(AsioBufferReply));
        const bool is32 = c.process->Is32Bit();
        const uint32_t length =
            WriteAsioBufferRequest(DriverAsioPlan(width, frames, outputs, inputs), is32, request.data());
        const uint32_t replyLength = AsioBufferReplyLength(is32);
        return Send(c, f, IOCTL_ASIO_CREATE_BUFFERS, request.data(), length, reply.data(), replyLength);
    }

    ControlReply StartOn(Client& c, const File& f, HANDLE semaphore) {
        const uint64_t value = reinterpret_cast<uint64_t>(semaphore);
        uint64_t out = 0;
        return Send(c, f, IOCTL_ASIO_START, &value, c.process->Is32Bit() ? 4 : 8, &out, 8);
    }

    void CreateBuffers() {
        const std::optional<Pick> pick = PickHandle();
        if (!pick) return;
        const int index = pick->index;
        Client* c = pick->client;
        const File f = pick->file;
        Port& p = ports_[f.port];
        const uint32_t frames = p.values.pending ? p.values.pending : p.values.bufferSize;
        const ControlReply reply = CreateOn(*c, f, frames, input_.ConsumeBool() ? ASIO_SAMPLE_WIDTH_16 : 32,
                                            input_.ConsumeIntegralInRange<uint32_t>(0, 2),
                                            input_.ConsumeIntegralInRange<uint32_t>(0, 2));
        if (!Alive(f)) return;
        if (p.asio.unknown || p.bufferUnknown) {
            if (reply.ok) {
                // The blocks are this process's now. Any the failed creation left went first, and a size
                // that waited for them came with their going; one set since is read back at the disarm.
                if (!p.bufferUnknown) BlocksGone(p);
                p.asio = Channel{index, f.id, false, nullptr, false};
            }
            return;
        }
        const bool other = p.asio.owner >= 0 && p.asio.owner != index;
        if (other) {
            if (reply.ok)
                Fail("a buffer creation over another process's blocks on port %zu succeeded", f.port);
            return;
        }
        if (!reply.ok) {
            if (!poolArmed_)
                Fail("a buffer creation that fits failed on port %zu: error %u", f.port, reply.error);
            // Earlier blocks of the process may have gone first.
            if (p.asio.owner == index) p.asio.unknown = true;
            return;
        }
        if (p.asio.owner >= 0) BlocksGone(p);
        p.asio = Channel{index, f.id, false, nullptr, false};
    }

    void Start() {
        const std::optional<Pick> pick = PickHandle();
        if (!pick) return;
        const int index = pick->index;
        Client* c = pick->client;
        const File f = pick->file;
        HANDLE semaphore = c->process->CreateSemaphore();
        if (!semaphore) {
            if (!poolArmed_) Fail("no semaphore");
            return;
        }
        const ControlReply reply = StartOn(*c, f, semaphore);
        Port& p = ports_[f.port];
        if (!Alive(f) || !reply.ok || p.asio.unknown) {
            if (Alive(f) && reply.ok) p.asio.streaming = true;
            if (Alive(f) && !reply.ok && p.asio.owner == index && !p.asio.unknown && !poolArmed_)
                Fail("the owner's ASIO start failed on port %zu: error %u", f.port, reply.error);
            c->process->Close(semaphore);
            return;
        }
        if (p.asio.owner != index)
            Fail("an ASIO start without blocks of the process succeeded on port %zu", f.port);
        if (p.asio.semaphore) clients_[index].process->Close(p.asio.semaphore);
        p.asio.streaming = true;
        p.asio.semaphore = semaphore;
        p.poolSinceStart = poolArmed_;
    }

    void StopOrDispose() {
        const std::optional<Pick> pick = PickHandle();
        if (!pick) return;
        const int index = pick->index;
        Client* c = pick->client;
        const File f = pick->file;
        const bool dispose = input_.ConsumeBool();
        const ControlReply reply =
            Send(*c, f, dispose ? IOCTL_ASIO_DISPOSE_BUFFERS : IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0);
        if (!Alive(f)) return;
        Port& p = ports_[f.port];
        if (p.asio.unknown) {
            // Blocks gone take a size that waited with them; one set since is read back at the disarm.
            if (reply.ok && dispose) {
                if (p.bufferUnknown)
                    p.asio = Channel{};
                else
                    BlocksGone(p);
            }
            return;
        }
        const bool other = p.asio.owner >= 0 && p.asio.owner != index;
        if (other != !reply.ok && !(poolArmed_ && !reply.ok))
            Fail("an ASIO %s on port %zu %s", dispose ? "dispose" : "stop", f.port,
                 reply.ok ? "over another process's blocks succeeded" : "of the owner failed");
        if (!reply.ok) return;
        if (dispose) {
            if (p.asio.owner >= 0) BlocksGone(p);
        } else {
            p.asio.streaming = false;
        }
    }

    // What the ASIO driver does at a host's start: buffers of the device's size, then the start.
    void Session() {
        const int index = input_.ConsumeIntegralInRange<int>(0, kProcesses - 1);
        Client* c = Get(index);
        const size_t port = input_.ConsumeIntegralInRange<size_t>(0, kLifecyclePorts - 1);
        if (!c || c->files.size() >= kMaxFiles) return;
        const std::optional<size_t> member = machine_->Member(port);
        Port& p = ports_[port];
        if (!member || p.asio.unknown || p.bufferUnknown || (p.asio.owner >= 0 && p.asio.owner != index))
            return;
        HANDLE handle = c->process->OpenDevice(GENERIC_READ | GENERIC_WRITE, false, *member);
        if (handle == INVALID_HANDLE_VALUE) {
            if (!poolArmed_) Fail("the control device on port %zu does not open", port);
            return;
        }
        const File f{handle, nextFile_++, port, p.generation};
        c->files.push_back(f);
        const uint32_t frames = p.values.pending ? p.values.pending : p.values.bufferSize;
        if (!CreateOn(*c, f, frames, input_.ConsumeBool() ? ASIO_SAMPLE_WIDTH_16 : 32, 2, 2).ok) {
            if (!poolArmed_) Fail("no ASIO buffers on port %zu", port);
            if (p.asio.owner == index) p.asio.unknown = true;
            return;
        }
        if (p.asio.owner >= 0) BlocksGone(p);
        p.asio = Channel{index, f.id, false, nullptr, false};
        HANDLE semaphore = c->process->CreateSemaphore();
        if (!semaphore) {
            if (!poolArmed_) Fail("no semaphore");
            return;
        }
        if (!StartOn(*c, f, semaphore).ok) {
            if (!poolArmed_) Fail("no ASIO start on port %zu", port);
            c->process->Close(semaphore);
            return;
        }
        p.asio.streaming = true;
        p.asio.semaphore = semaphore;
        p.poolSinceStart = poolArmed_;
    }

    // The owner's semaphore: how many periods the device released since the last count.
    size_t Releases(Port& p) {
        if (!p.asio.streaming || !p.asio.semaphore || p.asio.owner < 0) return 0;
        ControlProcess& owner = *clients_[p.asio.owner].process;
        size_t releases = 0;
        while (releases < 2000 && owner.TakeSignal(p.asio.semaphore)) ++releases;
        return releases;
    }

    void Stream() {
        RunFor(std::chrono::milliseconds(input_.ConsumeIntegralInRange<int>(1, 400)));
        for (Port& p : ports_) Releases(p);
    }

    // Failures while time runs: the driver's completions, work items and threads meet them as much as
    // the requests.
    void ArmPool() {
        const ULONG tag = input_.PickValueInArray(kTags);
        switch (input_.ConsumeIntegralInRange<int>(0, 3)) {
            case 0: plat::PoolFailTag(tag, input_.ConsumeIntegralInRange<LONG>(1, 4)); break;
            case 1:
                plat::PoolFailTagAfter(tag, input_.ConsumeIntegralInRange<ULONG>(0, 63),
                                       input_.ConsumeIntegralInRange<LONG>(1, 4));
                break;
            case 2: plat::PoolFailEveryNth(input_.ConsumeIntegralInRange<ULONG>(2, 64)); break;
            default: plat::PoolFailTag(tag, -1); break;
        }
        poolArmed_ = true;
        for (Port& p : ports_) p.poolSinceStart = true;
    }

    void ArmUsb() {
        const size_t port = input_.ConsumeIntegralInRange<size_t>(0, kLifecyclePorts - 1);
        const uint8_t endpoint = input_.PickValueInArray(kEndpoints);
        if (!machine_->Present(port)) return;
        sim::Dx610Model& device = machine_->Device(port);
        switch (input_.ConsumeIntegralInRange<int>(0, 4)) {
            case 0:
                device.AddFault(endpoint, sim::Fault::Fail(input_.PickValueInArray(kUsbErrors),
                                                           input_.ConsumeIntegralInRange<uint32_t>(1, 40)));
                break;
            case 1: device.AddFault(endpoint, sim::Fault::Stall()); break;
            case 2: {
                // Silent for a while: the driver's synchronous requests of a power-up wait it out.
                device.Hold(endpoint);
                const uint64_t generation = ports_[port].generation;
                const LONGLONG silence = input_.ConsumeIntegralInRange<LONGLONG>(1, 500) * 10000;
                plat::ScheduleAt(plat::NowTicks() + silence, [this, port, generation, endpoint] {
                    if (machine_ && machine_->Present(port) && ports_[port].generation == generation)
                        machine_->Device(port).Release(endpoint);
                });
                break;
            }
            case 3:
                device.AddFault(endpoint,
                                sim::Fault::PacketLength(input_.ConsumeIntegralInRange<size_t>(0, 600),
                                                         input_.ConsumeIntegralInRange<uint32_t>(1, 20)));
                break;
            default:
                device.AddFault(endpoint,
                                sim::Fault::WrongFrame(input_.ConsumeIntegralInRange<int32_t>(-40, 40),
                                                       input_.ConsumeIntegralInRange<uint32_t>(1, 20)));
                break;
        }
        ports_[port].usbFaults = true;
    }

    // Every fault ends (held endpoints answer again); what a failed creation left is learnt, and the
    // streams must run again.
    void Disarm() {
        plat::PoolClearFailures();
        poolArmed_ = false;
        for (size_t port = 0; port < kLifecyclePorts; ++port) {
            if (!machine_->Present(port)) continue;
            machine_->Device(port).ClearFaults();
            ports_[port].usbFaults = false;
        }
        Resolve();
        if (!asleep_) CheckStreams();
    }

    // A channel a failed creation left unknown: the owner disposes of what it may hold.
    void Resolve() {
        for (size_t port = 0; port < kLifecyclePorts; ++port) {
            Port& p = ports_[port];
            if (!machine_->Present(port) || (!p.asio.unknown && !p.bufferUnknown)) continue;
            for (int index = 0; index < kProcesses && p.asio.unknown; ++index) {
                Client& c = clients_[index];
                if (!c.process) continue;
                for (const File& f : c.files)
                    if (Alive(f) && f.port == port) {
                        Send(c, f, IOCTL_ASIO_DISPOSE_BUFFERS, nullptr, 0, nullptr, 0);
                        break;
                    }
            }
            const Dx610DeviceProbe probe = machine_->Probe(port);
            p.asio = Channel{};
            p.values.pending = 0;
            p.values.bufferSize = probe.asioBufferSize;
            p.bufferUnknown = false;
        }
    }

    bool Healthy(size_t port) {
        if (!machine_->Present(port) || asleep_ || poolArmed_ || ports_[port].usbFaults) return false;
        return machine_->Device(port).State().fpga.configured;
    }

    // Streams that run with no fault left hand out periods; one that stopped under a fault comes back
    // with the owner's next start.
    void CheckStreams() {
        for (size_t port = 0; port < kLifecyclePorts; ++port) {
            Port& p = ports_[port];
            if (!Healthy(port) || !p.asio.streaming || p.asio.owner < 0) continue;
            const bool audio = machine_->Probe(port).audioMode == kAudioAndMidi;
            Releases(p);
            RunFor(kStreamCheck);
            if (!audio) {
                if (Releases(p)) Fail("the device on port %zu streams in MIDI-only mode", port);
                continue;
            }
            if (Releases(p) >= 2) continue;
            // USB errors restart the engine by themselves; a failed allocation may need the owner.
            if (!p.poolSinceStart)
                Fail("the device on port %zu does not stream again by itself once the USB faults are gone",
                     port);
            Client& c = clients_[p.asio.owner];
            const auto f = std::find_if(c.files.begin(), c.files.end(),
                                        [&](const File& file) { return file.id == p.asio.file; });
            if (f == c.files.end()) Fail("the ASIO owner on port %zu has no handle of its file", port);
            const File file = *f;
            HANDLE semaphore = c.process->CreateSemaphore();
            if (!Send(c, file, IOCTL_ASIO_STOP, nullptr, 0, nullptr, 0).ok || !StartOn(c, file, semaphore).ok)
                Fail("the ASIO owner on port %zu cannot start again", port);
            c.process->Close(p.asio.semaphore);
            p.asio.semaphore = semaphore;
            p.poolSinceStart = false;
            RunFor(kStreamCheck);
            if (Releases(p) < 2)
                Fail("the device on port %zu does not stream again once the faults are gone", port);
        }
    }

    // A session of the first process on a device no one streams from: it streams, in MIDI-only mode
    // never, and ends leaving the device as it was.
    void ProbeStream(size_t port) {
        Port& p = ports_[port];
        if (!Healthy(port) || p.asio.owner >= 0) return;
        Client* c = Get(0);
        const std::optional<size_t> member = machine_->Member(port);
        if (!c || !member) return;
        HANDLE handle = c->process->OpenDevice(GENERIC_READ | GENERIC_WRITE, false, *member);
        if (handle == INVALID_HANDLE_VALUE) Fail("the control device on port %zu does not open", port);
        const File f{handle, nextFile_++, port, p.generation};
        c->files.push_back(f);
        ReadBackIn(0, port);
        const bool audio = machine_->Probe(port).audioMode == kAudioAndMidi;
        AsioInitReply init{};
        const uint32_t width = 24;
        Send(*c, f, IOCTL_ASIO_OPEN, &width, 4, &init, sizeof init);
        if (init.readyTag != (audio ? ASIO_READY_TAG : 0u))
            Fail("the ASIO open on port %zu answers 0x%08X in %s mode", port, init.readyTag,
                 audio ? "audio" : "MIDI-only");
        if (!CreateOn(*c, f, p.values.bufferSize, 32, 2, 2).ok) Fail("no ASIO buffers on port %zu", port);
        p.asio = Channel{0, f.id, false, nullptr, false};
        HANDLE semaphore = c->process->CreateSemaphore();
        if (!StartOn(*c, f, semaphore).ok) Fail("no ASIO start on port %zu", port);
        p.asio.streaming = true;
        p.asio.semaphore = semaphore;
        RunFor(kStreamCheck);
        const size_t releases = Releases(p);
        if (audio && releases < 2)
            Fail("the device on port %zu does not stream (%zu periods)", port, releases);
        if (!audio && releases) Fail("the device on port %zu streams in MIDI-only mode", port);
        CloseAt(*c, c->files.size() - 1);
        c->process->Close(semaphore);
    }

    // Refused while any handle of a device that is there is open; otherwise the devices lose their
    // power with their pipes drained.
    void Sleep() {
        plat::PoolClearFailures();
        poolArmed_ = false;
        Resolve();
        bool busy = false;
        for (const Client& c : clients_)
            for (const File& f : c.files) busy = busy || Alive(f);
        const NTSTATUS status = machine_->M().Sleep();
        Trace(&status, sizeof status);
        if (status != (busy ? STATUS_DEVICE_BUSY : STATUS_SUCCESS))
            Fail("a sleep %s a handle open gave 0x%08X", busy ? "with" : "without",
                 static_cast<unsigned>(status));
        if (busy) return;
        asleep_ = true;
        for (size_t port = 0; port < kLifecyclePorts; ++port) {
            if (!machine_->Present(port)) continue;
            if (machine_->Device(port).State().powered)
                Fail("the device on port %zu has power in the sleep", port);
            if (const int32_t requests = machine_->Probe(port).requestsInFlight; requests != 1)
                Fail("the device on port %zu has %d requests in flight in the sleep", port, requests);
        }
    }

    // The devices come back: their pipes run again, their values are what they were, and a session
    // streams.
    void Wake() {
        if (!asleep_) return;
        // A failure armed for a removal in the sleep is over; the power-up is not what it is for.
        plat::PoolClearFailures();
        poolArmed_ = false;
        machine_->M().Wake();
        asleep_ = false;
        for (size_t port = 0; port < kLifecyclePorts; ++port) {
            if (!machine_->Present(port)) continue;
            const bool up = machine_->M().RunUntil(
                [&] { return machine_->Probe(port).requestsInFlight == kIdleRequests; }, 3s);
            if (!up && !ports_[port].usbFaults)
                Fail("the device on port %zu has %d requests in flight after the wake", port,
                     machine_->Probe(port).requestsInFlight);
            ProbeStream(port);
        }
    }

    // The device goes with its handles open, perhaps with a failure of the driver's allocations armed
    // for its removal; the handles' requests fail from now on, their closes still release the blocks.
    void Unplug() {
        size_t port = input_.ConsumeIntegralInRange<size_t>(0, kLifecyclePorts - 1);
        const bool armRemoval = input_.ConsumeBool();
        const ULONG skip = input_.ConsumeIntegralInRange<ULONG>(0, 31);
        if (!machine_->Present(port)) port = 1 - port;
        if (!machine_->Present(port)) return;
        plat::PoolClearFailures();
        poolArmed_ = false;
        Resolve();
        Port& p = ports_[port];
        if (p.asio.owner >= 0) clients_[p.asio.owner].deadBlocks.push_back(p.asio.file);
        p.asio = Channel{};
        if (armRemoval) {
            // The PnP manager's own requests have other tags.
            plat::PoolFailTagAfter(plat::PoolTag("Wdm "), skip, 1);
            poolArmed_ = true;
        }
        machine_->Unplug(port);
    }

    // A new device on a free port: its start reads the registry the others left.
    void Plug() {
        size_t port = input_.ConsumeIntegralInRange<size_t>(0, kLifecyclePorts - 1);
        if (machine_->Present(port)) port = 1 - port;
        if (machine_->Present(port)) return;
        plat::PoolClearFailures();
        poolArmed_ = false;
        Resolve();
        RunFor(50ms);
        const std::vector<plat::RegistryValue> before = LifecycleMachine::Parameters();
        machine_->Plug(port);
        Started(port, before, LifecycleMachine::Parameters());
        ProbeStream(port);
    }

    // The machine shuts down and boots again on the registry it had.
    void Reboot() {
        for (int c = 0; c < kProcesses; ++c) EndClient(c);
        plat::PoolClearFailures();
        poolArmed_ = false;
        RunFor(50ms);
        const std::vector<plat::RegistryValue> parameters = LifecycleMachine::Parameters();
        machine_.reset();
        Boot(parameters);
    }

    void Check() {
        for (int index = 0; index < kProcesses; ++index) {
            const Client& c = clients_[index];
            if (!c.process) continue;
            SIZE_T owned = c.deadBlocks.size();
            bool known = true;
            for (const Port& p : ports_) {
                if (p.asio.owner == index) owned += 1;
                known = known && !p.asio.unknown;
            }
            const SIZE_T mappings = plat::MmUserMappingCount(c.process->Process());
            if (known && mappings != kAsioBlocks * owned)
                Fail("process %d has %zu user mappings, its ASIO blocks give %zu", index,
                     static_cast<size_t>(mappings), static_cast<size_t>(kAsioBlocks * owned));
        }
        for (size_t port = 0; port < kLifecyclePorts; ++port) {
            const Port& p = ports_[port];
            if (!machine_->Present(port) || p.asio.unknown) continue;
            const uint32_t clients = machine_->Engine(port).activeClients;
            if (clients != (p.asio.streaming ? 1u : 0u))
                Fail("the engine of port %zu counts %u clients, ASIO streaming %d", port, clients,
                     p.asio.streaming);
        }
    }

    FuzzedDataProvider& input_;
    uint64_t seed_;
    uint64_t boots_ = 0;
    std::unique_ptr<LifecycleMachine> machine_;
    std::array<Client, kProcesses> clients_;
    std::array<Port, kLifecyclePorts> ports_;
    int nextFile_ = 0;
    bool poolArmed_ = false;
    bool asleep_ = false;
};

void RunSteps(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Run run(input, InputSeed(data, size));
    for (int steps = 0; steps < kMaxSteps && input.remaining_bytes() > 0; ++steps) run.Step();
    run.Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RunInput(data, size, RunSteps);
}
