/*
 * Decodes register transfers in two passes: the record lengths are checked over the whole transfer
 * before Apply writes anything, so a rejected one leaves no half-applied state. Both passes step
 * by RecordSize, which needs only a record's first byte.
 */
#include "sim/register_file.h"

namespace sim {

namespace {

size_t RecordSize(uint8_t first) {
    return first < GAIN_GROUPS ? GAIN_WRITE_BYTES : REGISTER_WRITE_BYTES;
}

}  // namespace

bool RegisterFile::WellFormed(std::span<const uint8_t> transfer) {
    size_t i = 0;
    while (i < transfer.size()) i += RecordSize(transfer[i]);
    // A partial last record overshoots: a gain record cut to 4 bytes leaves i at 5. An empty
    // transfer passes.
    return i == transfer.size();
}

bool RegisterFile::Apply(std::span<const uint8_t> transfer) {
    if (!WellFormed(transfer)) return false;
    for (size_t i = 0; i < transfer.size(); i += RecordSize(transfer[i])) {
        const uint8_t* r = &transfer[i];
        if (r[0] < GAIN_GROUPS)
            gains_[r[0]] = {static_cast<uint16_t>(r[1] << 8 | r[2]), static_cast<uint16_t>(r[3] << 8 | r[4])};
        else
            WriteRegister(r[0], r[1]);
    }
    return true;
}

// The channel-status register takes one bit a write: 0x40 + 2 x bit index + bit value.
void RegisterFile::WriteRegister(uint8_t reg, uint8_t value) {
    // The raw value is stored even when it also changes a channel-status bit.
    registers_[reg] = value;
    if (reg != REG_CHANNEL_STATUS || (value & 0xC0) != 0x40) return;
    // 0x55 gives bit 10 with value 1, which sets mask 0x04 in byte 1.
    const unsigned bit = (value & 0x3F) >> 1;
    const auto mask = static_cast<uint8_t>(1u << (bit % 8));
    if (value & 1)
        channelStatus_[bit / 8] |= mask;
    else
        channelStatus_[bit / 8] &= static_cast<uint8_t>(~mask);
}

std::array<uint8_t, LED_REGISTERS> RegisterFile::LedBytes() const {
    std::array<uint8_t, LED_REGISTERS> leds{};
    for (size_t k = 0; k < LED_REGISTERS; ++k) leds[k] = registers_[REG_LED_FIRST + k];
    return leds;
}

}  // namespace sim
