// The ASIO host's hostile mode against the driver on the model: calls before init, refusals, start
// twice, dispose while running, channels out of range, null pointers, no time info, and a release
// without stop or dispose. Every call gets an ASIO error code or works; nothing crashes, the verifier
// finds nothing, and nothing stays mapped once the host process ends.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/dx610/asio_driver_fixture.h"

namespace dx610::test {
namespace {

using namespace std::chrono_literals;

struct HostileCase {
    const char* name;
    std::vector<int32_t> inputs, outputs;
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class AsioHostileTest : public AsioDriverTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(AsioHostileTest, EveryMistakeGetsAnAsioErrorOrWorksAndLeavesNothingBehind) {
    const HostileCase& c = GetParam();
    BootDriver(512);
    auto host = LoadedHost("hostile.exe", false);
    ASSERT_NE(host->Driver(), nullptr);
    for (const plat::asio::HostileStep& step : host->RunHostile(c.inputs, c.outputs))
        EXPECT_TRUE(step.acceptable) << step.mistake << " gave " << step.result;
    EXPECT_EQ(host->Driver(), nullptr);
    EXPECT_TRUE(M().RunUntil([&] { return Engine().activeClients == 0; }, 1s))
        << "the released driver's stream ended";
    host->Process().End();
    EXPECT_EQ(Mappings(*host), 0u);
    host.reset();
    // The device serves the next host as if nothing had happened.
    auto next = LoadedHost();
    ASSERT_EQ(next->CreateBuffers({0, 1}, {0, 1}), ASE_OK);
    ASSERT_EQ(next->Start(), ASE_OK);
    M().RunFor(100ms);
    EXPECT_EQ(next->Stop(), ASE_OK);
    EXPECT_EQ(next->DisposeBuffers(), ASE_OK);
}

INSTANTIATE_TEST_SUITE_P(Layouts, AsioHostileTest,
                         ::testing::Values(HostileCase{"full_duplex", {0, 1}, {0, 1}},
                                           HostileCase{"one_input", {1}, {}},
                                           HostileCase{"one_output", {}, {1}}),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace dx610::test
