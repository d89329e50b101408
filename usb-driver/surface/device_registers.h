// The register commands of endpoint 0x04 and the registers the driver writes: a transfer carries at
// most 14 bytes, one RegisterWrite, one GainWrite or the seven LED RegisterWrites. Every write is
// fire-and-forget: the shadows keep what the driver meant to write, and the next refresh or restore
// writes it again.
#pragma once

#include "platform/kernel/ntdef.h"

struct SurfaceState;

constexpr UCHAR REG_CONTROL = 20;
constexpr UCHAR REG_CHANNEL_STATUS = 24;  // one bit a write: 0x40 + 2 x bit index + bit value
constexpr UCHAR REG_LED_FIRST = 25;       // register 25 + k carries LEDs 8k to 8k + 7

constexpr UCHAR CONTROL_48K = 0x01;            // clear: 44.1 kHz
constexpr UCHAR CONTROL_RESET_DONE = 0x08;     // set once at start and kept
constexpr UCHAR CONTROL_DIGITAL_INPUT = 0x10;  // clear: analog input

// Groups 0-3 are the monitor channels (gains 0 to 0x7FFF), group 4 the output level (unity 0x4000).
constexpr UCHAR GAIN_GROUP_OUTPUT = 4;

struct RegisterWrite {
    UCHAR reg;
    UCHAR value;
};
static_assert(sizeof(RegisterWrite) == 2);

// Both gains travel high byte first.
struct GainWrite {
    UCHAR group;
    UCHAR leftHigh;
    UCHAR leftLow;
    UCHAR rightHigh;
    UCHAR rightLow;
};
static_assert(sizeof(GainWrite) == 5);

// Through the register-write pipe of the owning device; the surface engine ignores the status.
NTSTATUS WriteDeviceRegisters(SurfaceState& state, const void* bytes, ULONG length);
void SendRegisterWrite(SurfaceState& state, UCHAR reg, UCHAR value);
void SendGainWrite(SurfaceState& state, UCHAR group, USHORT left, USHORT right);
// REG_CONTROL from its shadow.
void SendControlRegister(SurfaceState& state);
