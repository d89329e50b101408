// The registers written again after a power-down. Above the device registers and the components
// whose shadows it sends (LEDs, channel status, monitor mixer), which all write through them.
#pragma once

struct SurfaceState;

// After a power-down, which the device forgets everything in: the LEDs, the channel status,
// REG_CONTROL, the four monitor gains and the output level, in this order.
void RestoreDeviceRegisters(SurfaceState& state);
