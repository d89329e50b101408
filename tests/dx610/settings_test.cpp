// The settings a device reads when it is constructed and started: each value's accepted range, and
// the default that an absent, out-of-range or wrongly typed value gives.
#include <gtest/gtest.h>

#include "tests/dx610/dx610_fixture.h"

namespace dx610::test {
namespace {

// Pairs a probe field with its name through a pointer to member, so one loop can compare the
// fields and name the one that differs.
struct Field {
    const char* name;
    uint32_t Dx610DeviceProbe::*member;
};

const Field kFields[] = {
    {"audioMode", &Dx610DeviceProbe::audioMode},
    {"asioBufferSize", &Dx610DeviceProbe::asioBufferSize},
    {"blockSize", &Dx610DeviceProbe::blockSize},
    {"inputMode", &Dx610DeviceProbe::inputMode},
    {"bootSnapshot", &Dx610DeviceProbe::bootSnapshot},
    {"recallAtBoot", &Dx610DeviceProbe::recallAtBoot},
    {"noWdm", &Dx610DeviceProbe::noWdm},
    {"hasChild", &Dx610DeviceProbe::hasChild},
    {"tunerInputChannel", &Dx610DeviceProbe::tunerInputChannel},
    {"tuningStandard", &Dx610DeviceProbe::tuningStandard},
    {"masterFaderMode", &Dx610DeviceProbe::masterFaderMode},
    {"surfaceProtocol", &Dx610DeviceProbe::surfaceProtocol},
    {"diagEnabled", &Dx610DeviceProbe::diagEnabled},
};

// What a device makes of a registry without any of its values.
Dx610DeviceProbe Defaults() {
    // Value initialization zeroes the probe, so the fields not set below, such as inputMode and
    // noWdm, default to 0.
    Dx610DeviceProbe p{};
    p.audioMode = 2;
    p.asioBufferSize = 1024;
    p.blockSize = 1024;
    p.hasChild = 1;
    p.tuningStandard = 440;
    return p;
}

struct Change {
    uint32_t Dx610DeviceProbe::*member;
    uint32_t value;
};

// One registry value and its full effect. An empty change list means that the value must be
// ignored and the defaults stay.
struct Case {
    RegistrySetting setting;
    std::vector<Change> changes;  // from the defaults; every other field keeps its default
};

RegistrySetting Diag(uint32_t value) {
    RegistrySetting s = RegistrySetting::Dword("DX830Diag", value);
    s.path = std::string(sim::kServicesPath) + "\\DbgMsg";
    return s;
}

// Keeps the DWORD type but cuts the data to 2 bytes. The value 1 would be accepted at full length,
// so the length alone decides the case.
RegistrySetting ShortDword(const std::string& name) {
    RegistrySetting s = RegistrySetting::Dword(name, 1);
    s.data.resize(2);
    return s;
}

using P = Dx610DeviceProbe;

class SettingsTest : public Dx610Test {};

TEST_F(SettingsTest, EachSettingTakesItsRangeAndOtherwiseItsDefault) {
    // Refused values differ from the default, so accepting one would show: the string "512" must
    // leave 1024. Some settings turn a nonzero value into 1, as NoWdm 9 does, while others refuse
    // what is out of range, as MidiOnlyMode 2 shows. A value can also move two fields: NoWdm
    // clears hasChild, and AsioBufferSize 512 sets blockSize to 512, but 2048 leaves blockSize at
    // 1024.
    const std::vector<Case> cases = {
        {RegistrySetting::Dword("AsioBufferSize", 256), {{&P::asioBufferSize, 256}, {&P::blockSize, 256}}},
        {RegistrySetting::Dword("AsioBufferSize", 512), {{&P::asioBufferSize, 512}, {&P::blockSize, 512}}},
        {RegistrySetting::Dword("AsioBufferSize", 2048), {{&P::asioBufferSize, 2048}}},
        {RegistrySetting::Dword("AsioBufferSize", 300), {}},
        {RegistrySetting::Dword("AsioBufferSize", 4096), {}},
        {RegistrySetting::Dword("AsioBufferSize", 128), {}},
        {RegistrySetting::String("AsioBufferSize", "512"), {}},
        {RegistrySetting::Dword("MidiOnlyMode", 1), {{&P::audioMode, 0}}},
        {RegistrySetting::Dword("MidiOnlyMode", 2), {}},
        {RegistrySetting::Binary("MidiOnlyMode", {1, 0, 0, 0}), {}},
        {ShortDword("MidiOnlyMode"), {}},
        {RegistrySetting::Dword("NoWdm", 1), {{&P::noWdm, 1}, {&P::hasChild, 0}}},
        {RegistrySetting::Dword("NoWdm", 9), {{&P::noWdm, 1}, {&P::hasChild, 0}}},
        {RegistrySetting::String("NoWdm", "1"), {}},
        {RegistrySetting::Dword("RecallInMonSnapshotAtBoot", 1), {{&P::recallAtBoot, 1}}},
        {RegistrySetting::Dword("RecallInMonSnapshotAtBoot", 7), {{&P::recallAtBoot, 1}}},
        {RegistrySetting::Dword("InMonBootSnap", 3), {{&P::bootSnapshot, 3}}},
        {RegistrySetting::Dword("InMonBootSnap", 4), {}},
        {RegistrySetting::Dword("DX610 Input Mode", 1), {{&P::inputMode, 1}}},
        {RegistrySetting::Dword("DX610 Input Mode", 2), {}},
        {RegistrySetting::Binary("DX610 Input Mode", {1, 0, 0, 0}), {}},
        {RegistrySetting::Dword("TunerInputChannel", 3), {{&P::tunerInputChannel, 3}}},
        {RegistrySetting::Dword("TunerInputChannel", 4), {}},
        {RegistrySetting::Dword("TuningStandard", 430), {{&P::tuningStandard, 430}}},
        {RegistrySetting::Dword("TuningStandard", 450), {{&P::tuningStandard, 450}}},
        {RegistrySetting::Dword("TuningStandard", 429), {}},
        {RegistrySetting::Dword("TuningStandard", 451), {}},
        {RegistrySetting::String("TuningStandard", "445"), {}},
        {RegistrySetting::Dword("MasterFaderMode", 7), {{&P::masterFaderMode, 1}}},
        {RegistrySetting::Dword("MasterFaderMode", 0), {}},
        {RegistrySetting::Dword("SurfaceMode", 1), {{&P::surfaceProtocol, 1}}},
        {RegistrySetting::Dword("SurfaceMode", 2), {}},
        {Diag(1), {{&P::diagEnabled, 1}}},
        {Diag(0), {}},
        {RegistrySetting::String("Unrelated", "x"), {}},
    };
    // Each case gets its own boot with a single setting, because the values are read while the
    // device is constructed and started, and an earlier case must not colour the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.name + " in " + c.setting.path);
        BootWith({c.setting});
        Dx610DeviceProbe expected = Defaults();
        // Member access binds tighter than the pointer-to-member operator, so this reads as
        // expected.*(change.member). For NoWdm 9 the loop sets noWdm to 1 and hasChild to 0 and
        // leaves the rest at the defaults.
        for (const Change& change : c.changes) expected.*change.member = change.value;
        // Taken while the device is still up; ShutDown below ends it.
        Dx610DeviceProbe got = Probe();
        // Goes through the whole table, not just the changed fields, so a setting that disturbs an
        // unrelated field fails as well.
        for (const Field& f : kFields) EXPECT_EQ(got.*f.member, expected.*f.member) << f.name;
        ShutDown();
    }
}

}  // namespace
}  // namespace dx610::test
