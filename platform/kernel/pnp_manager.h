// The PnP manager: a tree of device nodes, each a PDO that a bus driver reported with the stack of
// drivers built on it. Drivers are matched to devices by hardware ID, loaded, given AddDevice, started,
// asked for their children, and stopped and removed as Windows does it, children before parents. The
// work runs on the PnP manager's own thread at PASSIVE_LEVEL; the calls below wait for it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/io_types.h"

constexpr ULONG PLUGPLAY_REGKEY_DEVICE = 1;
constexpr ULONG PLUGPLAY_REGKEY_DRIVER = 2;

// A bus driver's children changed: the PnP manager asks again (soon, on its own thread).
void IoInvalidateDeviceRelations(PDEVICE_OBJECT deviceObject, DEVICE_RELATION_TYPE type);
// The device's "Device Parameters" key (PLUGPLAY_REGKEY_DEVICE) or its driver key (PLUGPLAY_REGKEY_DRIVER).
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT deviceObject, ULONG devInstKeyType, ACCESS_MASK desiredAccess,
                                 PHANDLE devInstRegKey);

namespace plat {

// Installation: the service key (ImagePath = the module's path) and the hardware IDs it serves. A
// built-in driver is linked into the process and needs no module.
void PnpInstallDriver(std::string_view service, std::string_view imagePath,
                      const std::vector<std::string>& hardwareIds);
void PnpInstallBuiltinDriver(std::string_view service, PDRIVER_INITIALIZE entry,
                             const std::vector<std::string>& hardwareIds);

// Root-enumerated devices: the new PDO is reported by the root bus from now on, and gets its drivers
// at the next enumeration.
PDEVICE_OBJECT PnpAddRootDevice(std::string_view hardwareId);
void PnpEnumerateRoot();

// Orderly removal: IRP_MN_QUERY_REMOVE_DEVICE to the device and its children; a veto is returned and
// cancelled, otherwise IRP_MN_REMOVE_DEVICE follows, children first. A root device leaves the root bus.
NTSTATUS PnpRemove(PDEVICE_OBJECT pdo);
// The device is gone: IRP_MN_SURPRISE_REMOVAL to it and its children, then IRP_MN_REMOVE_DEVICE once
// no file is open on any of their stacks (at once when none is; else when the last one closes).
NTSTATUS PnpSurpriseRemove(PDEVICE_OBJECT pdo);
// Stop for a resource rebalance (query, then stop) and start again.
NTSTATUS PnpStop(PDEVICE_OBJECT pdo);
NTSTATUS PnpStart(PDEVICE_OBJECT pdo);
// Waits until the PnP manager has nothing left to do (a removal after a close, an invalidation).
void PnpWaitIdle();
// Removes every device without asking, children first; every driver unloads.
void PnpRemoveAll();

enum class PnpState { NoDriver, Added, Started, StartFailed, StopPending, Stopped, SurpriseRemoved };
struct PnpDeviceInfo {
    std::string instancePath;
    std::string service;
    PnpState state;
    NTSTATUS problem;  // why it has no driver or did not start
    PDEVICE_OBJECT parent;
    std::vector<PDEVICE_OBJECT> children;
    DEVICE_CAPABILITIES capabilities;
};
std::optional<PnpDeviceInfo> PnpQueryDevice(PDEVICE_OBJECT pdo);  // empty once the node is gone
PDEVICE_OBJECT PnpFindDevice(std::string_view instancePath);

// For the platform's other managers.
std::u16string PnpInstancePath(PDEVICE_OBJECT pdo);  // empty for a device the PnP manager does not know
// A file on the device, whose requests went to a device of targetDriver, was closed.
void PnpNoteFileClosed(PDEVICE_OBJECT device, PDRIVER_OBJECT targetDriver);
std::vector<PDEVICE_OBJECT> PnpStartedDevicesChildrenFirst();
void PnpRunJob(const std::function<void()>& job);  // on the PnP manager's thread; waits for it

void PnpBoot();
void PnpShutdown();

}  // namespace plat
