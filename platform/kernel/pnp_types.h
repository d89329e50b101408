// The records that PnP requests carry: relations, identifiers, capabilities, interfaces, bus
// information, and the PnP IRP codes.
#pragma once

#include "platform/kernel/ntdef.h"
#include "platform/kernel/power_types.h"

// Only pointers to the type are stored here, so this declaration is enough and the header does not
// need the device object's definition.
struct DEVICE_OBJECT;

// Minor codes of IRP_MJ_PNP.
constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
constexpr UCHAR IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
constexpr UCHAR IRP_MN_QUERY_STOP_DEVICE = 0x05;
constexpr UCHAR IRP_MN_CANCEL_STOP_DEVICE = 0x06;
constexpr UCHAR IRP_MN_QUERY_DEVICE_RELATIONS = 0x07;
constexpr UCHAR IRP_MN_QUERY_INTERFACE = 0x08;
constexpr UCHAR IRP_MN_QUERY_CAPABILITIES = 0x09;
constexpr UCHAR IRP_MN_QUERY_RESOURCES = 0x0A;
constexpr UCHAR IRP_MN_QUERY_RESOURCE_REQUIREMENTS = 0x0B;
constexpr UCHAR IRP_MN_QUERY_DEVICE_TEXT = 0x0C;
constexpr UCHAR IRP_MN_FILTER_RESOURCE_REQUIREMENTS = 0x0D;
// The numbering jumps from 0x0D to 0x0F, so a code cannot be found by counting the constants above
// it. Drivers dispatch on the numbers, which is why each one is spelled out.
constexpr UCHAR IRP_MN_READ_CONFIG = 0x0F;
constexpr UCHAR IRP_MN_WRITE_CONFIG = 0x10;
constexpr UCHAR IRP_MN_EJECT = 0x11;
constexpr UCHAR IRP_MN_SET_LOCK = 0x12;
constexpr UCHAR IRP_MN_QUERY_ID = 0x13;
constexpr UCHAR IRP_MN_QUERY_PNP_DEVICE_STATE = 0x14;
constexpr UCHAR IRP_MN_QUERY_BUS_INFORMATION = 0x15;
constexpr UCHAR IRP_MN_DEVICE_USAGE_NOTIFICATION = 0x16;
constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;
constexpr UCHAR IRP_MN_QUERY_LEGACY_BUS_INFORMATION = 0x18;
constexpr UCHAR IRP_MN_DEVICE_ENUMERATED = 0x19;

// Tells the driver which list an IRP_MN_QUERY_DEVICE_RELATIONS asks for. The answer has the same
// DEVICE_RELATIONS form for each type, so the list itself does not show which question it answers.
enum DEVICE_RELATION_TYPE {
    BusRelations = 0,
    EjectionRelations = 1,
    PowerRelations = 2,
    RemovalRelations = 3,
    TargetDeviceRelation = 4,
    SingleBusRelations = 5,
    TransportRelations = 6,
};

// Allocated from paged pool by the driver that answers; the objects carry a reference each.
struct DEVICE_RELATIONS {
    // The array is declared with one element but runs on for Count elements, so the allocation
    // must be sized by hand: sizeof(DEVICE_RELATIONS) + (n - 1) * 8 bytes. Three objects need 16 +
    // 2 * 8 = 32 bytes. An empty list has Count 0 and leaves Objects[0] unused.
    ULONG Count;
    DEVICE_OBJECT* Objects[1];
};
using PDEVICE_RELATIONS = DEVICE_RELATIONS*;

// Hardware and compatible IDs are answered with a list of strings closed by an additional null
// character, the device and instance IDs with a single string. Code that reads an answer has to
// know the type asked for.
enum BUS_QUERY_ID_TYPE {
    BusQueryDeviceID = 0,
    BusQueryHardwareIDs = 1,
    BusQueryCompatibleIDs = 2,
    BusQueryInstanceID = 3,
    BusQueryDeviceSerialNumber = 4,
    BusQueryContainerID = 5,
};

enum DEVICE_TEXT_TYPE { DeviceTextDescription = 0, DeviceTextLocationInformation = 1 };

enum DEVICE_USAGE_NOTIFICATION_TYPE {
    DeviceUsageTypeUndefined = 0,
    DeviceUsageTypePaging = 1,
    DeviceUsageTypeHibernation = 2,
    DeviceUsageTypeDumpFile = 3,
    DeviceUsageTypeBoot = 4,
    DeviceUsageTypePostDisplay = 5,
};

using PNP_DEVICE_STATE = ULONG;
// Each value is one bit and a device may report several at once: failed and not disableable
// together give 0x24. Test with a mask, not for equality.
constexpr PNP_DEVICE_STATE PNP_DEVICE_DISABLED = 0x00000001;
constexpr PNP_DEVICE_STATE PNP_DEVICE_DONT_DISPLAY_IN_UI = 0x00000002;
constexpr PNP_DEVICE_STATE PNP_DEVICE_FAILED = 0x00000004;
constexpr PNP_DEVICE_STATE PNP_DEVICE_REMOVED = 0x00000008;
constexpr PNP_DEVICE_STATE PNP_DEVICE_RESOURCE_REQUIREMENTS_CHANGED = 0x00000010;
constexpr PNP_DEVICE_STATE PNP_DEVICE_NOT_DISABLEABLE = 0x00000020;

// The one-bit flags and the 9 reserved bits fill exactly one 32-bit word (23 + 9), which puts
// Address at offset 8. A new flag has to take its bit from Reserved, or the members after it move.
struct DEVICE_CAPABILITIES {
    USHORT Size;
    USHORT Version;
    ULONG DeviceD1 : 1;
    ULONG DeviceD2 : 1;
    ULONG LockSupported : 1;
    ULONG EjectSupported : 1;
    ULONG Removable : 1;
    ULONG DockDevice : 1;
    ULONG UniqueID : 1;
    ULONG SilentInstall : 1;
    ULONG RawDeviceOK : 1;
    ULONG SurpriseRemovalOK : 1;
    ULONG WakeFromD0 : 1;
    ULONG WakeFromD1 : 1;
    ULONG WakeFromD2 : 1;
    ULONG WakeFromD3 : 1;
    ULONG HardwareDisabled : 1;
    ULONG NonDynamic : 1;
    ULONG WarmEjectSupported : 1;
    ULONG NoDisplayInUI : 1;
    ULONG Reserved1 : 1;
    ULONG WakeFromInterrupt : 1;
    ULONG SecureDevice : 1;
    ULONG ChildOfVgaEnabledBridge : 1;
    ULONG DecodeIoOnBoot : 1;
    ULONG Reserved : 9;
    ULONG Address;
    ULONG UINumber;
    // Indexed by SYSTEM_POWER_STATE, so entry 4 is the device state that goes with
    // PowerSystemSleeping3, and entry 0 belongs to the unspecified state.
    DEVICE_POWER_STATE DeviceState[POWER_SYSTEM_MAXIMUM];
    SYSTEM_POWER_STATE SystemWake;
    DEVICE_POWER_STATE DeviceWake;
    ULONG D1Latency;
    ULONG D2Latency;
    ULONG D3Latency;
};
using PDEVICE_CAPABILITIES = DEVICE_CAPABILITIES*;

// The header of every interface handed out by IRP_MN_QUERY_INTERFACE.
using PINTERFACE_REFERENCE = void (*)(PVOID context);
using PINTERFACE_DEREFERENCE = void (*)(PVOID context);
// A specific interface starts with these same members and adds its functions after them. The two
// reference functions must be given this Context and no other pointer.
struct INTERFACE {
    USHORT Size;
    USHORT Version;
    PVOID Context;
    PINTERFACE_REFERENCE InterfaceReference;
    PINTERFACE_DEREFERENCE InterfaceDereference;
};
using PINTERFACE = INTERFACE*;

enum INTERFACE_TYPE {
    InterfaceTypeUndefined = -1,
    Internal = 0,
    Isa = 1,
    Eisa = 2,
    MicroChannel = 3,
    TurboChannel = 4,
    PCIBus = 5,
    VMEBus = 6,
    NuBus = 7,
    PCMCIABus = 8,
    CBus = 9,
    MPIBus = 10,
    MPSABus = 11,
    ProcessorInternal = 12,
    InternalPowerBus = 13,
    PNPISABus = 14,
    PNPBus = 15,
    Vmcs = 16,
    ACPIBus = 17,
    MaximumInterfaceType = 18,
};

struct PNP_BUS_INFORMATION {
    GUID BusTypeGuid;
    INTERFACE_TYPE LegacyBusType;
    ULONG BusNumber;
};
using PPNP_BUS_INFORMATION = PNP_BUS_INFORMATION*;
// 16 bytes of GUID, then 4 each for the bus type and the number.
static_assert(sizeof(PNP_BUS_INFORMATION) == 24);
// Count takes 4 bytes, 4 of padding follow, and the pointer takes 8. With 4-byte pointers the size
// would be 8, so this also ties the header to 64-bit builds.
static_assert(sizeof(DEVICE_RELATIONS) == 16);
