// The registry values the driver reads when it constructs and starts the device, of any type, size
// and content: every setting under "Parameters", the five snapshots and the diagnostic switch. The
// device must start, run and answer the panel with what the values allow, and leave nothing behind.
// The machine is kept from input to input; each input starts a new device on its values.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <optional>

#include "fuzz/fuzz_machine.h"
#include "platform/kernel/registry.h"

namespace {

using namespace dx610::fuzz;
using namespace std::chrono_literals;

// The settings the driver reads (REG_DWORD, 4 bytes), with what a read keeps: the value when the
// rule accepts it, else the default.
enum class Rule { InRange, PowerOfTwoInRange, NonZero, EqualsOne };

struct Setting {
    const char* name;
    Rule rule;
    uint32_t low, high, defaultValue;
};

constexpr std::array<Setting, 10> kSettings = {{
    {"AsioBufferSize", Rule::PowerOfTwoInRange, 256, 2048, 1024},
    {"MidiOnlyMode", Rule::EqualsOne, 0, 0, 0},
    {"NoWdm", Rule::NonZero, 0, 0, 0},
    {"RecallInMonSnapshotAtBoot", Rule::NonZero, 0, 0, 0},
    {"InMonBootSnap", Rule::InRange, 0, 3, 0},
    {"DX610 Input Mode", Rule::InRange, 0, 1, 0},
    {"TunerInputChannel", Rule::InRange, 0, 3, 0},
    {"TuningStandard", Rule::InRange, 430, 450, 440},
    {"MasterFaderMode", Rule::NonZero, 0, 0, 0},
    {"SurfaceMode", Rule::InRange, 0, 1, 0},
}};
enum SettingIndex {
    kAsioBufferSize,
    kMidiOnly,
    kNoWdm,
    kRecallAtBoot,
    kBootSnap,
    kInputMode,
    kTunerChannel,
    kTuningStandard,
    kMasterFader,
    kSurfaceMode
};

constexpr size_t kSnapshots = 5;  // "SnapshotA" to "SnapshotE"
constexpr size_t kSnapshotBytes = 10;
constexpr uint8_t kDefaultLevel = 192;
constexpr uint8_t kDefaultPan = 128;
constexpr size_t kLevelChannels = 2;  // the channels whose pending level a report applies

constexpr uint64_t kIgnoredReports = 10;  // by the surface, after its creation
constexpr uint64_t kProcessedReports = 3;

constexpr ULONG kTypes[] = {REG_DWORD, REG_BINARY, REG_SZ, REG_QWORD, REG_NONE};

// A value of the input: absent, or of a type, a size (0 to 64 bytes) and content of its own. Half of
// the REG_DWORD values have the four bytes that a read takes.
std::optional<RegistryValue> NextValue(FuzzedDataProvider& input, const std::string& path,
                                       const std::string& name) {
    const uint8_t kind = input.ConsumeIntegral<uint8_t>();
    if (kind % 6 == 5) return std::nullopt;
    const ULONG type = kTypes[kind % 6];
    size_t size = input.ConsumeIntegralInRange<size_t>(0, 64);
    if (type == REG_DWORD && (kind & 0x80)) size = 4;
    std::vector<uint8_t> data = input.ConsumeBytes<uint8_t>(size);
    data.resize(size);
    return RegistryValue{path, name, type, std::move(data)};
}

uint32_t Dword(const std::vector<uint8_t>& data) {
    return uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
}

uint32_t Read(const Setting& setting, const std::optional<RegistryValue>& value) {
    if (!value || value->type != REG_DWORD || value->data.size() != 4) return setting.defaultValue;
    const uint32_t v = Dword(value->data);
    switch (setting.rule) {
        case Rule::InRange: return v >= setting.low && v <= setting.high ? v : setting.defaultValue;
        case Rule::PowerOfTwoInRange:
            return v >= setting.low && v <= setting.high && (v & (v - 1)) == 0 ? v : setting.defaultValue;
        case Rule::NonZero: return v != 0 ? 1 : 0;
        case Rule::EqualsOne: return v == 1 ? 1 : 0;
    }
    return setting.defaultValue;
}

void Expect(const char* what, uint32_t actual, uint32_t expected) {
    Trace(&actual, sizeof actual);
    if (actual != expected) Fail("%s is %u, the registry gives %u", what, actual, expected);
}

// The live mix after the start's recall: a record of the accepted form, else the default mix (a
// rejected record leaves the mix as the device was created, which is the default one). The levels
// of channels C and D are kept as pending ones and never applied: they stay as created.
void CheckMix(const DeviceStatus& status, const std::optional<RegistryValue>& snapshot) {
    uint8_t level[4] = {kDefaultLevel, kDefaultLevel, kDefaultLevel, kDefaultLevel};
    uint8_t pan[4] = {kDefaultPan, kDefaultPan, kDefaultPan, kDefaultPan};
    uint8_t muteMask = 0;
    if (snapshot && snapshot->data.size() == kSnapshotBytes && snapshot->data[0] == 1) {
        for (size_t c = 0; c < 4; ++c) {
            if (c < kLevelChannels) level[c] = snapshot->data[1 + c];
            pan[c] = snapshot->data[5 + c];
        }
        muteMask = snapshot->data[9];
    }
    for (size_t c = 0; c < 4; ++c) {
        if (status.level[c] != level[c] || status.pan[c] != pan[c] ||
            (status.mute[c] != 0) != ((muteMask >> c) & 1))
            Fail("channel %zu: level %u pan %u mute %u, the recalled snapshot gives %u %u %u", c,
                 status.level[c], status.pan[c], status.mute[c], level[c], pan[c], (muteMask >> c) & 1);
    }
}

std::string DiagnosticsKey() {
    return std::string(sim::kServicesPath) + "\\DbgMsg";
}

// The device on a machine kept from input to input starts as on a fresh one: the driver unloads with
// it and loads again for the next, and reads the values at that start.
void StartDevice(const std::vector<RegistryValue>& values) {
    if (Running())
        PlugInAnew(values, {DiagnosticsKey()});
    else
        Boot(values);
}

void RunOne(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<RegistryValue> values;
    std::array<std::optional<RegistryValue>, kSettings.size()> settings;
    for (size_t i = 0; i < kSettings.size(); ++i) {
        settings[i] = NextValue(input, sim::kDx610ParametersPath, kSettings[i].name);
        if (settings[i]) values.push_back(*settings[i]);
    }
    std::array<std::optional<RegistryValue>, kSnapshots> snapshots;
    for (size_t slot = 0; slot < kSnapshots; ++slot) {
        snapshots[slot] =
            NextValue(input, sim::kDx610ParametersPath, std::string("Snapshot") + char('A' + slot));
        if (snapshots[slot]) values.push_back(*snapshots[slot]);
    }
    const std::optional<RegistryValue> diag = NextValue(input, DiagnosticsKey(), "DX830Diag");
    if (diag) values.push_back(*diag);

    StartDevice(values);
    // Past the reports the surface ignores after its creation, and a few that it processes: the
    // first of them applies the recalled mix.
    RunReports(kIgnoredReports + kProcessedReports);
    const DeviceStatus status = CheckInvariants();
    Trace(&status, sizeof status);

    const Dx610DeviceProbe probe = Probe();
    auto read = [&](SettingIndex i) { return Read(kSettings[i], settings[i]); };
    Expect("the audio mode", probe.audioMode, read(kMidiOnly) ? 0 : 2);
    Expect("the ASIO buffer size", probe.asioBufferSize, read(kAsioBufferSize));
    Expect("the block size", probe.blockSize, std::min<uint32_t>(read(kAsioBufferSize), 1024));
    Expect("the input mode", probe.inputMode, read(kInputMode));
    Expect("the boot snapshot", probe.bootSnapshot, read(kBootSnap));
    Expect("the recall at boot", probe.recallAtBoot, read(kRecallAtBoot));
    Expect("NoWdm", probe.noWdm, read(kNoWdm));
    Expect("the tuner input", probe.tunerInputChannel, read(kTunerChannel));
    Expect("the tuning standard", probe.tuningStandard, read(kTuningStandard));
    Expect("the master-fader mode", probe.masterFaderMode, read(kMasterFader));
    Expect("the surface protocol", probe.surfaceProtocol, read(kSurfaceMode));
    Expect("the diagnostic switch", probe.diagEnabled, Read({"DX830Diag", Rule::NonZero, 0, 0, 0}, diag));
    CheckMix(status, snapshots[read(kRecallAtBoot) ? read(kBootSnap) : kSnapshots - 1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RunInput(data, size, RunOne);
}
