// The ASIO group's requests. Those that change the channel run under the client-change lock, one at a
// time and one at a time with every other engine client change.
#include "usb-driver/asio/asio_requests.h"

#include "shared/asio_records.h"
#include "usb-driver/asio/asio_channel.h"
#include "usb-driver/control/request_buffer.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/pipes/usb_layout.h"
#include "usb-driver/surface/monitor_mixer.h"

namespace {

class SCOPED_CAPABILITY ClientChange {
  public:
    explicit ClientChange(FunctionDevice& device) ACQUIRE(device.clientChangeMutex) : m_device(device) {
        LockClientChange(device);
    }
    ~ClientChange() RELEASE() { UnlockClientChange(m_device); }
    ClientChange(const ClientChange&) = delete;
    ClientChange& operator=(const ClientChange&) = delete;

  private:
    FunctionDevice& m_device;
};

NTSTATUS Refused(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Information = 0;
    return status;
}

}  // namespace

NTSTATUS OnAsioOpen(FunctionDevice& device, PIRP irp) {
    if (RequestOutputLength(irp) != sizeof(AsioInitReply)) return Refused(irp, STATUS_INVALID_PARAMETER);
    const ULONG width = RequestInputLength(irp) == sizeof(ULONG) ? RequestInput<ULONG>(irp) : 0;
    const AsioInitReply reply{device.audioMode == AUDIO_MODE_AUDIO_AND_MIDI ? ASIO_READY_TAG : 0,
                              device.asioBufferSize, 4, 2, width};
    return RequestReply(irp, reply);
}

// The reset request is the streaming host's: only its own read takes it, others see it and leave it.
NTSTATUS OnAsioGetStatus(FunctionDevice& device, PIRP irp) {
    if (RequestOutputLength(irp) != sizeof(AsioStatus)) return Refused(irp, STATUS_INVALID_PARAMETER);
    const bool resetRequest = AsioRequestFromOwnerProcess(device) ? device.asioResetRequest.Take() != 0
                                                                  : device.asioResetRequest.Acquire() != 0;
    const AsioStatus status{IsDigitalInput(*device.surface) ? 1u : 0u, GetSampleRate(*device.surface),
                            resetRequest ? 1u : 0u};
    return RequestReply(irp, status);
}

NTSTATUS OnAsioSetSampleRate(FunctionDevice& device, PIRP irp) {
    if (RequestInputLength(irp) == sizeof(ULONG))
        RequestSampleRate(*device.surface, RequestInput<ULONG>(irp) == 48000);
    return RequestDone(irp);
}

// Only inputs A and B are monitored; the channel becomes the gain write's group byte, so nothing else
// may reach it.
NTSTATUS OnAsioSetInputMonitor(FunctionDevice& device, PIRP irp) {
    if (RequestInputLength(irp) != sizeof(AsioInputMonitorRequest)) return RequestDone(irp);
    const auto request = RequestInput<AsioInputMonitorRequest>(irp);
    if (request.channel > 1) return RequestDone(irp);
    ClientChange change(device);
    SetDirectMonitorGain(*device.surface, static_cast<UCHAR>(request.channel), request.gain, request.pan);
    return RequestDone(irp);
}

NTSTATUS OnAsioCreateBuffers(FunctionDevice& device, PIRP irp) {
    irp->IoStatus.Information = 0;
    ClientChange change(device);
    return IoIs32bitProcess(irp) ? CreateAsioBuffers32(device, irp) : CreateAsioBuffers64(device, irp);
}

NTSTATUS OnAsioDisposeBuffers(FunctionDevice& device, PIRP irp) {
    ClientChange change(device);
    if (AsioRequestFromOtherProcess(device)) return Refused(irp, STATUS_ACCESS_DENIED);
    DisposeAsioBuffers(device);
    return RequestDone(irp);
}

NTSTATUS OnAsioStart(FunctionDevice& device, PIRP irp) {
    irp->IoStatus.Information = 0;
    ClientChange change(device);
    return StartAsioStreaming(device, irp);
}

// A stop without streaming still applies a buffer size that waited.
NTSTATUS OnAsioStop(FunctionDevice& device, PIRP irp) {
    ClientChange change(device);
    if (AsioRequestFromOtherProcess(device)) return Refused(irp, STATUS_ACCESS_DENIED);
    EndAsioStreaming(device);
    return RequestDone(irp);
}

NTSTATUS OnAsioClose(FunctionDevice&, PIRP irp) {
    return RequestDone(irp);
}
