// The FPGA's configuration port (endpoint 0x02): at least 70 zero bytes of preamble, then the image,
// checked byte for byte against the expected one. A configured FPGA that receives another byte starts a
// new configuration cycle and is unconfigured until that one completes. Power loss forgets everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sim {

constexpr size_t FPGA_PREAMBLE_BYTES = 70;

enum class FpgaPhase {
    AwaitingPreamble,  // after power-on or a completed configuration
    Loading,           // the preamble was seen; image bytes so far all matched
    Configured,
    Failed,  // the last load went wrong; waits for the next preamble
};

enum class FpgaError {
    None,
    PreambleTooShort,  // errorOffset: the zero bytes seen before the first non-zero byte
    ImageMismatch,     // errorOffset: image offset of the first wrong byte
};

struct FpgaStatus {
    FpgaPhase phase = FpgaPhase::AwaitingPreamble;
    bool configured = false;
    uint64_t bytesReceived = 0;             // since power-on
    size_t preambleBytes = 0;               // zero bytes before the image of the current or last load
    size_t imageBytes = 0;                  // image bytes received and matched in the current or last load
    FpgaError lastError = FpgaError::None;  // of the last failed load; cleared when a load starts
    size_t errorOffset = 0;
};

class FpgaLoader {
  public:
    explicit FpgaLoader(std::span<const uint8_t> image) : image_(image) {}

    struct Change {
        bool lostConfiguration = false;  // a configured FPGA began a new cycle
        bool configured = false;         // a load completed
    };
    Change Receive(std::span<const uint8_t> bytes);
    void PowerLoss() {
        status_ = {};
        zeroRun_ = 0;
    }

    bool Configured() const { return status_.configured; }
    const FpgaStatus& Status() const { return status_; }

  private:
    void Hunt(uint8_t byte, size_t zerosBefore, Change& change);
    void Load(uint8_t byte, Change& change);
    size_t LoadMatching(std::span<const uint8_t> bytes);

    std::span<const uint8_t> image_;
    FpgaStatus status_;
    size_t zeroRun_ = 0;  // consecutive zero bytes up to the current one, whatever the phase
};

}  // namespace sim
