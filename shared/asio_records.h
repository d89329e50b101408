// The records of the ASIO group of control-device requests and the layout of the two blocks that the
// driver maps into the ASIO client's process. Little-endian, fixed-width: the ASIO driver and the USB
// driver both compile this header, and the 32-bit forms are what a 32-bit host process sends.
#pragma once

#include <cstddef>
#include <cstdint>

// First word of AsioInitReply when the device streams audio; the ASIO driver takes no other device.
constexpr uint32_t ASIO_READY_TAG = 0x31365844;  // "DX61"

constexpr uint32_t ASIO_MAX_CHANNELS = 34;  // capacity of each channel list of a buffer request
constexpr uint32_t ASIO_REPLY_PAIRS = 2 * ASIO_MAX_CHANNELS;  // inputs first, then outputs
constexpr uint32_t ASIO_SAMPLE_WIDTH_16 = 16;  // selects 2-byte samples; every other width 4-byte

// The blocks. Buffer k of n of a direction has half 0 at k * F * B and half 1 at (n + k) * F * B.
constexpr uint32_t ASIO_PLAYBACK_BUFFER_BYTES = 32768;  // output halves
constexpr uint32_t ASIO_SHARED_INDEX_OFFSET = 32768;    // SharedBufferIndex: the half just filled
constexpr uint32_t ASIO_PLAYBACK_BLOCK_BYTES = 32769;
constexpr uint32_t ASIO_RECORD_BLOCK_BYTES = 65536;  // input halves

struct AsioInitReply {
    uint32_t readyTag;     // ASIO_READY_TAG, or 0 in MIDI-only mode
    uint32_t bufferSize;   // frames
    uint32_t four;         // always 4
    uint32_t two;          // always 2
    uint32_t sampleWidth;  // echoed from the request; 0 without a 4-byte input
};
static_assert(sizeof(AsioInitReply) == 20);
static_assert(offsetof(AsioInitReply, bufferSize) == 4 && offsetof(AsioInitReply, sampleWidth) == 16);

struct AsioStatus {
    uint32_t digitalInput;  // 1 on the digital input
    uint32_t sampleRate;    // Hz
    uint32_t resetRequest;  // 1 once after a buffer-size change that waits for the stream's stop
};
static_assert(sizeof(AsioStatus) == 12);
static_assert(offsetof(AsioStatus, sampleRate) == 4 && offsetof(AsioStatus, resetRequest) == 8);

struct AsioInputMonitorRequest {
    uint32_t channel;  // input 0 or 1
    uint32_t gain;     // 0x20000000 = 0 dB; 0 = off
    uint32_t pan;      // 0 left to 0x7FFFFFFF right
};
static_assert(sizeof(AsioInputMonitorRequest) == 12);
static_assert(offsetof(AsioInputMonitorRequest, gain) == 4 && offsetof(AsioInputMonitorRequest, pan) == 8);

#pragma pack(push, 4)
// From a 64-bit process: the reserved field is one pointer wide.
struct AsioBufferRequest {
    uint32_t sampleWidth;  // bits
    uint32_t frames;       // F
    uint64_t reserved;
    uint32_t outputCount;
    uint32_t outputChannels[ASIO_MAX_CHANNELS];
    uint32_t inputCount;
    uint32_t inputChannels[ASIO_MAX_CHANNELS];
};
#pragma pack(pop)
static_assert(sizeof(AsioBufferRequest) == 296);
static_assert(offsetof(AsioBufferRequest, reserved) == 8 && offsetof(AsioBufferRequest, outputCount) == 16);
static_assert(offsetof(AsioBufferRequest, outputChannels) == 20 &&
              offsetof(AsioBufferRequest, inputCount) == 156);
static_assert(offsetof(AsioBufferRequest, inputChannels) == 160);

struct AsioBufferRequest32 {
    uint32_t sampleWidth;
    uint32_t frames;
    uint32_t reserved;
    uint32_t outputCount;
    uint32_t outputChannels[ASIO_MAX_CHANNELS];
    uint32_t inputCount;
    uint32_t inputChannels[ASIO_MAX_CHANNELS];
};
static_assert(sizeof(AsioBufferRequest32) == 292);
static_assert(offsetof(AsioBufferRequest32, outputCount) == 12 &&
              offsetof(AsioBufferRequest32, outputChannels) == 16);
static_assert(offsetof(AsioBufferRequest32, inputCount) == 152 &&
              offsetof(AsioBufferRequest32, inputChannels) == 156);

// User addresses of the halves: pair k for input k, pair ASIO_MAX_CHANNELS + k for output k; 0 beyond.
struct AsioBufferPair {
    uint64_t half[2];
};
struct AsioBufferReply {
    AsioBufferPair pairs[ASIO_REPLY_PAIRS];
};
static_assert(sizeof(AsioBufferReply) == 1088 && offsetof(AsioBufferReply, pairs[ASIO_MAX_CHANNELS]) == 544);

struct AsioBufferPair32 {
    uint32_t half[2];
};
struct AsioBufferReply32 {
    AsioBufferPair32 pairs[ASIO_REPLY_PAIRS];
};
static_assert(sizeof(AsioBufferReply32) == 544 &&
              offsetof(AsioBufferReply32, pairs[ASIO_MAX_CHANNELS]) == 272);
