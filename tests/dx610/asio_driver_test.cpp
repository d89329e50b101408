// The ASIO driver object through an ASIO host, against the DX610 driver on the model: what init and
// the queries answer (latencies, rates on either clock, clock sources, channels), the clock source it
// sends, and the driver without its device or without audio.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "platform/win32/shell_api.h"
#include "tests/dx610/asio_driver_fixture.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

// Boots the modelled machine with a given buffer size, rate, clock input or missing device, loads
// the driver into an ASIO host and compares its answers with fixed expectations. A test boots
// first and creates its host afterwards. The latency and digital-rate tests take their rows from
// the parameter structs, while the others are single scenarios. Settings that must reach the
// device are checked in the model's control word, polled while device time runs, because a
// successful return alone does not show that they arrived.
struct LatencyCase {
    const char* name;
    uint32_t frames;
    bool rate48k;
    int32_t input;
    int32_t output;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// failure messages instead of the struct's raw bytes.
void PrintTo(const LatencyCase& c, std::ostream* os) {
    *os << c.name;
}

class AsioLatencyTest : public AsioDriverTest, public ::testing::WithParamInterface<LatencyCase> {};

TEST_P(AsioLatencyTest, LatenciesFollowTheBufferSizeAndTheRate) {
    const LatencyCase& c = GetParam();
    BootDriver(c.frames, c.rate48k);
    auto host = LoadedHost();
    // The starting values differ from the expected answers, granularity at -1 because 0 is
    // expected, so an answer that was never written fails the test.
    int32_t min = 0, max = 0, preferred = 0, granularity = -1;
    ASSERT_EQ(host->GetBufferSize(&min, &max, &preferred, &granularity), ASE_OK);
    // Minimum, maximum and preferred are all the booted size and the granularity is 0, so the host
    // is offered exactly one size.
    EXPECT_EQ(min, static_cast<int32_t>(c.frames));
    EXPECT_EQ(max, static_cast<int32_t>(c.frames));
    EXPECT_EQ(preferred, static_cast<int32_t>(c.frames));
    EXPECT_EQ(granularity, 0);
    int32_t input = 0, output = 0;
    ASSERT_EQ(host->GetLatencies(&input, &output), ASE_OK);
    EXPECT_EQ(input, c.input);
    EXPECT_EQ(output, c.output);
    ASIOSampleRate rate = 0;
    EXPECT_EQ(host->GetSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, c.rate48k ? 48000.0 : 44100.0);
}

// The input figure less 256, 512 or 1024 frames leaves 75 at 44.1 kHz and 79 at 48 kHz: 331 - 256
// = 75, 591 - 512 = 79. The 2048 row breaks the pattern of buffer size plus constant, since 1103
// is 1024 + 79, so doubling the buffer from 1024 does not double the input latency.
INSTANTIATE_TEST_SUITE_P(Rows, AsioLatencyTest,
                         ::testing::Values(LatencyCase{"f256_44k", 256, false, 331, 960},
                                           LatencyCase{"f512_48k", 512, true, 591, 1510},
                                           LatencyCase{"f1024_44k", 1024, false, 1099, 2536},
                                           LatencyCase{"f2048_48k", 2048, true, 1103, 3599}),
                         [](const ::testing::TestParamInfo<LatencyCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a test
                             // name suffix, and the names must be unique within the suite.
                             return std::string(info.param.name);
                         });

// The rate fed into the digital input, and the nominal rate the driver must report for it.
struct DigitalCase {
    uint32_t hz;
    ASIOSampleRate reported;
};

class AsioDigitalRateTest : public AsioDriverTest, public ::testing::WithParamInterface<DigitalCase> {};

// On the digital input the rate the running engine measures decides, with 46 kHz between the two.
TEST_P(AsioDigitalRateTest, TheDigitalInputsRateIsReadAgainstTheThreshold) {
    BootDriver();
    SelectDigitalInput(GetParam().hz);
    auto host = LoadedHost();
    // The rate is a measurement of the running engine, so a stream has to be started before it can
    // be read.
    ASSERT_EQ(host->CreateBuffers({0}, {0}), ASE_OK);
    ASSERT_EQ(host->Start(), ASE_OK);
    // Asking before the engine has measured this exact rate could return an answer based on an
    // earlier value.
    ASSERT_TRUE(M().RunUntil([&] { return Engine().sampleRate == GetParam().hz; }, 3s))
        << Engine().sampleRate;
    ASIOSampleRate rate = 0;
    EXPECT_EQ(host->GetSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, GetParam().reported);
    ASIOClockSource clocks[2] = {};
    int32_t count = 2;
    ASSERT_EQ(host->GetClockSources(clocks, &count), ASE_OK);
    EXPECT_EQ(clocks[0].isCurrentSource, ASIOFalse);
    EXPECT_EQ(clocks[1].isCurrentSource, ASIOTrue);
    // The same call is refused with ASE_NoClock on the internal clock, as the clock source test
    // shows.
    EXPECT_EQ(host->SetSampleRate(96000.0), ASE_OK) << "the external clock decides";
    EXPECT_EQ(host->Stop(), ASE_OK);
    EXPECT_EQ(host->DisposeBuffers(), ASE_OK);
}

// The first two rows sit on either side of the threshold: 45999 still reads as 44100, while 46000
// already reads as 48000.
INSTANTIATE_TEST_SUITE_P(Thresholds, AsioDigitalRateTest,
                         ::testing::Values(DigitalCase{45999, 44100.0}, DigitalCase{46000, 48000.0},
                                           DigitalCase{44100, 44100.0}, DigitalCase{48000, 48000.0}));

TEST_F(AsioDriverTest, TheClockSourceSentIsTheDigitalInputAbove0AndTheInternalClockOtherwise) {
    BootDriver();
    auto host = LoadedHost();
    // Reads the control word anew at every call, so that RunUntil can poll it.
    auto digital = [&] { return (Model().State().control & sim::CONTROL_DIGITAL_INPUT) != 0; };
    // Without this precondition the wait after SetClockSource(1) could succeed with nothing sent.
    ASSERT_FALSE(digital());
    EXPECT_EQ(host->SetClockSource(1), ASE_OK);
    EXPECT_TRUE(M().RunUntil(digital, 2s)) << "1 was sent";
    EXPECT_EQ(host->SetClockSource(-1), ASE_OK);
    EXPECT_TRUE(M().RunUntil([&] { return !digital(); }, 2s)) << "-1 sent 0";
    // The digital input is off at this point, so a 2 that was sent in spite of the error would
    // switch it on within the wait.
    EXPECT_EQ(host->SetClockSource(2), ASE_InvalidParameter);
    M().RunFor(200ms);
    EXPECT_FALSE(digital()) << "2 sent nothing";

    ASIOClockSource clocks[2] = {};
    // The count is the array's capacity on entry and the number of entries filled on return.
    int32_t count = 1;
    ASSERT_EQ(host->GetClockSources(clocks, &count), ASE_OK);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(clocks[0].name, "Internal");
    EXPECT_EQ(clocks[0].associatedChannel, -1);
    EXPECT_EQ(clocks[0].isCurrentSource, ASIOTrue);
    EXPECT_EQ(clocks[1].name[0], 0) << "a count of 1 fills one entry";
    count = 2;
    ASSERT_EQ(host->GetClockSources(clocks, &count), ASE_OK);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(clocks[1].name, "Digital In");
    EXPECT_EQ(clocks[1].associatedChannel, 2);
    EXPECT_EQ(clocks[1].associatedGroup, 0);
    // With no room for entries the array pointer may be null.
    count = 0;
    EXPECT_EQ(host->GetClockSources(nullptr, &count), ASE_OK);
    EXPECT_EQ(count, 0);

    EXPECT_EQ(host->CanSampleRate(48000.0), ASE_OK);
    EXPECT_EQ(host->CanSampleRate(96000.0), ASE_NoClock);
    EXPECT_EQ(host->SetSampleRate(96000.0), ASE_NoClock);
    // A host may pass any double; neither side may trip over one with no integer value.
    for (const double odd : {std::nan(""), 1e300, -1e300})
        EXPECT_EQ(host->CanSampleRate(odd), ASE_NoClock) << odd;
    EXPECT_EQ(host->SetSampleRate(48000.0), ASE_OK);
    EXPECT_TRUE(M().RunUntil([&] { return (Model().State().control & sim::CONTROL_48K) != 0; }, 2s));
}

TEST_F(AsioDriverTest, ChannelsHaveTheirNamesAndInput2IsRefusedAfterItsFirstFields) {
    BootDriver();
    auto host = LoadedHost();
    int32_t inputs = 0, outputs = 0;
    ASSERT_EQ(host->GetChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 2);
    EXPECT_EQ(outputs, 2);
    const struct {
        ASIOBool isInput;
        int32_t channel;
        const char* name;
    } named[] = {{ASIOTrue, 0, "DX610 A"},
                 {ASIOTrue, 1, "DX610 B"},
                 {ASIOFalse, 0, "DX610 L"},
                 {ASIOFalse, 1, "DX610 R"}};
    // No buffers have been created, yet isActive is expected to be true for these channels.
    for (const auto& n : named) {
        ASIOChannelInfo info{};
        info.channel = n.channel;
        info.isInput = n.isInput;
        ASSERT_EQ(host->GetChannelInfo(&info), ASE_OK);
        EXPECT_STREQ(info.name, n.name);
        EXPECT_EQ(info.type, ASIOSTInt32LSB);
        EXPECT_EQ(info.isActive, ASIOTrue);
    }
    ASIOChannelInfo info{};
    info.channel = 2;
    info.isInput = ASIOTrue;
    // The 7s are markers: finding ASIOTrue and 0 in their place proves that the refused call wrote
    // these two fields before it returned its error, while the name stays empty.
    info.isActive = 7;
    info.channelGroup = 7;
    EXPECT_EQ(host->GetChannelInfo(&info), ASE_InvalidParameter);
    EXPECT_EQ(info.isActive, ASIOTrue);
    EXPECT_EQ(info.channelGroup, 0);
    EXPECT_EQ(info.name[0], 0);
    EXPECT_EQ(host->DriverName(), "DX610 24-bit");
    EXPECT_EQ(host->DriverVersion(), 2);
    EXPECT_EQ(host->ErrorMessage(), "Create fails");
}

TEST_F(AsioDriverTest, WithoutTheDeviceOnlyTheDeviceFreeOperationsWork) {
    sim::MachineOptions options;
    options.plugDevice = false;
    BootWith({}, options);
    auto host = LoadedHost("asiohost.exe", false);
    ASSERT_NE(host->Driver(), nullptr) << "the object exists without its device";
    // The test calls Init itself because the failure is the result to check.
    EXPECT_EQ(host->Init(), ASIOFalse);
    EXPECT_EQ(host->ErrorMessage(), "Couldn't locate Velmor USB driver");
    int32_t a = 0, b = 0;
    EXPECT_EQ(host->GetChannels(&a, &b), ASE_NotPresent);
    EXPECT_EQ(host->CreateBuffers({0}, {0}, 256), ASE_NotPresent);
    EXPECT_EQ(host->Start(), ASE_NotPresent);
    EXPECT_EQ(host->DriverName(), "DX610 24-bit");
    EXPECT_EQ(host->ControlPanel(), ASE_OK);
    // Future has its own success code, ASE_SUCCESS, distinct from ASE_OK.
    EXPECT_EQ(host->Future(kAsioCanTimeInfo, nullptr), ASE_SUCCESS);
    EXPECT_EQ(host->Future(kAsioCanTimeCode, nullptr), ASE_NotPresent);
    // Neither the failed Init nor the refused calls may leave a handle open in the host process.
    EXPECT_EQ(host->Process().HandleCount(), 0u);
}

TEST_F(AsioDriverTest, InMidiOnlyModeInitFindsNoReadyTag) {
    BootWith({RegistrySetting::Dword("MidiOnlyMode", 1)});
    // Lets start-up go on for two seconds first, so that the failure is not just an Init that came
    // too early.
    M().RunFor(2s);
    auto host = LoadedHost("asiohost.exe", false);
    ASSERT_NE(host->Driver(), nullptr);
    EXPECT_EQ(host->Init(), ASIOFalse);
    // The text differs from the one for an absent device, which tells the two failures apart.
    EXPECT_EQ(host->ErrorMessage(), "Error during Velmor ASIO Init");
}

// The applet is started by rundll32's full path, never through the search path.
TEST_F(AsioDriverTest, TheControlPanelIsLaunchedThroughRundll32InTheSystemDirectory) {
    BootDriver();
    auto host = LoadedHost();
    EXPECT_EQ(host->ControlPanel(), ASE_OK);
    const std::vector<plat::win32::ShellLaunch> launches = plat::win32::ShellLaunches();
    // This must stop the test on a mismatch, as the lines below index the first launch.
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].processId, host->Process().Id());
    EXPECT_EQ(launches[0].verb, "open");
    EXPECT_EQ(launches[0].file, "C:\\Windows\\System32\\rundll32.exe");
    EXPECT_EQ(launches[0].parameters, "shell32.dll,Control_RunDLL C:\\Windows\\System32\\dx610cp.cpl");
    EXPECT_EQ(launches[0].showCommand, SW_SHOWNORMAL);
}

}  // namespace
}  // namespace dx610::test
