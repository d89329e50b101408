// Device interfaces: a class GUID registered on a PDO gives a symbolic link "\??\<instance>#{class}"
// that opens the device while the interface is enabled. Registrations are kept under the registry's
// DeviceClasses key, where each has its "Device Parameters" key.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/io_types.h"

constexpr ULONG DEVICE_INTERFACE_INCLUDE_NONACTIVE = 0x00000001;

// The link name is allocated from paged pool; the caller frees it with RtlFreeUnicodeString.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT physicalDeviceObject, const GUID* interfaceClassGuid,
                                   PUNICODE_STRING referenceString, PUNICODE_STRING symbolicLinkName);
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING symbolicLinkName, BOOLEAN enable);
NTSTATUS IoOpenDeviceInterfaceRegistryKey(PUNICODE_STRING symbolicLinkName, ACCESS_MASK desiredAccess,
                                          PHANDLE deviceInterfaceKey);
// A REG_MULTI_SZ-style list from paged pool (freed with ExFreePool); physicalDeviceObject narrows it.
NTSTATUS IoGetDeviceInterfaces(const GUID* interfaceClassGuid, PDEVICE_OBJECT physicalDeviceObject,
                               ULONG flags, PWSTR* symbolicLinkList);

namespace plat {

// The enabled interfaces of a class, in the order they were registered, as "\??\..." links; SetupAPI
// lists these.
std::vector<std::u16string> IoEnabledDeviceInterfaces(const GUID& interfaceClass);

// A PDO that goes away takes its interfaces with it (disabled, forgotten until registered again).
void IoForgetDeviceInterfaces(PDEVICE_OBJECT physicalDeviceObject);

void IoInterfaceBoot();
void IoInterfaceShutdown();

}  // namespace plat
