// The FPGA download follows the maximum transfer size the USB stack reports for endpoint 0x02.
#include <vector>

#include "device-data/fpga/fpga_image.h"
#include "tests/dx610/dx610_fixture.h"

namespace dx610::test {
namespace {

class FpgaDownloadTest : public Dx610Test {};

TEST_F(FpgaDownloadTest, ImageGoesInChunksOfTheReportedMaximumTransferSize) {
    struct Case {
        ULONG maxTransfer;
        bool configured;
    };
    for (Case c : {Case{1000, true}, Case{65536, true}, Case{0, false}}) {
        SCOPED_TRACE(c.maxTransfer);
        sim::MachineOptions options;
        options.configureController = [&](plat::usb::HostController& hc) {
            hc.OverrideMaximumTransferSize(0x02, c.maxTransfer);
        };
        sim::Machine& machine = BootWith({}, options);
        std::vector<size_t> chunks;
        for (const sim::FpgaTransfer& t : machine.Device().FpgaTransfers()) chunks.push_back(t.bytes);
        // The preamble always goes; with a size of 0 the image does not.
        std::vector<size_t> expected{64, 6};
        for (size_t left = c.maxTransfer ? FPGA_IMAGE_SIZE : 0; left;) {
            size_t n = std::min<size_t>(left, c.maxTransfer);
            expected.push_back(n);
            left -= n;
        }
        EXPECT_EQ(chunks, expected);
        EXPECT_EQ(machine.Device().State().fpga.configured, c.configured);
        ShutDown();
    }
}

}  // namespace
}  // namespace dx610::test
