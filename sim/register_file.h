// The FPGA's register file as the register endpoint (0x04) writes it: RegisterWrite [register, value] and
// GainWrite [group, left high, left low, right high, right low] records, packed into one transfer. A
// record whose first byte is a gain group (0-4) is a GainWrite; any other is a RegisterWrite. Registers,
// LEDs, channel status and gains all live in the FPGA and are lost with its configuration.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sim {

constexpr uint8_t REG_CONTROL = 20;
constexpr uint8_t REG_CHANNEL_STATUS = 24;
constexpr uint8_t REG_LED_FIRST = 25;
constexpr size_t LED_REGISTERS = 7;
constexpr size_t LED_COUNT = 56;
constexpr size_t CHANNEL_STATUS_BYTES = 24;

constexpr uint8_t CONTROL_48K = 0x01;            // clear: 44.1 kHz
constexpr uint8_t CONTROL_DIGITAL_INPUT = 0x10;  // clear: analog input

constexpr size_t GAIN_GROUPS = 5;  // 0-3 monitor channels, 4 the output level
constexpr uint8_t GAIN_GROUP_OUTPUT = 4;
constexpr size_t REGISTER_WRITE_BYTES = 2;
constexpr size_t GAIN_WRITE_BYTES = 5;

struct GainPair {
    uint16_t left = 0;
    uint16_t right = 0;
    bool operator==(const GainPair&) const = default;
};

class RegisterFile {
  public:
    // True when the transfer is made of whole records.
    static bool WellFormed(std::span<const uint8_t> transfer);
    // Applies one transfer; one that ends in a partial record changes nothing and gives false.
    bool Apply(std::span<const uint8_t> transfer);
    void Reset() { *this = {}; }

    const std::array<uint8_t, 256>& Registers() const { return registers_; }
    uint8_t Control() const { return registers_[REG_CONTROL]; }
    std::array<uint8_t, LED_REGISTERS> LedBytes() const;
    bool Led(size_t n) const { return n < LED_COUNT && (registers_[REG_LED_FIRST + n / 8] >> (n % 8) & 1); }
    const std::array<uint8_t, CHANNEL_STATUS_BYTES>& ChannelStatus() const { return channelStatus_; }
    const std::array<GainPair, GAIN_GROUPS>& Gains() const { return gains_; }

  private:
    void WriteRegister(uint8_t reg, uint8_t value);

    std::array<uint8_t, 256> registers_{};
    std::array<uint8_t, CHANNEL_STATUS_BYTES> channelStatus_{};
    std::array<GainPair, GAIN_GROUPS> gains_{};
};

}  // namespace sim
