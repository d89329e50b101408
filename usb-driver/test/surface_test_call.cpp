/*
 * Gives a test one call for the surface code: the operation selects a function, arguments carries
 * its inputs, and result, bytes or record takes what it gives. RunSurfaceTestCall first tries the
 * operations that work without a SurfaceState, then those that need one, taken from the call's
 * record or else from the device. A test can therefore create a record, run operations on it in
 * place of the device's own, and free it again.
 */
#include "usb-driver/test/surface_test_call.h"

#include "usb-driver/device/function_device.h"
#include "usb-driver/pipes/fpga_download.h"
#include "usb-driver/surface/channel_status.h"
#include "usb-driver/surface/device_registers.h"
#include "usb-driver/surface/gain_law.h"
#include "usb-driver/surface/host_surface_midi.h"
#include "usb-driver/surface/leds.h"
#include "usb-driver/surface/monitor_mixer.h"
#include "usb-driver/surface/register_restore.h"
#include "usb-driver/surface/surface_state.h"

namespace {

using Op = Dx610SurfaceOperation;

// Only the low eight bits are kept: 255 stays 255 but 256 becomes 0, which an operation that takes
// a flag reads as off.
UCHAR Byte(uint32_t argument) {
    return static_cast<UCHAR>(argument);
}

void SetNotifyEvent(FunctionDevice& device, PKEVENT event) {
    KIRQL irql;
    KeAcquireSpinLock(&device.notifyLock, &irql);
    // Only the pointer is stored, with no reference taken here, so the event has to outlive its
    // use by the device.
    device.notifyEvent = event;
    KeReleaseSpinLock(&device.notifyLock, irql);
}

// The operations that need no record of the device's.
bool RunDeviceCall(FunctionDevice& device, Dx610SurfaceCall& call) {
    const uint32_t* a = call.arguments;
    switch (call.operation) {
        case Op::CreateRecord:
            // The new record goes back in the call, and later operations work on it when the test
            // passes it in again. Failure gives a null record and a result of 0.
            call.record = CreateSurfaceState(device);
            call.result = call.record != nullptr;
            return true;
        case Op::FreeRecord:
            FreeSurfaceState(call.record);
            // Cleared so that a further call with the same structure falls back to the device's
            // own state instead of freed memory.
            call.record = nullptr;
            return true;
        // An index past the table gives 0 rather than a failure, so a result of 0 alone does not
        // tell the two apart.
        case Op::FaderLawEntry: call.result = a[0] < GAIN_LAW_ENTRIES ? FaderLawTable[a[0]] : 0; return true;
        case Op::PanLawEntry: call.result = a[0] < GAIN_LAW_ENTRIES ? PanLawTable[a[0]] : 0; return true;
        case Op::DownloadFpga: DownloadFpgaConfiguration(device); return true;
        case Op::SetNotifyEvent: SetNotifyEvent(device, call.event); return true;
        default: return false;
    }
}

// The array goes to GetMonitorMix without a length, so its size has to be tied to the mix size
// here.
static_assert(sizeof(Dx610SurfaceCall::bytes) == DEVICE_STATUS_MIX_BYTES);

bool RunRecordCall(SurfaceState& s, Dx610SurfaceCall& call) {
    const uint32_t* a = call.arguments;
    switch (call.operation) {
        case Op::GetMonitorMix: GetMonitorMix(s, call.bytes); break;
        case Op::SendMonitorGain: SendMonitorGain(s, Byte(a[0]), Byte(a[1])); break;
        case Op::SetDirectMonitorGain: SetDirectMonitorGain(s, Byte(a[0]), a[1], a[2]); break;
        case Op::StartRequestedSwitchRamp: call.result = StartRequestedSwitchRamp(s); break;
        case Op::StepSwitchRamp: call.result = StepSwitchRamp(s); break;
        case Op::ResetMixer: ResetMixer(s); break;
        case Op::RestoreDeviceRegisters: RestoreDeviceRegisters(s); break;
        case Op::RefreshLeds: RefreshLeds(s); break;
        case Op::SendLedRegisters: SendLedRegisters(s); break;
        case Op::SetLedBit: SetLedBit(s, static_cast<USHORT>(a[0]), a[1]); break;
        case Op::CountReportForBlink: call.result = CountReportForBlink(s); break;
        case Op::SendChannelStatus: SendChannelStatus(s); break;
        case Op::SetWordLength24: SetWordLength24(s, Byte(a[0])); break;
        case Op::RequestSampleRate: RequestSampleRate(s, Byte(a[0])); break;
        case Op::GetSampleRate: call.result = GetSampleRate(s); break;
        case Op::RequestInputSource: RequestInputSource(s, Byte(a[0])); break;
        case Op::IsDigitalInput: call.result = IsDigitalInput(s); break;
        case Op::FollowInputRate: FollowInputRate(s, static_cast<USHORT>(a[0])); break;
        case Op::SetPendingMonitorLevel: SetPendingMonitorLevel(s, Byte(a[0]), Byte(a[1])); break;
        case Op::SetPendingMonitorPan: SetPendingMonitorPan(s, Byte(a[0]), Byte(a[1])); break;
        case Op::SetPendingMonitorMute: SetPendingMonitorMute(s, Byte(a[0]), Byte(a[1])); break;
        case Op::SetMasterFaderMode: SetMasterFaderMode(s, a[0]); break;
        case Op::GetMasterFaderMode: call.result = GetMasterFaderMode(s); break;
        case Op::SetSurfaceProtocol: SetSurfaceProtocol(s, a[0]); break;
        case Op::GetSurfaceProtocol: call.result = GetSurfaceProtocol(s); break;
        case Op::RequestStateNotify: RequestStateNotify(s); break;
        case Op::SetSurfaceActive: SetSurfaceActive(s, Byte(a[0])); break;
        case Op::ParseHostSurfaceMidi: ParseHostSurfaceMidi(s, a[0]); break;
        default: return false;
    }
    return true;
}

}  // namespace

NTSTATUS RunSurfaceTestCall(FunctionDevice& device, Dx610SurfaceCall& call) {
    // These operations come first because CreateRecord has to work while there is no state at all.
    // An unknown operation gives STATUS_INVALID_PARAMETER only when a state exists; without one,
    // the missing state is reported instead.
    if (RunDeviceCall(device, call)) return STATUS_SUCCESS;
    SurfaceState* state = call.record ? call.record : device.surface;
    if (!state) return STATUS_INVALID_DEVICE_STATE;
    return RunRecordCall(*state, call) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}
