#include "sim/fpga_loader.h"

#include <algorithm>
#include <cstring>

namespace sim {

FpgaLoader::Change FpgaLoader::Receive(std::span<const uint8_t> bytes) {
    Change change;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (status_.phase == FpgaPhase::Loading) i += LoadMatching(bytes.subspan(i));
        if (i == bytes.size()) break;
        const uint8_t byte = bytes[i];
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

// The bytes that match the image from where the load stands, taken at once (a download is tens of
// kilobytes), up to the image's last byte, which completes the load byte for byte; returns how many.
size_t FpgaLoader::LoadMatching(std::span<const uint8_t> bytes) {
    const size_t room = image_.size() - status_.imageBytes;
    const size_t limit = std::min(bytes.size(), room > 0 ? room - 1 : 0);
    const uint8_t* expected = image_.data() + status_.imageBytes;
    // A good download matches whole: one compare of the run, and the byte loop only to find a wrong one.
    const size_t matched =
        limit > 0 && std::memcmp(bytes.data(), expected, limit) == 0
            ? limit
            : static_cast<size_t>(
                  std::mismatch(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(limit), expected)
                      .first -
                  bytes.begin());
    if (matched == 0) return 0;
    size_t trailingZeros = 0;
    while (trailingZeros < matched && bytes[matched - 1 - trailingZeros] == 0) ++trailingZeros;
    zeroRun_ = trailingZeros == matched ? zeroRun_ + matched : trailingZeros;
    status_.bytesReceived += matched;
    status_.imageBytes += matched;
    return matched;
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
