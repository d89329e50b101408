// The settings a device reads when it is constructed and started: each value's accepted range, and
// the default that an absent, out-of-range or wrongly typed value gives. Then, on the model, the
// monitor-mix snapshots (the record a save writes, what a recall of each kind of stored value does to
// the pending mix and, at the next report, to the live mix and the model's gains, the slots refused,
// the recall made by the start) and the writer thread (what a save writes and leaves alone, a
// restart with the saved registry, and how the removal meets a save).
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/registry.h"
#include "shared/control_codes.h"
#include "tests/dx610/dx610_fixture.h"
#include "tests/dx610/report_fixture.h"
#include "tests/support/control_client.h"
#include "usb-driver/surface/surface_state.h"
#include "usb-driver/test/snapshot_test_entry.h"

namespace dx610::test {
namespace {

// Pairs a probe member with its name, so one loop can compare the fields and a failure says which
// one differed.
struct Field {
    const char* name;
    uint32_t Dx610DeviceProbe::*member;
};

// The settings test compares just the fields listed here; a new probe field goes unchecked until
// it gets a row.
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
    // The empty braces zero every field, so the assignments below name only the defaults that are
    // not 0.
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

// An empty list of changes means that the stored value is expected to have no effect.
struct Case {
    RegistrySetting setting;
    std::vector<Change> changes;  // from the defaults; every other field keeps its default
};

RegistrySetting Diag(uint32_t value) {
    RegistrySetting s = RegistrySetting::Dword("DX830Diag", value);
    // This value sits under another service's key, not under the device's Parameters, so the path
    // is replaced.
    s.path = std::string(sim::kServicesPath) + "\\DbgMsg";
    return s;
}

RegistrySetting ShortDword(const std::string& name) {
    RegistrySetting s = RegistrySetting::Dword(name, 1);
    // Keeps the DWORD type but cuts the data to two bytes. The remaining bytes still read as 1, so
    // only a check of the length turns the value down.
    s.data.resize(2);
    return s;
}

using P = Dx610DeviceProbe;

class SettingsTest : public Dx610Test {};

TEST_F(SettingsTest, EachSettingTakesItsRangeAndOtherwiseItsDefault) {
    // Each row gives one stored value and what it changes from the defaults. A buffer size of 256
    // also sets the block size to 256, while 2048 leaves the block size at 1024. The switches
    // differ in what they accept: NoWdm 9 counts as 1 and also takes away the child, but
    // MidiOnlyMode 2 is ignored and the audio mode stays 2.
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.name + " in " + c.setting.path);
        // One setting per boot, so a difference can come from that value alone.
        BootWith({c.setting});
        Dx610DeviceProbe expected = Defaults();
        for (const Change& change : c.changes) expected.*change.member = change.value;
        Dx610DeviceProbe got = Probe();
        // Compares the unchanged fields too, which catches a setting that spills into another one.
        for (const Field& f : kFields) EXPECT_EQ(got.*f.member, expected.*f.member) << f.name;
        ShutDown();
    }
}

using namespace std::chrono_literals;
using sim::Button;
using sim::Fader;
using Bytes = std::vector<uint8_t>;
using Record = std::array<uint8_t, 10>;  // format, four levels, four pans, mute mask
using SettingsOp = Dx610SettingsOperation;

constexpr Record kDefault{1, 192, 192, 192, 192, 128, 128, 128, 128, 0x00};
// Mask 0x05 mutes channels 0 and 2. Channel 1 has level 192 and pan 128, so its gain must equal
// the known centre pair.
constexpr Record kStored{1, 200, 192, 50, 70, 40, 128, 230, 90, 0x05};
// The mix that tests start from. It differs from the default and the stored record in channel 0's
// level, in pans and in mutes, so a recall cannot be mistaken for no change.
constexpr Record kBefore{1, 150, 60, 192, 192, 10, 20, 30, 40, 0x02};
constexpr sim::GainPair kSilent{0, 0};
constexpr sim::GainPair kLevel192Centre{0x2DF8, 0x2E41};  // level 192, pan 128, master 255

Bytes Of(const Record& r) {
    return Bytes(r.begin(), r.end());
}

// Only faders 1 and 2 carry a level into the live mix; channels 2 and 3 keep theirs.
Record LiveOf(Record r) {
    // Byte 0 is the format, so bytes 3 and 4 are the levels of channels 2 and 3. For kStored the
    // 50 and 70 are replaced, while pans and mutes pass through.
    r[3] = r[4] = CREATED_MONITOR_LEVEL;
    return r;
}

std::string SlotName(uint32_t slot) {
    return std::string("Snapshot") + static_cast<char>('A' + slot);
}

using ParameterValues = std::map<std::string, std::pair<ULONG, std::vector<UCHAR>>>;

// Keeps type and data with each name, so comparing two of these maps also finds a value that was
// rewritten in place.
ParameterValues Parameters() {
    ParameterValues values;
    for (const plat::RegistryKeyContents& key : plat::RegistryExport())
        if (key.path == sim::kDx610ParametersPath)
            for (const plat::RegistryValue& v : key.values) values[v.name] = {v.type, v.data};
    return values;
}

// A started device on the model with the registry under its "Parameters" at hand, the settings test
// entry, and the mix as the snapshot record lays it out.
class SettingsStoreTest : public ReportTest {
  protected:
    void SetUp() override {
        ReportTest::SetUp();
        std::filesystem::remove(RegistryFile());
    }
    void TearDown() override {
        // Runs before the removal, so that whatever the base class still writes to the file goes
        // with it.
        ReportTest::TearDown();
        std::filesystem::remove(RegistryFile());
    }

    // Goes through the exported test entry and returns the same record, in which the entry reports
    // the save count, the dirty flag and whether a save is running. It needs the device object, so
    // after Unplug the tests look at the registry instead.
    Dx610SettingsCall Settings(SettingsOp op, uint32_t argument = 0) {
        Dx610SettingsCall call{op, argument, 0, 0, 0};
        EXPECT_EQ(CallEntry<Dx610SettingsCallFunction>(DX610_SETTINGS_CALL_EXPORT, Fdo(), &call),
                  STATUS_SUCCESS);
        return call;
    }
    // A running count. Tests read it before an action and compare afterwards, since the start has
    // already made a save of its own.
    uint32_t Saves() { return Settings(SettingsOp::Probe).saves; }

    std::optional<plat::RegistryValue> Value(const std::string& name) {
        return plat::RegistryGetValue(sim::kDx610ParametersPath, name);
    }
    std::optional<DWORD> Dword(const std::string& name) {
        return plat::RegistryGetDword(sim::kDx610ParametersPath, name);
    }
    // The bytes of a value, none when it is absent.
    Bytes Data(const std::string& name) { return Value(name).value_or(plat::RegistryValue{}).data; }
    // Empty when the value is absent, so callers index it with at(), which throws instead of
    // reading past the end.
    Bytes SlotE() { return Data("SnapshotE"); }
    // Writes straight to the registry behind the device's back, with any type or length, to plant
    // records that a save would not produce.
    void Store(const std::string& name, const Bytes& data, ULONG type = REG_BINARY) {
        ASSERT_TRUE(plat::RegistrySetValue(sim::kDx610ParametersPath, name, type, data.data(), data.size()));
    }
    // Deleting a value first makes its later presence proof that the device wrote it.
    void Forget(const std::string& name) { plat::RegistryDeleteValue(sim::kDx610ParametersPath, name); }

    // Pending and live mix are both laid out as a snapshot record, so either compares directly
    // with stored bytes.
    Record Pending() { return RecordOf(S().pendingLevel, S().pendingPan, S().pendingMute); }
    Record Live() { return RecordOf(S().level, S().pan, S().mute); }
    std::array<sim::GainPair, 4> Gains() {
        const sim::DeviceState state = Model().State();
        return {state.gains[0], state.gains[1], state.gains[2], state.gains[3]};
    }
    // Through the pending values, as the panel sets them, applied by the next report.
    void SetMix(const Record& r) {
        for (uint32_t c = 0; c < 4; ++c) {
            Surface(Dx610SurfaceOperation::SetPendingMonitorLevel, c, r[1 + c]);
            // Levels start at byte 1 and pans at byte 5; the mute is bit c of byte 9. The shift
            // binds before the mask, so 0x05 gives 1, 0, 1, 0 for the four channels.
            Surface(Dx610SurfaceOperation::SetPendingMonitorPan, c, r[5 + c]);
            Surface(Dx610SurfaceOperation::SetPendingMonitorMute, c, r[9] >> c & 1);
        }
        ASSERT_TRUE(RunReports(2));
        // Confirms the starting point. Levels given for channels 2 and 3 do not reach the live
        // mix, so a caller that compares it with its own record must give those two the created
        // level.
        ASSERT_EQ(Live(), LiveOf(r));
    }
    // Each caller presses Mon beforehand, so that the fader sets a monitor level.
    void MoveInMonMode(Fader fader, uint8_t position) {
        EventsOf([&](sim::Dx610Model& m) { m.SetFader(fader, position); });
    }
    void Surface(Dx610SurfaceOperation op, uint32_t a0, uint32_t a1 = 0) {
        Dx610SurfaceCall call{op, {a0, a1, 0}, nullptr, nullptr, 0, {}};
        ASSERT_EQ(SurfaceCall(call), STATUS_SUCCESS);
    }

    void Unplug() {
        M().Unplug();
        // Waits for the removal to finish, so the registry checks that follow see its final state.
        plat::PnpWaitIdle();
        ASSERT_EQ(Fdo(), nullptr);
    }
    // A machine that loads its registry from a file of this test's and saves it there at shutdown.
    void BootFromFile() {
        sim::MachineOptions options;
        options.registryFile = RegistryFile();
        BootWith({}, std::move(options));
        // Waiting for the start's own save keeps it from being counted as the result of something
        // the test does next.
        EXPECT_TRUE(M().RunUntil([&] { return Saves() > 0; }, 1s)) << "the first processed report saves";
    }
    // A save made to take 100 ms, running with F1 at 50 in slot E and the values after it not yet written.
    void RunSlowSave() {
        BootSurface();
        Press(Button::Mon);
        // Deleted before the save starts, so that its absence below shows how far the save has
        // come.
        Forget("AsioBufferSize");
        // Has to be set before the fader moves, because that move starts the save.
        Settings(SettingsOp::SetSaveTime, 100);
        Model().SetFader(Fader::F1, 50);
        ASSERT_TRUE(M().RunUntil([&] { return Settings(SettingsOp::Probe).saving != 0; }, 1s));
        // Slot E is written before the slow part and AsioBufferSize after it. These two checks pin
        // the save between them, which the removal tests rely on.
        ASSERT_EQ(SlotE().at(1), 50);
        ASSERT_FALSE(Dword("AsioBufferSize"));
    }

  private:
    std::string RegistryFile() {
        // The name depends on the process and the test alone, so a second boot in the same test
        // finds the file again.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return ::testing::TempDir() + "/dx610_" + std::to_string(getpid()) + "_" + info->name() + ".reg";
    }
    static Record RecordOf(const SharedByte (&level)[4], const SharedByte (&pan)[4],
                           const SharedByte (&mute)[4]) {
        // Sets the format byte to 1 and zeroes the rest, so the mute mask starts empty.
        Record r{1};
        for (size_t c = 0; c < 4; ++c) {
            r[1 + c] = level[c];
            r[5 + c] = pan[c];
            // Any nonzero mute sets its channel's bit: channels 1 and 3 muted give 0x0A.
            if (mute[c]) r[9] |= static_cast<uint8_t>(1u << c);
        }
        return r;
    }
};

class SnapshotTest : public SettingsStoreTest {};
class SettingsWriterTest : public SettingsStoreTest {};

TEST_F(SnapshotTest, AFaderMovedInMonModeIsSavedAsTheLastLiveMix) {
    BootSurface();
    ASSERT_TRUE(Value("SnapshotE")) << "the first processed report saves the recalled mix";
    Press(Button::Mon);
    // Read after the button press, so the wait below needs a save that comes later.
    const uint32_t saves = Saves();
    // F2 is channel 1, so 77 is expected in byte 2 of the record.
    Model().SetFader(Fader::F2, 77);
    ASSERT_TRUE(M().RunUntil([&] { return Saves() > saves; }, 1s));
    const std::optional<plat::RegistryValue> e = Value("SnapshotE");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, ULONG{REG_BINARY});
    EXPECT_EQ(e->data, Of({1, 192, 77, 192, 192, 128, 128, 128, 128, 0}));
    // Mute4 is channel 3, hence mask 0x08. The level of 77 must still be in the same record.
    EventsOf([](sim::Dx610Model& m) { m.SetButton(Button::Mute4, true); });
    EXPECT_EQ(Value("SnapshotE")->data, Of({1, 192, 77, 192, 192, 128, 128, 128, 128, 0x08})) << "a mute too";
    // Saving the live mix must not touch the panel's own slots.
    for (const char* slot : {"SnapshotA", "SnapshotB", "SnapshotC", "SnapshotD"})
        EXPECT_FALSE(Value(slot)) << slot;
}

TEST_F(SnapshotTest, ASavedSlotHoldsTheLiveMixWithOneMaskBitPerMutedChannel) {
    BootSurface();
    struct Case {
        uint32_t slot;
        Record mix;
    };
    // Channels 2 and 3 stay at 192 because the live mix is what gets saved. The masks cover
    // single, several and no mutes: 0x0B is channels 0, 1 and 3.
    const Case cases[] = {
        {1, {1, 192, 192, 192, 192, 128, 128, 128, 128, 0x04}},
        {0, {1, 7, 255, 192, 192, 0, 255, 1, 254, 0x0B}},
        {3, {1, 1, 2, 192, 192, 3, 4, 5, 6, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        SetMix(c.mix);
        Settings(SettingsOp::SaveSnapshot, c.slot);
        // Read with no report in between: the slot is written by the time the request returns.
        const std::optional<plat::RegistryValue> saved = Value(SlotName(c.slot));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->type, ULONG{REG_BINARY});
        EXPECT_EQ(saved->data, Of(c.mix));
    }
}

TEST_F(SnapshotTest, ARecallTakesAWholeRecordOfFormatOneAndTheDefaultMixForNoneOrTooMuch) {
    struct Case {
        const char* what;
        std::optional<Bytes> stored;  // none: never saved
        ULONG type;
        bool failOpen;
        std::optional<Record> recalled;  // none: the mix stays as it was
    };
    Bytes elevenBytes = Of(kStored);
    elevenBytes.push_back(0);
    Bytes formatTwo = Of(kStored);
    formatTwo[0] = 2;
    const Bytes nineBytes(kStored.begin(), kStored.end() - 1);
    // The outcomes fall into three groups. A missing or overlong value gives the default mix. Ten
    // bytes of format 1 are taken whatever their registry type. A short record, another format or
    // a key that does not open leaves the mix alone.
    const Case cases[] = {
        {"never saved", std::nullopt, REG_BINARY, false, kDefault},
        {"a record", Of(kStored), REG_BINARY, false, kStored},
        {"a record of another type", Of(kStored), REG_SZ, false, kStored},
        {"eleven bytes", elevenBytes, REG_BINARY, false, kDefault},
        {"format 2", formatTwo, REG_BINARY, false, std::nullopt},
        {"nine bytes", nineBytes, REG_BINARY, false, std::nullopt},
        {"no bytes", Bytes{}, REG_BINARY, false, std::nullopt},
        {"Parameters does not open", Of(kStored), REG_BINARY, true, std::nullopt},
    };
    BootSurface();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetMix(kBefore);
        const std::array<sim::GainPair, 4> gainsBefore = Gains();
        // Clears the previous case's value, so "never saved" holds wherever it stands in the
        // table.
        plat::RegistryDeleteValue(sim::kDx610ParametersPath, "SnapshotC");
        if (c.stored) Store("SnapshotC", *c.stored, c.type);
        const uint32_t saves = Saves();
        // Armed after the value is stored and cleared straight after the recall, so the failure
        // meets the recall and not the set-up or a later case.
        if (c.failOpen) plat::RegistryFailNext(plat::RegistryOperation::Open, STATUS_ACCESS_DENIED);
        Settings(SettingsOp::RecallSnapshot, 2);
        plat::RegistryClearFailures();
        // The recall fills the pending values at once; the live mix follows with the reports
        // below.
        EXPECT_EQ(Pending(), c.recalled.value_or(kBefore));
        ASSERT_TRUE(RunReports(3));
        EXPECT_EQ(Live(), LiveOf(c.recalled.value_or(kBefore)));
        const std::array<sim::GainPair, 4> gains = Gains();
        if (!c.recalled) {
            EXPECT_EQ(gains, gainsBefore);
            // An exact count, because even one extra save would mean that the refused recall had
            // marked something as changed.
            EXPECT_EQ(Saves(), saves) << "nothing changed, nothing to save";
        } else if (*c.recalled == kDefault) {
            // The mix before had channel 1 muted, so equal gains on all four channels also show
            // that the default mix lifts mutes.
            for (const sim::GainPair& g : gains) EXPECT_EQ(g, kLevel192Centre);
        } else {
            // Channels 0 and 2 are muted by mask 0x05, and channel 1 is back at the centre gain
            // although it was muted before.
            EXPECT_EQ(gains[0], kSilent);
            EXPECT_EQ(gains[1], kLevel192Centre);
            EXPECT_EQ(gains[2], kSilent);
        }
        if (c.recalled) {
            EXPECT_GT(Saves(), saves) << "the recall notifies, and the writer saves it as slot E";
        }
    }
}

// A slot becomes the last letter of a value name: only A to D may be saved, A to E recalled.
TEST_F(SnapshotTest, SlotsOutsideTheirRangeAreNeitherSavedNorRecalled) {
    BootSurface();
    SetMix(kBefore);
    // Plants a record that differs from the live mix wherever a badly handled slot number could
    // land. A wrong recall would show in the pending mix, and a wrong save would change the stored
    // bytes.
    Store("SnapshotE", Of(kStored));
    Store("SnapshotF", Of(kStored));
    Store("Snapshot@", Of(kStored));  // 'A' + 0xFFFFFFFF in 16 bits
    Store("SnapshotC", Of(kStored));  // 'A' + 0x10002 in 16 bits
    const ParameterValues before = Parameters();
    // Makes sure the export really sees the planted values; two empty maps would compare equal and
    // prove nothing.
    ASSERT_EQ(before.count("SnapshotF"), 1u);
    const uint32_t saves = Saves();
    struct Case {
        SettingsOp op;
        uint32_t slot;
    };
    // Slot 4 is refused for saving only, since that name holds the live mix.
    const Case cases[] = {
        {SettingsOp::SaveSnapshot, 4},          {SettingsOp::SaveSnapshot, 5},
        {SettingsOp::SaveSnapshot, 0xFFFFFFFF}, {SettingsOp::SaveSnapshot, 0x10002},
        {SettingsOp::RecallSnapshot, 5},        {SettingsOp::RecallSnapshot, 0xFFFFFFFF},
        {SettingsOp::RecallSnapshot, 0x10002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        Settings(c.op, c.slot);
        EXPECT_EQ(Pending(), kBefore);
        ASSERT_TRUE(RunReports(2));
        EXPECT_EQ(Live(), LiveOf(kBefore));
        EXPECT_EQ(Parameters(), before);
        EXPECT_EQ(Saves(), saves);
    }
    // Comes last because it changes the pending mix that the loop compares with kBefore.
    Settings(SettingsOp::RecallSnapshot, 4);
    EXPECT_EQ(Pending(), kStored) << "slot E itself may be recalled";
}

// What the start recalls: slot E, or the boot slot when the start-up recall is set; the pending values
// become live at the first processed report, and that report's save writes them back as slot E.
TEST_F(SnapshotTest, TheStartRecallsSlotEOrTheBootSlot) {
    // Mask 0x0A mutes channels 1 and 3. Channel 0 is audible with a level and pan away from the
    // centre case, so its gain must differ from the known pair.
    constexpr Record kBootSlot{1, 30, 31, 32, 33, 34, 35, 36, 37, 0x0A};
    const RegistrySetting e = RegistrySetting::Binary("SnapshotE", Of(kStored));
    const RegistrySetting c = RegistrySetting::Binary("SnapshotC", Of(kBootSlot));
    const RegistrySetting recall = RegistrySetting::Dword("RecallInMonSnapshotAtBoot", 1);
    const RegistrySetting bootSlot = RegistrySetting::Dword("InMonBootSnap", 2);
    Bytes formatTwo = Of(kStored);
    formatTwo[0] = 2;
    struct Case {
        const char* what;
        std::vector<RegistrySetting> settings;
        Record live;
    };
    // The second case sets a boot slot without the start-up recall, and slot E still wins. When
    // the recall is set but its slot was never saved, the default mix comes up and slot E is not
    // used instead.
    const Case cases[] = {
        {"first start", {}, kDefault},
        {"slot E", {e, c, bootSlot}, kStored},
        {"the boot slot", {e, c, recall, bootSlot}, kBootSlot},
        {"a boot slot never saved", {e, recall, bootSlot}, kDefault},
        {"slot E of format 2", {RegistrySetting::Binary("SnapshotE", formatTwo)}, kDefault},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        BootSurface(k.settings);
        // The pending mix keeps the recalled levels of channels 2 and 3, while the live mix has
        // the created level there.
        EXPECT_EQ(Pending(), k.live);
        EXPECT_EQ(Live(), LiveOf(k.live));
        const std::array<sim::GainPair, 4> gains = Gains();
        for (size_t ch = 0; ch < 2; ++ch) {
            if (k.live[9] >> ch & 1) {
                EXPECT_EQ(gains[ch], kSilent) << ch;
            } else if (k.live[1 + ch] == 192 && k.live[5 + ch] == 128) {
                EXPECT_EQ(gains[ch], kLevel192Centre) << ch;
            } else {
                EXPECT_NE(gains[ch], kLevel192Centre) << ch;
            }
        }
        const std::optional<plat::RegistryValue> saved = Value("SnapshotE");
        ASSERT_TRUE(saved);
        // The first save stores the live mix, so slot E loses the recalled levels of channels 2
        // and 3: kStored's 50 and 70 are replaced by the created level.
        EXPECT_EQ(saved->data, Of(LiveOf(k.live)));
        ShutDown();
    }
}

TEST_F(SettingsWriterTest, ASaveWritesEachSettingAsTheDeviceHoldsItAndTheLiveMixButNeverMidiOnlyMode) {
    // The switches are given as 7 and 5 but held as 1, so the save must write 1. MidiOnlyMode 7 is
    // not an accepted value, so any rewrite by the save would show.
    BootSurface({RegistrySetting::Dword("SurfaceMode", 1), RegistrySetting::Dword("MasterFaderMode", 7),
                 RegistrySetting::Dword("AsioBufferSize", 512), RegistrySetting::Dword("InMonBootSnap", 3),
                 RegistrySetting::Dword("RecallInMonSnapshotAtBoot", 5),
                 RegistrySetting::Dword("MidiOnlyMode", 7)});
    const struct {
        const char* name;
        DWORD saved;
    } written[] = {
        {"MasterFaderMode", 1}, {"SurfaceMode", 1},      {"RecallInMonSnapshotAtBoot", 1},
        {"InMonBootSnap", 3},   {"AsioBufferSize", 512},
    };
    // MidiOnlyMode is left out of the deletions, because the test expects it to stay exactly as it
    // was.
    for (const auto& w : written) Forget(w.name);
    Forget("SnapshotE");
    Press(Button::Mon);
    const uint32_t saves = Saves();
    MoveInMonMode(Fader::F1, 10);
    ASSERT_GT(Saves(), saves);
    for (const auto& w : written) EXPECT_EQ(Dword(w.name), w.saved) << w.name;
    EXPECT_EQ(Value("SnapshotE").value_or(plat::RegistryValue{}).type, ULONG{REG_BINARY});
    EXPECT_EQ(SlotE(), Of({1, 10, 192, 192, 192, 128, 128, 128, 128, 0}));
    EXPECT_EQ(Dword("MidiOnlyMode"), 7u) << "left as its request wrote it";
}

// Its request writes MidiOnlyMode at once; the running device keeps its mode until it is constructed again.
TEST_F(SettingsWriterTest, MidiOnlyModeWrittenWhileRunningSurvivesTheSavesAndSelectsMidiOnlyAtTheNextStart) {
    BootFromFile();
    Press(Button::Mon);
    // Written directly to the registry while the device runs, so the device still holds the old
    // mode when the saves below happen.
    ASSERT_TRUE(plat::RegistrySetDword(sim::kDx610ParametersPath, "MidiOnlyMode", 1));
    for (uint8_t position : {20, 40, 60}) {
        const uint32_t saves = Saves();
        MoveInMonMode(Fader::F2, position);
        // Each move must bring its own save, giving three chances to overwrite the new mode.
        ASSERT_GT(Saves(), saves);
    }
    EXPECT_EQ(Dword("MidiOnlyMode"), 1u);
    // Still the mode chosen at construction; 0 appears only after the restart.
    EXPECT_EQ(Probe().audioMode, 2u);
    ShutDown();
    BootFromFile();
    EXPECT_EQ(Probe().audioMode, 0u);
    EXPECT_EQ(Dword("MidiOnlyMode"), 1u);
    // Byte 2 is F2's level. The second boot has already saved once by now, so 60 has gone from the
    // file through the recall and back into slot E.
    EXPECT_EQ(SlotE().at(2), 60) << "and the mix came back";
}

TEST_F(SettingsWriterTest, SnapshotsAndSurfaceSettingsOutliveARestartWithTheSavedRegistry) {
    BootFromFile();
    Press(Button::Mon);
    MoveInMonMode(Fader::F1, 90);
    Press(Button::Mute2);
    // Slot A is taken at level 90 before the fader goes on to 100, so it can be told from slot E
    // after the restart.
    Settings(SettingsOp::SaveSnapshot, 0);
    Surface(Dx610SurfaceOperation::SetSurfaceProtocol, 1);
    Surface(Dx610SurfaceOperation::SetMasterFaderMode, 1);
    const uint32_t saves = Saves();
    // This move forces a save after both surface settings changed, and the test waits for it
    // before the machine goes down.
    MoveInMonMode(Fader::F1, 100);
    ASSERT_GT(Saves(), saves);
    ShutDown();

    BootFromFile();
    const Dx610DeviceProbe probe = Probe();
    EXPECT_EQ(probe.surfaceProtocol, 1u);
    EXPECT_EQ(probe.masterFaderMode, 1u);
    SurfaceState* s = SurfaceRecord();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->level[0], 100) << "slot E recalled at the start";
    EXPECT_EQ(s->mute[1], 1);
    EXPECT_EQ(Data("SnapshotA"), Of({1, 90, 192, 192, 192, 128, 128, 128, 128, 0x02}));
    Settings(SettingsOp::RecallSnapshot, 0);
    // Only the pending level is checked, since no report has run to make it live.
    EXPECT_EQ(s->pendingLevel[0], 90);
}

TEST_F(SettingsWriterTest, ARequestMarkedDirtyIsSavedOnceAfterTheNextReport) {
    BootSurface();
    Forget("SnapshotE");
    const uint32_t saves = Saves();
    EXPECT_EQ(Settings(SettingsOp::MarkSettingsDirty).dirty, 1u);
    ASSERT_TRUE(RunReports(2));
    EXPECT_EQ(Settings(SettingsOp::Probe).dirty, 0u);
    // Exactly one: the save clears the flag, and the five further reports must not start another.
    EXPECT_EQ(Saves(), saves + 1);
    EXPECT_TRUE(Value("SnapshotE"));
    ASSERT_TRUE(RunReports(5));
    EXPECT_EQ(Saves(), saves + 1);
}

TEST_F(SettingsWriterTest, TheRemovalSavesNothingWhenNothingChanged) {
    BootSurface();
    Forget("SnapshotE");
    // With both values gone, any save made during the removal would bring them back.
    Forget("AsioBufferSize");
    Unplug();
    EXPECT_FALSE(Value("SnapshotE"));
    EXPECT_FALSE(Value("AsioBufferSize"));
}

TEST_F(SettingsWriterTest, TheRemovalWaitsForASaveInProgress) {
    RunSlowSave();
    Unplug();
    // The value was absent when the removal began, so finding the default 1024 shows that the save
    // ran to its end first.
    EXPECT_EQ(Dword("AsioBufferSize"), 1024u) << "written after the slow part";
    EXPECT_EQ(SlotE().at(1), 50);
}

// The auto-reset event gives one wake-up for the change and the stop together: the thread still
// writes the change before it ends.
TEST_F(SettingsWriterTest, AChangeWhoseWakeMergesWithTheStopIsStillWritten) {
    RunSlowSave();
    // The running save has already written 50 to slot E, so 60 can only get there through another
    // pass of the writer.
    MoveInMonMode(Fader::F1, 60);
    // If the save had already ended, the change would get a wake-up of its own and the test would
    // no longer cover the merged one.
    ASSERT_EQ(Settings(SettingsOp::Probe).saving, 1u) << "the change must come while the save runs";
    Unplug();
    EXPECT_EQ(SlotE().at(1), 60);
}

// The panel's mode and start-up recall requests apply at once and are saved like every other change: a
// removal right after the request keeps it.
TEST_F(SettingsWriterTest, AChangeJustBeforeTheRemovalIsKept) {
    struct Case {
        uint32_t code;
        uint32_t first, second;  // a pair request when second is not 0
        std::vector<std::pair<const char*, uint32_t>> saved;
    };
    // Zero in the second place selects the single-value request, so a pair whose second value is 0
    // cannot be written in this table.
    const Case cases[] = {
        {IOCTL_PANEL_SET_SURFACE_MODE, 1, 0, {{"SurfaceMode", 1}}},
        {IOCTL_PANEL_SET_MASTER_FADER_MODE, 1, 0, {{"MasterFaderMode", 1}}},
        {IOCTL_PANEL_SET_STARTUP_RECALL, 1, 2, {{"RecallInMonSnapshotAtBoot", 1}, {"InMonBootSnap", 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved.front().first);
        BootSurface();
        // Deleted after the start, so the values found at the end come from the request and not
        // from the start's own save.
        for (const auto& [name, value] : c.saved) Forget(name);
        {
            // The inner scope ends the client before the device is unplugged.
            ControlClient panel;
            const ControlReply reply =
                c.second ? panel.SendPair(c.code, c.first, c.second) : panel.SendValue(c.code, c.first);
            ASSERT_EQ(reply.error, 0u);
        }
        // No report is waited for, so the removal itself has to see that the change gets written.
        Unplug();
        for (const auto& [name, value] : c.saved) EXPECT_EQ(Dword(name), value) << name;
        ShutDown();
    }
}

}  // namespace
}  // namespace dx610::test
