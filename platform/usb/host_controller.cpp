/*
 * Takes USB requests as an IRP and URB pair, answers the control kinds at once and queues the
 * transfers, which a clock event then works through one millisecond frame at a time. Submit
 * validates a request under mutex_ and puts transfers in pending_; Frame offers the queued
 * transfers to the device and completes those that finish. The device is also called with mutex_
 * held, but IRPs are completed after it is released, because a completion routine may submit
 * again. Selecting a configuration or interface builds the pipes, and transfers must name one of
 * those pipes. A queued IRP can be finished by a frame, a pipe failure or a cancel, and whichever
 * takes its cancel routine away completes it.
 */
#include "platform/usb/host_controller.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/host_mutex.h"
#include "platform/kernel/io_irp.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/verifier.h"

namespace plat::usb {
namespace {

constexpr LONGLONG kFrameTicks = 10000;  // 1 ms

UCHAR* IsoBase(PURB urb) {
    return static_cast<UCHAR*>(urb->UrbIsochronousTransfer.TransferBuffer);
}

// A packet's room in the buffer: up to the next packet's offset, or to the end of the buffer.
ULONG IsoPacketRoom(PURB urb, ULONG i) {
    _URB_ISOCH_TRANSFER& t = urb->UrbIsochronousTransfer;
    // With offsets 0, 100 and 200 in a 250-byte buffer the rooms are 100, 100 and 50. If the next
    // offset is not larger than this one, the room is 0 instead of a wrapped unsigned difference.
    // CheckIsochStart has refused offsets beyond the buffer, so offset plus room stays inside it.
    ULONG end = i + 1 < t.NumberOfPackets ? t.IsoPacket[i + 1].Offset : t.TransferBufferLength;
    return end > t.IsoPacket[i].Offset ? end - t.IsoPacket[i].Offset : 0;
}

USBD_PIPE_TYPE PipeTypeOf(UCHAR attributes) {
    // Only the type bits count: an isochronous endpoint with a synchronization bit set, such as
    // 0x05, masks to 0x01.
    switch (attributes & USB_ENDPOINT_TYPE_MASK) {
        case USB_ENDPOINT_TYPE_ISOCHRONOUS: return UsbdPipeTypeIsochronous;
        case USB_ENDPOINT_TYPE_BULK: return UsbdPipeTypeBulk;
        case USB_ENDPOINT_TYPE_INTERRUPT: return UsbdPipeTypeInterrupt;
        default: return UsbdPipeTypeControl;
    }
}

}  // namespace

// Many failures, among them stalls, halted endpoints and bad start frames, collapse into
// STATUS_UNSUCCESSFUL. A driver that needs the difference reads the URB header, where Complete
// stores the exact status.
NTSTATUS UsbdStatusToNtStatus(USBD_STATUS status) {
    if (USBD_SUCCESS(status)) return STATUS_SUCCESS;
    switch (status) {
        case USBD_STATUS_CANCELED: return STATUS_CANCELLED;
        case USBD_STATUS_DEVICE_GONE: return STATUS_DEVICE_NOT_CONNECTED;
        case USBD_STATUS_INVALID_PARAMETER:
        case USBD_STATUS_INVALID_PIPE_HANDLE:
        case USBD_STATUS_INVALID_URB_FUNCTION: return STATUS_INVALID_PARAMETER;
        default: return STATUS_UNSUCCESSFUL;
    }
}

// The first frame serviced is firstFrame + 1, since the counter advances before the work of a
// frame. The counter may wrap, so a start near the top of the range is allowed.
HostController::HostController(uint32_t firstFrame) : frame_(firstFrame) {}

HostController::~HostController() {
    StopFrames();
}

// A second call while running does nothing; otherwise two chains of events would advance the
// counter twice per millisecond.
void HostController::StartFrames() {
    std::lock_guard<plat::HostMutex> lock(mutex_);
    if (running_) return;
    running_ = true;
    ScheduleNextFrame();
}

void HostController::StopFrames() {
    std::lock_guard<plat::HostMutex> lock(mutex_);
    if (!running_) return;
    // A frame event that has already fired may still be waiting for the lock. It sees running_
    // false and returns without scheduling another one.
    running_ = false;
    CancelScheduled(nextFrame_);
}

// Starts from an unconfigured state: the driver has to select a configuration before any pipe
// handle is accepted. A null device leaves the port empty.
void HostController::Plug(SimUsbDevice* device) {
    std::lock_guard<plat::HostMutex> lock(mutex_);
    device_ = device;
    connected_ = device != nullptr;
    configuration_.clear();
    configurationValue_ = 0;
    pipes_.clear();
}

void HostController::Unplug() {
    std::vector<Done> done;
    {
        std::lock_guard<plat::HostMutex> lock(mutex_);
        // The pipes stay in the map, so a later transfer on an old handle still reports the device
        // as gone rather than an invalid handle.
        connected_ = false;
        for (auto& [address, pipe] : pipes_) FailPipe(pipe.get(), USBD_STATUS_DEVICE_GONE, done);
    }
    CompleteAll(done);
}

bool HostController::DeviceConnected() const {
    std::lock_guard<plat::HostMutex> lock(mutex_);
    // The device can also detach by itself, without Unplug, so its own state is asked as well.
    return connected_ && device_ && device_->Attached();
}

uint32_t HostController::CurrentFrame() const {
    std::lock_guard<plat::HostMutex> lock(mutex_);
    return frame_;
}

void HostController::OverrideMaximumTransferSize(UCHAR endpoint, ULONG size) {
    std::lock_guard<plat::HostMutex> lock(mutex_);
    // The key is the full endpoint address with its direction bit, so 0x81 and 0x01 are separate
    // entries. BindInterface reads the map; pipe information already handed out does not change.
    maxTransferOverride_[endpoint] = size;
}

// Power is separate from connection: connected_, the pipes and the queue are left alone, and
// frames go on being offered to the device.
void HostController::PortPowerOff() {
    std::lock_guard<plat::HostMutex> lock(mutex_);
    if (device_) device_->PowerLoss();
}

void HostController::PortPowerOn() {
    std::lock_guard<plat::HostMutex> lock(mutex_);
    if (device_) device_->PowerOn();
}

// Call it without the lock and only as the sole owner of the IRP, which must not be touched
// afterwards. It uses no member of the controller, so Frame can call it even after an earlier
// completion has destroyed the object.
NTSTATUS HostController::Complete(PIRP irp, PURB urb, USBD_STATUS status) {
    urb->UrbHeader.Status = status;
    NTSTATUS nt = UsbdStatusToNtStatus(status);
    irp->IoStatus.Status = nt;
    // Transferred lengths travel in the URB, not in the IRP.
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return nt;
}

// Raises to DISPATCH_LEVEL so that completion routines run at the same level as when a frame
// completes them. The entries must already be out of pending_, and the lock must be free.
void HostController::CompleteAll(std::vector<Done>& done) {
    if (done.empty()) return;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    for (Done& d : done) Complete(d.irp, d.urb, d.status);
    KeLowerIrql(old);
    done.clear();
}

// The handle is the address of a Pipe. It is only compared, not dereferenced, so a handle that
// matches no current pipe simply gives null.
HostController::Pipe* HostController::FindPipe(USBD_PIPE_HANDLE handle) {
    for (auto& [address, pipe] : pipes_)
        if (pipe.get() == handle) return pipe.get();
    return nullptr;
}

// Takes every transfer of the pipe that is not being cancelled right now.
void HostController::FailPipe(Pipe* pipe, USBD_STATUS status, std::vector<Done>& done) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        // IoSetCancelRoutine swaps atomically and returns the old routine. Null means a cancel has
        // claimed the IRP and CancelRoutine will run; the entry must then stay queued, as that is
        // where CancelRoutine finds the URB.
        if (it->pipe == pipe && IoSetCancelRoutine(it->irp, nullptr) != nullptr) {
            done.push_back({it->irp, it->urb, status, nullptr});
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

bool HostController::Queue(PIRP irp, PURB urb, Pipe* pipe) {
    // Set before the cancel routine is installed, because CancelRoutine reads the controller from
    // here and may start right away.
    irp->Tail.Overlay.DriverContext[0] = this;
    IoSetCancelRoutine(irp, CancelRoutine);
    // A cancel that came before the routine was installed would otherwise go unnoticed. If the
    // routine can be taken back, the caller completes the IRP. If not, CancelRoutine is already on
    // its way and waits for the lock held here, so the entry must still be queued for it to find.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) return false;
    pending_.push_back(Pending{irp, urb, pipe});
    return true;
}

void HostController::CancelRoutine(PDEVICE_OBJECT, PIRP irp) {
    // The cancel spin lock is held on entry and must be released at the saved IRQL. Doing so first
    // means mutex_ is not awaited while holding a system-wide lock.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* self = static_cast<HostController*>(irp->Tail.Overlay.DriverContext[0]);
    PURB urb = nullptr;
    {
        std::lock_guard<plat::HostMutex> lock(self->mutex_);
        for (auto it = self->pending_.begin(); it != self->pending_.end(); ++it) {
            if (it->irp == irp) {
                urb = it->urb;
                self->pending_.erase(it);
                break;
            }
        }
    }
    // Completed after the lock is dropped. An IRP not found in the queue is left alone.
    if (urb) self->Complete(irp, urb, USBD_STATUS_CANCELED);
}

// Requests other than transfers finish inside this call. Reading the frame number and aborting a
// pipe work without a device; the other valid requests then fail with USBD_STATUS_DEVICE_GONE.
NTSTATUS HostController::Submit(PIRP irp, PURB urb) {
    if (!urb) return Complete(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    USBD_STATUS status = USBD_STATUS_SUCCESS;
    std::vector<Done> done;
    {
        std::unique_lock<plat::HostMutex> lock(mutex_);
        bool gone = !connected_ || !device_ || !device_->Attached();
        switch (urb->UrbHeader.Function) {
            case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
                urb->UrbGetCurrentFrameNumber.FrameNumber = frame_;
                break;
            case URB_FUNCTION_SELECT_CONFIGURATION:
                status = gone ? USBD_STATUS_DEVICE_GONE : SelectConfiguration(urb);
                break;
            case URB_FUNCTION_SELECT_INTERFACE:
                status = gone ? USBD_STATUS_DEVICE_GONE : SelectInterface(urb);
                break;
            case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
                status = gone ? USBD_STATUS_DEVICE_GONE : GetDescriptor(urb);
                break;
            case URB_FUNCTION_ABORT_PIPE:
            case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL: {
                Pipe* pipe = FindPipe(urb->UrbPipeRequest.PipeHandle);
                if (!pipe) {
                    status = USBD_STATUS_INVALID_PIPE_HANDLE;
                } else if (urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE) {
                    // Collected here and completed below, before the abort request itself.
                    // Transfers already claimed by a cancel are finished by CancelRoutine instead.
                    FailPipe(pipe, USBD_STATUS_CANCELED, done);
                } else if (gone) {
                    status = USBD_STATUS_DEVICE_GONE;
                } else {
                    // Both sides are cleared: the flag that makes the controller refuse transfers,
                    // and the stall in the device.
                    pipe->halted = false;
                    device_->ClearStall(pipe->info.EndpointAddress);
                }
                break;
            }
            case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
            case URB_FUNCTION_ISOCH_TRANSFER: {
                bool isoch = urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER;
                // Isochronous URBs keep the pipe handle at the same place as bulk ones, so one
                // read serves both. The check below refuses a URB whose kind does not match the
                // pipe.
                Pipe* pipe = FindPipe(urb->UrbBulkOrInterruptTransfer.PipeHandle);
                if (!pipe || (pipe->info.PipeType == UsbdPipeTypeIsochronous) != isoch) {
                    status = USBD_STATUS_INVALID_PIPE_HANDLE;
                } else if (gone) {
                    status = USBD_STATUS_DEVICE_GONE;
                } else if (pipe->halted) {
                    status = USBD_STATUS_ENDPOINT_HALTED;
                } else if (isoch && (status = CheckIsochStart(urb, pipe)) != USBD_STATUS_SUCCESS) {
                } else {
                    // Must come before queueing: once the lock is released a frame may complete
                    // the IRP, even before this call returns.
                    IoMarkIrpPending(irp);
                    if (Queue(irp, urb, pipe)) return STATUS_PENDING;
                    lock.unlock();
                    Complete(irp, urb, USBD_STATUS_CANCELED);
                    // The IRP is marked pending, so the return value must be STATUS_PENDING
                    // although it has already been completed.
                    return STATUS_PENDING;
                }
                break;
            }
            default: status = USBD_STATUS_INVALID_URB_FUNCTION; break;
        }
    }
    CompleteAll(done);
    return Complete(irp, urb, status);
}

USBD_STATUS HostController::CheckIsochStart(PURB urb, Pipe* pipe) {
    _URB_ISOCH_TRANSFER& t = urb->UrbIsochronousTransfer;
    if (t.NumberOfPackets == 0 || t.NumberOfPackets > USBD_ISO_MAX_PACKETS)
        return USBD_STATUS_INVALID_PARAMETER;
    if (t.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) {
        // Right after whatever this pipe already has queued, or the next frame.
        uint32_t start = frame_ + 1;
        for (const Pending& p : pending_)
            if (p.pipe == pipe) {
                uint32_t end =
                    p.urb->UrbIsochronousTransfer.StartFrame + p.urb->UrbIsochronousTransfer.NumberOfPackets;
                if (static_cast<int32_t>(end - start) > 0) start = end;
            }
        t.StartFrame = start;
    }
    // The signed difference survives wrap-around: from frame 0xFFFFFFFE to start frame 1 is 3
    // ahead. The current frame is too late, as its packets have been serviced. The window also
    // applies to ASAP transfers, so a pipe with a long enough queue refuses more.
    int32_t ahead = static_cast<int32_t>(t.StartFrame - frame_);
    if (ahead <= 0 || ahead > kIsoScheduleWindow) return USBD_STATUS_BAD_START_FRAME;
    t.ErrorCount = 0;
    for (ULONG i = 0; i < t.NumberOfPackets; ++i) {
        // Packets count as not accessed until their frame comes, and IN lengths start at 0 so that
        // no stale caller value is taken for received data.
        t.IsoPacket[i].Status = USBD_STATUS_NOT_ACCESSED;
        if (t.TransferFlags & USBD_TRANSFER_DIRECTION_IN) t.IsoPacket[i].Length = 0;
        if (t.IsoPacket[i].Offset > t.TransferBufferLength) return USBD_STATUS_INVALID_PARAMETER;
    }
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS HostController::GetDescriptor(PURB urb) {
    _URB_CONTROL_DESCRIPTOR_REQUEST& r = urb->UrbControlDescriptorRequest;
    std::vector<uint8_t> data = device_->GetDescriptor(r.DescriptorType, r.Index, r.LanguageId);
    if (data.empty()) {
        r.TransferBufferLength = 0;
        return USBD_STATUS_STALL_PID;
    }
    // A short buffer gets the beginning of the descriptor: 8 bytes requested of an 18-byte one
    // return 8. The length written back tells the driver how much is valid.
    ULONG n = std::min<ULONG>(r.TransferBufferLength, static_cast<ULONG>(data.size()));
    if (n) memcpy(r.TransferBuffer, data.data(), n);
    r.TransferBufferLength = n;
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS HostController::BindInterface(PUSBD_INTERFACE_INFORMATION info) {
    // Parses the controller's own copy. The interface handle given out below points into it and
    // lasts only until the configuration is replaced or cleared.
    auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration_.data());
    PUSB_INTERFACE_DESCRIPTOR d = USBD_ParseConfigurationDescriptorEx(config, config, info->InterfaceNumber,
                                                                      info->AlternateSetting, -1, -1, -1);
    if (!d) return USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR;
    // Asked before any pipe is touched, so a refusal leaves the existing pipes as they were.
    if (!device_->SetInterface(d->bInterfaceNumber, d->bAlternateSetting)) return USBD_STATUS_STALL_PID;
    // Pipes of this interface that the new setting does not have go away.
    std::vector<UCHAR> keep;
    info->Class = d->bInterfaceClass;
    info->SubClass = d->bInterfaceSubClass;
    info->Protocol = d->bInterfaceProtocol;
    info->InterfaceHandle = d;
    info->NumberOfPipes = d->bNumEndpoints;
    PVOID position = reinterpret_cast<UCHAR*>(d) + d->bLength;
    for (ULONG i = 0; i < d->bNumEndpoints; ++i) {
        auto* e = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(
            USBD_ParseDescriptors(config, config->wTotalLength, position, USB_ENDPOINT_DESCRIPTOR_TYPE));
        if (!e) return USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR;
        // Moves past this endpoint; otherwise the next search would find it again.
        position = reinterpret_cast<UCHAR*>(e) + e->bLength;
        // An address that already has a pipe keeps the same object, so its handle and its queued
        // transfers remain valid.
        std::unique_ptr<Pipe>& pipe = pipes_[e->bEndpointAddress];
        if (!pipe) pipe = std::make_unique<Pipe>();
        USBD_PIPE_INFORMATION& p = info->Pipes[i];
        p.MaximumPacketSize = e->wMaxPacketSize;
        p.EndpointAddress = e->bEndpointAddress;
        p.Interval = e->bInterval;
        p.PipeType = PipeTypeOf(e->bmAttributes);
        p.PipeHandle = pipe.get();
        if (p.MaximumTransferSize == 0) p.MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        // Applied after the default, so an override of 0 reaches the driver as 0.
        if (auto o = maxTransferOverride_.find(p.EndpointAddress); o != maxTransferOverride_.end())
            p.MaximumTransferSize = o->second;
        pipe->info = p;
        pipe->halted = false;
        keep.push_back(e->bEndpointAddress);
    }
    std::vector<Done> unused;
    for (auto it = pipes_.begin(); it != pipes_.end();) {
        if (std::find(keep.begin(), keep.end(), it->first) == keep.end()) {
            bool busy = std::any_of(pending_.begin(), pending_.end(),
                                    [&](const Pending& q) { return q.pipe == it->second.get(); });
            // Queued transfers hold a raw pointer to their pipe, so erasing it now would leave the
            // next frame with a dangling one.
            if (busy) {
                VerifierReport("interface selected while endpoint 0x%02X has transfers pending", it->first);
                ++it;
                continue;
            }
            it = pipes_.erase(it);
        } else {
            ++it;
        }
    }
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS HostController::SelectConfiguration(PURB urb) {
    _URB_SELECT_CONFIGURATION& s = urb->UrbSelectConfiguration;
    if (!s.ConfigurationDescriptor) {
        device_->SetConfiguration(0);
        configurationValue_ = 0;
        configuration_.clear();
        if (!pending_.empty()) VerifierReport("configuration removed while transfers are pending");
        pipes_.clear();
        s.ConfigurationHandle = nullptr;
        return USBD_STATUS_SUCCESS;
    }
    PUSB_CONFIGURATION_DESCRIPTOR given = s.ConfigurationDescriptor;
    // Copied because later interface selections parse it again, after the caller may have freed
    // its descriptor.
    configuration_.assign(reinterpret_cast<UCHAR*>(given),
                          reinterpret_cast<UCHAR*>(given) + given->wTotalLength);
    if (!device_->SetConfiguration(given->bConfigurationValue)) return USBD_STATUS_STALL_PID;
    configurationValue_ = given->bConfigurationValue;
    // SelectInterface accepts only this value as the configuration handle.
    s.ConfigurationHandle = this;
    auto* info = &s.Interface;
    auto* end = reinterpret_cast<UCHAR*>(urb) + urb->UrbHeader.Length;
    // The interface entries have variable size and follow one another in the URB. The walk ends at
    // the interface count or at the URB's end, whichever comes first, so a URB with room for one
    // entry binds one interface of three.
    for (UCHAR i = 0; i < given->bNumInterfaces && reinterpret_cast<UCHAR*>(info) < end; ++i) {
        USBD_STATUS status = BindInterface(info);
        if (!USBD_SUCCESS(status)) return status;
        info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<UCHAR*>(info) + info->Length);
    }
    return USBD_STATUS_SUCCESS;
}

USBD_STATUS HostController::SelectInterface(PURB urb) {
    if (configuration_.empty() || urb->UrbSelectInterface.ConfigurationHandle != this)
        return USBD_STATUS_INVALID_PARAMETER;
    return BindInterface(&urb->UrbSelectInterface.Interface);
}

// Offers the whole buffer to the device in one go. A NAK returns false and changes nothing, so the
// same transfer is tried again in the next frame.
bool HostController::ServiceBulk(Pending& p, std::vector<Done>& done) {
    _URB_BULK_OR_INTERRUPT_TRANSFER& t = p.urb->UrbBulkOrInterruptTransfer;
    UCHAR endpoint = p.pipe->info.EndpointAddress;
    auto* buffer = static_cast<uint8_t*>(t.TransferBuffer);
    TransferOutcome outcome =
        USB_ENDPOINT_DIRECTION_IN(endpoint)
            ? device_->BulkOrInterruptIn(endpoint, std::span<uint8_t>(buffer, t.TransferBufferLength))
            : device_->BulkOrInterruptOut(endpoint, std::span<const uint8_t>(buffer, t.TransferBufferLength));
    USBD_STATUS status = USBD_STATUS_SUCCESS;
    switch (outcome.kind) {
        case TransferOutcome::Kind::Nak: return false;
        case TransferOutcome::Kind::Stall:
            // Stays set until the pipe is reset or its interface selected again; meanwhile queued
            // and new transfers on the pipe fail as halted.
            p.pipe->halted = true;
            status = USBD_STATUS_STALL_PID;
            t.TransferBufferLength = 0;
            break;
        case TransferOutcome::Kind::Error:
            status = outcome.usbdStatus;
            t.TransferBufferLength =
                static_cast<ULONG>(std::min<size_t>(outcome.length, t.TransferBufferLength));
            break;
        case TransferOutcome::Kind::Done:
            if (USB_ENDPOINT_DIRECTION_IN(endpoint)) {
                // With a 512-byte buffer, 600 bytes give an overrun with length 512, and 100 bytes
                // give a short-transfer error with length 100 unless the URB allows short
                // transfers. OUT transfers keep their submitted length.
                if (outcome.length > t.TransferBufferLength) {
                    status = USBD_STATUS_BUFFER_OVERRUN;
                } else if (outcome.length < t.TransferBufferLength &&
                           !(t.TransferFlags & USBD_SHORT_TRANSFER_OK)) {
                    status = USBD_STATUS_ERROR_SHORT_TRANSFER;
                }
                t.TransferBufferLength =
                    static_cast<ULONG>(std::min<size_t>(outcome.length, t.TransferBufferLength));
            }
            break;
    }
    // The pointer into pending_ holds because Frame does not change the queue until the servicing
    // loops are over.
    done.push_back({p.irp, p.urb, status, &p});
    return true;
}

bool HostController::ServiceIsoch(Pending& p, std::vector<Done>& done) {
    _URB_ISOCH_TRANSFER& t = p.urb->UrbIsochronousTransfer;
    // One packet goes per frame: with start frame 200, packet 3 is due in frame 203. The equality
    // can be relied on because IdleFrame skips work only when nothing is queued.
    if (static_cast<uint32_t>(t.StartFrame + p.nextPacket) != frame_) return false;
    ULONG i = p.nextPacket++;
    USBD_ISO_PACKET_DESCRIPTOR& packet = t.IsoPacket[i];
    UCHAR endpoint = p.pipe->info.EndpointAddress;
    ULONG room = IsoPacketRoom(p.urb, i);
    TransferOutcome outcome;
    if (USB_ENDPOINT_DIRECTION_IN(endpoint)) {
        // An IN packet is limited by both its room and the endpoint's packet size; a device that
        // returns more gets the packet marked as an overrun below.
        ULONG capacity = std::min<ULONG>(room, p.pipe->info.MaximumPacketSize);
        outcome =
            device_->IsochIn(endpoint, frame_, std::span<uint8_t>(IsoBase(p.urb) + packet.Offset, capacity));
        packet.Length = static_cast<ULONG>(std::min<size_t>(outcome.length, capacity));
    } else {
        outcome = device_->IsochOut(endpoint, frame_,
                                    std::span<const uint8_t>(IsoBase(p.urb) + packet.Offset, room));
        packet.Length = room;
    }
    switch (outcome.kind) {
        case TransferOutcome::Kind::Done:
            // Data the device reports for another frame counts as missed, and an IN packet then
            // has its length reset to 0.
            packet.Status =
                outcome.frameNumber == frame_ ? USBD_STATUS_SUCCESS : USBD_STATUS_ISO_NOT_ACCESSED_BY_HW;
            if (USB_ENDPOINT_DIRECTION_IN(endpoint) && outcome.length > packet.Length)
                packet.Status = USBD_STATUS_DATA_OVERRUN;
            break;
        case TransferOutcome::Kind::Nak: packet.Status = USBD_STATUS_ISO_NOT_ACCESSED_BY_HW; break;
        case TransferOutcome::Kind::Stall: packet.Status = USBD_STATUS_STALL_PID; break;
        case TransferOutcome::Kind::Error: packet.Status = outcome.usbdStatus; break;
    }
    if (!USBD_SUCCESS(packet.Status)) {
        ++t.ErrorCount;
        if (USB_ENDPOINT_DIRECTION_IN(endpoint) && packet.Status == USBD_STATUS_ISO_NOT_ACCESSED_BY_HW)
            packet.Length = 0;
    }
    if (p.nextPacket < t.NumberOfPackets) return false;
    // The request fails only if every packet failed. With 7 errors in 8 packets it succeeds, and
    // the driver has to look at ErrorCount and the packet statuses.
    USBD_STATUS status =
        t.ErrorCount == t.NumberOfPackets ? USBD_STATUS_ISOCH_REQUEST_FAILED : USBD_STATUS_SUCCESS;
    done.push_back({p.irp, p.urb, status, &p});
    return true;
}

void HostController::RunFrame(void* self) {
    static_cast<HostController*>(self)->Frame();
}

// A port with no device has frames that only count, while nothing is queued: those may run on a thread
// that steps the clock in place, without a wake-up of the clock's thread for each.
void HostController::ScheduleNextFrame() {
    nextFrame_ = ScheduleAt(NowTicks() + kFrameTicks, RunFrame, connected_ ? nullptr : IdleFrame, this);
}

// What Frame does when nothing is connected or queued; declines otherwise.
bool HostController::IdleFrame(void* self) {
    auto* controller = static_cast<HostController*>(self);
    // Does not wait for the lock; if it is busy, the frame is declined. Declining happens before
    // any change, so the frame is not counted here. connected_ and the queue are checked again
    // because they may have changed since the event was scheduled.
    std::unique_lock<plat::HostMutex> lock(controller->mutex_, std::try_to_lock);
    if (!lock.owns_lock() || !controller->running_ || controller->connected_ || !controller->pending_.empty())
        return false;
    ++controller->frame_;
    controller->ScheduleNextFrame();
    return true;
}

// Under the lock it advances the counter, schedules its successor and services the queue; after
// that it completes what finished. The next frame is scheduled before the completions because
// those may destroy the controller.
void HostController::Frame() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // The completions' list keeps its buffer on the clock thread from frame to frame (a frame run
    // inside a completion would start with an empty one).
    static thread_local std::vector<Done> keptDone;
    std::vector<Done> done;
    done.swap(keptDone);
    {
        std::lock_guard<plat::HostMutex> lock(mutex_);
        // The frame's lists keep their buffers from frame to frame; they are used under the lock only,
        // as the controller may be gone once the completions below have run.
        std::vector<Pending*>& isoch = frameIsoch_;
        std::vector<Pipe*>& waiting = frameWaiting_;
        isoch.clear();
        waiting.clear();
        if (!running_) {
            KeLowerIrql(old);
            keptDone.swap(done);
            return;
        }
        // Advanced first, so that start frames are compared with the frame now being serviced.
        ++frame_;
        ScheduleNextFrame();
        // The device hears of a frame only while connected, and can report itself gone by
        // returning false.
        bool gone = !connected_ || !device_ || !device_->StartOfFrame(frame_);
        if (gone) {
            // FailPipe removes these entries from the queue itself, so the removal step of the
            // other branch is not needed.
            for (auto& [address, pipe] : pipes_) FailPipe(pipe.get(), USBD_STATUS_DEVICE_GONE, done);
        } else {
            // Isochronous packets of this frame, transfers in start-frame order (a stable insertion
            // sort: the few transfers queued are mostly in order already).
            const auto ahead = [this](const Pending* p) {
                return static_cast<int32_t>(p->urb->UrbIsochronousTransfer.StartFrame - frame_);
            };
            for (Pending& p : pending_) {
                if (p.pipe->info.PipeType != UsbdPipeTypeIsochronous) continue;
                // Walks back past later starts only: distances 3, 1 and 2 end up as 1, 2, 3, and
                // equal ones keep submission order.
                auto at = isoch.end();
                while (at != isoch.begin() && ahead(*(at - 1)) > ahead(&p)) --at;
                isoch.insert(at, &p);
            }
            for (Pending* p : isoch) ServiceIsoch(*p, done);
            // Bulk and interrupt transfers in submission order; a NAK holds the rest of its pipe.
            for (Pending& p : pending_) {
                if (p.pipe->info.PipeType == UsbdPipeTypeIsochronous) continue;
                if (std::find(waiting.begin(), waiting.end(), p.pipe) != waiting.end()) continue;
                // Also catches transfers behind one that stalled earlier in this same frame.
                if (p.pipe->halted)
                    done.push_back({p.irp, p.urb, USBD_STATUS_ENDPOINT_HALTED, &p});
                else if (!ServiceBulk(p, done))
                    waiting.push_back(p.pipe);
            }
            // Take the finished ones out, unless a cancel routine already owns one; the rest of the
            // queue keeps its order.
            bool taken = false;
            for (auto it = done.begin(); it != done.end();) {
                if (IoSetCancelRoutine(it->irp, nullptr) == nullptr) {
                    it = done.erase(it);  // the cancel routine completes it
                    continue;
                }
                // Only marked here, since erasing at once would shift the queue and invalidate the
                // pointers in the remaining done entries.
                it->from->taken = true;
                taken = true;
                ++it;
            }
            if (taken) std::erase_if(pending_, [](const Pending& p) { return p.taken; });
        }
    }
    // From here on only locals and the thread's list are used, no members.
    for (Done& d : done) Complete(d.irp, d.urb, d.status);
    KeLowerIrql(old);
    // Clearing keeps the capacity, which the swap then hands back for the next frame.
    done.clear();
    keptDone.swap(done);
}

}  // namespace plat::usb
