/*
 * Dispatches the control device's requests from one constant table that pairs each code with a
 * length rule and a handler. DeviceControlHandler turns requests away after a failed power-up,
 * looks the code up and lets RunControlRequest test the rule before the handler runs. Whatever
 * status results goes through CompleteIrp in one place, so handlers must return a status and not
 * complete the request themselves. Opening and closing a handle just succeeds.
 */
#include "usb-driver/control/control_requests.h"

#include "shared/control_codes.h"
#include "shared/panel_records.h"
#include "usb-driver/asio/asio_requests.h"
#include "usb-driver/control/diagnostic_requests.h"
#include "usb-driver/control/panel_requests.h"
#include "usb-driver/control/request_buffer.h"
#include "usb-driver/control/system_requests.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/tuner/tuner_requests.h"

namespace {

// Which length of the request a rule looks at; a handle is 4 bytes from a 32-bit process, else 8.
enum class Measured : UCHAR { Nothing, Input, Output, Handle };
// What a request whose length breaks its rule gets: ignored (STATUS_SUCCESS) or refused
// (STATUS_INVALID_PARAMETER), Information 0 in both cases.
enum class Mismatch : UCHAR { Ignore, Refuse };

// One length condition, checked before the handler runs. With atLeast false the length must match
// exactly: for InputOrIgnore(U32) an input of 8 bytes fails just as one of 2 does.
struct LengthRule {
    Measured measured;
    ULONG length;
    bool atLeast;  // a longer buffer passes too
    Mismatch mismatch;
};

// Zero and Ignore are only fillers here, since FitsRule accepts a Nothing rule before it reads
// them. A handler listed with this rule gets no length check from the dispatcher and must make its
// own before it touches a buffer.
constexpr LengthRule AnyLength() {
    return {Measured::Nothing, 0, false, Mismatch::Ignore};
}
constexpr LengthRule InputOrIgnore(ULONG n) {
    return {Measured::Input, n, false, Mismatch::Ignore};
}
constexpr LengthRule InputOrRefuse(ULONG n) {
    return {Measured::Input, n, false, Mismatch::Refuse};
}
constexpr LengthRule OutputOrRefuse(ULONG n) {
    return {Measured::Output, n, false, Mismatch::Refuse};
}
// Here length is a minimum: OutputAtLeastOrRefuse(1) passes a 16-byte output buffer and refuses an
// empty one.
constexpr LengthRule OutputAtLeastOrRefuse(ULONG n) {
    return {Measured::Output, n, true, Mismatch::Refuse};
}
// The length stays 0 because the expected size depends on the calling process, which is known only
// per request; FitsRule fills it in.
constexpr LengthRule HandleOrIgnore() {
    return {Measured::Handle, 0, false, Mismatch::Ignore};
}

constexpr ULONG U32 = sizeof(ULONG);

// A row of the dispatch table. A new request needs just one more row, whose rule must cover every
// byte its handler reads or writes without checking. Two codes may share a handler, as the ASIO
// clock source and the panel's input mode do.
struct ControlRequest {
    ULONG code;  // matched whole: device type, function, method and access
    LengthRule rule;
    ControlHandler handler;
};

// Every code the control device serves. The ASIO group's handlers check their own lengths.
constexpr ControlRequest CONTROL_REQUESTS[] = {
    {IOCTL_DIAG_RESET_AUDIO_PIPES, AnyLength(), OnResetAudioPipes},
    {IOCTL_RESERVED_1, AnyLength(), OnReservedRequest},
    {IOCTL_RESERVED_2, AnyLength(), OnReservedRequest},
    {IOCTL_RESERVED_3, AnyLength(), OnReservedRequest},
    {IOCTL_RESERVED_4, AnyLength(), OnReservedRequest},
    {IOCTL_RESERVED_READ, AnyLength(), OnReservedRequest},
    {IOCTL_DIAG_READ_SET_LATCH, OutputAtLeastOrRefuse(1), OnReadSetLatch},

    {IOCTL_ASIO_OPEN, AnyLength(), OnAsioOpen},
    {IOCTL_ASIO_START, AnyLength(), OnAsioStart},
    {IOCTL_ASIO_STOP, AnyLength(), OnAsioStop},
    {IOCTL_ASIO_CREATE_BUFFERS, AnyLength(), OnAsioCreateBuffers},
    {IOCTL_ASIO_DISPOSE_BUFFERS, AnyLength(), OnAsioDisposeBuffers},
    {IOCTL_ASIO_CLOSE, AnyLength(), OnAsioClose},
    {IOCTL_ASIO_SET_CLOCK_SOURCE, InputOrIgnore(U32), OnSetInputMode},
    {IOCTL_ASIO_GET_STATUS, AnyLength(), OnAsioGetStatus},
    {IOCTL_ASIO_SET_SAMPLE_RATE, AnyLength(), OnAsioSetSampleRate},
    {IOCTL_ASIO_SET_INPUT_MONITOR, AnyLength(), OnAsioSetInputMonitor},

    {IOCTL_PANEL_SET_MASTER_FADER_MODE, InputOrIgnore(U32), OnSetMasterFaderMode},
    {IOCTL_PANEL_SET_SURFACE_MODE, InputOrIgnore(U32), OnSetSurfaceMode},
    {IOCTL_PANEL_SET_STARTUP_RECALL, InputOrIgnore(sizeof(PairRequest)), OnSetStartupRecall},
    {IOCTL_PANEL_SET_MONITOR_LEVEL, InputOrRefuse(sizeof(PairRequest)), OnSetMonitorLevel},
    {IOCTL_PANEL_SET_MONITOR_PAN, InputOrRefuse(sizeof(PairRequest)), OnSetMonitorPan},
    {IOCTL_PANEL_SET_MONITOR_MUTE, InputOrRefuse(sizeof(PairRequest)), OnSetMonitorMute},
    {IOCTL_PANEL_SAVE_SNAPSHOT, InputOrRefuse(U32), OnSaveSnapshot},
    {IOCTL_PANEL_RECALL_SNAPSHOT, InputOrIgnore(U32), OnRecallSnapshot},
    {IOCTL_PANEL_GET_SURFACE_SETTINGS, OutputOrRefuse(sizeof(SurfaceSettings)), OnGetSurfaceSettings},
    {IOCTL_PANEL_GET_STATUS, OutputOrRefuse(sizeof(DeviceStatus)), OnGetDeviceStatus},
    {IOCTL_PANEL_REGISTER_NOTIFY_EVENT, HandleOrIgnore(), OnRegisterNotifyEvent},
    {IOCTL_PANEL_UNREGISTER_NOTIFY_EVENT, AnyLength(), OnUnregisterNotifyEvent},
    {IOCTL_PANEL_TUNER_START, AnyLength(), OnTunerStart},
    {IOCTL_PANEL_TUNER_STOP, AnyLength(), OnTunerStop},
    {IOCTL_PANEL_GET_TUNER_READING, OutputOrRefuse(sizeof(TunerReading)), OnGetTunerReading},
    {IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, InputOrIgnore(U32), OnSetAsioBufferSize},
    {IOCTL_PANEL_GET_ASIO_BUFFER_SIZE, OutputOrRefuse(U32), OnGetAsioBufferSize},
    {IOCTL_PANEL_SET_TUNER_INPUT_CHANNEL, InputOrRefuse(U32), OnSetTunerInputChannel},
    {IOCTL_PANEL_GET_TUNER_INPUT_CHANNEL, OutputOrRefuse(U32), OnGetTunerInputChannel},
    {IOCTL_PANEL_SET_TUNING_STANDARD, InputOrRefuse(U32), OnSetTuningStandard},
    {IOCTL_PANEL_GET_TUNING_STANDARD, OutputOrRefuse(U32), OnGetTuningStandard},
    {IOCTL_PANEL_SET_INPUT_MODE, InputOrIgnore(U32), OnSetInputMode},
    {IOCTL_PANEL_GET_INPUT_MODE, OutputOrRefuse(U32), OnGetInputMode},
    {IOCTL_PANEL_SET_MIDI_ONLY_MODE, InputOrIgnore(U32), OnSetMidiOnlyMode},
    {IOCTL_PANEL_GET_MIDI_ONLY_MODE, OutputOrRefuse(U32), OnGetMidiOnlyMode},
};

// A linear search that returns the first match, so a second row with the same code would never be
// reached. Null means that the code is not served.
const ControlRequest* FindControlRequest(ULONG code) {
    for (const ControlRequest& request : CONTROL_REQUESTS)
        if (request.code == code) return &request;
    return nullptr;
}

bool FitsRule(const LengthRule& rule, PIRP irp) {
    ULONG length = 0;
    ULONG expected = rule.length;
    switch (rule.measured) {
        case Measured::Nothing: return true;
        case Measured::Input: length = RequestInputLength(irp); break;
        case Measured::Output: length = RequestOutputLength(irp); break;
        case Measured::Handle:
            length = RequestInputLength(irp);
            // The handle's width follows the process that sent the request, not the driver: 8
            // bytes from a 32-bit process fail the rule, as do 4 bytes from a 64-bit one.
            expected = IoIs32bitProcess(irp) ? sizeof(ULONG) : sizeof(ULONG64);
            break;
    }
    return rule.atLeast ? length >= expected : length == expected;
}

NTSTATUS RunControlRequest(FunctionDevice& device, const ControlRequest& request, PIRP irp) {
    if (FitsRule(request.rule, irp)) return request.handler(device, irp);
    // The handler, which otherwise sets Information, has not run, so it is cleared here; a
    // leftover value would report bytes that were never produced.
    irp->IoStatus.Information = 0;
    // Under Ignore the caller sees success although nothing was changed, so a success status alone
    // does not prove that a setting was taken.
    return request.rule.mismatch == Mismatch::Refuse ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
}

}  // namespace

// No handler pends: every request completes here, in the requesting thread. After a power-up that
// failed, none reaches a device that is not there to serve it.
NTSTATUS FunctionDevice::DeviceControlHandler(PIRP irp) {
    // Tested before the code is looked up, so even an unknown code gets STATUS_DEVICE_NOT_READY in
    // this state instead of STATUS_INVALID_PARAMETER.
    if (powerUpFailed.Acquire()) {
        irp->IoStatus.Information = 0;
        return CompleteIrp(irp, STATUS_DEVICE_NOT_READY);
    }
    const ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
    const ControlRequest* request = FindControlRequest(code);
    // The inner call finishes before CompleteIrp gets the request, so the handler may use the irp
    // and its buffers until it returns, but must not keep them for later.
    return CompleteIrp(irp, request ? RunControlRequest(*this, *request, irp) : STATUS_INVALID_PARAMETER);
}

// Nothing is kept per handle; the base counts the open handles around the create and the close.
NTSTATUS FunctionDevice::CreateCloseHandler(PIRP irp) {
    // powerUpFailed is not looked at here: creates and closes that arrive are completed with
    // success even while DeviceControlHandler turns requests away.
    return CompleteIrp(irp, STATUS_SUCCESS);
}

NTSTATUS FunctionDevice::CreateHandler(PIRP irp) {
    return CreateCloseHandler(irp);
}

NTSTATUS FunctionDevice::CloseHandler(PIRP irp) {
    return CreateCloseHandler(irp);
}
