/*
 * Answers the panel's tuner requests by changing or copying the device's tuner members. Start and
 * stop are engine client changes that return a bare status and leave the IRP's reply alone. The
 * getters reply with a value, and the setters change the running device first and then store the
 * setting.
 */
#include "usb-driver/tuner/tuner_requests.h"

#include "shared/panel_records.h"
#include "usb-driver/control/request_buffer.h"
#include "usb-driver/control/settings.h"
#include "usb-driver/device/function_device.h"

// CopyTunerReading writes bytes 0 to 3 through a plain byte pointer, so the record must be exactly
// that long.
static_assert(sizeof(TunerReading) == TUNER_READING_BYTES);

namespace {

constexpr LONG TUNING_STANDARD_MIN = 430;
constexpr LONG TUNING_STANDARD_MAX = 450;

}  // namespace

NTSTATUS OnTunerStart(FunctionDevice& device, PIRP irp) {
    // The file object becomes the tuner's owner, which StopTunerOwnedBy later compares.
    StartTuner(device, IoGetCurrentIrpStackLocation(irp)->FileObject);
    return STATUS_SUCCESS;
}

NTSTATUS OnTunerStop(FunctionDevice& device, PIRP) {
    StopTuner(device);
    return STATUS_SUCCESS;
}

NTSTATUS OnGetTunerReading(FunctionDevice& device, PIRP irp) {
    TunerReading reading;
    CopyTunerReading(device, reinterpret_cast<UCHAR*>(&reading));
    return RequestReply(irp, reading);
}

NTSTATUS OnSetTunerInputChannel(FunctionDevice& device, PIRP irp) {
    const ULONG channel = RequestInput<ULONG>(irp);
    // As the input mode: a channel the next start would not take is ignored.
    if (!SettingAccepts(SETTING_TUNER_INPUT_CHANNEL, channel)) return RequestDone(irp);
    ChangeEngineClient(device, true, [&] { device.tunerInputChannel = channel; });
    WriteSetting(SETTING_TUNER_INPUT_CHANNEL, channel);
    return RequestDone(irp);
}

NTSTATUS OnGetTunerInputChannel(FunctionDevice& device, PIRP irp) {
    return RequestReply(irp, ULONG{device.tunerInputChannel});
}

NTSTATUS OnSetTuningStandard(FunctionDevice& device, PIRP irp) {
    LONG hz = RequestInput<LONG>(irp);
    if (hz < TUNING_STANDARD_MIN) hz = TUNING_STANDARD_MIN;
    if (hz > TUNING_STANDARD_MAX) hz = TUNING_STANDARD_MAX;
    // The clamp makes the cast harmless: -1 is stored as 430 and 500 as 450.
    device.tuningStandard = static_cast<ULONG>(hz);
    WriteSetting(SETTING_TUNING_STANDARD, device.tuningStandard);
    return RequestDone(irp);
}

NTSTATUS OnGetTuningStandard(FunctionDevice& device, PIRP irp) {
    return RequestReply(irp, ULONG{device.tuningStandard});
}
