#include "platform/classlib/usb_target.h"

#include <cstring>

#include "platform/classlib/pool_tag.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/pool.h"

namespace {

// Returns zeroed memory, which callers rely on: unset URB fields read as 0 and the interface list
// gets its end mark. Null when the pool is exhausted.
PVOID Allocate(SIZE_T size) {
    PVOID p = ExAllocatePoolWithTag(NonPagedPool, size, CLASSLIB_POOL_TAG);
    if (p) memset(p, 0, size);
    return p;
}

void Free(PVOID p) {
    if (p) ExFreePoolWithTag(p, CLASSLIB_POOL_TAG);
}

NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    // Stops I/O completion here, so the IRP stays with TransmitUrb, which still reads its status
    // and then frees it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void SetUpSubmit(PIRP irp, PURB urb) {
    // The request is written to the next stack location, the one the lower driver will see. Only
    // the URB's address is stored, so the URB must stay valid until the IRP completes.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->MinorFunction = 0;
    next->Parameters.Others.Argument1 = urb;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
}

}  // namespace

void FreeUrb(PURB urb) {
    Free(urb);
}

// Pipes.

void UsbPipeObject::Register(UsbInterfaceObject& owner, UCHAR endpointAddress, ULONG maxTransferSize) {
    owner_ = &owner;
    address_ = endpointAddress;
    requestedMaxTransfer_ = maxTransferSize;
    handle_ = nullptr;
    // Pushes the pipe at the head of the interface's list. Register a pipe only once: a second
    // time could link it to itself and the walks over the list would not end.
    next_ = owner.pipes_;
    owner.pipes_ = this;
}

UsbTargetDevice* UsbPipeObject::Target() const {
    return owner_ ? owner_->Target() : nullptr;
}

PURB UsbPipeObject::BuildTransferUrb(PVOID buffer, ULONG length, ULONG transferFlags) {
    auto* urb = static_cast<PURB>(Allocate(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER)));
    if (!urb) return nullptr;
    UsbBuildInterruptOrBulkTransferRequest(urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), handle_, buffer,
                                           nullptr, length, transferFlags, nullptr);
    return urb;
}

PURB UsbPipeObject::BuildIsochUrb(ULONG packets, ULONG packetSize, PVOID buffer, ULONG length,
                                  ULONG transferFlags, ULONG startFrame) {
    if (packets == 0) return nullptr;
    USHORT size = GET_ISO_URB_SIZE(packets);
    auto* urb = static_cast<PURB>(Allocate(size));
    if (!urb) return nullptr;
    _URB_ISOCH_TRANSFER& t = urb->UrbIsochronousTransfer;
    t.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    t.Hdr.Length = size;
    t.PipeHandle = handle_;
    t.TransferFlags = transferFlags;
    t.TransferBufferLength = length;
    t.TransferBuffer = buffer;
    t.StartFrame = startFrame;
    t.NumberOfPackets = packets;
    for (ULONG i = 0; i < packets; ++i) {
        // Packets lie back to back: with a packetSize of 1024, packets 0, 1 and 2 start at offsets
        // 0, 1024 and 2048.
        t.IsoPacket[i].Offset = i * packetSize;
        t.IsoPacket[i].Length = packetSize;
    }
    return urb;
}

NTSTATUS UsbPipeObject::PipeRequest(USHORT function) {
    UsbTargetDevice* target = Target();
    if (!target || !handle_) return STATUS_INVALID_DEVICE_STATE;
    // The request can live on the stack because TransmitUrb returns only after the lower device is
    // done with it. No timeout is passed, so this waits as long as that takes.
    _URB_PIPE_REQUEST request{};
    request.Hdr.Length = sizeof request;
    request.Hdr.Function = function;
    request.PipeHandle = handle_;
    return target->TransmitUrb(reinterpret_cast<PURB>(&request));
}

NTSTATUS UsbPipeObject::AbortUsbPipe() {
    return PipeRequest(URB_FUNCTION_ABORT_PIPE);
}

NTSTATUS UsbPipeObject::ResetUsbPipe() {
    return PipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL);
}

// Interfaces.

void UsbInterfaceObject::Register(UsbTargetDevice& target, UCHAR configurationValue, UCHAR interfaceNumber,
                                  UCHAR alternateSetting) {
    target_ = &target;
    configuration_ = configurationValue;
    number_ = interfaceNumber;
    alternate_ = alternateSetting;
    handle_ = nullptr;
    // Pushes at the head, so walks visit the interfaces in reverse order of registration. The pipe
    // list is left alone, which keeps pipes registered earlier. As with pipes, register each
    // interface once.
    next_ = target.interfaces_;
    target.interfaces_ = this;
}

// The target.

NTSTATUS UsbTargetDevice::TransmitUrb(PURB urb, ULONG timeoutMs) {
    if (!lower_) return STATUS_NO_SUCH_DEVICE;
    PIRP irp = IoAllocateIrp(lower_->StackSize, FALSE);
    if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    SetUpSubmit(irp, urb);
    IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
    NTSTATUS status = IoCallDriver(lower_, irp);
    bool timedOut = false;
    if (status == STATUS_PENDING) {
        LARGE_INTEGER timeout;
        // A negative value is a relative time in 100 ns units: 50 ms becomes -500000.
        timeout.QuadPart = -static_cast<LONGLONG>(timeoutMs) * 10000;
        if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, timeoutMs ? &timeout : nullptr) ==
            STATUS_TIMEOUT) {
            timedOut = true;
            IoCancelIrp(irp);
            // Cancelling only asks for an early end. The IRP, the URB and the event on this stack
            // stay in use until SignalDone runs, so this second wait has no limit.
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        }
    }
    // After a timeout the result is STATUS_TIMEOUT even if the request managed to finish before
    // the cancel took effect.
    status = timedOut ? STATUS_TIMEOUT : irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

NTSTATUS UsbTargetDevice::TransmitUrbInIrp(PIRP irp, PURB urb, PIO_COMPLETION_ROUTINE routine,
                                           PVOID context) {
    if (!lower_) {
        // Nothing below to run the routine: the caller sees the failure instead.
        return STATUS_NO_SUCH_DEVICE;
    }
    SetUpSubmit(irp, urb);
    IoSetCompletionRoutine(irp, routine, context, TRUE, TRUE, TRUE);
    return IoCallDriver(lower_, irp);
}

NTSTATUS UsbTargetDevice::ReadDescriptor(UCHAR type, PVOID buffer, ULONG length, ULONG* got) {
    _URB_CONTROL_DESCRIPTOR_REQUEST request{};
    UsbBuildGetDescriptorRequest(reinterpret_cast<PURB>(&request), sizeof request, type, 0, 0, buffer,
                                 nullptr, length, nullptr);
    NTSTATUS status = TransmitUrb(reinterpret_cast<PURB>(&request));
    *got = NT_SUCCESS(status) ? request.TransferBufferLength : 0;
    return status;
}

void UsbTargetDevice::Unbind() {
    configurationHandle_ = nullptr;
    for (UsbInterfaceObject* i = interfaces_; i; i = i->next_) {
        i->handle_ = nullptr;
        // A null handle is what makes a pipe unbound: Information and MaximumTransferSize then
        // ignore the old info_. This changes only the objects and sends nothing to the device.
        for (UsbPipeObject* p = i->pipes_; p; p = p->next_) p->handle_ = nullptr;
    }
}

void UsbTargetDevice::ReleaseLowerDevice() {
    Unbind();
    Free(device_);
    Free(configuration_);
    device_ = nullptr;
    configuration_ = nullptr;
    lower_ = nullptr;
}

int UsbTargetDevice::SelectUsbConfiguration(UCHAR configurationValue, ULONG descriptorLimit) {
    if (!lower_) return USB_SELECT_NO_LOWER_DEVICE;
    Unbind();
    Free(device_);
    Free(configuration_);
    device_ = nullptr;
    configuration_ = nullptr;

    ULONG got = 0;
    device_ = static_cast<PUSB_DEVICE_DESCRIPTOR>(Allocate(sizeof(USB_DEVICE_DESCRIPTOR)));
    if (!device_) return USB_SELECT_NO_MEMORY;
    if (!NT_SUCCESS(ReadDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, device_, sizeof *device_, &got)) ||
        got != sizeof *device_)
        return USB_SELECT_DESCRIPTOR_FAILED;

    USB_CONFIGURATION_DESCRIPTOR header{};
    if (!NT_SUCCESS(ReadDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, &header, sizeof header, &got)) ||
        got != sizeof header || header.bConfigurationValue != configurationValue)
        return USB_SELECT_DESCRIPTOR_FAILED;
    ULONG total = header.wTotalLength < descriptorLimit ? header.wTotalLength : descriptorLimit;
    configuration_ = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(Allocate(total));
    if (!configuration_) return USB_SELECT_NO_MEMORY;
    if (!NT_SUCCESS(ReadDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, configuration_, total, &got)) ||
        got < sizeof header)
        return USB_SELECT_DESCRIPTOR_FAILED;
    configuration_->wTotalLength = static_cast<USHORT>(got);  // parse only what arrived

    ULONG count = 0;
    for (UsbInterfaceObject* i = interfaces_; i; i = i->next_)
        if (i->configuration_ == configurationValue) ++count;
    if (count == 0) return USB_SELECT_NO_SUCH_INTERFACE;
    auto* list =
        static_cast<PUSBD_INTERFACE_LIST_ENTRY>(Allocate((count + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY)));
    if (!list) return USB_SELECT_NO_MEMORY;
    ULONG n = 0;
    for (UsbInterfaceObject* i = interfaces_; i; i = i->next_) {
        if (i->configuration_ != configurationValue) continue;
        list[n].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(
            configuration_, configuration_, i->number_, i->alternate_, -1, -1, -1);
        if (!list[n].InterfaceDescriptor) {
            Free(list);
            return USB_SELECT_NO_SUCH_INTERFACE;
        }
        ++n;
    }
    PURB urb = USBD_CreateConfigurationRequestEx(configuration_, list);
    if (!urb) {
        Free(list);
        return USB_SELECT_NO_MEMORY;
    }

    // Ask for each registered pipe's transfer size, by the position of its endpoint in the interface.
    n = 0;
    for (UsbInterfaceObject* i = interfaces_; i; i = i->next_) {
        if (i->configuration_ != configurationValue) continue;
        PUSB_INTERFACE_DESCRIPTOR d = list[n].InterfaceDescriptor;
        PUSBD_INTERFACE_INFORMATION info = list[n].Interface;
        PVOID position = reinterpret_cast<UCHAR*>(d) + d->bLength;
        for (ULONG e = 0; e < d->bNumEndpoints; ++e) {
            auto* endpoint = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(USBD_ParseDescriptors(
                configuration_, configuration_->wTotalLength, position, USB_ENDPOINT_DESCRIPTOR_TYPE));
            if (!endpoint) break;
            position = reinterpret_cast<UCHAR*>(endpoint) + endpoint->bLength;
            for (UsbPipeObject* p = i->pipes_; p; p = p->next_)
                if (p->address_ == endpoint->bEndpointAddress && p->requestedMaxTransfer_)
                    info->Pipes[e].MaximumTransferSize = p->requestedMaxTransfer_;
        }
        ++n;
    }

    NTSTATUS status = TransmitUrb(urb);
    int result = USB_SELECT_SUCCESS;
    if (!NT_SUCCESS(status)) {
        result = USB_SELECT_REQUEST_FAILED;
    } else {
        configurationHandle_ = urb->UrbSelectConfiguration.ConfigurationHandle;
        n = 0;
        for (UsbInterfaceObject* i = interfaces_; i; i = i->next_) {
            if (i->configuration_ != configurationValue) continue;
            PUSBD_INTERFACE_INFORMATION info = list[n++].Interface;
            i->handle_ = info->InterfaceHandle;
            // A pipe the selected setting lacks stays unbound.
            for (UsbPipeObject* p = i->pipes_; p; p = p->next_)
                for (ULONG k = 0; k < info->NumberOfPipes; ++k)
                    if (info->Pipes[k].EndpointAddress == p->address_) {
                        p->info_ = info->Pipes[k];
                        p->handle_ = info->Pipes[k].PipeHandle;
                    }
        }
    }
    ExFreePool(urb);  // made by USBD with its own tag
    Free(list);
    return result;
}

NTSTATUS UsbTargetDevice::DeselectUsbConfiguration() {
    if (!lower_) return STATUS_NO_SUCH_DEVICE;
    _URB_SELECT_CONFIGURATION request{};
    request.Hdr.Length = sizeof request;
    request.Hdr.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    // A null configuration descriptor asks the USB stack to put the device in its unconfigured
    // state.
    request.ConfigurationDescriptor = nullptr;
    NTSTATUS status = TransmitUrb(reinterpret_cast<PURB>(&request));
    // Done whether or not the request succeeded, so no pipe counts as bound afterwards.
    Unbind();
    return status;
}
