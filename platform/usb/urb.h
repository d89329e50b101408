// USB request blocks: what a USB client driver hands the USB stack with IOCTL_INTERNAL_USB_SUBMIT_URB.
#pragma once

#include "platform/kernel/ntdef.h"
#include "platform/usb/usb.h"
#include "platform/usb/usbd_status.h"

// MDL stays an incomplete type here: this header only passes pointers to one and never looks
// inside.
struct MDL;
union URB;
using PURB = URB*;

using USBD_PIPE_HANDLE = PVOID;
using USBD_CONFIGURATION_HANDLE = PVOID;
using USBD_INTERFACE_HANDLE = PVOID;

// Function codes.
constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
constexpr USHORT URB_FUNCTION_SELECT_INTERFACE = 0x0001;
constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
constexpr USHORT URB_FUNCTION_GET_CURRENT_FRAME_NUMBER = 0x0007;
constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
constexpr USHORT URB_FUNCTION_ISOCH_TRANSFER = 0x000A;
constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
constexpr USHORT URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL = 0x001E;
// Two names for one value, so a switch over Function can carry a case for only one of them.
constexpr USHORT URB_FUNCTION_RESET_PIPE = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;

// Transfer flags.
constexpr ULONG USBD_TRANSFER_DIRECTION_OUT = 0;
// Only IN has a bit of its own. OUT is 0 and cannot be tested with &, so a transfer is OUT when
// bit 0 is clear: an IN transfer that accepts short data has the flags 1 | 2 = 3.
constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 1;
constexpr ULONG USBD_SHORT_TRANSFER_OK = 2;
constexpr ULONG USBD_START_ISO_TRANSFER_ASAP = 4;

// USBD_CreateConfigurationRequestEx writes this into every pipe entry it lays out; a client that
// wants larger transfers changes the entry before it submits the request.
constexpr ULONG USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE = 4096;
// The most packets one isochronous transfer may carry at full speed.
constexpr ULONG USBD_ISO_MAX_PACKETS = 255;

// IOCTLs of the USB stack (device type FILE_DEVICE_USB, METHOD_NEITHER).
constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB = 0x00220003;
// The device type 0x22 sits in bits 16 and up, the function number is shifted left by 2 and the
// method, 3, fills the low two bits. Submit is therefore function 0, this one function 1 (1 * 4 +
// 3 = 7) and the port status function 4 (4 * 4 + 3 = 0x13).
constexpr ULONG IOCTL_INTERNAL_USB_RESET_PORT = 0x00220007;
constexpr ULONG IOCTL_INTERNAL_USB_GET_PORT_STATUS = 0x00220013;
// Bits of the ULONG that the port status request fills in. The bus driver sets both for a
// connected device and neither otherwise.
constexpr ULONG USBD_PORT_ENABLED = 0x00000001;
constexpr ULONG USBD_PORT_CONNECTED = 0x00000002;

// The order equals the transfer type in the low two bits of an endpoint descriptor's bmAttributes
// (control 0, isochronous 1, bulk 2, interrupt 3). Keep it, so that the two can be converted by a
// cast.
enum USBD_PIPE_TYPE { UsbdPipeTypeControl, UsbdPipeTypeIsochronous, UsbdPipeTypeBulk, UsbdPipeTypeInterrupt };

// One endpoint of a selected interface. The client supplies MaximumTransferSize before the select
// request; the stack answers with the rest, above all the PipeHandle that later transfers name.
struct USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    // Bit 7 gives the direction, the low four bits the endpoint number: 0x81 is endpoint 1 IN,
    // 0x01 endpoint 1 OUT.
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
};
using PUSBD_PIPE_INFORMATION = USBD_PIPE_INFORMATION*;

// Variable in length: Length counts the bytes of this entry with all its pipes, and in a
// select-configuration request the next interface starts that many bytes further on. A wrong
// Length makes every later interface unreadable.
struct USBD_INTERFACE_INFORMATION {
    USHORT Length;
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    // Really NumberOfPipes entries. An interface without endpoints still occupies this one slot,
    // which GET_USBD_INTERFACE_SIZE takes into account.
    USBD_PIPE_INFORMATION Pipes[1];
};
using PUSBD_INTERFACE_INFORMATION = USBD_INTERFACE_INFORMATION*;

// Element of an array that ends with an entry whose InterfaceDescriptor is null; there is no
// separate count. The caller fills in InterfaceDescriptor and gets Interface back.
struct USBD_INTERFACE_LIST_ENTRY {
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
    PUSBD_INTERFACE_INFORMATION Interface;
};
using PUSBD_INTERFACE_LIST_ENTRY = USBD_INTERFACE_LIST_ENTRY*;

struct USBD_ISO_PACKET_DESCRIPTOR {
    ULONG Offset;  // in the transfer buffer
    ULONG Length;  // IN: set by the stack to the bytes received; OUT: derived by the stack
    USBD_STATUS Status;
};

// First member of every request struct, so Function can be read through URB::UrbHeader before it
// is known which union member the request uses.
struct _URB_HEADER {
    USHORT Length;
    USHORT Function;
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};

// Space for the stack's own use while it holds the URB; the build helpers below leave it
// untouched.
struct _URB_HCD_AREA {
    PVOID Reserved8[8];
};

struct _URB_SELECT_CONFIGURATION {
    _URB_HEADER Hdr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;  // null deconfigures
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;  // followed by the other interfaces
};

struct _URB_SELECT_INTERFACE {
    _URB_HEADER Hdr;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};

struct _URB_CONTROL_DESCRIPTOR_REQUEST {
    _URB_HEADER Hdr;
    // Reserved and Reserved0 take the places of PipeHandle and TransferFlags in the bulk and
    // isochronous structs, so the buffer fields lie at the same offsets in all three.
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    MDL* TransferBufferMDL;
    URB* UrbLink;
    _URB_HCD_AREA hca;
    USHORT Reserved1;
    // Index and DescriptorType lie in the byte order of a setup packet's wValue, low byte first;
    // LanguageId corresponds to wIndex.
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    MDL* TransferBufferMDL;
    URB* UrbLink;
    _URB_HCD_AREA hca;
};

// Same layout as the bulk transfer up to hca, then the packet table. Allocate it with
// GET_ISO_URB_SIZE, since the struct itself has room for one packet only.
struct _URB_ISOCH_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    MDL* TransferBufferMDL;
    URB* UrbLink;
    _URB_HCD_AREA hca;
    ULONG StartFrame;
    ULONG NumberOfPackets;
    ULONG ErrorCount;
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};

struct _URB_GET_CURRENT_FRAME_NUMBER {
    _URB_HEADER Hdr;
    ULONG FrameNumber;
};

struct _URB_PIPE_REQUEST {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};

// sizeof(URB) covers only one pipe, interface or packet in the variable tails. Requests with more
// need memory sized by the macros below.
union URB {
    _URB_HEADER UrbHeader;
    _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    _URB_SELECT_INTERFACE UrbSelectInterface;
    _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
    _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
    _URB_GET_CURRENT_FRAME_NUMBER UrbGetCurrentFrameNumber;
    _URB_PIPE_REQUEST UrbPipeRequest;
};

// The struct already holds one packet, so 10 packets add 9 descriptors. n must be at least 1.
#define GET_ISO_URB_SIZE(n) \
    (static_cast<USHORT>(sizeof(_URB_ISOCH_TRANSFER) + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * ((n)-1)))
// The struct already holds one pipe: 3 endpoints add 2 entries, while 0 and 1 both give the bare
// struct.
#define GET_USBD_INTERFACE_SIZE(numEndpoints)                 \
    (static_cast<USHORT>(sizeof(USBD_INTERFACE_INFORMATION) + \
                         sizeof(USBD_PIPE_INFORMATION) * ((numEndpoints) > 0 ? (numEndpoints)-1 : 0)))
// The request holds one interface, and each interface holds one pipe. For 2 interfaces with 5
// pipes in total that adds 1 interface and 5 - 2 = 3 pipes. The sum counts on at least one pipe in
// each interface.
#define GET_SELECT_CONFIGURATION_REQUEST_SIZE(totalInterfaces, totalPipes)              \
    (static_cast<USHORT>(sizeof(_URB_SELECT_CONFIGURATION) +                            \
                         (sizeof(USBD_INTERFACE_INFORMATION) * ((totalInterfaces)-1)) + \
                         (sizeof(USBD_PIPE_INFORMATION) * ((totalPipes) - (totalInterfaces)))))
#define GET_SELECT_INTERFACE_REQUEST_SIZE(totalPipes)    \
    (static_cast<USHORT>(sizeof(_URB_SELECT_INTERFACE) + \
                         (sizeof(USBD_PIPE_INFORMATION) * ((totalPipes) > 0 ? (totalPipes)-1 : 0))))

// Sets only the fields given here: Status, UsbdDeviceHandle and hca keep what the memory held, so
// a fresh URB should be zeroed first. The direction comes from flags alone.
inline void UsbBuildInterruptOrBulkTransferRequest(PURB urb, USHORT length, USBD_PIPE_HANDLE pipe,
                                                   PVOID buffer, MDL* mdl, ULONG bufferLength, ULONG flags,
                                                   PURB link) {
    urb->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    urb->UrbHeader.Length = length;
    urb->UrbBulkOrInterruptTransfer.PipeHandle = pipe;
    urb->UrbBulkOrInterruptTransfer.TransferBufferLength = bufferLength;
    urb->UrbBulkOrInterruptTransfer.TransferBufferMDL = mdl;
    urb->UrbBulkOrInterruptTransfer.TransferBuffer = buffer;
    urb->UrbBulkOrInterruptTransfer.TransferFlags = flags;
    urb->UrbBulkOrInterruptTransfer.UrbLink = link;
}

inline void UsbBuildGetDescriptorRequest(PURB urb, USHORT length, UCHAR descriptorType, UCHAR index,
                                         USHORT languageId, PVOID buffer, MDL* mdl, ULONG bufferLength,
                                         PURB link) {
    urb->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    urb->UrbHeader.Length = length;
    urb->UrbControlDescriptorRequest.TransferBufferLength = bufferLength;
    urb->UrbControlDescriptorRequest.TransferBufferMDL = mdl;
    urb->UrbControlDescriptorRequest.TransferBuffer = buffer;
    urb->UrbControlDescriptorRequest.DescriptorType = descriptorType;
    urb->UrbControlDescriptorRequest.Index = index;
    urb->UrbControlDescriptorRequest.LanguageId = languageId;
    urb->UrbControlDescriptorRequest.UrbLink = link;
}

// length must cover the pipe entries too, as GET_SELECT_INTERFACE_REQUEST_SIZE gives it.
// NumberOfPipes and the pipes' MaximumTransferSize are left to the caller.
inline void UsbBuildSelectInterfaceRequest(PURB urb, USHORT length, USBD_CONFIGURATION_HANDLE config,
                                           UCHAR interfaceNumber, UCHAR alternateSetting) {
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    urb->UrbHeader.Length = length;
    urb->UrbSelectInterface.Interface.AlternateSetting = alternateSetting;
    urb->UrbSelectInterface.Interface.InterfaceNumber = interfaceNumber;
    // What remains after the two members in front of Interface: a request sized for 3 pipes leaves
    // exactly GET_USBD_INTERFACE_SIZE(3).
    urb->UrbSelectInterface.Interface.Length =
        static_cast<USHORT>(length - sizeof(_URB_HEADER) - sizeof(USBD_CONFIGURATION_HANDLE));
    urb->UrbSelectInterface.ConfigurationHandle = config;
}

// USBD library routines.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR config,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol);
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength, PVOID startPosition,
                                             LONG descriptorType);
// Allocates (pool) a select-configuration URB for the listed interfaces; the list's Interface members
// are set to point into it. The caller frees it with ExFreePool.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR config,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList);
