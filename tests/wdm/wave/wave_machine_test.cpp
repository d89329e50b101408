// The wave filters in the driver as the PnP manager starts it on a booted machine: the streams run
// through the real USB driver, which moves the samples through the miniports' cyclic buffers and
// notifies their ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/portcls/client/ks_client.h"
#include "platform/win32/handle_api.h"
#include "platform/win32/user_process.h"
#include "platform/win32/win_error.h"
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
    ASSERT_TRUE(machine.RunUntil(
        [&] { return t.GetStreamPosition(t.Context, TRANSPORT_STREAM_CAPTURE) > 6 * 4800; }, 2s));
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

// An audio application's way: the capture filter found by its category and name, the format it proposes
// asked for from a user process, the pin opened with it and run, then closed while it runs.
TEST_F(WaveMachineTest, AnApplicationRecordsThroughTheCaptureFilterWithTheFormatItProposes) {
    BootWdm(false);
    sim::Machine& machine = M();
    const TransportInterface t = View().transport;
    plat::win32::UserProcess process("recorder");
    {
        auto in = process.Enter();
        const std::string path = plat::ks::FindFilter(KSCATEGORY_CAPTURE, "Wave1");
        ASSERT_FALSE(path.empty());
        HANDLE filter = plat::ks::OpenFilter(path);
        ASSERT_NE(filter, INVALID_HANDLE_VALUE);

        auto range = wave_test::Range({2, 16, 24, 8000, 96000});
        DWORD bytes = 0;
        EXPECT_EQ(plat::ks::Intersect(filter, WAVE_STREAMING_PIN, {&range.DataRange}, nullptr, 0, &bytes),
                  ERROR_MORE_DATA);
        EXPECT_EQ(bytes, 104u);
        KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
        ASSERT_EQ(plat::ks::Intersect(filter, WAVE_STREAMING_PIN, {&range.DataRange}, &format, sizeof(format),
                                      &bytes),
                  ERROR_SUCCESS);
        EXPECT_EQ(format.WaveFormatExt.Format.nBlockAlign, 6);
        EXPECT_EQ(format.WaveFormatExt.Format.nSamplesPerSec, 48000u);

        HANDLE pin = INVALID_HANDLE_VALUE;
        ASSERT_EQ(plat::ks::OpenPin(filter, WAVE_STREAMING_PIN, &format.DataFormat, &pin), ERROR_SUCCESS);
        // The filter's one stream is open: no second format is proposed.
        EXPECT_EQ(plat::ks::Intersect(filter, WAVE_STREAMING_PIN, {&range.DataRange}, &format, sizeof(format),
                                      &bytes),
                  ERROR_NO_MATCH);
        ASSERT_EQ(plat::ks::SetState(pin, KSSTATE_RUN), ERROR_SUCCESS);
        EXPECT_TRUE(machine.RunUntil(
            [&] { return t.GetStreamPosition(t.Context, TRANSPORT_STREAM_CAPTURE) > 6 * 4800; }, 2s));

        // The handle closed while the pin runs: the USB driver's stream stops and stays stopped.
        CloseHandle(pin);
        EXPECT_EQ(t.GetStreamPosition(t.Context, TRANSPORT_STREAM_CAPTURE), 0u);
        machine.RunFor(100ms);
        EXPECT_EQ(t.GetStreamPosition(t.Context, TRANSPORT_STREAM_CAPTURE), 0u);
        CloseHandle(filter);
    }
    process.End();
}

}  // namespace
}  // namespace wdm::test
