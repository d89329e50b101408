// The monitor-mix snapshots on the model: the record a save writes, what a recall of each kind of
// stored value does to the pending mix and, at the next report, to the live mix and the model's gains,
// the slots that save and recall refuse, and the recall made by the start.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/registry.h"
#include "tests/dx610/report_fixture.h"
#include "usb-driver/snapshot_test_entry.h"
#include "usb-driver/surface_state.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;
using sim::Button;
using sim::Fader;
using Bytes = std::vector<uint8_t>;
using Record = std::array<uint8_t, 10>;  // format, four levels, four pans, mute mask
using SettingsOp = Dx610SettingsOperation;

// The mask in the last byte holds one bit per channel, bit 0 for channel 0; here it is 0, so no
// channel is muted. With level 192 and pan 128 throughout, this mix gives kLevel192Centre on the
// four channels.
constexpr Record kDefault{1, 192, 192, 192, 192, 128, 128, 128, 128, 0x00};
// Mask 0x05 mutes channels 0 and 2, and channel 1 sits at level 192, pan 128, so a recall of this
// record shows in the gains as silent, kLevel192Centre, silent. Levels 50 and 70 reach the pending
// mix but not the live one.
constexpr Record kStored{1, 200, 192, 50, 70, 40, 128, 230, 90, 0x05};
// The starting mix for the refusal and recall checks. It differs from both kDefault and kStored in
// levels, pans and mask, so a mix left alone can't be mistaken for a recalled one.
constexpr Record kBefore{1, 150, 60, 192, 192, 10, 20, 30, 40, 0x02};
constexpr sim::GainPair kSilent{0, 0};
constexpr sim::GainPair kLevel192Centre{0x2DF8, 0x2E41};  // level 192, pan 128, master 255

Bytes Of(const Record& r) { return Bytes(r.begin(), r.end()); }

// Only faders 1 and 2 carry a level into the live mix; channels 2 and 3 keep theirs.
Record LiveOf(Record r) {
    r[3] = r[4] = CREATED_MONITOR_LEVEL;
    return r;
}

// Slot 0 gives SnapshotA and slot 2 gives SnapshotC.
std::string SlotName(uint32_t slot) { return std::string("Snapshot") + static_cast<char>('A' + slot); }

using ParameterValues = std::map<std::string, std::pair<ULONG, std::vector<UCHAR>>>;

// Takes the key's values with names, types and data, so comparing two of these maps also reveals a
// value written under an unexpected name.
ParameterValues Parameters() {
    ParameterValues values;
    for (const plat::RegistryKeyContents& key : plat::RegistryExport())
        if (key.path == sim::kDx610ParametersPath)
            for (const plat::RegistryValue& v : key.values) values[v.name] = {v.type, v.data};
    return values;
}

// Makes snapshot calls into the driver and reads their effect in three places: the stored registry
// values, the shared pending and live mix, and the model's gains. Reports have to run between a
// change of the pending mix and a look at the live one.
class SnapshotTest : public ReportTest {
protected:
    // The driver answers in the same structure, which is why it is returned. Success is expected
    // for a refused slot too, so a refusal has to be recognised by unchanged mixes, registry and
    // save count, not by the status.
    Dx610SettingsCall Settings(SettingsOp op, uint32_t argument = 0) {
        Dx610SettingsCall call{op, argument, 0, 0, 0};
        EXPECT_EQ(CallEntry<Dx610SettingsCallFunction>(DX610_SETTINGS_CALL_EXPORT, Fdo(), &call), STATUS_SUCCESS);
        return call;
    }
    // A running count: take it before an action and compare afterwards, since the boot has already
    // saved.
    uint32_t Saves() { return Settings(SettingsOp::Probe).saves; }

    std::optional<plat::RegistryValue> Value(const std::string& name) {
        return plat::RegistryGetValue(sim::kDx610ParametersPath, name);
    }
    // Empty data stores a value that exists with zero bytes. A recall treats that differently from
    // a missing value: the first leaves the mix alone, the second brings the default mix.
    void Store(const std::string& name, const Bytes& data, ULONG type = REG_BINARY) {
        ASSERT_TRUE(plat::RegistrySetValue(sim::kDx610ParametersPath, name, type, data.data(), data.size()));
    }

    Record Pending() { return RecordOf(S().pendingLevel, S().pendingPan, S().pendingMute); }
    Record Live() { return RecordOf(S().level, S().pan, S().mute); }
    // One State() call supplies the four pairs, so they belong to the same moment.
    std::array<sim::GainPair, 4> Gains() {
        const sim::DeviceState state = Model().State();
        return {state.gains[0], state.gains[1], state.gains[2], state.gains[3]};
    }

    // Through the pending values, as the panel sets them, applied by the next report.
    void SetMix(const Record& r) {
        // Unpacks the record by channel: levels from byte 1, pans from byte 5, mutes from the
        // mask. The shift binds before the &, so mask 0x0B gives 1, 1, 0, 1 for channels 0 to 3.
        for (uint32_t c = 0; c < 4; ++c) {
            Surface(Dx610SurfaceOperation::SetPendingMonitorLevel, c, r[1 + c]);
            Surface(Dx610SurfaceOperation::SetPendingMonitorPan, c, r[5 + c]);
            Surface(Dx610SurfaceOperation::SetPendingMonitorMute, c, r[9] >> c & 1);
        }
        ASSERT_TRUE(RunReports(2));
        // Compared with LiveOf(r) because the levels given for channels 2 and 3 stay pending.
        ASSERT_EQ(Live(), LiveOf(r));
    }

private:
    void Surface(Dx610SurfaceOperation op, uint32_t channel, uint32_t value) {
        Dx610SurfaceCall call{};
        call.operation = op;
        call.arguments[0] = channel;
        call.arguments[1] = value;
        ASSERT_EQ(SurfaceCall(call), STATUS_SUCCESS);
    }
    static Record RecordOf(const SharedByte (&level)[4], const SharedByte (&pan)[4], const SharedByte (&mute)[4]) {
        // The remaining bytes start at zero, which the mask needs because its bits are ORed in.
        // Mutes on channels 1 and 3 give 0x0A.
        Record r{1};
        for (size_t c = 0; c < 4; ++c) {
            r[1 + c] = level[c];
            r[5 + c] = pan[c];
            if (mute[c]) r[9] |= static_cast<uint8_t>(1u << c);
        }
        return r;
    }
};

TEST_F(SnapshotTest, AFaderMovedInMonModeIsSavedAsTheLastLiveMix) {
    BootSurface();
    ASSERT_TRUE(Value("SnapshotE")) << "the first processed report saves the recalled mix";
    Press(Button::Mon);
    // SnapshotE exists since the boot, so finding it would prove nothing. The count, taken after
    // the button press, shows when a newer save has been made.
    const uint32_t saves = Saves();
    Model().SetFader(Fader::F2, 77);
    ASSERT_TRUE(M().RunUntil([&] { return Saves() > saves; }, 1s));
    const std::optional<plat::RegistryValue> e = Value("SnapshotE");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, ULONG{REG_BINARY});
    EXPECT_EQ(e->data, Of({1, 192, 77, 192, 192, 128, 128, 128, 128, 0}));
    // Mute4 is channel 3, hence bit 3 and mask 0x08; level 77 from the fader move must still be in
    // the record.
    EventsOf([](sim::Dx610Model& m) { m.SetButton(Button::Mute4, true); });
    EXPECT_EQ(Value("SnapshotE")->data, Of({1, 192, 77, 192, 192, 128, 128, 128, 128, 0x08})) << "a mute too";
    for (const char* slot : {"SnapshotA", "SnapshotB", "SnapshotC", "SnapshotD"}) EXPECT_FALSE(Value(slot)) << slot;
}

TEST_F(SnapshotTest, ASavedSlotHoldsTheLiveMixWithOneMaskBitPerMutedChannel) {
    BootSurface();
    struct Case {
        uint32_t slot;
        Record mix;
    };
    // Levels of channels 2 and 3 are kept at 192, the level they have live, because the saved
    // bytes are compared with the whole mix. Mask 0x0B stands for channels 0, 1 and 3 muted.
    const Case cases[] = {
        {1, {1, 192, 192, 192, 192, 128, 128, 128, 128, 0x04}},
        {0, {1, 7, 255, 192, 192, 0, 255, 1, 254, 0x0B}},
        {3, {1, 1, 2, 192, 192, 3, 4, 5, 6, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        SetMix(c.mix);
        Settings(SettingsOp::SaveSnapshot, c.slot);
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
    // Drops the mute mask. A record one byte short leaves the mix as it was, whereas one byte too
    // many brings the default mix.
    const Bytes nineBytes(kStored.begin(), kStored.end() - 1);
    // The three outcomes are the stored record, the default mix and no change. The registry type
    // plays no part: the same ten bytes stored as REG_SZ are recalled.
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
        // Removes the value left by the preceding case; without this, "never saved" would depend
        // on the order of the cases.
        plat::RegistryDeleteValue(sim::kDx610ParametersPath, "SnapshotC");
        if (c.stored) Store("SnapshotC", *c.stored, c.type);
        const uint32_t saves = Saves();
        // Set up just before the recall so that the recall's own open meets the failure, and
        // cleared straight after it so that a leftover can't hit a later save.
        if (c.failOpen) plat::RegistryFailNext(plat::RegistryOperation::Open, STATUS_ACCESS_DENIED);
        Settings(SettingsOp::RecallSnapshot, 2);
        plat::RegistryClearFailures();
        // Checked before any further report runs: the recall itself fills the pending mix, and the
        // reports below carry it to the live mix and the gains.
        EXPECT_EQ(Pending(), c.recalled.value_or(kBefore));
        ASSERT_TRUE(RunReports(3));
        EXPECT_EQ(Live(), LiveOf(c.recalled.value_or(kBefore)));
        const std::array<sim::GainPair, 4> gains = Gains();
        if (!c.recalled) {
            EXPECT_EQ(gains, gainsBefore);
            EXPECT_EQ(Saves(), saves) << "nothing changed, nothing to save";
        } else if (*c.recalled == kDefault) {
            for (const sim::GainPair& g : gains) EXPECT_EQ(g, kLevel192Centre);
        } else {
            // Channels 0 and 2 are muted by mask 0x05, so their gains are zero whatever their
            // level; channel 1 has the level and pan of kLevel192Centre.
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
    // These values hold kStored while the mix is kBefore, so a recall that turned a bad slot
    // number into one of these names would show up in the pending mix.
    Store("SnapshotE", Of(kStored));
    Store("SnapshotF", Of(kStored));
    Store("Snapshot@", Of(kStored));  // 'A' + 0xFFFFFFFF in 16 bits
    Store("SnapshotC", Of(kStored));  // 'A' + 0x10002 in 16 bits
    const ParameterValues before = Parameters();
    // Makes sure the map really holds the planted values; two empty maps would compare equal and
    // hide a write.
    ASSERT_EQ(before.count("SnapshotF"), 1u);
    const uint32_t saves = Saves();
    struct Case {
        SettingsOp op;
        uint32_t slot;
    };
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
        // Reports run after each refused call so that a delayed effect on the live mix, the
        // registry or the save count would show as well.
        ASSERT_TRUE(RunReports(2));
        EXPECT_EQ(Live(), LiveOf(kBefore));
        EXPECT_EQ(Parameters(), before);
        EXPECT_EQ(Saves(), saves);
    }
    // The counterpart to the refusals: slot 4, refused for saving above, is recalled, and it still
    // holds the planted record.
    Settings(SettingsOp::RecallSnapshot, 4);
    EXPECT_EQ(Pending(), kStored) << "slot E itself may be recalled";
}

// What the start recalls: slot E, or the boot slot when the start-up recall is set; the pending values
// become live at the first processed report, and that report's save writes them back as slot E.
TEST_F(SnapshotTest, TheStartRecallsSlotEOrTheBootSlot) {
    // The levels and pans are eight different numbers, so a swapped channel or field would show.
    // Mask 0x0A mutes channels 1 and 3.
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
    // A boot slot number without the recall setting is ignored in favour of slot E. With the
    // setting, a missing boot slot gives the default mix and does not fall back to slot E. A
    // format 2 record also ends in the default mix here, as there is no earlier mix to keep.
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
        EXPECT_EQ(Pending(), k.live);
        EXPECT_EQ(Live(), LiveOf(k.live));
        const std::array<sim::GainPair, 4> gains = Gains();
        // Stops at channel 1 because the stored levels of channels 2 and 3 don't go live. For
        // kBootSlot, channel 0 (level 30, pan 34) must differ from kLevel192Centre and channel 1
        // is muted, so silent.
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
        // Slot E now holds the live mix, not the record recalled: after kStored, levels 50 and 70
        // are replaced by CREATED_MONITOR_LEVEL.
        EXPECT_EQ(saved->data, Of(LiveOf(k.live)));
        ShutDown();
    }
}

}  // namespace
}  // namespace dx610::test
