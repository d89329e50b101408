// USB descriptors and the constants that describe them, with their published names and wire layouts.
#pragma once

#include "platform/kernel/ntdef.h"

// Descriptor types.
constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 0x01;
constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 0x02;
constexpr UCHAR USB_STRING_DESCRIPTOR_TYPE = 0x03;
constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 0x04;
constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 0x05;

// wValue of a GET_DESCRIPTOR request: type in the high byte, index in the low byte.
#define USB_DESCRIPTOR_MAKE_TYPE_AND_INDEX(d, i) ((USHORT)((USHORT)(d) << 8 | (i)))

// Standard requests.
constexpr UCHAR USB_REQUEST_GET_STATUS = 0x00;
constexpr UCHAR USB_REQUEST_CLEAR_FEATURE = 0x01;
constexpr UCHAR USB_REQUEST_SET_FEATURE = 0x03;
constexpr UCHAR USB_REQUEST_SET_ADDRESS = 0x05;
constexpr UCHAR USB_REQUEST_GET_DESCRIPTOR = 0x06;
constexpr UCHAR USB_REQUEST_SET_DESCRIPTOR = 0x07;
constexpr UCHAR USB_REQUEST_GET_CONFIGURATION = 0x08;
constexpr UCHAR USB_REQUEST_SET_CONFIGURATION = 0x09;
constexpr UCHAR USB_REQUEST_GET_INTERFACE = 0x0A;
constexpr UCHAR USB_REQUEST_SET_INTERFACE = 0x0B;
constexpr UCHAR USB_REQUEST_SYNC_FRAME = 0x0C;

// Endpoint attributes and addresses.
constexpr UCHAR USB_ENDPOINT_TYPE_MASK = 0x03;
constexpr UCHAR USB_ENDPOINT_TYPE_CONTROL = 0x00;
constexpr UCHAR USB_ENDPOINT_TYPE_ISOCHRONOUS = 0x01;
constexpr UCHAR USB_ENDPOINT_TYPE_BULK = 0x02;
constexpr UCHAR USB_ENDPOINT_TYPE_INTERRUPT = 0x03;
// Bit 7 of an endpoint address is the direction and the low four bits are the number: 0x81 is IN
// endpoint 1, 0x01 is OUT endpoint 1.
constexpr UCHAR USB_ENDPOINT_DIRECTION_MASK = 0x80;
// Gives 0 or 1, whereas the IN form below gives 0 or 0x80, so test either for nonzero and never
// compare the IN form with 1.
#define USB_ENDPOINT_DIRECTION_OUT(addr) (!((addr)&USB_ENDPOINT_DIRECTION_MASK))
#define USB_ENDPOINT_DIRECTION_IN(addr) ((addr)&USB_ENDPOINT_DIRECTION_MASK)

// Configuration attributes.
constexpr UCHAR USB_CONFIG_POWERED_MASK = 0xC0;
// Masking bmAttributes with USB_CONFIG_POWERED_MASK drops the wakeup bit: 0xA0 & 0xC0 leaves 0x80,
// which is this value.
constexpr UCHAR USB_CONFIG_BUS_POWERED = 0x80;
// Test this as a bit, not by equality: USB 2.0 keeps bit 7 set as well, so a self-powered
// configuration reads 0xC0 after masking.
constexpr UCHAR USB_CONFIG_SELF_POWERED = 0x40;
constexpr UCHAR USB_CONFIG_REMOTE_WAKEUP = 0x20;

#pragma pack(push, 1)

// The two bytes that begin each descriptor below. A parser reads them first to learn the type and
// how far to step to the next descriptor.
struct USB_COMMON_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
};

struct USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    UCHAR iManufacturer;
    UCHAR iProduct;
    // The i-prefixed fields are string descriptor indexes, not text; 0 means there is no such
    // string.
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
};

struct USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    // Counts this descriptor and all that follow it in the configuration: one interface with two
    // endpoints gives 9 + 9 + 7 + 7 = 32. The parsing routines use it as their end bound.
    USHORT wTotalLength;
    UCHAR bNumInterfaces;
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    UCHAR MaxPower;  // in 2 mA units
};

struct USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    // Alternate settings repeat bInterfaceNumber, so only the pair of number and setting
    // identifies one interface descriptor.
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
};

struct USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    USHORT wMaxPacketSize;
    UCHAR bInterval;
};

// Variable length: bString[1] only marks where the text starts, and there is no terminator. Three
// characters give bLength 2 + 3 * 2 = 8.
struct USB_STRING_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    WCHAR bString[1];  // UTF-16LE, bLength - 2 bytes
};

#pragma pack(pop)

static_assert(sizeof(USB_COMMON_DESCRIPTOR) == 2);
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
// Depends on the packing above: with natural alignment the USHORT would pad this struct to 10
// bytes and the endpoint descriptor to 8, and stepping through raw descriptor data would go out of
// line.
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);
static_assert(sizeof(USB_STRING_DESCRIPTOR) == 4);

using PUSB_COMMON_DESCRIPTOR = USB_COMMON_DESCRIPTOR*;
using PUSB_DEVICE_DESCRIPTOR = USB_DEVICE_DESCRIPTOR*;
using PUSB_CONFIGURATION_DESCRIPTOR = USB_CONFIGURATION_DESCRIPTOR*;
using PUSB_INTERFACE_DESCRIPTOR = USB_INTERFACE_DESCRIPTOR*;
using PUSB_ENDPOINT_DESCRIPTOR = USB_ENDPOINT_DESCRIPTOR*;
using PUSB_STRING_DESCRIPTOR = USB_STRING_DESCRIPTOR*;
