// Driver and device objects: creation with names, deletion, device stacks, and the device namespace.
#pragma once

#include <string_view>

#include "platform/kernel/io_types.h"

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceObject);
// The object stays while references remain (open files, relation lists); its name goes at once.
void IoDeleteDevice(PDEVICE_OBJECT deviceObject);

// Attaches source on top of the stack that target belongs to; returns the device it went on, or null.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT sourceDevice, PDEVICE_OBJECT targetDevice);
// Detaches whatever is attached directly above targetDevice.
void IoDetachDevice(PDEVICE_OBJECT targetDevice);
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT deviceObject);           // the top of its stack
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT deviceObject);  // the same, referenced
PDEVICE_OBJECT IoGetLowerDeviceObject(PDEVICE_OBJECT deviceObject);        // referenced, or null

namespace plat {

// Driver objects that the module loader (or a test) makes; named "\Driver\<name>". The dispatch table
// starts with every entry failing the request as the system's default does.
PDRIVER_OBJECT IoCreateDriverObject(std::u16string_view name, PUNICODE_STRING serviceKeyName);
void IoDeleteDriverObject(PDRIVER_OBJECT driverObject);
NTSTATUS IoInvalidDeviceRequest(PDEVICE_OBJECT deviceObject, PIRP irp);  // the default dispatch entry

// The device namespace: "\Device\..." names, looked up without case. Returns a referenced object.
PDEVICE_OBJECT IoReferenceDeviceByName(std::u16string_view name);
std::u16string IoDeviceName(PDEVICE_OBJECT deviceObject);  // empty when unnamed
// IoDeviceName(deviceObject) == name, without a copy of the name.
bool IoDeviceNamed(PDEVICE_OBJECT deviceObject, std::u16string_view name);
bool IoIsDeviceDeleted(PDEVICE_OBJECT deviceObject);
bool IoIsDriverUnloaded(PDRIVER_OBJECT driverObject);
PDEVICE_OBJECT IoGetBottomDevice(PDEVICE_OBJECT deviceObject);  // the PDO of its stack
size_t IoLiveDeviceCount();                                     // device objects not yet freed

void IoDeviceBoot();
void IoDeviceShutdown();

}  // namespace plat
