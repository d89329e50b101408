// A model on a bench: a frame counter, enumeration and the FPGA download a driver would do, and short
// ways to make one transfer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "sim/dx610_descriptors.h"
#include "sim/dx610_model.h"

namespace sim::test {

using plat::usb::TransferOutcome;
using Kind = TransferOutcome::Kind;

// The stream a driver sends: 64 and 6 zero bytes, then the image in chunks of at most chunk bytes.
std::vector<std::vector<uint8_t>> FpgaDownload(size_t chunk = 64);
std::vector<uint8_t> FpgaImage();

class ModelTest : public ::testing::Test {
  protected:
    ModelTest() { model.StartOfFrame(frame); }

    void Tick(unsigned frames = 1);
    void Enumerate(uint8_t alternateSetting = ALT_AUDIO);
    void LoadFpga(size_t chunk = 64);
    void Start(uint8_t alternateSetting = ALT_AUDIO) {
        Enumerate(alternateSetting);
        LoadFpga();
    }
    TransferOutcome Out(uint8_t endpoint, const std::vector<uint8_t>& bytes) {
        return model.BulkOrInterruptOut(endpoint, bytes);
    }
    void WriteRegisters(const std::vector<uint8_t>& bytes);
    // The next frame's capture packet, decoded: the bytes the device moved into a 300-byte slot.
    std::vector<StereoFrame> CaptureFrame(TransferOutcome* outcome = nullptr);
    std::vector<StereoFrame> Capture(unsigned packets);
    TransferOutcome Play(const std::vector<StereoFrame>& frames);  // in the current frame

    Dx610Model model;
    uint32_t frame = 5000;
};

}  // namespace sim::test
