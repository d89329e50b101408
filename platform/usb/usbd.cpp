// The USBD library routines: descriptor parsing and the select-configuration request.
#include <cstring>

#include "platform/kernel/pool.h"
#include "platform/usb/urb.h"

namespace {
// Pool tag of the requests allocated here.
constexpr ULONG kUsbdTag = plat::PoolTag("USBD");

// One past the last byte by the descriptor's own wTotalLength; the buffer must really hold that
// much.
UCHAR* End(PUSB_CONFIGURATION_DESCRIPTOR config) {
    return reinterpret_cast<UCHAR*>(config) + config->wTotalLength;
}
}  // namespace

// Walks the descriptors from startPosition by their bLength and returns the first of the wanted
// type, which may be the one at startPosition itself. Null means none was found or the chain is
// malformed.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength, PVOID startPosition,
                                             LONG descriptorType) {
    auto* p = static_cast<UCHAR*>(startPosition);
    UCHAR* end = static_cast<UCHAR*>(descriptorBuffer) + totalLength;
    // Both header bytes, length and type, must lie inside the buffer before they are read.
    while (p + sizeof(USB_COMMON_DESCRIPTOR) <= end) {
        auto* d = reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(p);
        // A bLength of 0 would keep p in place forever, and one reaching past the end would hand
        // out a truncated descriptor.
        if (d->bLength < sizeof(USB_COMMON_DESCRIPTOR) || p + d->bLength > end) return nullptr;
        if (d->bDescriptorType == descriptorType) return d;
        p += d->bLength;
    }
    return nullptr;
}

// Finds the first interface descriptor that meets every criterion; -1 matches anything. With
// interface 1 and alternate setting -1, the result is the first setting listed for interface 1.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR config,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass,
                                                              LONG interfaceProtocol) {
    PVOID p = startPosition;
    for (;;) {
        auto* d = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(
            USBD_ParseDescriptors(config, config->wTotalLength, p, USB_INTERFACE_DESCRIPTOR_TYPE));
        // Checked before the fields are compared, since the walk guarantees only the two header
        // bytes.
        if (!d || d->bLength < sizeof(USB_INTERFACE_DESCRIPTOR)) return nullptr;
        if ((interfaceNumber == -1 || d->bInterfaceNumber == interfaceNumber) &&
            (alternateSetting == -1 || d->bAlternateSetting == alternateSetting) &&
            (interfaceClass == -1 || d->bInterfaceClass == interfaceClass) &&
            (interfaceSubClass == -1 || d->bInterfaceSubClass == interfaceSubClass) &&
            (interfaceProtocol == -1 || d->bInterfaceProtocol == interfaceProtocol))
            return d;
        // Step past the rejected interface, or the next search would return it again.
        p = reinterpret_cast<UCHAR*>(d) + d->bLength;
        if (p >= End(config)) return nullptr;
    }
}

PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR config,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList) {
    ULONG interfaces = 0;
    // Start without the embedded interface, because the loop adds the full size of each one, the
    // first included.
    ULONG size = sizeof(_URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION);
    for (PUSBD_INTERFACE_LIST_ENTRY e = interfaceList; e->InterfaceDescriptor; ++e) {
        ++interfaces;
        size += GET_USBD_INTERFACE_SIZE(e->InterfaceDescriptor->bNumEndpoints);
    }
    if (interfaces == 0) return nullptr;
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, kUsbdTag));
    if (!urb) return nullptr;
    // Zeroing leaves handles and pipe fields empty until the stack fills them in.
    memset(urb, 0, size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbHeader.Length = static_cast<USHORT>(size);
    urb->UrbSelectConfiguration.ConfigurationDescriptor = config;

    // Second pass in the same order as the sizing pass. The entries lie back to back, each Length
    // long, so the two loops must use the same size formula.
    auto* info = &urb->UrbSelectConfiguration.Interface;
    for (PUSBD_INTERFACE_LIST_ENTRY e = interfaceList; e->InterfaceDescriptor; ++e) {
        ULONG n = e->InterfaceDescriptor->bNumEndpoints;
        info->Length = GET_USBD_INTERFACE_SIZE(n);
        info->InterfaceNumber = e->InterfaceDescriptor->bInterfaceNumber;
        info->AlternateSetting = e->InterfaceDescriptor->bAlternateSetting;
        info->NumberOfPipes = n;
        for (ULONG i = 0; i < n; ++i) info->Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        // Points into the URB, so it is valid only until the URB is freed.
        e->Interface = info;
        info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<UCHAR*>(info) + info->Length);
    }
    return urb;
}
