#include "sim/fpga_loader.h"

namespace sim {

FpgaLoader::Change FpgaLoader::Receive(std::span<const uint8_t> bytes) {
    Change change;
    for (uint8_t byte : bytes) {
        ++status_.bytesReceived;
        if (status_.phase == FpgaPhase::Configured) {
            status_.phase = FpgaPhase::AwaitingPreamble;
            status_.configured = false;
            change.lostConfiguration = true;
            zeroRun_ = 0;
        }
        const size_t zerosBefore = zeroRun_;
        zeroRun_ = byte == 0 ? zeroRun_ + 1 : 0;
        if (status_.phase == FpgaPhase::Loading)
            Load(byte, change);
        else
            Hunt(byte, zerosBefore, change);
    }
    return change;
}

// Zero bytes are preamble; the first non-zero byte after enough of them is the image's first byte. The
// zero count runs on through a failed load, so a new download re-synchronises wherever the old one broke.
void FpgaLoader::Hunt(uint8_t byte, size_t zerosBefore, Change& change) {
    if (byte == 0) return;
    if (zerosBefore >= FPGA_PREAMBLE_BYTES) {
        status_.phase = FpgaPhase::Loading;
        status_.preambleBytes = zerosBefore;
        status_.imageBytes = 0;
        status_.lastError = FpgaError::None;
        status_.errorOffset = 0;
        Load(byte, change);
        return;
    }
    if (status_.phase == FpgaPhase::AwaitingPreamble) {
        status_.phase = FpgaPhase::Failed;
        status_.lastError = FpgaError::PreambleTooShort;
        status_.errorOffset = zerosBefore;
    }
}

void FpgaLoader::Load(uint8_t byte, Change& change) {
    if (byte != image_[status_.imageBytes]) {
        status_.phase = FpgaPhase::Failed;
        status_.lastError = FpgaError::ImageMismatch;
        status_.errorOffset = status_.imageBytes;
        return;
    }
    if (++status_.imageBytes == image_.size()) {
        status_.phase = FpgaPhase::Configured;
        status_.configured = true;
        change.configured = true;
    }
}

}  // namespace sim
