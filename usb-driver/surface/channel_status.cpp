#include "usb-driver/surface/channel_status.h"

#include "usb-driver/surface/device_registers.h"
#include "usb-driver/surface/surface_state.h"

namespace {

// Byte 0.
constexpr UCHAR CS_PROFESSIONAL = 0x01;    // clear: consumer use
constexpr UCHAR CS_NOT_LINEAR_PCM = 0x02;  // clear: linear PCM audio
constexpr UCHAR CS_COPY_PERMITTED = 0x04;
constexpr UCHAR CS_PRE_EMPHASIS = 0x08;  // clear: none
constexpr UCHAR CS_BYTE0_FIELDS = 0x0F;  // bits 0-3; bits 4 and up are cleared
// Byte 3: sampling frequency in bits 24-27, clock accuracy in bits 28-29 (both 0: 44.1 kHz, level II).
constexpr ULONG CS_RATE_BYTE = 3;
constexpr UCHAR CS_RATE_48K = 0x02;  // bit 25
constexpr ULONG CS_SENT_BYTES = CHANNEL_STATUS_SENT_BITS / 8;

constexpr UCHAR CHANNEL_STATUS_WRITE = 0x40;  // + 2 x bit index + bit value

}  // namespace

void SendChannelStatus(SurfaceState& state) {
    UCHAR block[CHANNEL_STATUS_BYTES];
    for (ULONG i = 0; i < CHANNEL_STATUS_BYTES; ++i) block[i] = state.channelStatus[i];

    block[0] &=
        static_cast<UCHAR>(CS_BYTE0_FIELDS & ~(CS_PROFESSIONAL | CS_NOT_LINEAR_PCM | CS_PRE_EMPHASIS));
    block[0] |= CS_COPY_PERMITTED;
    for (ULONG i = 1; i < CS_SENT_BYTES; ++i) block[i] = 0;  // bits 8-31
    if (state.rate48k) block[CS_RATE_BYTE] |= CS_RATE_48K;
    for (ULONG i = 0; i < CS_SENT_BYTES; ++i) state.channelStatus[i] = block[i];

    for (ULONG bit = 0; bit < CHANNEL_STATUS_SENT_BITS; ++bit) {
        const UCHAR value = (block[bit / 8] >> (bit % 8)) & 1;
        SendRegisterWrite(state, REG_CHANNEL_STATUS,
                          static_cast<UCHAR>(CHANNEL_STATUS_WRITE + 2 * bit + value));
    }
}
