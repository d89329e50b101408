// Kernel streaming through port-class, from a user process through the audio-stack client: pins of the
// sample adapter's MIDI filter opened within their instance limits and formats, the pin properties at
// every buffer size, node properties, MIDI bytes written (with the bytes the stream refused offered
// again) and read back, the walk to STOP before a close, and a removal while a pin streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/debug.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/io_file.h"
#include "platform/kernel/io_interface.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/registry.h"
#include "platform/portcls/client/ks_client.h"
#include "platform/portcls/portcls.h"
#include "platform/win32/handle_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/thread_api.h"
#include "platform/win32/user_process.h"
#include "platform/win32/win_error.h"
#include "tests/platform/portcls/sample_adapter_fixture.h"

namespace plat::test {
namespace {

// These are pin ids of the MIDI filter, which has four pins, 0 to 3. The bridge pin answers
// property requests but cannot be opened by a client.
constexpr ULONG kRender = 0;
constexpr ULONG kRenderBridge = 1;
constexpr ULONG kCapture = 2;
// {5E1B6C2A-3F0D-4A8E-9C71-0B2D4E6F8A13}: the sample topology node's level.
constexpr GUID kLevelSet = {0x5E1B6C2A, 0x3F0D, 0x4A8E, {0x9C, 0x71, 0x0B, 0x2D, 0x4E, 0x6F, 0x8A, 0x13}};

// Gives the Win32 error that a client sees for a status, using the platform's own conversion. The
// conversion also sets the calling thread's last error, so it is put back to ERROR_SUCCESS and
// working out an expected value leaves nothing behind for the code under test.
DWORD ErrorOf(NTSTATUS status) {
    const DWORD error = win32::SetLastErrorFromStatus(status);
    SetLastError(ERROR_SUCCESS);
    return error;
}

// Each test gets a started sample adapter and a user process to act as its client. A test enters
// the process before it uses the client calls, and reads the driver's trace lines to see what
// reached the miniport.
class PortClassStreamingTest : public SampleAdapterTest {
  protected:
    // The adapter is started before the process is made, so the device interfaces are there when a
    // test first looks for a filter.
    void SetUp() override {
        SampleAdapterTest::SetUp();
        Start();
        process_ = std::make_unique<win32::UserProcess>("audio client");
    }
    // The client goes first, in the reverse order of SetUp, so the process is ended before the
    // base fixture takes down the machine that it runs on.
    void TearDown() override {
        process_->End();
        process_.reset();
        SampleAdapterTest::TearDown();
    }

    // The checks here do not stop the test, since a function that returns a value cannot use
    // ASSERT. After a failure the caller goes on with whatever handle came back, and the name in
    // the message tells which filter was meant.
    HANDLE Open(const char* name, const GUID& category = KSCATEGORY_AUDIO) {
        const std::string path = ks::FindFilter(category, name);
        EXPECT_FALSE(path.empty()) << name;
        HANDLE filter = ks::OpenFilter(path);
        EXPECT_NE(filter, INVALID_HANDLE_VALUE) << name;
        return filter;
    }
    // Returns the error instead of checking it, because several tests expect the open to be
    // refused.
    static DWORD OpenMidiPin(HANDLE filter, ULONG pinId, HANDLE* pin) {
        const KSDATAFORMAT format = ks::MidiFormat();
        return ks::OpenPin(filter, pinId, &format, pin);
    }

    std::vector<std::string> TraceSinceMark() const { return Trace(mark_); }
    // Remembers how many debug lines exist now, so that TraceSinceMark leaves out what came
    // before. A test that never calls it has a mark of 0 and sees the trace from its start.
    void Mark() { mark_ = DebugLines().size(); }
    static std::vector<std::string> Matching(const std::vector<std::string>& lines,
                                             const std::string& prefix) {
        // The search below is tied to position 0, so a line that merely contains the prefix
        // further on is not taken. The order of the trace is kept, which the exact comparisons in
        // the tests rely on.
        std::vector<std::string> found;
        for (const std::string& line : lines)
            if (line.rfind(prefix, 0) == 0) found.push_back(line);
        return found;
    }

    // A render and a capture pin of the filter, both running.
    static void OpenRunningPair(HANDLE filter, HANDLE* render, HANDLE* capture) {
        // A failed ASSERT in this helper returns from the helper alone. The caller has to look at
        // HasFatalFailure before it uses the two handles.
        ASSERT_EQ(OpenMidiPin(filter, kRender, render), ERROR_SUCCESS);
        ASSERT_EQ(OpenMidiPin(filter, kCapture, capture), ERROR_SUCCESS);
        ASSERT_EQ(ks::SetState(*render, KSSTATE_RUN), ERROR_SUCCESS);
        ASSERT_EQ(ks::SetState(*capture, KSSTATE_RUN), ERROR_SUCCESS);
    }

    std::unique_ptr<win32::UserProcess> process_;
    size_t mark_ = 0;
};

TEST_F(PortClassStreamingTest, AFilterOfACategoryIsFoundAndOpenedByItsReferenceString) {
    auto in = process_->Enter();
    // All three subdevices, Midi1, Topology and Wave1, are in the audio category. The topology
    // category has just one of them, so looking for Midi1 there must find nothing although the
    // filter exists.
    EXPECT_EQ(ks::FindFilters(KSCATEGORY_AUDIO).size(), 3u);
    EXPECT_FALSE(ks::FindFilter(KSCATEGORY_TOPOLOGY, "Topology").empty());
    EXPECT_TRUE(ks::FindFilter(KSCATEGORY_TOPOLOGY, "Midi1").empty());
    HANDLE filter = Open("Midi1");
    ULONG pins = 0;
    EXPECT_EQ(ks::PinCount(filter, &pins), ERROR_SUCCESS);
    // Four pins means that ids 0 to 3 are valid and 4 is the first to be refused.
    EXPECT_EQ(pins, 4u);
    CloseHandle(filter);
}

// Two instances per filter and two across all filters: a third fails, a close gives one back.
TEST_F(PortClassStreamingTest, PinInstancesAreCountedPerFilterAndGloballyAndACloseGivesOneBack) {
    auto in = process_->Enter();
    HANDLE first = Open("Midi1");
    HANDLE second = Open("Midi1");
    HANDLE pins[3] = {};
    ASSERT_EQ(OpenMidiPin(first, kRender, &pins[0]), ERROR_SUCCESS);
    ASSERT_EQ(OpenMidiPin(first, kRender, &pins[1]), ERROR_SUCCESS);
    // The first filter already has its two render pins, so the limits are reached here. The second
    // filter has none, so its refusal on the next line can come from the global count alone.
    EXPECT_EQ(OpenMidiPin(first, kRender, &pins[2]), ERROR_BUSY);
    EXPECT_EQ(OpenMidiPin(second, kRender, &pins[2]), ERROR_BUSY);  // the global limit

    KSPIN_CINSTANCES instances{};
    EXPECT_EQ(
        ks::PinProperty(first, KSPROPERTY_PIN_CINSTANCES, kRender, &instances, sizeof(instances), nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(instances.PossibleCount, 2u);
    EXPECT_EQ(instances.CurrentCount, 2u);
    EXPECT_EQ(
        ks::PinProperty(second, KSPROPERTY_PIN_CINSTANCES, kRender, &instances, sizeof(instances), nullptr),
        ERROR_SUCCESS);
    // The second filter's refused open must not have been counted, so its own count is still 0.
    EXPECT_EQ(instances.CurrentCount, 0u);
    EXPECT_EQ(ks::PinProperty(second, KSPROPERTY_PIN_GLOBALCINSTANCES, kRender, &instances, sizeof(instances),
                              nullptr),
              ERROR_SUCCESS);
    // Asked through a filter that holds no pin, the global property still gives 2: it counts the
    // pins of both filters.
    EXPECT_EQ(instances.CurrentCount, 2u);

    // The close takes the first filter from 2 to 1 and the global count from 2 to 1. That one free
    // place is enough for the second filter to open the pin it was refused before.
    EXPECT_EQ(ks::ClosePin(pins[0]), ERROR_SUCCESS);
    ASSERT_EQ(OpenMidiPin(second, kRender, &pins[2]), ERROR_SUCCESS);
    // The capture pin counts on its own.
    HANDLE capture = nullptr;
    // Two render pins are open again at this point, so the global render limit is full. The
    // capture pin opens all the same, because the limits are kept for each pin id.
    EXPECT_EQ(OpenMidiPin(first, kCapture, &capture), ERROR_SUCCESS);
    ks::ClosePin(capture);
    ks::ClosePin(pins[1]);
    ks::ClosePin(pins[2]);
    CloseHandle(first);
    CloseHandle(second);
}

TEST_F(PortClassStreamingTest, APinWithAWrongIdFormatOrConnectionIsRefused) {
    auto in = process_->Enter();
    HANDLE midi = Open("Midi1");
    HANDLE topology = Open("Topology");
    KSDATAFORMAT midiFormat = ks::MidiFormat();
    // The major format is a wildcard, so it cannot be the reason for the refusal; the sub-format
    // has to be what matches no range.
    KSDATAFORMAT audio = midiFormat;
    audio.MajorFormat = KSDATAFORMAT_TYPE_WILDCARD;
    audio.SubFormat = KSCATEGORY_AUDIO;  // no MIDI sub-format
    // This sub-format belongs to the bridge pin. Offering it to the capture pin shows that a
    // format is matched against the ranges of the pin being opened, not those of the whole filter.
    KSDATAFORMAT bus = midiFormat;
    bus.SubFormat = KSDATAFORMAT_SUBTYPE_MIDI_BUS;
    KSDATAFORMAT shortFormat = midiFormat;
    // A KSDATAFORMAT has 64 bytes, so a FormatSize of 32 claims less than the header itself. The
    // other fields stay valid, which leaves the size as the one thing wrong.
    shortFormat.FormatSize = 32;
    struct Case {
        const char* what;
        HANDLE filter;
        ULONG pin;
        const KSDATAFORMAT* format;
        DWORD error;
    };
    // Ids are tried just past the end, at 4, and at the largest ULONG, where arithmetic on the id
    // could wrap round. In each row one thing is wrong, so the expected error belongs to that
    // fault.
    const Case cases[] = {
        {"pin id past the last", midi, 4, &midiFormat, ERROR_INVALID_PARAMETER},
        {"pin id far out", midi, 0xFFFFFFFF, &midiFormat, ERROR_INVALID_PARAMETER},
        {"a bridge pin", midi, kRenderBridge, &midiFormat, ERROR_INVALID_FUNCTION},
        {"a format of no range", midi, kRender, &audio, ErrorOf(STATUS_NO_MATCH)},
        {"the bridge's sub-format", midi, kCapture, &bus, ErrorOf(STATUS_NO_MATCH)},
        {"a format shorter than its header", midi, kRender, &shortFormat, ERROR_INVALID_PARAMETER},
        {"a topology pin", topology, 0, &midiFormat, ERROR_INVALID_FUNCTION},
    };
    for (const Case& c : cases) {
        HANDLE pin = nullptr;
        EXPECT_EQ(ks::OpenPin(c.filter, c.pin, c.format, &pin), c.error) << c.what;
        // The handle was null before the call, so this also checks that a failed open writes
        // INVALID_HANDLE_VALUE and does not leave the variable as it was.
        EXPECT_EQ(pin, INVALID_HANDLE_VALUE) << c.what;
    }
    HANDLE pin = nullptr;
    // The unchanged format opens the same pin, so the refusals above came from what each row
    // altered. The open pin then serves as the wrong kind of parent.
    ASSERT_EQ(ks::OpenPin(midi, kRender, &midiFormat, &pin), ERROR_SUCCESS);
    // A pin is no filter: nothing opens below it.
    HANDLE below = nullptr;
    EXPECT_EQ(ks::OpenPin(pin, kRender, &midiFormat, &below), ERROR_INVALID_FUNCTION);
    ks::ClosePin(pin);
    CloseHandle(topology);
    CloseHandle(midi);
}

// The miniport's refusal is the create's answer, and the instance it would have been is given back.
TEST_F(PortClassStreamingTest, AStreamTheMiniportCannotMakeFailsTheCreateWithItsStatus) {
    auto in = process_->Enter();
    HANDLE filter = Open("Midi1");
    HANDLE pin = nullptr;
    // One allocation with this tag is made to fail, and only on the calling thread, so the failure
    // hits this create and not work done elsewhere.
    PoolFailTagOnThisThread(PoolTag("SmpA"), 1);
    EXPECT_EQ(OpenMidiPin(filter, kRender, &pin), ErrorOf(STATUS_INSUFFICIENT_RESOURCES));
    // Any failure not used up is dropped here, so the two opens below cannot run into it.
    PoolClearFailures();
    KSPIN_CINSTANCES instances{};
    ASSERT_EQ(
        ks::PinProperty(filter, KSPROPERTY_PIN_CINSTANCES, kRender, &instances, sizeof(instances), nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(instances.CurrentCount, 0u);
    HANDLE pins[2] = {};
    // Both places of the limit can be filled. Had the failed create kept one, the second of these
    // opens would answer ERROR_BUSY.
    EXPECT_EQ(OpenMidiPin(filter, kRender, &pins[0]), ERROR_SUCCESS);
    EXPECT_EQ(OpenMidiPin(filter, kRender, &pins[1]), ERROR_SUCCESS);
    ks::ClosePin(pins[0]);
    ks::ClosePin(pins[1]);
    CloseHandle(filter);
}

// Every standard pin property answers the size protocol at each size from 0 to past its answer.
TEST_F(PortClassStreamingTest, PinPropertiesAnswerEveryBufferSizeFromZeroToPastTheAnswer) {
    auto in = process_->Enter();
    HANDLE filter = Open("Midi1");
    // The audio stack reads pin names from the media categories that an installation writes.
    ASSERT_TRUE(
        RegistrySetString("\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\MediaCategories\\"
                          "{185FEDF9-9905-11D1-95A9-00C04FB925D3}",
                          "Name", "MIDI"));
    // Expected answers are kept as raw bytes, so that one loop can compare numbers, GUIDs, strings
    // and range lists by their exact layout.
    auto bytesOf = [](const void* data, size_t size) {
        const auto* begin = static_cast<const UCHAR*>(data);
        return std::vector<UCHAR>(begin, begin + size);
    };
    auto ulongs = [&](std::vector<ULONG> words) {
        return bytesOf(words.data(), words.size() * sizeof(ULONG));
    };
    struct Case {
        ULONG id;
        ULONG pin;
        std::vector<UCHAR> expected;
    };
    // A range list starts with a KSMULTIPLE_ITEM whose first number is the size of the whole list,
    // the header included, and whose second is the number of ranges. The range itself is appended
    // below.
    std::vector<UCHAR> ranges = ulongs({sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE_MUSIC), 1});
    KSDATARANGE_MUSIC music;
    std::memset(&music, 0, sizeof(music));  // the padding too, which the answer carries
    music.DataRange = {
        sizeof(KSDATARANGE_MUSIC),  0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI,
        KSDATAFORMAT_SPECIFIER_NONE};
    music.Technology = KSMUSIC_TECHNOLOGY_PORT;
    music.ChannelMask = 0xFFFF;
    const std::vector<UCHAR> musicBytes = bytesOf(&music, sizeof(music));
    ranges.insert(ranges.end(), musicBytes.begin(), musicBytes.end());
    // Instance counts are the possible number followed by the current one: {2, 0} while no pin is
    // open. The name takes 10 bytes, four UTF-16 characters and the terminator at 2 bytes each.
    const Case cases[] = {
        {KSPROPERTY_PIN_CINSTANCES, kRender, ulongs({2, 0})},
        {KSPROPERTY_PIN_GLOBALCINSTANCES, kCapture, ulongs({2, 0})},
        {KSPROPERTY_PIN_DATAFLOW, kCapture, ulongs({KSPIN_DATAFLOW_OUT})},
        {KSPROPERTY_PIN_COMMUNICATION, kRenderBridge, ulongs({KSPIN_COMMUNICATION_NONE})},
        {KSPROPERTY_PIN_NECESSARYINSTANCES, kRender, ulongs({0})},
        {KSPROPERTY_PIN_CATEGORY, kCapture, bytesOf(&KSCATEGORY_AUDIO, sizeof(GUID))},
        {KSPROPERTY_PIN_NAME, kRender, bytesOf(u"MIDI", 10)},
        {KSPROPERTY_PIN_DATARANGES, kRender, ranges},
    };
    for (const Case& c : cases) {
        const auto size = static_cast<ULONG>(c.expected.size());
        // An answer of 8 bytes is tried at lengths 0 to 16: length 0 asks for the size, 1 to 7 are
        // too short, and 8 to 16 succeed with 8 bytes reported.
        for (ULONG length = 0; length <= size + 8; ++length) {
            // The buffer has one byte more than the request is told of, so buffer[size] exists
            // even when the length is exactly the answer's size. The fill value shows a stray
            // write, and the odd start value of bytes shows a count that was never set.
            std::vector<UCHAR> buffer(length + 1, 0xEE);
            DWORD bytes = 0xDEAD;
            const DWORD error =
                ks::PinProperty(filter, c.id, c.pin, length ? buffer.data() : nullptr, length, &bytes);
            if (length == 0) {
                EXPECT_EQ(error, ERROR_MORE_DATA) << c.id;
                EXPECT_EQ(bytes, size) << c.id;
            } else if (length < size) {
                EXPECT_EQ(error, ERROR_INSUFFICIENT_BUFFER) << c.id << " at " << length;
                // A buffer that is too short must stay untouched; a partial answer would overwrite
                // the first fill byte.
                EXPECT_EQ(buffer[0], 0xEE) << c.id;
            } else {
                // A failure stops the test here, since comparing the contents of a buffer that was
                // never filled would say nothing.
                ASSERT_EQ(error, ERROR_SUCCESS) << c.id << " at " << length;
                EXPECT_EQ(bytes, size);
                EXPECT_EQ(std::memcmp(buffer.data(), c.expected.data(), size), 0) << c.id;
                EXPECT_EQ(buffer[size], 0xEE) << c.id;  // nothing past the answer
            }
        }
    }
    // A pin without a name is called by its category, which has none here.
    UCHAR name[64];
    EXPECT_EQ(ks::PinProperty(filter, KSPROPERTY_PIN_NAME, kRenderBridge, name, sizeof(name), nullptr),
              ERROR_NOT_FOUND);
    CloseHandle(filter);
}

// The MIDI miniport leaves the intersection to the port: the port's own gives the bare MIDI format.
TEST_F(PortClassStreamingTest, TheDataIntersectionOfAMiniportThatLeavesItIsThePortsOwn) {
    auto in = process_->Enter();
    HANDLE filter = Open("Midi1");
    KSDATARANGE wildcard = ks::MidiFormat();
    wildcard.SubFormat = KSDATAFORMAT_SUBTYPE_WILDCARD;
    // No range of the pin has this major format, so this range can never match. The wildcard range
    // leaves just the sub-format open, so it does match.
    KSDATARANGE audio = ks::MidiFormat();
    audio.MajorFormat = KSCATEGORY_AUDIO;
    DWORD bytes = 0;
    EXPECT_EQ(ks::Intersect(filter, kRender, {&wildcard}, nullptr, 0, &bytes), ERROR_MORE_DATA);
    EXPECT_EQ(bytes, sizeof(KSDATAFORMAT));
    // One byte less than the 64 of a KSDATAFORMAT, the largest size that must still be refused.
    UCHAR small[63];
    EXPECT_EQ(ks::Intersect(filter, kRender, {&wildcard}, small, sizeof(small), &bytes),
              ERROR_INSUFFICIENT_BUFFER);
    KSDATAFORMAT format{};
    // The range that cannot match comes first, so the port has to go on to the second one. The
    // answer must be a concrete format: the wildcard sub-format is replaced by the MIDI one of the
    // pin's own range.
    ASSERT_EQ(ks::Intersect(filter, kRender, {&audio, &wildcard}, &format, sizeof(format), &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(bytes, sizeof(KSDATAFORMAT));
    EXPECT_EQ(format.FormatSize, sizeof(KSDATAFORMAT));
    EXPECT_EQ(format.MajorFormat, KSDATAFORMAT_TYPE_MUSIC);
    EXPECT_EQ(format.SubFormat, KSDATAFORMAT_SUBTYPE_MIDI);
    EXPECT_EQ(format.Specifier, KSDATAFORMAT_SPECIFIER_NONE);
    // With the matching range taken out, the same call finds nothing, so the success above came
    // from the second range.
    EXPECT_EQ(ks::Intersect(filter, kRender, {&audio}, &format, sizeof(format), &bytes),
              ErrorOf(STATUS_NO_MATCH));
    // The proposed format opens the pin.
    HANDLE pin = nullptr;
    EXPECT_EQ(ks::OpenPin(filter, kRender, &format, &pin), ERROR_SUCCESS);
    ks::ClosePin(pin);
    CloseHandle(filter);
}

// Requests built wrong get a clean refusal, never a fault.
TEST_F(PortClassStreamingTest, MalformedPropertyRequestsAreRefusedCleanly) {
    auto in = process_->Enter();
    HANDLE filter = Open("Midi1");
    HANDLE topology = Open("Topology");
    // The value buffer is larger than any answer asked for here, so no row can fail for want of
    // room.
    UCHAR value[256] = {};
    DWORD bytes = 0;
    const GUID unknownSet = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    // This record is valid as it stands. The pin variants below copy it and alter one field each,
    // so every refusal can be traced to that field.
    KSP_PIN pin{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, KSPROPERTY_TYPE_GET}, kRender, 0};
    struct Case {
        const char* what;
        HANDLE object;
        std::vector<UCHAR> input;
        DWORD error;
    };
    // The size argument lets a row send less than the whole record, as a client with a truncated
    // buffer would.
    auto bytesOf = [](const auto& record, size_t size = sizeof(record)) {
        const auto* begin = reinterpret_cast<const UCHAR*>(&record);
        return std::vector<UCHAR>(begin, begin + size);
    };
    KSP_PIN farPin = pin;
    farPin.PinId = 77;
    KSP_PIN unknownId = pin;
    unknownId.Property.Id = 99;
    KSP_PIN noVerb = pin;
    noVerb.Property.Flags = 0;
    KSP_PIN twoVerbs = pin;
    twoVerbs.Property.Flags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
    KSP_PIN setPin = pin;
    setPin.Property.Flags = KSPROPERTY_TYPE_SET;
    KSP_PIN otherSet = pin;
    otherSet.Property.Set = unknownSet;
    // The set and the id are ones the level node answers, so node number 5 is what is wrong. The
    // next two records turn this round: node 0 exists, and the set or the id is unknown.
    KSP_NODE farNode{{kLevelSet, 1, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY}, 5, 0};
    KSP_NODE nodeOtherSet{{unknownSet, 1, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY}, 0, 0};
    KSP_NODE nodeOtherId{{kLevelSet, 2, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY}, 0, 0};
    // An intersection whose list claims more than was sent, one whose range has no size, and one that
    // counts more ranges than it holds.
    KSP_PIN intersection = pin;
    // An intersection request is the pin record, then a KSMULTIPLE_ITEM, then the ranges. Sent
    // alone, this record lacks its list; the vectors below add lists that are wrong in different
    // ways.
    intersection.Property.Id = KSPROPERTY_PIN_DATAINTERSECTION;
    std::vector<UCHAR> tooLong = bytesOf(intersection);
    // The list claims 1000 bytes, but just its own 8-byte header follows, so reading as far as it
    // claims would run past the request.
    const KSMULTIPLE_ITEM claimsMore{1000, 1};
    const std::vector<UCHAR> claimsMoreBytes = bytesOf(claimsMore);
    tooLong.insert(tooLong.end(), claimsMoreBytes.begin(), claimsMoreBytes.end());
    std::vector<UCHAR> zeroRange = bytesOf(intersection);
    const KSMULTIPLE_ITEM oneRange{sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE), 1};
    const std::vector<UCHAR> oneRangeBytes = bytesOf(oneRange);
    zeroRange.insert(zeroRange.end(), oneRangeBytes.begin(), oneRangeBytes.end());
    // The added range is all zeros, so its FormatSize is 0. The list's size and count are right,
    // but a walk that steps by FormatSize would never get past this range.
    zeroRange.resize(zeroRange.size() + sizeof(KSDATARANGE), 0);
    std::vector<UCHAR> manyRanges = zeroRange;
    // The count says 50 while the size has room for one range, so the count must not be followed
    // beyond the bytes that were sent.
    const KSMULTIPLE_ITEM countsMore{sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE), 50};
    std::memcpy(manyRanges.data() + sizeof(KSP_PIN), &countsMore, sizeof(countsMore));
    KSDATARANGE valid = ks::MidiFormat();
    // The one range present is well formed but matches nothing. A match would end the search at
    // once; this way the port has to look for the second range, which is not there.
    valid.MajorFormat = KSCATEGORY_AUDIO;
    std::memcpy(manyRanges.data() + sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM), &valid, sizeof(valid));
    // A KSPROPERTY has 24 bytes. The 20-byte record ends inside it, the next row ends right after
    // it and so has no pin id, and the 28-byte node record stops 4 bytes short of a full KSP_NODE.
    const Case cases[] = {
        {"a property record cut short", filter, bytesOf(pin, 20), ERROR_INVALID_PARAMETER},
        {"a pin property without its pin", filter, bytesOf(pin, sizeof(KSPROPERTY)), ERROR_INVALID_PARAMETER},
        {"a pin past the last", filter, bytesOf(farPin), ERROR_INVALID_PARAMETER},
        {"an unknown pin property", filter, bytesOf(unknownId), ERROR_NOT_FOUND},
        {"no verb", filter, bytesOf(noVerb), ERROR_INVALID_PARAMETER},
        {"two verbs", filter, bytesOf(twoVerbs), ERROR_INVALID_PARAMETER},
        {"a set of a read-only property", filter, bytesOf(setPin), ERROR_INVALID_FUNCTION},
        {"an unknown set", filter, bytesOf(otherSet), ErrorOf(STATUS_PROPSET_NOT_FOUND)},
        {"a node past the last", topology, bytesOf(farNode), ERROR_INVALID_FUNCTION},
        {"a node on a filter without nodes", filter, bytesOf(farNode), ERROR_INVALID_FUNCTION},
        {"a node record cut short", topology, bytesOf(farNode, 28), ERROR_INVALID_PARAMETER},
        {"a node set the node lacks", topology, bytesOf(nodeOtherSet), ErrorOf(STATUS_PROPSET_NOT_FOUND)},
        {"a node id the node lacks", topology, bytesOf(nodeOtherId), ERROR_NOT_FOUND},
        {"an intersection without its list", filter, bytesOf(intersection), ERROR_INVALID_PARAMETER},
        {"a list longer than the request", filter, tooLong, ERROR_INVALID_PARAMETER},
        {"a range of no size", filter, zeroRange, ERROR_INVALID_PARAMETER},
        {"more ranges counted than sent", filter, manyRanges, ERROR_INVALID_PARAMETER},
        {"a connection state on a filter", filter, bytesOf(KSPROPERTY{KSPROPSETID_Connection, 0, 1}),
         ErrorOf(STATUS_PROPSET_NOT_FOUND)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ks::Property(c.object, c.input.data(), static_cast<ULONG>(c.input.size()), value,
                               sizeof(value), &bytes),
                  c.error)
            << c.what;
    }
    // A request without any input.
    EXPECT_EQ(ks::Property(filter, nullptr, 0, value, sizeof(value), &bytes), ERROR_INVALID_PARAMETER);
    CloseHandle(topology);
    CloseHandle(filter);
}

TEST_F(PortClassStreamingTest, NodePropertiesReachTheMiniportsHandlerWithTheNodeAndTheChannel) {
    auto in = process_->Enter();
    HANDLE topology = Open("Topology");
    // The channel travels as instance data behind the node's record, apart from the value, so the
    // handler gets it on both a set and a get.
    const LONG channel = 1;
    LONG level = -6;
    DWORD bytes = 0;
    EXPECT_EQ(ks::NodeProperty(topology, kLevelSet, 1, KSPROPERTY_TYPE_SET, 0, &channel, sizeof(channel),
                               &level, sizeof(level), &bytes),
              ERROR_SUCCESS);
    // Starts at 0, so that reading -6 further down proves the value set before was kept and
    // written back.
    LONG got = 0;
    // With no buffer the request asks for the size alone, and the answer is the 4 bytes of a LONG,
    // as with the pin properties.
    EXPECT_EQ(ks::NodeProperty(topology, kLevelSet, 1, KSPROPERTY_TYPE_GET, 0, &channel, sizeof(channel),
                               nullptr, 0, &bytes),
              ERROR_MORE_DATA);
    EXPECT_EQ(bytes, sizeof(LONG));
    EXPECT_EQ(ks::NodeProperty(topology, kLevelSet, 1, KSPROPERTY_TYPE_GET, 0, &channel, sizeof(channel),
                               &got, sizeof(got), &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(bytes, sizeof(LONG));
    EXPECT_EQ(got, -6);
    ULONG access = 0;
    EXPECT_EQ(ks::NodeProperty(topology, kLevelSet, 1, KSPROPERTY_TYPE_BASICSUPPORT, 0, nullptr, 0, &access,
                               sizeof(access), &bytes),
              ERROR_SUCCESS);
    // The bits are KSPROPERTY_TYPE_GET (0x1), KSPROPERTY_TYPE_SET (0x2) and
    // KSPROPERTY_TYPE_BASICSUPPORT (0x200): the node can be read, written and asked about.
    EXPECT_EQ(access, 0x203u);
    // The handler's own refusals come back as they are.
    const LONG badChannel = 7;
    EXPECT_EQ(ks::NodeProperty(topology, kLevelSet, 1, KSPROPERTY_TYPE_GET, 0, &badChannel,
                               sizeof(badChannel), &got, sizeof(got), &bytes),
              ERROR_INVALID_PARAMETER);
    const std::vector<std::string> lines = Matching(TraceSinceMark(), "level ");
    // The next check reads the first line, so an empty trace has to end the test here.
    ASSERT_FALSE(lines.empty());
    // No mark was set, so the first line is that of the set at the top: verb 2 is
    // KSPROPERTY_TYPE_SET, with channel 1 and a LONG of 4 bytes.
    EXPECT_EQ(lines.front(), "level node 0 verb 2 channel 1 value size 4");
    CloseHandle(topology);
}

// The stream takes at most 4 bytes a call and nothing at every third: the port offers the rest again,
// from where the count stopped, at once while it takes and after a short delay when it took nothing.
TEST_F(PortClassStreamingTest, BytesTheStreamRefusedAreOfferedAgainUntilAllWereTakenOnce) {
    auto in = process_->Enter();
    HANDLE filter = Open("Midi1");
    HANDLE render = nullptr;
    ASSERT_EQ(OpenMidiPin(filter, kRender, &render), ERROR_SUCCESS);
    ASSERT_EQ(ks::SetState(render, KSSTATE_RUN), ERROR_SUCCESS);
    Mark();
    const UCHAR bytes[] = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00, 0xB0, 0x07, 0x7F, 0xF8};
    // The trace is compared as soon as the write returns, so the write must not complete before
    // the last byte is taken. The four calls take 4, 4, 0 and 2 bytes, 10 in all, and no byte
    // appears twice.
    ASSERT_EQ(ks::WriteMidi(render, bytes, sizeof(bytes)), ERROR_SUCCESS);
    EXPECT_EQ(
        Matching(TraceSinceMark(), "midi write"),
        (std::vector<std::string>{"midi write 10 took 4: 90 3C 64 80", "midi write 6 took 4: 3C 00 B0 07",
                                  "midi write 2 took 0:", "midi write 2 took 2: 7F F8"}));
    // The next write is offered at once and goes on with the stream's count.
    Mark();
    const UCHAR clock[] = {0xF8, 0xFA};
    // This is the stream's fifth call. Calls 3 and 6 are the ones that take nothing, so both bytes
    // go in one step.
    ASSERT_EQ(ks::WriteMidi(render, clock, sizeof(clock)), ERROR_SUCCESS);
    EXPECT_EQ(Matching(TraceSinceMark(), "midi write"),
              (std::vector<std::string>{"midi write 2 took 2: F8 FA"}));
    ks::ClosePin(render);
    CloseHandle(filter);
}

TEST_F(PortClassStreamingTest, InputTheMiniportNotifiesIsReadIntoTheWaitingReadsOfRunningCapturePins) {
    auto in = process_->Enter();
    HANDLE filter = Open("Midi1");
    HANDLE render = nullptr;
    HANDLE capture = nullptr;
    // The sample driver gives what is written to the render pin back as input on the capture pin,
    // so one test can drive both directions.
    ASSERT_EQ(OpenMidiPin(filter, kRender, &render), ERROR_SUCCESS);
    ASSERT_EQ(OpenMidiPin(filter, kCapture, &capture), ERROR_SUCCESS);
    ASSERT_EQ(ks::SetState(render, KSSTATE_RUN), ERROR_SUCCESS);

    // Not running yet: nothing is read, and a read waits out its time.
    const UCHAR note[] = {0x90, 0x3C, 0x64};
    ASSERT_EQ(ks::WriteMidi(render, note, sizeof(note)), ERROR_SUCCESS);
    UCHAR buffer[16] = {};
    ULONG got = 99;
    // The capture pin has not been set to run, so the read ends after its 20 ms although three
    // bytes are already waiting. The 99 in got must be replaced by 0, so that a caller does not
    // take old buffer contents for input.
    EXPECT_EQ(ks::ReadMidi(capture, buffer, sizeof(buffer), &got, 20), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(got, 0u);

    // Running, the queued input comes at once; later input wakes a waiting read.
    ASSERT_EQ(ks::SetState(capture, KSSTATE_RUN), ERROR_SUCCESS);
    EXPECT_EQ(ks::ReadMidi(capture, buffer, sizeof(buffer), &got, 20), ERROR_SUCCESS);
    // All three bytes arrive in order, so input that came before the pin ran was kept and not
    // dropped.
    EXPECT_EQ(std::vector<UCHAR>(buffer, buffer + got), std::vector<UCHAR>(note, note + sizeof(note)));
    const UCHAR off[] = {0x80, 0x3C};
    ASSERT_EQ(ks::WriteMidi(render, off, sizeof(off)), ERROR_SUCCESS);
    // Two bytes are queued and the buffer takes one. The read completes with 0x80, and 0x3C has to
    // stay queued for the next read.
    EXPECT_EQ(ks::ReadMidi(capture, buffer, 1, &got, 20), ERROR_SUCCESS);  // a buffer of one byte
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(buffer[0], 0x80);
    EXPECT_EQ(ks::ReadMidi(capture, buffer, sizeof(buffer), &got, 20), ERROR_SUCCESS);
    ASSERT_EQ(got, 1u);
    EXPECT_EQ(buffer[0], 0x3C);

    // Each direction refuses the other's request.
    EXPECT_EQ(ks::ReadMidi(render, buffer, sizeof(buffer), &got, 20), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(ks::WriteMidi(capture, note, sizeof(note)), ERROR_INVALID_FUNCTION);
    ks::ClosePin(capture);
    ks::ClosePin(render);
    CloseHandle(filter);
}

TEST_F(PortClassStreamingTest, StateChangesAndACloseWalkThroughEveryStateBetween) {
    auto in = process_->Enter();
    HANDLE filter = Open("Midi1");
    HANDLE pin = nullptr;
    ASSERT_EQ(OpenMidiPin(filter, kCapture, &pin), ERROR_SUCCESS);
    // The mark is set after the open, so the list below starts with the first state change.
    Mark();
    ASSERT_EQ(ks::SetState(pin, KSSTATE_RUN), ERROR_SUCCESS);
    // Starts at KSSTATE_STOP, so that finding KSSTATE_RUN shows the call wrote it.
    KSSTATE state = KSSTATE_STOP;
    EXPECT_EQ(ks::GetState(pin, &state), ERROR_SUCCESS);
    EXPECT_EQ(state, KSSTATE_RUN);
    ASSERT_EQ(ks::SetState(pin, KSSTATE_ACQUIRE), ERROR_SUCCESS);
    ASSERT_EQ(ks::SetState(pin, KSSTATE_RUN), ERROR_SUCCESS);
    // The states go from 0 to 3, and 4 is the first value past KSSTATE_RUN. The refusal must not
    // reach the stream, and the trace below has no line for it.
    EXPECT_EQ(ks::SetState(pin, static_cast<KSSTATE>(4)), ERROR_INVALID_PARAMETER);
    // Closed while running, without the client's STOP: the port walks down itself.
    CloseHandle(pin);
    // From STOP to RUN gives 1, 2, 3; back to ACQUIRE gives 2, 1; up to RUN again gives 2, 3; the
    // close gives 2, 1, 0. The stream is released after state 0, so it never goes away while it
    // still runs.
    EXPECT_EQ(
        Matching(TraceSinceMark(), "midi capture"),
        (std::vector<std::string>{"midi capture state 1", "midi capture state 2", "midi capture state 3",
                                  "midi capture state 2", "midi capture state 1", "midi capture state 2",
                                  "midi capture state 3", "midi capture state 2", "midi capture state 1",
                                  "midi capture state 0", "midi capture stream released"}));
    CloseHandle(filter);
}

// A pin holds its filter: the filter's close waits for it, and so does the removal, which then leaves
// nothing behind. A surprise removal fails the pins' stream requests meanwhile.
TEST_F(PortClassStreamingTest, RemovalWhileAPinStreamsEndsCleanOnceThePinCloses) {
    {
        // The inner block ends the stay in the process before the test waits for the removal.
        auto in = process_->Enter();
        HANDLE filter = Open("Midi1");
        HANDLE render = nullptr;
        HANDLE capture = nullptr;
        OpenRunningPair(filter, &render, &capture);
        ASSERT_FALSE(HasFatalFailure());
        const UCHAR note[] = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00};
        ASSERT_EQ(ks::WriteMidi(render, note, sizeof(note)), ERROR_SUCCESS);
        // The surprise removal is accepted while both pins run, and the interfaces go at once, so
        // no new client can find the filter. What is open stays until its handles close.
        ASSERT_EQ(PnpSurpriseRemove(pdo_), STATUS_SUCCESS);
        EXPECT_TRUE(IoEnabledDeviceInterfaces(KSCATEGORY_AUDIO).empty());
        // The filter's handle is closed before the pins on purpose: they must go on working as
        // handles after it is gone.
        CloseHandle(filter);
        // The pins stay open, but their stream requests fail once the device is gone.
        EXPECT_NE(ks::WriteMidi(render, note, sizeof(note)), ERROR_SUCCESS);
        Mark();
        // The device is already gone, yet the close still has to take the running stream down
        // through 2, 1 and 0 before it is released.
        CloseHandle(render);
        ks::ClosePin(capture);  // input still queued goes with it
        // The prefix leaves out the capture pin's lines, which are in the same part of the trace.
        EXPECT_EQ(Matching(TraceSinceMark(), "midi render"),
                  (std::vector<std::string>{"midi render state 2", "midi render state 1",
                                            "midi render state 0", "midi render stream released"}));
    }
    // Closing the last pin lets the held-back removal go on. It has to be waited for, or the
    // driver could still be loaded when the next line looks.
    PnpWaitIdle();
    EXPECT_EQ(FindLoadedDriver(kService), nullptr);
    // No allocation with this tag may outlive the removal, the input that nobody read included.
    EXPECT_EQ(PoolOutstandingCount(PoolTag("PcCl")), 0u);
}

// A wave pin streams through the cyclic buffer: the port answers its position from the stream, within
// the buffer the miniport's channel holds.
TEST_F(PortClassStreamingTest, AWavePinsPositionIsTheStreamsOffsetInTheCyclicBuffer) {
    auto in = process_->Enter();
    HANDLE filter = Open("Wave1");
    // The wave format follows the 64-byte header directly, and 64 + 18 gives the 82 that the
    // header states as its size. The assertion adds the parts because sizeof of the whole
    // structure could include padding at its end.
    struct PcmFormat {
        KSDATAFORMAT header;
        UCHAR waveFormat[18];
    } pcm{};
    static_assert(sizeof(KSDATAFORMAT) + 18 == 82);
    pcm.header = {82,
                  0,
                  4,
                  0,
                  {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}},
                  {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}},
                  {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}}};
    // The specifier names a structure: a bare header does not carry it.
    KSDATAFORMAT bare = pcm.header;
    // Just the size changes, from 82 to 64. The specifier still promises the structure behind the
    // header, so the two no longer agree.
    bare.FormatSize = sizeof(KSDATAFORMAT);
    HANDLE pin = nullptr;
    EXPECT_EQ(ks::OpenPin(filter, 0, &bare, &pin), ErrorOf(STATUS_NO_MATCH));
    // Nor can the port build it for a miniport that leaves the intersection to it.
    DWORD bytes = 0;
    UCHAR format[128];
    // A buffer of 128 bytes would hold the full 82-byte format, so the answer is about the match
    // and not about room.
    EXPECT_EQ(ks::Intersect(filter, 0, {&bare}, format, sizeof(format), &bytes), ErrorOf(STATUS_NO_MATCH));

    ASSERT_EQ(ks::OpenPin(filter, 0, &pcm.header, &pin), ERROR_SUCCESS);
    struct Position {
        ULONGLONG play;
        ULONGLONG write;
    } position{};
    // Built once and used for both position reads; the set request further down takes its set from
    // here and differs in the verb.
    const KSPROPERTY property{{0x45FFAAA0, 0x6E1B, 0x11D0, {0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}},
                              5,
                              KSPROPERTY_TYPE_GET};
    ASSERT_EQ(ks::Property(pin, &property, sizeof(property), &position, sizeof(position), &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(bytes, sizeof(position));
    // The pin has not run yet, so the position must be at the start of the buffer.
    EXPECT_EQ(position.play, 0u);
    ASSERT_EQ(ks::SetState(pin, KSSTATE_RUN), ERROR_SUCCESS);
    Sleep(1000);  // 192,000 bytes through a 128 KiB buffer
    ASSERT_EQ(ks::Property(pin, &property, sizeof(property), &position, sizeof(position), &bytes),
              ERROR_SUCCESS);
    // One second moves 192,000 bytes. The buffer's 131,072 are passed once, which leaves an offset
    // of 60,928. An answer of 192,000 would mean that the position was not brought back into the
    // buffer.
    EXPECT_EQ(position.play, 192'000u - 131'072u);
    EXPECT_EQ(position.write, position.play);
    const KSPROPERTY set{property.Set, 5, KSPROPERTY_TYPE_SET};
    // The position can be read but not set, so the same property with the other verb is refused.
    EXPECT_EQ(ks::Property(pin, &set, sizeof(set), &position, sizeof(position), &bytes),
              ERROR_INVALID_FUNCTION);
    // The stream gave no service group: nothing would move the data, so stream requests are refused.
    UCHAR note[] = {0x90, 0x3C, 0x64};
    // The pin is running at this point, so the refusal is not a matter of its state.
    EXPECT_EQ(ks::WriteMidi(pin, note, sizeof(note)), ERROR_INVALID_FUNCTION);
    Mark();
    // The pin is closed from RUN, so the stream is taken through 2, 1 and 0 and then released, as
    // with the MIDI pins.
    EXPECT_EQ(ks::ClosePin(pin), ERROR_SUCCESS);
    EXPECT_EQ(
        Matching(TraceSinceMark(), "wave"),
        (std::vector<std::string>{"wave state 2", "wave state 1", "wave state 0", "wave stream released"}));
    CloseHandle(filter);
}

}  // namespace
}  // namespace plat::test
