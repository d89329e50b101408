// The record of one USB transfer of any pipe: built in advance, its IRP reused for every transfer.
#pragma once

#include "platform/classlib/usb_target.h"

class FunctionDevice;

struct TransferContext {
    TransferContext* link;  // the next context of the same pipe, where a pipe chains them
    FunctionDevice* device;
    PIRP irp;      // one stack location more than the USB lower device needs
    PURB urb;      // per pipe: made once, or made for each submission
    PVOID buffer;  // the transfer's data, non-paged
    UsbPipeObject* pipe;
    ULONG startFrame;  // of the current isochronous transfer
};

// A context of the device with its IRP for the device's USB lower device and a zeroed buffer of
// bufferBytes; null when any part cannot be made, with nothing left over.
TransferContext* CreateTransferContext(FunctionDevice& device, const UsbTargetDevice& lower,
                                       ULONG bufferBytes);
// Its IRP, its buffer and the context; ignores null. The URB is its pipe's to free.
void FreeTransferContext(TransferContext* context);
// Makes the context's completed IRP ready for the next transfer, its allocation flags kept.
void ReuseTransferIrp(TransferContext* context);
// Makes the context's bulk or interrupt URB ready for the next transfer into its buffer: what the USB
// stack wrote into it is cleared, and the pipe handle is taken again because a reconfiguration after a
// power-up rebinds the pipe.
void ResetTransferUrb(TransferContext& context, USBD_PIPE_HANDLE pipe, ULONG length, ULONG transferFlags);
