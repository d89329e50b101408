// The FPGA configuration stream on endpoint 0x02: only the whole, exact image after the preamble
// configures it; the device is deaf until then and forgets it all at power loss.
#include <optional>
#include <string>

#include "device-data/fpga/fpga_image.h"
#include "tests/sim/model_fixture.h"

namespace sim::test {
namespace {

// Tests start enumerated but with the FPGA still unloaded, because the download itself is under
// test.
class FpgaTest : public ModelTest {
  protected:
    void SetUp() override { Enumerate(); }

    // Cuts the stream into transfers of chunk bytes, paying no heed to where the preamble ends: 70
    // zeros plus image at 64 give one transfer of 64 zeros, then one of 6 zeros and 58 image
    // bytes. chunk must not be 0, or the loop would not advance. A failed ASSERT leaves just this
    // helper, and the calling test runs on.
    void Send(const std::vector<uint8_t>& stream, size_t chunk = 64) {
        for (size_t at = 0; at < stream.size(); at += chunk) {
            const size_t n = std::min(chunk, stream.size() - at);
            ASSERT_EQ(Out(EP_FPGA, {stream.begin() + at, stream.begin() + at + n}).kind, Kind::Done);
        }
    }
    static std::vector<uint8_t> Stream(size_t zeros, std::vector<uint8_t> image) {
        std::vector<uint8_t> s(zeros);
        s.insert(s.end(), image.begin(), image.end());
        return s;
    }
};

class FpgaChunkTest : public FpgaTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(FpgaChunkTest, WholeImageConfiguresWhateverTheChunking) {
    for (const auto& transfer : FpgaDownload(GetParam())) ASSERT_EQ(Out(EP_FPGA, transfer).kind, Kind::Done);
    const FpgaStatus s = model.State().fpga;
    EXPECT_TRUE(s.configured);
    EXPECT_EQ(s.phase, FpgaPhase::Configured);
    EXPECT_EQ(s.preambleBytes, 70u);
    EXPECT_EQ(s.imageBytes, FPGA_IMAGE_SIZE);
    EXPECT_EQ(s.bytesReceived, 70 + FPGA_IMAGE_SIZE);
    EXPECT_EQ(s.lastError, FpgaError::None);

    const std::vector<FpgaTransfer> log = model.FpgaTransfers();
    // Even the largest chunk gives three transfers: 64 and 6 bytes of preamble, then the whole
    // image at once. The size check also guards the indexing below.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].bytes, 64u);
    EXPECT_EQ(log[1].bytes, 6u);
}

INSTANTIATE_TEST_SUITE_P(Chunks, FpgaChunkTest, ::testing::Values(1, 64, 1000, 4096, FPGA_IMAGE_SIZE));

TEST_F(FpgaTest, ImageStartsWithItsHeader) {
    const std::string header = "DX-610 FPGA PLACEHOLDER IMAGE v1";
    EXPECT_EQ(std::string(FpgaBitstream, FpgaBitstream + header.size()), header);
}

struct BrokenStream {
    const char* name;
    size_t zeros;
    size_t imageBytes;                // how much of the image is sent
    std::optional<size_t> corruptAt;  // image offset whose byte is wrong
    FpgaPhase phase;
    FpgaError error;
    // For a short preamble this is the number of zeros sent, for a mismatch the image offset; it
    // stays 0 when there is no error.
    size_t errorOffset;
};
void PrintTo(const BrokenStream& c, std::ostream* os) {
    *os << c.name;
}

class FpgaBrokenTest : public FpgaTest, public ::testing::WithParamInterface<BrokenStream> {};

TEST_P(FpgaBrokenTest, DoesNotConfigure) {
    const BrokenStream& c = GetParam();
    std::vector<uint8_t> image = FpgaImage();
    // Cutting comes before corrupting, so corruptAt must be below imageBytes or the index runs
    // past the vector.
    image.resize(c.imageBytes);
    // XOR with a non-zero value changes the byte whatever it held.
    if (c.corruptAt) image[*c.corruptAt] ^= 0x5A;
    Send(Stream(c.zeros, image));

    const FpgaStatus s = model.State().fpga;
    EXPECT_FALSE(s.configured);
    EXPECT_EQ(s.phase, c.phase);
    EXPECT_EQ(s.lastError, c.error);
    EXPECT_EQ(s.errorOffset, c.errorOffset);
}

// 69 zeros are one short of the 70 that pass, and the error offset says so. ShortImage lacks just
// the last byte: the model sees no error and stays in Loading, waiting for more.
INSTANTIATE_TEST_SUITE_P(
    Streams, FpgaBrokenTest,
    ::testing::Values(
        BrokenStream{"NoPreamble", 0, FPGA_IMAGE_SIZE, {}, FpgaPhase::Failed, FpgaError::PreambleTooShort, 0},
        BrokenStream{
            "ShortPreamble", 69, FPGA_IMAGE_SIZE, {}, FpgaPhase::Failed, FpgaError::PreambleTooShort, 69},
        BrokenStream{"FirstByteWrong", 70, FPGA_IMAGE_SIZE, 0, FpgaPhase::Failed, FpgaError::ImageMismatch,
                     0},
        BrokenStream{"MiddleByteWrong", 70, FPGA_IMAGE_SIZE, 21000, FpgaPhase::Failed,
                     FpgaError::ImageMismatch, 21000},
        BrokenStream{"LastByteWrong", 70, FPGA_IMAGE_SIZE, FPGA_IMAGE_SIZE - 1, FpgaPhase::Failed,
                     FpgaError::ImageMismatch, FPGA_IMAGE_SIZE - 1},
        BrokenStream{"ShortImage", 70, FPGA_IMAGE_SIZE - 1, {}, FpgaPhase::Loading, FpgaError::None, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FpgaTest, LongerPreambleIsAccepted) {
    // At 64 bytes per transfer the third one carries the last 12 zeros and the first 52 image
    // bytes, so the preamble ends inside a transfer.
    Send(Stream(140, FpgaImage()));
    EXPECT_TRUE(model.State().fpga.configured);
    EXPECT_EQ(model.State().fpga.preambleBytes, 140u);
}

TEST_F(FpgaTest, NextDownloadConfiguresAfterAFailure) {
    // One error near the start, with most of the image still to come in the same stream, and one
    // close to the end.
    for (size_t brokenAt : {size_t{100}, FPGA_IMAGE_SIZE - 10}) {
        std::vector<uint8_t> image = FpgaImage();
        image[brokenAt] ^= 1;
        Send(Stream(70, image));
        ASSERT_FALSE(model.State().fpga.configured);
        LoadFpga();
        EXPECT_EQ(model.State().fpga.lastError, FpgaError::None);
        // The power cycle gives the second round an unconfigured device again; it also clears the
        // USB configuration, hence the new enumeration.
        model.PowerLoss();
        model.PowerOn();
        Enumerate();
    }
}

TEST_F(FpgaTest, NextDownloadConfiguresAfterAShortImage) {
    std::vector<uint8_t> image = FpgaImage();
    image.resize(30000);
    Send(Stream(70, image));
    ASSERT_EQ(model.State().fpga.phase, FpgaPhase::Loading);
    LoadFpga();
}

TEST_F(FpgaTest, DeafUntilConfigured) {
    WriteRegisters({25, 0xFF});
    model.SetSignal(Input::Analog, Channel::A, Signal::Ramp());
    std::vector<uint8_t> buffer(64);
    // CaptureFrame() advances one frame per pass, and 20 frames span two whole 8-frame polling
    // intervals, so the Nak can't be put down to a report not yet due.
    for (int i = 0; i < 20; ++i) {
        TransferOutcome capture;
        CaptureFrame(&capture);
        EXPECT_EQ(capture.kind, Kind::Done);
        EXPECT_EQ(capture.length, 0u) << "no audio";
        EXPECT_EQ(model.BulkOrInterruptIn(EP_SURFACE, buffer).kind, Kind::Nak) << "no reports";
    }
    EXPECT_FALSE(model.State().Led(0)) << "registers are not written";
    ASSERT_EQ(model.RegisterTransfers().size(), 1u);
    EXPECT_FALSE(model.RegisterTransfers()[0].applied);

    LoadFpga();
    TransferOutcome capture;
    EXPECT_FALSE(CaptureFrame(&capture).empty());
    EXPECT_EQ(model.BulkOrInterruptIn(EP_SURFACE, buffer).kind, Kind::Done);
}

TEST_F(FpgaTest, PowerLossForgetsTheConfiguration) {
    LoadFpga();
    // A non-zero control value, so that the 0 expected after power-up proves a reset.
    WriteRegisters({20, 0x09});
    model.PowerLoss();
    model.PowerOn();
    const DeviceState s = model.State();
    EXPECT_FALSE(s.fpga.configured);
    EXPECT_EQ(s.fpga.phase, FpgaPhase::AwaitingPreamble);
    EXPECT_EQ(s.fpga.bytesReceived, 0u);
    EXPECT_EQ(s.control, 0);
    EXPECT_EQ(s.configuration, 0) << "the host enumerates again after power-up";

    Enumerate();
    std::vector<uint8_t> buffer(64);
    Tick();
    EXPECT_EQ(model.BulkOrInterruptIn(EP_SURFACE, buffer).kind, Kind::Nak);
    LoadFpga();
}

TEST_F(FpgaTest, ANewDownloadReconfiguresAndForgetsTheRegisters) {
    LoadFpga();
    WriteRegisters({25, 0x01});
    // 64 zeros begin a new preamble and the 6 below complete its 70 bytes; the image then follows
    // in larger transfers.
    ASSERT_EQ(Out(EP_FPGA, std::vector<uint8_t>(64)).kind, Kind::Done);
    EXPECT_FALSE(model.State().fpga.configured) << "the first byte starts a new cycle";
    EXPECT_FALSE(model.State().Led(0));
    ASSERT_EQ(Out(EP_FPGA, std::vector<uint8_t>(6)).kind, Kind::Done);
    std::vector<uint8_t> image = FpgaImage();
    Send(image, 4096);
    EXPECT_TRUE(model.State().fpga.configured);
}

}  // namespace
}  // namespace sim::test
