/*
 * Plays the host's part for the tests: it enumerates the model, downloads the FPGA image, writes
 * registers and moves audio packets in frames counted by the fixture. Tick() advances that counter
 * and tells the model; capture does so itself, while playback stays in the current frame. Register
 * writes and audio have an effect once LoadFpga() has configured the device, which follows
 * Enumerate().
 */
#include "tests/sim/model_fixture.h"

#include "device-data/fpga/fpga_image.h"

namespace sim::test {

std::vector<uint8_t> FpgaImage() {
    return {FpgaBitstream, FpgaBitstream + FPGA_IMAGE_SIZE};
}

// chunk must not be 0, or the loop would not end.
std::vector<std::vector<uint8_t>> FpgaDownload(size_t chunk) {
    std::vector<std::vector<uint8_t>> transfers = {std::vector<uint8_t>(64), std::vector<uint8_t>(6)};
    for (size_t at = 0; at < FPGA_IMAGE_SIZE; at += chunk) {
        const size_t n = std::min(chunk, FPGA_IMAGE_SIZE - at);
        transfers.emplace_back(FpgaBitstream + at, FpgaBitstream + at + n);
    }
    return transfers;
}

void ModelTest::Tick(unsigned frames) {
    for (unsigned i = 0; i < frames; ++i) model.StartOfFrame(++frame);
}

void ModelTest::Enumerate(uint8_t alternateSetting) {
    ASSERT_TRUE(model.SetConfiguration(DX610_CONFIGURATION));
    ASSERT_TRUE(model.SetInterface(DX610_INTERFACE, alternateSetting));
}

void ModelTest::LoadFpga(size_t chunk) {
    for (const auto& transfer : FpgaDownload(chunk)) ASSERT_EQ(Out(EP_FPGA, transfer).kind, Kind::Done);
    ASSERT_TRUE(model.State().fpga.configured);
}

void ModelTest::WriteRegisters(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(Out(EP_REGISTERS, bytes).kind, Kind::Done);
}

std::vector<StereoFrame> ModelTest::CaptureFrame(TransferOutcome* outcome) {
    // A new frame for each capture; a Play() that follows lands in the same one.
    Tick();
    std::vector<uint8_t> packet(ISO_MAX_PACKET);
    const TransferOutcome o = model.IsochIn(EP_CAPTURE, frame, packet);
    if (outcome) *outcome = o;
    // Cut to the bytes moved, so the rest of the slot is not decoded as silence.
    packet.resize(o.length);
    return DecodeFrames(packet);
}

std::vector<StereoFrame> ModelTest::Capture(unsigned packets) {
    std::vector<StereoFrame> all;
    for (unsigned i = 0; i < packets; ++i) {
        const std::vector<StereoFrame> p = CaptureFrame();
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

TransferOutcome ModelTest::Play(const std::vector<StereoFrame>& frames) {
    std::vector<uint8_t> packet(frames.size() * FRAME_BYTES);
    EncodeFrames(frames, packet.data());
    return model.IsochOut(EP_PLAYBACK, frame, packet);
}

}  // namespace sim::test
