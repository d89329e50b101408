/*
 * Replays the stored surface state to the device through each component's own send function; the
 * LED bytes go out as last stored, without being recomputed.
 */
#include "usb-driver/surface/register_restore.h"

#include "usb-driver/surface/channel_status.h"
#include "usb-driver/surface/device_registers.h"
#include "usb-driver/surface/leds.h"
#include "usb-driver/surface/monitor_mixer.h"
#include "usb-driver/surface/surface_state.h"

void RestoreDeviceRegisters(SurfaceState& state) {
    SendLedRegisters(state);
    SendChannelStatus(state);
    SendControlRegister(state);
    for (UCHAR c = 0; c < MONITOR_CHANNELS; ++c) SendMonitorGain(state, c, state.masterPosition);
    SendOutputLevel(state, OutputLevelIndex(state));
}
