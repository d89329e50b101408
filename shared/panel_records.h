// The records of the control panel's group of control-device requests. Little-endian and fixed-width:
// the control panel and the USB driver both compile this header.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t MONITOR_MIX_CHANNELS = 4;
constexpr uint8_t TUNER_NO_NOTE = 127;
constexpr uint8_t DIGITAL_STATUS_INACTIVE = 0x01;
constexpr uint8_t DIGITAL_STATUS_BIT = 0x02;
constexpr uint8_t DIGITAL_STATUS_SLIP = 0x04;

// Output of IOCTL_PANEL_GET_STATUS: the live monitor mix and the clock and input state.
struct DeviceStatus {
    uint8_t level[MONITOR_MIX_CHANNELS];
    uint8_t pan[MONITOR_MIX_CHANNELS];   // 128 centre
    uint8_t mute[MONITOR_MIX_CHANNELS];  // non-zero muted
    uint16_t sampleRate;                 // Hz
    uint8_t wordLength24;                // the digital output announces 24-bit words
    uint8_t digitalInput;
    uint8_t digitalStatus;  // DIGITAL_STATUS_*
    uint8_t reserved;
};
static_assert(sizeof(DeviceStatus) == 18);
static_assert(offsetof(DeviceStatus, level) == 0 && offsetof(DeviceStatus, pan) == 4);
static_assert(offsetof(DeviceStatus, mute) == 8 && offsetof(DeviceStatus, sampleRate) == 12);
static_assert(offsetof(DeviceStatus, wordLength24) == 14 && offsetof(DeviceStatus, digitalInput) == 15);
static_assert(offsetof(DeviceStatus, digitalStatus) == 16 && offsetof(DeviceStatus, reserved) == 17);

// Output of IOCTL_PANEL_GET_SURFACE_SETTINGS.
struct SurfaceSettings {
    uint32_t masterFaderMode;  // 0 or 1
    uint32_t surfaceProtocol;  // 0 native, 1 emulation
    uint32_t recallAtBoot;     // 0 or 1
    uint32_t bootSnapshot;
};
static_assert(sizeof(SurfaceSettings) == 16);
static_assert(offsetof(SurfaceSettings, masterFaderMode) == 0 &&
              offsetof(SurfaceSettings, surfaceProtocol) == 4);
static_assert(offsetof(SurfaceSettings, recallAtBoot) == 8 && offsetof(SurfaceSettings, bootSnapshot) == 12);

// Output of IOCTL_PANEL_GET_TUNER_READING.
struct TunerReading {
    uint8_t note;  // TUNER_NO_NOTE when none
    int8_t cents;
    uint16_t level;  // input level step
};
static_assert(sizeof(TunerReading) == 4);
static_assert(offsetof(TunerReading, note) == 0 && offsetof(TunerReading, cents) == 1);
static_assert(offsetof(TunerReading, level) == 2);

// Input of the requests that carry two values: a monitor channel and its level, pan or mute, or the
// start-up recall flag and the boot snapshot.
struct PairRequest {
    uint32_t first;   // low byte: the channel; or the whole value: the recall flag
    uint32_t second;  // low byte: level, pan or boot snapshot; or the whole value: the mute flag
};
static_assert(sizeof(PairRequest) == 8);
static_assert(offsetof(PairRequest, first) == 0 && offsetof(PairRequest, second) == 4);
