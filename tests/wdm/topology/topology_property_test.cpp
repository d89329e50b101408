// The topology filter's tables and its volume nodes' property handlers, reached through the filter
// description of a topology miniport that the driver made.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/portcls/ks_audio.h"
#include "tests/wdm/wdm_fixture.h"

namespace wdm::test {
namespace {

// ULONG(-1) in a node field means the filter itself, not a node: in the connection table it marks
// an end that is a filter pin, and a request that carries it addresses no node, which the volume
// and CPU handlers refuse with different statuses.
constexpr ULONG ALL_NODES = ULONG(-1);

// Each test gets a freshly booted driver and one topology miniport. miniport_ holds the fixture's
// single reference, and filter_ is used only while that reference is held.
class TopologyTest : public WdmTest {
  protected:
    void SetUp() override {
        WdmTest::SetUp();
        BootWdm();
        PUNKNOWN unknown = nullptr;
        ASSERT_EQ(CallWdmEntry<WdmCreateObjectFunction>(WDM_CREATE_TOPOLOGY_EXPORT, &unknown),
                  STATUS_SUCCESS);
        // The cast takes over the reference that the create function returned. There is no
        // QueryInterface, so one Release in TearDown balances it.
        miniport_ = static_cast<IMiniportTopology*>(unknown);
        PPCFILTER_DESCRIPTOR description = nullptr;
        ASSERT_EQ(miniport_->GetDescription(&description), STATUS_SUCCESS);
        filter_ = description;
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when an assertion in SetUp failed, so miniport_ can still
        // be null here. The release comes before the base fixture's teardown, the reverse of the
        // order in SetUp.
        if (miniport_) miniport_->Release();
        WdmTest::TearDown();
    }

    // Searches node 0's automation table whichever node the request will name, so requests for
    // nodes 1 and 2 also go through node 0's handlers. A missing id fails the test but still
    // returns the first entry, because the reference must bind to something.
    const PCPROPERTY_ITEM& Item(ULONG id) {
        const PCAUTOMATION_TABLE* table = filter_->Nodes[0].AutomationTable;
        for (ULONG i = 0; i < table->PropertyCount; ++i)
            if (table->Properties[i].Id == id) return table->Properties[i];
        ADD_FAILURE() << "no property " << id;
        return table->Properties[0];
    }

    // valueSize is what the handler left in the request, not the size that was passed in. value
    // also holds the 8 guard bytes, so it is longer than the buffer the handler was told about.
    struct Answer {
        NTSTATUS status;
        ULONG valueSize;
        std::vector<uint8_t> value;
    };
    // Calls the property handler directly with a hand-built request. The buffer is filled with
    // 0xEE and is 8 bytes longer than the handler is told, so bytes it did not write can be
    // recognised, and a size of 0 still gives a valid pointer. The default instance size of 4 is
    // the LONG channel number.
    Answer Request(ULONG id, ULONG node, ULONG verb, LONG channel, ULONG valueSize, ULONG instanceSize = 4) {
        const PCPROPERTY_ITEM& item = Item(id);
        std::vector<uint8_t> value(valueSize + 8, 0xEE);
        PCPROPERTY_REQUEST request{};
        request.MajorTarget = miniport_;
        request.Node = node;
        request.PropertyItem = &item;
        request.Verb = verb;
        request.InstanceSize = instanceSize;
        request.Instance = &channel;
        request.ValueSize = valueSize;
        request.Value = value.data();
        const NTSTATUS status = item.Handler(&request);
        return {status, request.ValueSize, value};
    }

    IMiniportTopology* miniport_ = nullptr;
    const PCFILTER_DESCRIPTOR* filter_ = nullptr;
};

// Copies because a byte offset need not be aligned for a LONG. The caller must leave four bytes
// after the offset; the guard bytes ensure that at offset 0 even for an empty request.
LONG LongAt(const std::vector<uint8_t>& bytes, size_t offset) {
    LONG value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

TEST_F(TopologyTest, TheFilterHasSixBridgePinsThreeVolumeNodesAndThreePaths) {
    EXPECT_EQ(filter_->PinCount, 6u);
    EXPECT_EQ(filter_->NodeCount, 3u);
    const KSPIN_DATAFLOW flows[] = {KSPIN_DATAFLOW_IN,  KSPIN_DATAFLOW_IN, KSPIN_DATAFLOW_OUT,
                                    KSPIN_DATAFLOW_OUT, KSPIN_DATAFLOW_IN, KSPIN_DATAFLOW_OUT};
    for (ULONG pin = 0; pin < 6; ++pin) {
        const KSPIN_DESCRIPTOR& ks = filter_->Pins[pin].KsPinDescriptor;
        EXPECT_EQ(ks.DataFlow, flows[pin]) << pin;
        EXPECT_EQ(ks.Communication, KSPIN_COMMUNICATION_NONE) << pin;
        ASSERT_EQ(ks.DataRangesCount, 1u);
        EXPECT_EQ(ks.DataRanges[0]->MajorFormat, KSDATAFORMAT_TYPE_AUDIO);
        EXPECT_EQ(ks.DataRanges[0]->SubFormat, KSDATAFORMAT_SUBTYPE_ANALOG);
        // The condition selects pins 0, 3 and 5 as KSCATEGORY_AUDIO, which leaves 1, 2 and 4 as
        // line connectors.
        EXPECT_EQ(*ks.Category, (pin % 3 == 0 || pin == 5) ? KSCATEGORY_AUDIO : KSNODETYPE_LINE_CONNECTOR)
            << pin;
    }
    // Rows are from node, from pin, to node, to pin, and each pair is one path. The first pair
    // enters at filter pin 0, goes into node 0 by its pin 1, leaves by its pin 0 and ends at
    // filter pin 2. The others run from 1 to 3 and from 4 to 5.
    const std::vector<std::array<ULONG, 4>> expected = {{ALL_NODES, 0, 0, 1}, {0, 0, ALL_NODES, 2},
                                                        {ALL_NODES, 1, 1, 1}, {1, 0, ALL_NODES, 3},
                                                        {ALL_NODES, 4, 2, 1}, {2, 0, ALL_NODES, 5}};
    ASSERT_EQ(filter_->ConnectionCount, expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const PCCONNECTION_DESCRIPTOR& c = filter_->Connections[i];
        EXPECT_EQ((std::array<ULONG, 4>{c.FromNode, c.FromNodePin, c.ToNode, c.ToNodePin}), expected[i]) << i;
    }
    for (ULONG node = 0; node < 3; ++node) EXPECT_EQ(*filter_->Nodes[node].Type, KSNODETYPE_VOLUME);
}

TEST_F(TopologyTest, VolumeGetsReadZeroAndSetsAreAcceptedWithoutEffect) {
    struct Case {
        ULONG node;
        ULONG verb;
        LONG channel;
        ULONG valueSize;
        ULONG instanceSize;
        NTSTATUS status;
    };
    // The rules differ by verb. A get takes channel 0 or 1 and a buffer of 4 bytes or more, as the
    // 8-byte row shows; a set also takes channel -1 but refuses 8 bytes. Node 2 is refused for
    // both, although it is a volume node too.
    const Case cases[] = {
        {1, KSPROPERTY_TYPE_GET, 1, 8, 4, STATUS_SUCCESS},
        {0, KSPROPERTY_TYPE_GET, 0, 4, 4, STATUS_SUCCESS},
        {0, KSPROPERTY_TYPE_GET, -1, 4, 4, STATUS_INVALID_PARAMETER},
        {0, KSPROPERTY_TYPE_GET, 2, 4, 4, STATUS_INVALID_PARAMETER},
        {0, KSPROPERTY_TYPE_GET, 0, 3, 4, STATUS_INVALID_PARAMETER},
        {0, KSPROPERTY_TYPE_GET, 0, 4, 3, STATUS_INVALID_PARAMETER},
        {2, KSPROPERTY_TYPE_GET, 0, 4, 4, STATUS_INVALID_PARAMETER},
        {ALL_NODES, KSPROPERTY_TYPE_GET, 0, 4, 4, STATUS_INVALID_PARAMETER},
        {0, KSPROPERTY_TYPE_SET, -1, 4, 4, STATUS_SUCCESS},
        {1, KSPROPERTY_TYPE_SET, 1, 4, 4, STATUS_SUCCESS},
        {0, KSPROPERTY_TYPE_SET, -1, 8, 4, STATUS_INVALID_PARAMETER},
        {0, KSPROPERTY_TYPE_SET, 2, 4, 4, STATUS_INVALID_PARAMETER},
        {2, KSPROPERTY_TYPE_SET, 0, 4, 4, STATUS_INVALID_PARAMETER},
        {0, 0x100, 0, 4, 4, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "node " << LONG(c.node) << " verb " << c.verb << " channel "
                                        << c.channel << " value " << c.valueSize);
        const Answer a =
            Request(KSPROPERTY_AUDIO_VOLUMELEVEL, c.node, c.verb, c.channel, c.valueSize, c.instanceSize);
        EXPECT_EQ(a.status, c.status);
        // The buffer started as 0xEE, so a zero here was written by the handler. The 8-byte get
        // must also report that only 4 bytes were used.
        if (c.verb == KSPROPERTY_TYPE_GET && NT_SUCCESS(a.status)) {
            EXPECT_EQ(a.valueSize, 4u);
            EXPECT_EQ(LongAt(a.value, 0), 0);
        }
    }
    // The sets above carried 0xEEEEEEEE, one of them to node 0 with channel -1. Reading zero
    // afterwards shows that it was not kept.
    EXPECT_EQ(LongAt(Request(KSPROPERTY_AUDIO_VOLUMELEVEL, 0, KSPROPERTY_TYPE_GET, 0, 4).value, 0), 0);
}

// Every value size from 0 to past the largest answer.
TEST_F(TopologyTest, VolumeBasicSupportAnswersWhatTheBufferHoldsForNodesZeroAndOne) {
    struct Range {
        LONG minimum;
        LONG maximum;
        ULONG step;
    };
    // Levels are in units of 1/65536 dB: node 0 runs from -62 dB (0xFFC20000 is -0x3E0000) to 0 in
    // steps of 2 dB, node 1 from 0 to 18 dB in steps of 6 dB.
    const Range ranges[] = {{static_cast<LONG>(0xFFC20000), 0, 0x20000}, {0, 0x120000, 0x60000}};
    for (ULONG node = 0; node < 3; ++node) {
        for (ULONG size = 0; size <= 80; ++size) {
            SCOPED_TRACE(testing::Message() << "node " << node << " size " << size);
            // Channel 7 is passed on purpose: a get already refuses channel 2, while basic support
            // must answer without regard to the channel.
            const Answer a =
                Request(KSPROPERTY_AUDIO_VOLUMELEVEL, node, KSPROPERTY_TYPE_BASICSUPPORT, 7, size);
            // Leaving the iteration here also keeps node 2 from indexing ranges, which has two
            // rows.
            if (node == 2) {
                EXPECT_EQ(a.status, STATUS_INVALID_PARAMETER);
                continue;
            }
            if (size < 4) {
                EXPECT_EQ(a.status, STATUS_INVALID_DEVICE_REQUEST);
                continue;
            }
            ASSERT_EQ(a.status, STATUS_SUCCESS);
            // 0x203 combines the get (1), set (2) and basic support (0x200) flags.
            EXPECT_EQ(LongAt(a.value, 0), 0x203);
            // The answer has three possible lengths: the 4-byte access flags, the 40-byte
            // description, or 72 bytes with a 16-byte members header and a 16-byte stepped range
            // added. A size in between falls back to the shorter one, so 71 gives 40 and 39 gives
            // 4.
            const ULONG expected = size >= 72 ? 72 : size >= 40 ? 40 : 4;
            EXPECT_EQ(a.valueSize, expected);
            EXPECT_EQ(a.value[expected], 0xEE);  // nothing past the answer
            if (expected >= 40) {
                KSPROPERTY_DESCRIPTION d;
                std::memcpy(&d, a.value.data(), sizeof d);
                // The full size is reported even when only the 40-byte description fitted, so a
                // caller can learn how large a buffer to bring.
                EXPECT_EQ(d.DescriptionSize, 72u);
                EXPECT_EQ(d.PropTypeSet.Set, KSPROPTYPESETID_General);
                EXPECT_EQ(d.PropTypeSet.Id, VT_I4);
                EXPECT_EQ(d.MembersListCount, 1u);
            }
            if (expected == 72) {
                KSPROPERTY_MEMBERSHEADER h;
                KSPROPERTY_STEPPING_LONG s;
                std::memcpy(&h, a.value.data() + 40, sizeof h);
                std::memcpy(&s, a.value.data() + 56, sizeof s);
                EXPECT_EQ(h.MembersFlags, KSPROPERTY_MEMBER_STEPPEDRANGES);
                EXPECT_EQ(h.MembersSize, 16u);
                EXPECT_EQ(h.MembersCount, 1u);
                EXPECT_EQ(s.SteppingDelta, ranges[node].step);
                EXPECT_EQ(s.SignedMinimum, ranges[node].minimum);
                EXPECT_EQ(s.SignedMaximum, ranges[node].maximum);
            }
        }
    }
    EXPECT_EQ(Request(KSPROPERTY_AUDIO_VOLUMELEVEL, ALL_NODES, KSPROPERTY_TYPE_BASICSUPPORT, 0, 72).status,
              STATUS_INVALID_PARAMETER);
}

TEST_F(TopologyTest, CpuResourcesAreNotTheHostsAtEveryBufferSize) {
    for (ULONG size = 0; size <= 48; ++size) {
        SCOPED_TRACE(size);
        const Answer get = Request(KSPROPERTY_AUDIO_CPU_RESOURCES, 1, KSPROPERTY_TYPE_GET, 0, size);
        const Answer basic =
            Request(KSPROPERTY_AUDIO_CPU_RESOURCES, 2, KSPROPERTY_TYPE_BASICSUPPORT, 0, size);
        // Below 4 bytes the two verbs fail with different statuses.
        if (size < 4) {
            EXPECT_EQ(get.status, STATUS_BUFFER_TOO_SMALL);
            EXPECT_EQ(basic.status, STATUS_INVALID_DEVICE_REQUEST);
            continue;
        }
        EXPECT_EQ(get.status, STATUS_SUCCESS);
        EXPECT_EQ(get.valueSize, 4u);
        EXPECT_EQ(LongAt(get.value, 0), KSAUDIO_CPU_RESOURCES_NOT_HOST_CPU);
        EXPECT_EQ(basic.status, STATUS_SUCCESS);
        // Get and basic support without the set flag, in keeping with the refused set at the end
        // of this test.
        EXPECT_EQ(LongAt(basic.value, 0), 0x201);
        EXPECT_EQ(basic.valueSize, size >= 40 ? 40u : 4u);
        if (size >= 40) {
            KSPROPERTY_DESCRIPTION d;
            std::memcpy(&d, basic.value.data(), sizeof d);
            // With no member list the description is complete at 40 bytes, unlike the volume's 72.
            EXPECT_EQ(d.DescriptionSize, 40u);
            EXPECT_EQ(d.MembersListCount, 0u);
        }
    }
    EXPECT_EQ(Request(KSPROPERTY_AUDIO_CPU_RESOURCES, ALL_NODES, KSPROPERTY_TYPE_GET, 0, 4).status,
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(Request(KSPROPERTY_AUDIO_CPU_RESOURCES, 0, KSPROPERTY_TYPE_SET, 0, 4).status,
              STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(TopologyTest, OnlyTheTopologyInterfacesAreGiven) {
    for (const IID& iid : {IID_IUnknown, IID_IMiniport, IID_IMiniportTopology}) {
        PVOID object = nullptr;
        EXPECT_EQ(miniport_->QueryInterface(iid, &object), STATUS_SUCCESS);
        // All three interfaces must come back as the same pointer, which also makes the cast from
        // PVOID on the next line valid. That Release returns the reference QueryInterface added.
        EXPECT_EQ(object, static_cast<PVOID>(miniport_));
        static_cast<PUNKNOWN>(object)->Release();
    }
    // Starts non-null so that a refusal which leaves the output pointer untouched is caught.
    PVOID object = reinterpret_cast<PVOID>(0x1);
    EXPECT_EQ(miniport_->QueryInterface(IID_IMiniportWaveCyclic, &object), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(miniport_->DataRangeIntersection(0, nullptr, nullptr, 0, nullptr, nullptr),
              STATUS_NOT_IMPLEMENTED);
}

}  // namespace
}  // namespace wdm::test
