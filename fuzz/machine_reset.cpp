#include "fuzz/machine_reset.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "fuzz/fuzz_machine.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/pool.h"
#include "shared/control_codes.h"
#include "sim/register_file.h"

namespace dx610::fuzz {
namespace {

using namespace std::chrono_literals;

constexpr auto kSettingsSaved = 2ms;  // the settings writer's turn after a request woke it
constexpr auto kStartRamp = 1100ms;   // the start's fade of the output, down and up
constexpr int kWritePoolRoom = 64;    // free write contexts the driver's pool holds at most

template <class Record>
Record Read(DWORD code) {
    Record record{};
    Panel().Send(code, nullptr, 0, &record, sizeof record);
    return record;
}

template <class T>
void Append(std::vector<uint8_t>& bytes, const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof value);
}

// The device's side as the driver has set it up, part by part; its counters and records are left out.
constexpr std::array<const char*, 13> kDeviceParts = {
    "attached", "powered",        "configuration", "alternate setting", "FPGA",          "registers", "LEDs",
    "control",  "channel status", "gains",         "sample rate",       "digital input", "loopback"};

constexpr size_t kChannelStatusPart = 8;
constexpr size_t kGainsPart = 9;
static_assert(std::string_view(kDeviceParts[kChannelStatusPart]) == "channel status");
static_assert(std::string_view(kDeviceParts[kGainsPart]) == "gains");

std::vector<std::vector<uint8_t>> DeviceParts() {
    const sim::DeviceState s = Machine().Device().State();
    std::vector<std::vector<uint8_t>> parts(kDeviceParts.size());
    size_t i = 0;
    auto add = [&](const auto& value) { Append(parts[i++], value); };
    add(s.attached);
    add(s.powered);
    add(s.configuration);
    add(s.alternateSetting);
    add(s.fpga.configured);
    // Register 24 keeps only the last bit written into the channel status, which follows.
    std::array<uint8_t, 256> registers = s.registers;
    registers[24] = 0;
    add(registers);
    add(s.leds);
    add(s.control);
    add(s.channelStatus);
    for (const sim::GainPair& g : s.gains) Append(parts[i], g);
    ++i;
    add(s.sampleRate);
    add(s.digitalInput);
    add(s.loopback);
    return parts;
}

std::vector<plat::RegistryKeyContents> ServiceKeys() {
    return plat::RegistryExportKey(sim::kDx610ServicePath);
}

bool SameValues(const std::vector<plat::RegistryValue>& a, const std::vector<plat::RegistryValue>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].data != b[i].data) return false;
    return true;
}

// The values of each of the service's keys as the boot left them, from the keys as they are; keys the
// input made stay (the comparison then tells). True when anything was written.
bool RestoreServiceKeys(const std::vector<plat::RegistryKeyContents>& booted,
                        const std::vector<plat::RegistryKeyContents>& keys) {
    bool written = false;
    for (const plat::RegistryKeyContents& now : keys) {
        const plat::RegistryKeyContents* then = nullptr;
        for (const plat::RegistryKeyContents& key : booted)
            if (key.path == now.path) then = &key;
        if (!then || SameValues(now.values, then->values)) continue;
        plat::RegistryDeleteValues(now.path);
        for (const plat::RegistryValue& value : then->values)
            plat::RegistrySetValue(now.path, value.name, value.type, value.data.data(), value.data.size());
        written = true;
    }
    return written;
}

// The state with the driver's registry key restored from the one read with it.
MachineState ReadRestoredState(const MachineState& booted) {
    MachineState now = ReadMachineState();
    if (RestoreServiceKeys(booted.registry, now.registry)) now.registry = ServiceKeys();
    return now;
}

}  // namespace

bool MachineState::operator==(const MachineState& o) const {
    return Differences(o).empty();
}

std::string MachineState::Differences(const MachineState& o) const {
    std::string d;
    auto bytes = [&d](const char* what, const void* a, const void* b, size_t size) {
        if (memcmp(a, b, size) != 0) d += std::string(d.empty() ? "" : ", ") + what;
    };
    const auto* words = reinterpret_cast<const uint32_t*>(&probe);
    const auto* otherWords = reinterpret_cast<const uint32_t*>(&o.probe);
    for (size_t i = 0; i < sizeof probe / 4; ++i)
        if (words[i] != otherWords[i])
            d += (d.empty() ? "" : ", ") + std::string("device probe word ") + std::to_string(i) + " (" +
                 std::to_string(words[i]) + " against " + std::to_string(otherWords[i]) + ")";
    const uint32_t engine[] = {clients,        engineBusy,    captureRunning,
                               capturePending, playbackArmed, captureResources};
    const uint32_t otherEngine[] = {o.clients,        o.engineBusy,    o.captureRunning,
                                    o.capturePending, o.playbackArmed, o.captureResources};
    bytes("engine", engine, otherEngine, sizeof engine);
    bytes("surface settings", &surface, &o.surface, sizeof surface);
    bytes("device status's mix", &status, &o.status, offsetof(DeviceStatus, sampleRate));
    bytes("sample rate", &status.sampleRate, &o.status.sampleRate, sizeof status.sampleRate);
    bytes("word length", &status.wordLength24, &o.status.wordLength24, 1);
    bytes("digital input and status", &status.digitalInput, &o.status.digitalInput, 3);
    bytes("ASIO status", &asio, &o.asio, sizeof asio);
    const uint32_t values[] = {bufferSize, tunerChannel, tuningStandard, inputMode, midiOnly};
    const uint32_t otherValues[] = {o.bufferSize, o.tunerChannel, o.tuningStandard, o.inputMode, o.midiOnly};
    bytes("settings", values, otherValues, sizeof values);
    bytes("tuner reading", &tuner, &o.tuner, sizeof tuner);
    if (driverPool != o.driverPool)
        d += (d.empty() ? "" : ", ") + std::string("driver pool (") + std::to_string(driverPool) +
             " blocks against " + std::to_string(o.driverPool) + ")";
    for (size_t i = 0; i < device.size() && i < o.device.size(); ++i)
        if (device[i] != o.device[i]) d += std::string(d.empty() ? "" : ", ") + "device " + kDeviceParts[i];
    bool sameRegistry = registry.size() == o.registry.size();
    for (size_t i = 0; sameRegistry && i < registry.size(); ++i)
        sameRegistry =
            registry[i].path == o.registry[i].path && SameValues(registry[i].values, o.registry[i].values);
    if (!sameRegistry) d += std::string(d.empty() ? "" : ", ") + "registry";
    return d;
}

MachineState ReadMachineState() {
    MachineState s{};
    s.probe = Probe();
    const Dx610EngineProbe engine = Engine();
    s.clients = engine.activeClients;
    s.engineBusy = engine.engineBusy;
    s.captureRunning = engine.captureRunning;
    s.capturePending = engine.capturePending;
    s.playbackArmed = engine.playbackArmed;
    s.captureResources = engine.hasCaptureResources;
    s.surface = Read<SurfaceSettings>(IOCTL_PANEL_GET_SURFACE_SETTINGS);
    s.status = Panel().Status();
    s.asio = Read<AsioStatus>(IOCTL_ASIO_GET_STATUS);  // takes a reset request, which is state too
    s.bufferSize = Read<uint32_t>(IOCTL_PANEL_GET_ASIO_BUFFER_SIZE);
    s.tunerChannel = Read<uint32_t>(IOCTL_PANEL_GET_TUNER_INPUT_CHANNEL);
    s.tuningStandard = Read<uint32_t>(IOCTL_PANEL_GET_TUNING_STANDARD);
    s.inputMode = Read<uint32_t>(IOCTL_PANEL_GET_INPUT_MODE);
    s.midiOnly = Read<uint32_t>(IOCTL_PANEL_GET_MIDI_ONLY_MODE);
    s.tuner = Read<TunerReading>(IOCTL_PANEL_GET_TUNER_READING);
    s.driverPool = plat::PoolOutstandingCount(plat::PoolTag("Wdm "));
    s.device = DeviceParts();
    s.registry = ServiceKeys();
    return s;
}

namespace {

void SendValue(DWORD code, uint32_t value) {
    Panel().Send(code, &value, sizeof value, nullptr, 0);
}

void SendPair(DWORD code, uint32_t first, uint32_t second) {
    const PairRequest pair{first, second};
    Panel().Send(code, &pair, sizeof pair, nullptr, 0);
}

sim::GainPair OutputLevel(const MachineState& state) {
    sim::GainPair level;
    memcpy(&level, state.device[kGainsPart].data() + sim::GAIN_GROUP_OUTPUT * sizeof level, sizeof level);
    return level;
}

sim::GainPair OutputLevel(const sim::DeviceState& state) {
    return state.gains[sim::GAIN_GROUP_OUTPUT];
}

sim::DeviceState ReadDevice() {
    return Machine().Device().State();
}

// The mix as the boot left it, through the pending values that the next surface report takes; true
// when anything was sent.
bool SendBootMix(const DeviceStatus& now, const DeviceStatus& booted) {
    bool sent = false;
    for (uint32_t c = 0; c < MONITOR_MIX_CHANNELS; ++c) {
        if (now.level[c] != booted.level[c]) SendPair(IOCTL_PANEL_SET_MONITOR_LEVEL, c, booted.level[c]);
        if (now.pan[c] != booted.pan[c]) SendPair(IOCTL_PANEL_SET_MONITOR_PAN, c, booted.pan[c]);
        if ((now.mute[c] != 0) != (booted.mute[c] != 0))
            SendPair(IOCTL_PANEL_SET_MONITOR_MUTE, c, booted.mute[c]);
        sent = sent || now.level[c] != booted.level[c] || now.pan[c] != booted.pan[c] ||
               (now.mute[c] != 0) != (booted.mute[c] != 0);
    }
    return sent;
}

// The other settings the panel's requests set, back at the boot's values.
void SendBootSettings(const MachineState& now, const MachineState& booted) {
    if (now.surface.masterFaderMode != booted.surface.masterFaderMode)
        SendValue(IOCTL_PANEL_SET_MASTER_FADER_MODE, booted.surface.masterFaderMode);
    if (now.surface.surfaceProtocol != booted.surface.surfaceProtocol)
        SendValue(IOCTL_PANEL_SET_SURFACE_MODE, booted.surface.surfaceProtocol);
    if (now.surface.recallAtBoot != booted.surface.recallAtBoot ||
        now.surface.bootSnapshot != booted.surface.bootSnapshot)
        SendPair(IOCTL_PANEL_SET_STARTUP_RECALL, booted.surface.recallAtBoot, booted.surface.bootSnapshot);
    if (now.bufferSize != booted.bufferSize) SendValue(IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, booted.bufferSize);
    if (now.tunerChannel != booted.tunerChannel)
        SendValue(IOCTL_PANEL_SET_TUNER_INPUT_CHANNEL, booted.tunerChannel);
    if (now.tuningStandard != booted.tuningStandard)
        SendValue(IOCTL_PANEL_SET_TUNING_STANDARD, booted.tuningStandard);
    if (now.midiOnly != booted.midiOnly) SendValue(IOCTL_PANEL_SET_MIDI_ONLY_MODE, booted.midiOnly);
}

// Only a buffer creation sets the word length the digital output announces: one without buffers, at
// the boot's sample width, undone at once.
void SendBootWordLength(const MachineState& booted) {
    const uint32_t width = booted.status.wordLength24 ? 32 : ASIO_SAMPLE_WIDTH_16;
    uint8_t request[sizeof(AsioBufferRequest)];
    const uint32_t length =
        WriteAsioBufferRequest(DriverAsioPlan(width, booted.bufferSize, 0, 0), false, request);
    AsioBufferReply reply{};
    Panel().Send(IOCTL_ASIO_CREATE_BUFFERS, request, length, &reply, sizeof reply);
    Panel().Send(IOCTL_ASIO_DISPOSE_BUFFERS, nullptr, 0, nullptr, 0);
    Panel().Send(IOCTL_ASIO_CLOSE, nullptr, 0, nullptr, 0);
}

// The state differs from the booted one in the monitor mix or the word length alone, and in the gains
// and the channel status that follow them.
bool OnlyMixOrWordLength(const MachineState& now, const MachineState& booted) {
    if (memcmp(&now.status, &booted.status, sizeof now.status) == 0 ||
        memcmp(&now.surface, &booted.surface, sizeof now.surface) != 0)
        return false;
    DeviceStatus status = now.status;
    memcpy(&status, &booted.status, offsetof(DeviceStatus, sampleRate));
    status.wordLength24 = booted.status.wordLength24;
    if (memcmp(&status, &booted.status, sizeof status) != 0) return false;
    for (size_t i = 0; i < now.device.size(); ++i)
        if (i != kGainsPart && i != kChannelStatusPart && now.device[i] != booted.device[i]) return false;
    return true;
}

// The register writes the driver has sent are done and their contexts back in the pool.
bool WritesDrained(const MachineState& booted) {
    const Dx610DeviceProbe now = Probe();
    return now.registerWritesFree == booted.probe.registerWritesFree &&
           now.requestsInFlight == booted.probe.requestsInFlight;
}

// A client on the engine, or the engine not idle as the boot left it.
bool EngineActive(const MachineState& booted) {
    const Dx610EngineProbe engine = Engine();
    return engine.activeClients != booted.clients || engine.engineBusy != booted.engineBusy ||
           engine.captureRunning != booted.captureRunning || engine.capturePending != booted.capturePending ||
           engine.playbackArmed != booted.playbackArmed;
}

}  // namespace

void RewriteDeviceRegisters(uint32_t sampleRate) {
    // The rate request sends the control register and the channel status; a resend of the surface
    // (asked by any surface setting) writes every gain from the mix and the master fader. Both are
    // taken at a surface report, a few frames after the request.
    SendValue(IOCTL_ASIO_SET_SAMPLE_RATE, sampleRate);
    SendValue(IOCTL_PANEL_SET_MASTER_FADER_MODE,
              Read<SurfaceSettings>(IOCTL_PANEL_GET_SURFACE_SETTINGS).masterFaderMode);
    RunReports(kReportsTaken);
}

void SettleStart(uint32_t sampleRate) {
    // Every start fades the output down and up again, one step a report.
    Machine().RunFor(kStartRamp);
    // A burst of writes grows the pool of write contexts up to its room, and it stays there; grown at
    // once, no input can grow it further.
    auto submit =
        reinterpret_cast<Dx610SubmitRegisterWriteFunction>(Entry(DX610_SUBMIT_REGISTER_WRITE_EXPORT));
    if (!submit) Fail("the DX610 module does not export %s", DX610_SUBMIT_REGISTER_WRITE_EXPORT);
    const uint8_t write[] = {sim::REG_LED_FIRST, Machine().Device().State().leds[0]};  // as it is
    const PDEVICE_OBJECT fdo = Fdo();  // a lookup compares the device's name: once for the burst
    for (int i = 0; i < kWritePoolRoom; ++i) submit(fdo, write, sizeof write);
    RewriteDeviceRegisters(sampleRate);
    if (!Machine().RunUntil([] { return Probe().registerWritesFree == kWritePoolRoom; }, 100ms))
        Fail("the register writes of the start do not drain");
}

bool RestoreMachineState(const MachineState& booted, bool& atReport) {
    atReport = false;
    // Clients and the change notification first: neither may see what follows. A tuner stop also
    // stops the engine, which waits out a pipe reset's 50 ms; with no client and the engine idle as
    // booted, the tuner is off and the stop would change nothing.
    if (EngineActive(booted)) Panel().Send(IOCTL_PANEL_TUNER_STOP, nullptr, 0, nullptr, 0);
    Panel().Send(IOCTL_PANEL_UNREGISTER_NOTIFY_EVENT, nullptr, 0, nullptr, 0);
    const MachineState now = ReadRestoredState(booted);
    if (now == booted) return true;
    // The emulation protocol's shift lamps stay lit after a switch back to the native one.
    if (now.surface.surfaceProtocol != booted.surface.surfaceProtocol) return false;
    // An input switch ramps the gains for most of a second, as a start does; switching back costs
    // that ramp without the start.
    if (now.inputMode != booted.inputMode) {
        SendValue(IOCTL_PANEL_SET_INPUT_MODE, booted.inputMode);
        Machine().RunFor(kStartRamp);
    } else if (now.status.digitalInput != booted.status.digitalInput) {
        return false;
    }
    // One that switched back may still ramp; waiting for its end costs less than a new device. With
    // the surface settings changed (the master fader's mode sets the level) the rewrite below
    // writes the level anew.
    const bool sameSurface = memcmp(&now.surface, &booted.surface, sizeof now.surface) == 0;
    if (sameSurface && OutputLevel(now) != OutputLevel(booted) &&
        !Machine().RunUntil([&] { return OutputLevel(ReadDevice()) == OutputLevel(booted); }, kStartRamp))
        return false;
    SendBootSettings(now, booted);
    if (now.status.wordLength24 != booted.status.wordLength24) SendBootWordLength(booted);
    // The mix and the word length come back through their own requests, with the gains and the
    // channel status they write; the registers need no rewrite unless that leaves a difference.
    if (OnlyMixOrWordLength(now, booted)) {
        // The mix is taken at a surface report; just after the one that has it processed, with its
        // register writes drained, is where an input starts.
        const bool mix = SendBootMix(now.status, booted.status);
        if (mix)
            RunReports(kReportsTaken);
        else
            Machine().RunFor(kSettingsSaved);
        const bool drained =
            mix ? Machine().RunUntil(
                      [&] { return Probe().registerWritesFree == booted.probe.registerWritesFree; }, 50ms)
                : Machine().RunUntil([&] { return WritesDrained(booted); }, 50ms);
        if (drained && ReadRestoredState(booted) == booted) {
            atReport = mix;
            return true;
        }
    }
    if (now.device != booted.device || !sameSurface ||
        memcmp(&now.status, &booted.status, sizeof now.status) != 0) {
        RewriteDeviceRegisters(booted.status.sampleRate);
        // The resend took the levels from the faders; the boot's mix goes in after it.
        if (SendBootMix(Panel().Status(), booted.status)) RunReports(kReportsTaken);
    } else {
        Machine().RunFor(kSettingsSaved);
    }
    if (!Machine().RunUntil([&] { return WritesDrained(booted); }, 50ms)) return false;
    return ReadRestoredState(booted) == booted;
}

void RestoreRegistry(const MachineState& booted) {
    RestoreServiceKeys(booted.registry, ServiceKeys());
}

}  // namespace dx610::fuzz
