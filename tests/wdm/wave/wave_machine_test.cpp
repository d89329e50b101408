// The wave filters in the driver as the PnP manager starts it on a booted machine: the streams run
// through the real USB driver, which moves the samples through the miniports' cyclic buffers and
// notifies their ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "tests/wdm/wave/wave_test_formats.h"
#include "tests/wdm/wdm_fixture.h"
#include "wdm-driver/wave/wave_filters.h"
#include "wdm-driver/wave/wave_miniport.h"

namespace wdm::test {
namespace {

using namespace std::chrono_literals;

// Counts the services the port's Notify asks for; they come at DISPATCH_LEVEL on the clock's thread.
struct CountingSink final : IServiceSink {
    NTSTATUS QueryInterface(REFIID, PVOID* object) override {
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    void RequestService() override { services.fetch_add(1); }
    std::atomic<int> services{0};
};

class WaveMachineTest : public WdmTest {
  protected:
    static IMiniportWaveCyclic* Wave(const WdmAdapterView& view, ULONG index) {
        return static_cast<WaveMiniport*>(view.waveMiniports[index]);
    }
};

TEST_F(WaveMachineTest, BothWaveFiltersAreRegisteredAndConnectedToTheTopology) {
    BootWdm(false);
    const WdmAdapterView view = View();
    const std::vector<std::u16string> names = Subdevices(view);
    EXPECT_NE(std::find(names.begin(), names.end(), u"Wave1"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), u"Wave2"), names.end());
    ASSERT_NE(view.waveMiniports[0], nullptr);
    ASSERT_NE(view.waveMiniports[1], nullptr);
    // The module's own tables: the streaming pin of "Wave2" takes data in.
    PPCFILTER_DESCRIPTOR filter = nullptr;
    ASSERT_EQ(Wave(view, 1)->GetDescription(&filter), STATUS_SUCCESS);
    ASSERT_EQ(filter->PinCount, 2u);
    EXPECT_EQ(filter->Pins[WAVE_STREAMING_PIN].KsPinDescriptor.DataFlow, KSPIN_DATAFLOW_IN);

    int connected = 0;
    for (const plat::PcPhysicalConnection& c : plat::PcPhysicalConnections(view.fdo)) {
        if (c.fromName == u"Topology" && c.fromPin == 3 && c.toName == u"Wave1" && c.toPin == 1) ++connected;
        if (c.fromName == u"Wave2" && c.fromPin == 1 && c.toName == u"Topology" && c.toPin == 0) ++connected;
    }
    EXPECT_EQ(connected, 2);
}

TEST_F(WaveMachineTest, ARunningCaptureStreamFillsItsBufferAndNotifiesItsPortUntilItIsClosed) {
    BootWdm(false);
    sim::Machine& machine = M();
    const WdmAdapterView view = View();
    ASSERT_NE(view.waveMiniports[TRANSPORT_STREAM_CAPTURE], nullptr);
    IMiniportWaveCyclic* miniport = Wave(view, TRANSPORT_STREAM_CAPTURE);

    auto format = wave_test::Format({2, 24, 48000});
    PMINIPORTWAVECYCLICSTREAM stream = nullptr;
    PDMACHANNEL dma = nullptr;
    PSERVICEGROUP group = nullptr;
    ASSERT_EQ(miniport->NewStream(&stream, nullptr, NonPagedPool, WAVE_STREAMING_PIN, TRUE,
                                  wave_test::AsFormat(format), &dma, &group),
              STATUS_SUCCESS);
    EXPECT_EQ(dma->BufferSize(), WAVE_DMA_BUFFER_MAX);
    CountingSink sink;
    ASSERT_EQ(group->AddMember(&sink), STATUS_SUCCESS);

    const TransportInterface& t = view.transport;
    EXPECT_EQ(stream->SetState(KSSTATE_ACQUIRE), STATUS_SUCCESS);
    EXPECT_EQ(stream->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_TRUE(machine.RunUntil([&] { return t.GetStreamPosition(t.Context, TRANSPORT_STREAM_CAPTURE) > 6 * 4800; },
                                 2s));
    EXPECT_GT(sink.services.load(), 0);
    ULONG position = 0;
    EXPECT_EQ(stream->GetPosition(&position), STATUS_SUCCESS);
    EXPECT_LT(position, WAVE_DMA_BUFFER_MAX);

    // Closed while running: the USB driver's stream is stopped before anything goes.
    group->RemoveMember(&sink);
    group->Release();
    dma->Release();
    stream->Release();
    EXPECT_EQ(t.GetStreamPosition(t.Context, TRANSPORT_STREAM_CAPTURE), 0u);
    const int services = sink.services.load();
    machine.RunFor(100ms);
    EXPECT_EQ(t.GetStreamPosition(t.Context, TRANSPORT_STREAM_CAPTURE), 0u);
    EXPECT_EQ(sink.services.load(), services);
}

}  // namespace
}  // namespace wdm::test
