// The physical control surface: fader positions, held buttons, free-running encoder counters and the
// digital-input status, as the 21-byte report on endpoint 0x84 carries them. Bytes 4-7 stay 0 (the
// surface has no further faders).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim {

constexpr size_t SURFACE_REPORT_BYTES = 21;
using SurfaceReport = std::array<uint8_t, SURFACE_REPORT_BYTES>;

// The value is the report byte.
enum class Fader : uint8_t { F1 = 0, F2 = 1, F3 = 2, F4 = 3, Master = 8 };
enum class Encoder : uint8_t { Gain = 16, Freq = 17, Q = 18, Pan = 19, Data = 20 };

constexpr uint8_t ButtonAt(unsigned byte, unsigned bit) {
    return static_cast<uint8_t>(byte << 3 | bit);
}

// The value is report byte x 8 + bit.
enum class Button : uint8_t {
    Record = ButtonAt(9, 0),
    Play = ButtonAt(9, 1),
    Stop = ButtonAt(9, 2),
    Ffwd = ButtonAt(9, 3),
    Rew = ButtonAt(9, 4),
    Solo = ButtonAt(9, 5),
    Rec = ButtonAt(9, 6),
    Null = ButtonAt(9, 7),
    Mon = ButtonAt(10, 0),
    BankL = ButtonAt(10, 1),
    BankR = ButtonAt(10, 2),
    LocL = ButtonAt(10, 3),
    LocR = ButtonAt(10, 4),
    Set = ButtonAt(10, 5),
    Ana = ButtonAt(10, 7),
    Hi = ButtonAt(11, 2),
    HiMid = ButtonAt(11, 3),
    LoMid = ButtonAt(11, 4),
    Lo = ButtonAt(11, 5),
    DataR = ButtonAt(11, 6),
    DataL = ButtonAt(11, 7),
    Sel1 = ButtonAt(12, 0),
    Sel2,
    Sel3,
    Sel4,
    Sel5,
    Sel6,
    Sel7,
    Sel8,
    Mute1 = ButtonAt(13, 0),
    Mute2,
    Mute3,
    Mute4,
    Mute5,
    Mute6,
    Mute7,
    Mute8,
    Aux1 = ButtonAt(15, 0),
    Aux2,
    Aux3,
    Aux4,
    Asn,
    Fn1,
    Fn2,
    Fn3,
};

constexpr size_t SURFACE_STATUS_BYTE = 14;
constexpr uint8_t STATUS_INACTIVE = 0x01;
constexpr uint8_t STATUS_BIT = 0x02;
constexpr uint8_t STATUS_SLIP = 0x04;
constexpr uint8_t STATUS_CLIP_LEFT = 0x40;
constexpr uint8_t STATUS_CLIP_RIGHT = 0x80;

class ControlSurface {
  public:
    void SetFader(Fader fader, uint8_t position) { report_[static_cast<size_t>(fader)] = position; }
    void SetButton(Button button, bool down);
    void TurnEncoder(Encoder encoder, int steps);  // the counter wraps modulo 256
    void SetDigitalStatus(uint8_t status) { report_[SURFACE_STATUS_BYTE] = status; }
    void SetReportByte(size_t index, uint8_t value) { report_.at(index) = value; }

    const SurfaceReport& Report() const { return report_; }

  private:
    SurfaceReport report_{};
};

}  // namespace sim
