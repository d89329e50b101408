// Port-class objects in the test's own thread: service groups, the ports that PcNewPort makes and the
// master DMA channel.
#include <gtest/gtest.h>

#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "platform/portcls/portcls.h"
#include "tests/support/kernel_fixture.h"

namespace plat::test {
namespace {

// Counts its services, the deepest nesting and the IRQL seen; the first service asks for another.
class CountingSink final : public IServiceSink {
  public:
    // The group is kept as a bare pointer without a reference, so the sink may ask for services
    // only while the test still holds the group.
    explicit CountingSink(PSERVICEGROUP group, bool askAgain) : group_(group), askAgain_(askAgain) {}
    NTSTATUS QueryInterface(REFIID, PVOID* object) override {
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    // The sink lives on the test's stack, so a count of zero deletes nothing; the count is there
    // for the test to read.
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
    void RequestService() override {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        irql = KeGetCurrentIrql();
        // The count goes up before the nested request, so the second service sees 2 and does not
        // ask again. Without that the group would never come to rest.
        if (++services == 1 && askAgain_) group_->RequestService();
        --depth;
    }

    ULONG references = 1;
    int services = 0;
    int depth = 0;
    int maxDepth = 0;
    KIRQL irql = PASSIVE_LEVEL;

  private:
    PSERVICEGROUP group_;
    bool askAgain_;
};

using PortClassObjectsTest = KernelTest;

TEST_F(PortClassObjectsTest, AServiceRequestedWhileTheGroupServesFoldsIntoOneMoreRound) {
    PSERVICEGROUP group = nullptr;
    ASSERT_EQ(PcNewServiceGroup(&group, nullptr), STATUS_SUCCESS);
    CountingSink asking(group, true);
    CountingSink quiet(group, false);
    ASSERT_EQ(group->AddMember(&asking), STATUS_SUCCESS);
    ASSERT_EQ(group->AddMember(&quiet), STATUS_SUCCESS);
    EXPECT_EQ(asking.references, 2u);

    // Round one serves both members, and the request made inside it brings round two, so each
    // counts 2. A nested call instead of a further round would show as a maxDepth of 2.
    group->RequestService();
    EXPECT_EQ(asking.services, 2);
    EXPECT_EQ(quiet.services, 2);
    EXPECT_EQ(asking.maxDepth, 1);
    EXPECT_EQ(asking.irql, DISPATCH_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);

    group->RemoveMember(&quiet);
    EXPECT_EQ(quiet.references, 1u);
    // The asking sink spent its one nested request earlier, so this is a single round: it goes
    // from 2 to 3 and the removed sink stays at 2.
    group->RequestService();
    EXPECT_EQ(quiet.services, 2);
    EXPECT_EQ(asking.services, 3);

    group->Release();  // the last reference lets the remaining member go
    EXPECT_EQ(asking.references, 1u);
}

TEST_F(PortClassObjectsTest, NewPortMakesThePortOfEachClassItKnows) {
    struct Case {
        const GUID* classId;
        const IID* portInterface;
        NTSTATUS status;
    };
    // The last row passes an interface's id as a class id; its null portInterface marks it as the
    // row to be refused.
    const Case cases[] = {{&CLSID_PortMidi, &IID_IPortMidi, STATUS_SUCCESS},
                          {&CLSID_PortTopology, &IID_IPortTopology, STATUS_SUCCESS},
                          {&CLSID_PortWaveCyclic, &IID_IPortWaveCyclic, STATUS_SUCCESS},
                          {&IID_IPortMidi, nullptr, STATUS_NOT_SUPPORTED}};
    for (const Case& c : cases) {
        // The pointer starts as a non-null dummy, so the null check below proves that a refusal
        // clears it.
        PPORT port = reinterpret_cast<PPORT>(1);
        EXPECT_EQ(PcNewPort(&port, *c.classId), c.status);
        if (!c.portInterface) {
            EXPECT_EQ(port, nullptr);
            continue;
        }
        ASSERT_NE(port, nullptr);
        PVOID asked = nullptr;
        EXPECT_EQ(port->QueryInterface(*c.portInterface, &asked), STATUS_SUCCESS);
        EXPECT_EQ(asked, static_cast<PVOID>(port));
        EXPECT_EQ(port->QueryInterface(IID_IDmaChannel, &asked), STATUS_INVALID_PARAMETER);
        EXPECT_EQ(asked, nullptr);
        // A port whose Init has not run is no subdevice.
        EXPECT_EQ(PcRegisterSubdevice(nullptr, u"Wave1", port), STATUS_INVALID_PARAMETER);
        // The successful query added a reference and the refused one did not, so two releases
        // bring the count from 2 to 0.
        EXPECT_EQ(port->Release(), 1u);
        EXPECT_EQ(port->Release(), 0u);
    }
}

TEST_F(PortClassObjectsTest, AMasterChannelHoldsOneBufferWithinItsMaximum) {
    PPORT port = nullptr;
    ASSERT_EQ(PcNewPort(&port, CLSID_PortWaveCyclic), STATUS_SUCCESS);
    PPORTWAVECYCLIC wave = nullptr;
    ASSERT_EQ(port->QueryInterface(IID_IPortWaveCyclic, reinterpret_cast<PVOID*>(&wave)), STATUS_SUCCESS);
    PDMACHANNEL dma = nullptr;
    ASSERT_EQ(
        wave->NewMasterDmaChannel(&dma, nullptr, nullptr, 0x20000, TRUE, FALSE, Width32Bits, MaximumDmaSpeed),
        STATUS_SUCCESS);
    EXPECT_EQ(dma->AllocateBuffer(0x40000, nullptr), STATUS_INVALID_PARAMETER);
    // The failure is set only after the oversized request, so it meets the first request that is
    // within the maximum. That failed attempt must leave the channel empty, or the 0x8000 request
    // below would be refused as a second buffer.
    PoolFailTag(PoolTag("PcDm"), 1);
    EXPECT_EQ(dma->AllocateBuffer(0x20000, nullptr), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(dma->SystemAddress(), nullptr);
    ASSERT_EQ(dma->AllocateBuffer(0x8000, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(dma->BufferSize(), 0x8000u);
    EXPECT_EQ(dma->AllocatedBufferSize(), 0x8000u);
    ASSERT_NE(dma->SystemAddress(), nullptr);
    EXPECT_EQ(static_cast<const UCHAR*>(dma->SystemAddress())[0x7FFF], 0);
    // The size is within the maximum, so the refusal comes from the buffer already held.
    EXPECT_EQ(dma->AllocateBuffer(0x1000, nullptr), STATUS_UNSUCCESSFUL);
    dma->Release();  // frees the buffer
    wave->Release();
    port->Release();
}

}  // namespace
}  // namespace plat::test
