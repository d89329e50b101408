// The ASIO driver's buffers and stream through an ASIO host on the model: where the halves of a request
// lie, what createBuffers refuses, a refused or failed request handing out nothing, two host processes
// against one device, a host that releases the driver while it streams, the reset request that a
// status read in passing would have swallowed, and the input monitor's channel check.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/kernel/pool.h"
#include "shared/control_codes.h"
#include "shared/device_access.h"
#include "tests/dx610/asio_driver_fixture.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

uintptr_t Address(const ASIOBufferInfo& info, int half) {
    return reinterpret_cast<uintptr_t>(info.buffers[half]);
}

class AsioBuffersTest : public AsioDriverTest {
  protected:
    static constexpr uint32_t kFrames = 256;
    void SetUp() override {
        AsioDriverTest::SetUp();
        BootDriver(kFrames);
    }
};

// One input on channel 1 and outputs 0 and 1: the input gets reply pair 0, the outputs 34 and 35;
// every half 0 lies before every half 1, and the input half fills with B's ramp once the stream runs.
TEST_F(AsioBuffersTest, OneInputAndTwoOutputsGetThePairsInRequestOrder) {
    auto host = LoadedHost();
    ASSERT_EQ(host->CreateBuffers({1}, {0, 1}), ASE_OK);
    const auto& b = host->Buffers();
    ASSERT_EQ(b.size(), 3u);
    const uintptr_t bytes = kFrames * 4;
    for (const ASIOBufferInfo& info : b) ASSERT_TRUE(info.buffers[0] && info.buffers[1]);
    EXPECT_EQ(Address(b[0], 1) - Address(b[0], 0), bytes) << "one input: its half 1 follows its half 0";
    EXPECT_EQ(Address(b[2], 0) - Address(b[1], 0), bytes);
    EXPECT_EQ(Address(b[1], 1) - Address(b[1], 0), 2 * bytes);
    EXPECT_EQ(Address(b[2], 1) - Address(b[1], 0), 3 * bytes);
    EXPECT_EQ(Address(b[1], 0) % 4096, 0u) << "output 0 starts the playback block";
    EXPECT_EQ(Address(b[0], 0) % 4096, 0u) << "the input starts the record block";
    EXPECT_EQ(Mappings(*host), 2u);

    const std::string before = HalfBytes(b[0], 0, kFrames);
    ASSERT_EQ(host->Start(), ASE_OK);
    ASSERT_TRUE(M().RunUntil([&] { return HalfBytes(b[0], 0, kFrames) != before; }, 1s))
        << "B's ramp arrives";
    EXPECT_EQ(host->Stop(), ASE_OK);
    EXPECT_EQ(host->Stop(), ASE_InvalidMode);
    EXPECT_EQ(host->DisposeBuffers(), ASE_OK);
    EXPECT_EQ(Mappings(*host), 0u);
    EXPECT_EQ(host->DisposeBuffers(), ASE_InvalidMode);
}

struct RefusedCase {
    const char* name;
    std::vector<int32_t> inputs, outputs;
    int32_t frames;  // 0: the size offered
    bool callbacks;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class AsioRefusedBuffersTest : public AsioBuffersTest, public ::testing::WithParamInterface<RefusedCase> {};

// Refused before anything is sent: the USB driver maps nothing into the host.
TEST_P(AsioRefusedBuffersTest, CreateBuffersRefusesWhatNoStreamCouldServe) {
    const RefusedCase& c = GetParam();
    auto host = LoadedHost();
    EXPECT_EQ(host->CreateBuffers(c.inputs, c.outputs, c.frames, c.callbacks), ASE_InvalidParameter);
    EXPECT_EQ(Mappings(*host), 0u);
    EXPECT_EQ(host->Start(), ASE_InvalidMode);
}

INSTANTIATE_TEST_SUITE_P(Cases, AsioRefusedBuffersTest,
                         ::testing::Values(RefusedCase{"no_callbacks", {0}, {0}, 0, false},
                                           RefusedCase{"size_not_offered", {0}, {0}, 512, true},
                                           RefusedCase{"no_channel", {}, {}, 0, true},
                                           RefusedCase{"three_inputs", {0, 1, 0}, {0}, 0, true},
                                           RefusedCase{"three_outputs", {0}, {0, 1, 0}, 0, true},
                                           RefusedCase{"input_2", {2}, {0}, 0, true},
                                           RefusedCase{"output_5", {0}, {5}, 0, true},
                                           RefusedCase{"negative_input", {-1}, {0}, 0, true}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                             return std::string(info.param.name);
                         });

// The second host's request reaches the USB driver, which refuses buffers over another process's;
// it gets an error and no address, and the first host's stream goes on.
TEST_F(AsioBuffersTest, ASecondHostProcessIsRefusedAndTheFirstKeepsStreaming) {
    auto first = LoadedHost("first.exe");
    ASSERT_EQ(first->CreateBuffers({0, 1}, {0, 1}), ASE_OK);
    ASSERT_EQ(first->Start(), ASE_OK);
    const ASIOBufferInfo input = first->Buffers()[0];
    ASSERT_TRUE(
        M().RunUntil([&] { return HalfBytes(input, 0, kFrames) != std::string(kFrames * 4, 0); }, 1s));

    auto second = LoadedHost("second.exe");
    ASIOBufferInfo infos[2] = {{ASIOTrue, 0, {reinterpret_cast<void*>(1), reinterpret_cast<void*>(1)}},
                               {ASIOFalse, 0, {reinterpret_cast<void*>(1), reinterpret_cast<void*>(1)}}};
    const ASIOError refused = second->CreateBuffersRaw(infos, 2, kFrames, second->Callbacks());
    EXPECT_NE(refused, ASE_OK);
    EXPECT_LT(refused, 0);
    for (const ASIOBufferInfo& info : infos) {
        EXPECT_EQ(info.buffers[0], nullptr) << "a failed create hands out no address";
        EXPECT_EQ(info.buffers[1], nullptr);
    }
    EXPECT_EQ(second->ErrorMessage(), "Couldn't create the buffers");
    EXPECT_EQ(second->Start(), ASE_InvalidMode);
    EXPECT_EQ(Mappings(*second), 0u);
    second.reset();

    const std::string now = HalfBytes(input, 0, kFrames);
    ASSERT_TRUE(M().RunUntil([&] { return HalfBytes(input, 0, kFrames) != now; }, 1s))
        << "the first host streams on";
    EXPECT_EQ(Engine().activeClients, 1u);
    EXPECT_EQ(first->Stop(), ASE_OK);
    EXPECT_EQ(first->DisposeBuffers(), ASE_OK);
}

TEST_F(AsioBuffersTest, AStartTheUsbDriverRefusesReportsAnErrorAndLeavesTheStreamStopped) {
    auto host = LoadedHost();
    ASSERT_EQ(host->CreateBuffers({0}, {0}), ASE_OK);
    plat::PoolFailTagOnThisThread(plat::PoolTag("Wdm "), 1);  // the start's reference to the semaphore
    EXPECT_EQ(host->Start(), ASE_HWMalfunction);
    plat::PoolClearFailures();
    EXPECT_EQ(host->ErrorMessage(), "Couldn't start the stream");
    EXPECT_EQ(host->Stop(), ASE_InvalidMode) << "not running";
    EXPECT_EQ(Engine().activeClients, 0u);
    EXPECT_EQ(host->Process().HandleCount(), 1u) << "the semaphore of the failed start is closed";
    EXPECT_EQ(host->Start(), ASE_OK);
    EXPECT_EQ(host->Stop(), ASE_OK);
    EXPECT_EQ(host->DisposeBuffers(), ASE_OK);
}

// A host that lets go of the driver while it streams: the stream ends and the buffers go before the
// handle does, and nothing is left mapped in the still running process.
TEST_F(AsioBuffersTest, ReleasingTheDriverWhileStreamingStopsAndDisposesFirst) {
    auto host = LoadedHost();
    ASSERT_EQ(host->CreateBuffers({0, 1}, {0, 1}), ASE_OK);
    ASSERT_EQ(host->Start(), ASE_OK);
    ASSERT_TRUE(M().RunUntil([&] { return Engine().activeClients == 1; }, 1s));
    host->Release(false);  // the module stays loaded: only the object goes
    EXPECT_EQ(plat::win32::LoadedModuleCount(host->Process().Process()), 1u);
    EXPECT_EQ(Mappings(*host), 0u);
    EXPECT_EQ(host->Process().HandleCount(), 0u);
    EXPECT_TRUE(M().RunUntil([&] { return Engine().activeClients == 0; }, 1s));
    const std::vector<plat::asio::HostEvent> events = host->Events();
    EXPECT_EQ(
        std::count_if(events.begin(), events.end(),
                      [](const plat::asio::HostEvent& e) { return e.what == "Release" && e.result == 0; }),
        1);
}

// getLatencies reads the status while a buffer-size change waits; the read clears the request in the
// USB driver, and the driver keeps it for the host's next getSampleRate, once.
TEST_F(AsioBuffersTest, AResetRequestReadInPassingReachesTheHostOnce) {
    auto host = LoadedHost();
    ASSERT_EQ(host->CreateBuffers({0}, {0}), ASE_OK);
    ASSERT_EQ(host->Start(), ASE_OK);
    {
        plat::win32::UserProcess panel("rundll32.exe");
        auto in = panel.Enter();
        ASSERT_NE(OpenControlDevice(), nullptr);
        EXPECT_TRUE(IoctlSetValue(IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, 1024));
        CloseControlDevice();
    }
    int32_t input = 0, output = 0;
    ASSERT_EQ(host->GetLatencies(&input, &output), ASE_OK);
    EXPECT_TRUE(host->Callbacks("asioMessage").size() == 2u)
        << "only the two questions of createBuffers so far";
    ASIOSampleRate rate = 0;
    ASSERT_EQ(host->GetSampleRate(&rate), ASE_OK);
    ASSERT_EQ(host->GetSampleRate(&rate), ASE_OK);
    size_t resets = 0;
    for (const plat::asio::HostEvent& e : host->Callbacks("asioMessage"))
        resets += e.argument == kAsioResetRequest;
    EXPECT_EQ(resets, 1u);
    EXPECT_EQ(host->Stop(), ASE_OK);
    EXPECT_EQ(host->DisposeBuffers(), ASE_OK);
    host->Release();
    auto again = LoadedHost();
    int32_t min = 0, max = 0, preferred = 0, granularity = 0;
    ASSERT_EQ(again->GetBufferSize(&min, &max, &preferred, &granularity), ASE_OK);
    EXPECT_EQ(preferred, 1024) << "the stop applied the size and the next init reads it";
}

// The monitor's input is a position among the created inputs, or -1 for all of them.
TEST_F(AsioBuffersTest, TheInputMonitorChecksItsInputBeforeItIndexesAnything) {
    auto host = LoadedHost();
    ASIOInputMonitor monitor{0, 0, 0x20000000, ASIOTrue, 0x3FFFFFFF};
    EXPECT_EQ(host->Future(kAsioSetInputMonitor, &monitor), ASE_InvalidParameter) << "no input created yet";
    ASSERT_EQ(host->CreateBuffers({1}, {0}), ASE_OK);
    EXPECT_EQ(host->Future(kAsioSetInputMonitor, &monitor), ASE_SUCCESS);
    for (int32_t input : {1, 34, 1 << 30, -2, INT32_MIN}) {
        monitor.input = input;
        EXPECT_EQ(host->Future(kAsioSetInputMonitor, &monitor), ASE_InvalidParameter) << input;
    }
    monitor.input = -1;
    EXPECT_EQ(host->Future(kAsioSetInputMonitor, &monitor), ASE_SUCCESS);
    EXPECT_EQ(host->Future(kAsioSetInputMonitor, nullptr), ASE_InvalidParameter);
    EXPECT_EQ(host->DisposeBuffers(), ASE_OK);
}

}  // namespace
}  // namespace dx610::test
