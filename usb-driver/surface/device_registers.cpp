/*
 * Packs register and gain values into byte records and passes them through WriteDeviceRegisters to
 * the owning device's write pool.
 */
#include "usb-driver/surface/device_registers.h"

#include "usb-driver/device/function_device.h"

NTSTATUS WriteDeviceRegisters(SurfaceState& state, const void* bytes, ULONG length) {
    return SubmitRegisterWrite(*state.device, bytes, length);
}

void SendRegisterWrite(SurfaceState& state, UCHAR reg, UCHAR value) {
    const RegisterWrite write{reg, value};
    // The record can live on the stack because SubmitRegisterWrite copies the bytes into its
    // transfer's buffer before submitting.
    WriteDeviceRegisters(state, &write, sizeof write);
}

void SendGainWrite(SurfaceState& state, UCHAR group, USHORT left, USHORT right) {
    // A left gain of 0x4000 goes out as 0x40, then 0x00.
    const GainWrite write{group, static_cast<UCHAR>(left >> 8), static_cast<UCHAR>(left & 0xFF),
                          static_cast<UCHAR>(right >> 8), static_cast<UCHAR>(right & 0xFF)};
    WriteDeviceRegisters(state, &write, sizeof write);
}

void SendControlRegister(SurfaceState& state) {
    SendRegisterWrite(state, REG_CONTROL, state.controlShadow);
}
