#include "fuzz/machine_reset.h"

#include <cstring>

#include "fuzz/fuzz_machine.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/pool.h"
#include "shared/control_codes.h"

namespace dx610::fuzz {
namespace {

using namespace std::chrono_literals;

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

// The device's side as the driver has set it up; its counters and records are left out.
std::vector<uint8_t> DeviceBytes() {
    const sim::DeviceState s = Machine().Device().State();
    std::vector<uint8_t> bytes;
    Append(bytes, s.attached);
    Append(bytes, s.powered);
    Append(bytes, s.configuration);
    Append(bytes, s.alternateSetting);
    Append(bytes, s.fpga.configured);
    // Register 24 keeps only the last bit written into the channel status, which follows.
    std::array<uint8_t, 256> registers = s.registers;
    registers[24] = 0;
    Append(bytes, registers);
    Append(bytes, s.leds);
    Append(bytes, s.control);
    Append(bytes, s.channelStatus);
    for (const sim::GainPair& g : s.gains) Append(bytes, g);
    Append(bytes, s.sampleRate);
    Append(bytes, s.digitalInput);
    Append(bytes, s.loopback);
    return bytes;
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

// The values of each of the service's keys as the boot left them; keys the input made stay (the
// comparison then tells).
void RestoreServiceKeys(const std::vector<plat::RegistryKeyContents>& booted) {
    for (const plat::RegistryKeyContents& now : ServiceKeys()) {
        const plat::RegistryKeyContents* then = nullptr;
        for (const plat::RegistryKeyContents& key : booted)
            if (key.path == now.path) then = &key;
        if (!then || SameValues(now.values, then->values)) continue;
        for (const plat::RegistryValue& value : now.values) plat::RegistryDeleteValue(now.path, value.name);
        for (const plat::RegistryValue& value : then->values)
            plat::RegistrySetValue(now.path, value.name, value.type, value.data.data(), value.data.size());
    }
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
    bytes("device status", &status, &o.status, sizeof status);
    bytes("ASIO status", &asio, &o.asio, sizeof asio);
    const uint32_t values[] = {bufferSize, tunerChannel, tuningStandard, inputMode, midiOnly};
    const uint32_t otherValues[] = {o.bufferSize, o.tunerChannel, o.tuningStandard, o.inputMode, o.midiOnly};
    bytes("settings", values, otherValues, sizeof values);
    bytes("tuner reading", &tuner, &o.tuner, sizeof tuner);
    if (driverPool != o.driverPool)
        d += (d.empty() ? "" : ", ") + std::string("driver pool (") + std::to_string(driverPool) +
             " blocks against " + std::to_string(o.driverPool) + ")";
    if (device != o.device) d += std::string(d.empty() ? "" : ", ") + "device registers";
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
    s.device = DeviceBytes();
    s.registry = ServiceKeys();
    return s;
}

bool RestoreMachineState(const MachineState& booted) {
    // Clients and the change notification first: neither may see what follows.
    Panel().Send(IOCTL_PANEL_TUNER_STOP, nullptr, 0, nullptr, 0);
    Panel().Send(IOCTL_PANEL_UNREGISTER_NOTIFY_EVENT, nullptr, 0, nullptr, 0);
    RestoreRegistry(booted);
    // Setting the rest back with requests does not pay: an input switch ramps the gains for most of a
    // second, the channel status once sent keeps its copy bit, and a burst of register writes grows the
    // driver's pool of write contexts for good; a new device costs less.
    return ReadMachineState() == booted;
}

void RestoreRegistry(const MachineState& booted) {
    RestoreServiceKeys(booted.registry);
}

}  // namespace dx610::fuzz
