// Building the tree: the children a bus reports, their identifiers and registry keys, the driver that
// serves them, AddDevice and the start.
#include <algorithm>

#include "platform/kernel/host_mutex.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pnp_device_node.h"
#include "platform/kernel/pnp_driver_database.h"
#include "platform/kernel/pnp_irp.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/verifier.h"

namespace plat {
namespace {

// Needs instancePath to be set, so it is used only after Identify has succeeded.
std::string EnumKey(const DeviceNode* node) {
    return std::string(kEnumKey) + "\\" + ToUtf8(node->instancePath);
}

// Each string gets its terminator and one more ends the list: {"A", "BC"} becomes A 0 B C 0 0, six
// characters or 12 bytes. An empty list is a single terminator.
void SetMultiString(const std::string& key, const char* name, const std::vector<std::u16string>& strings) {
    std::u16string data;
    for (const std::u16string& s : strings) data += s + u'\0';
    data += u'\0';
    RegistrySetValue(key, name, REG_MULTI_SZ, data.data(), data.size() * sizeof(WCHAR));
}

// The caller holds the tree lock, so that no other thread changes the tree between this test and
// the use of its answer.
bool PathInUse(DeviceNode* node, const std::u16string& path) {
    for (DeviceNode* n : ChildrenFirst(node))
        if (n->instancePath == path) return true;
    return false;
}

// Identifiers and the device's registry key; false when the bus does not say who the device is.
bool Identify(DeviceNode* node) {
    std::vector<std::u16string> deviceId, instanceId, hardwareIds, compatibleIds;
    node->problem = PnpQueryId(node->pdo, BusQueryDeviceID, &deviceId);
    if (!NT_SUCCESS(node->problem) || deviceId.empty()) return false;
    PnpQueryId(node->pdo, BusQueryInstanceID, &instanceId);
    PnpQueryId(node->pdo, BusQueryHardwareIDs, &hardwareIds);
    PnpQueryId(node->pdo, BusQueryCompatibleIDs, &compatibleIds);
    // A device without an instance ID gets "0000". If that path is taken, the loop below appends a
    // counter: "X\0000" is followed by "X\0000&1", then "X\0000&2". The node is already in the
    // tree, but its own path is still empty and cannot collide.
    std::u16string path = deviceId[0] + u"\\" + (instanceId.empty() ? u"0000" : instanceId[0]);
    {
        std::lock_guard<plat::HostMutex> guard(Tree().lock);
        std::u16string unique = path;
        for (int n = 1; PathInUse(Tree().root.get(), unique); ++n)
            unique = path + u"&" + FromUtf8(std::to_string(n));
        node->instancePath = unique;
        node->hardwareIds = std::move(hardwareIds);
        node->compatibleIds = std::move(compatibleIds);
    }
    std::string key = EnumKey(node);
    SetMultiString(key, "HardwareID", node->hardwareIds);
    if (!node->compatibleIds.empty()) SetMultiString(key, "CompatibleIDs", node->compatibleIds);
    RegistryCreateKeyPath(key + "\\Device Parameters");
    return true;
}

// The node takes over the reference that came with the reported PDO; DetachNode gives it back. The
// raw pointer stays valid when the vector grows, because only the unique_ptr moves.
DeviceNode* AddChild(DeviceNode* parent, PDEVICE_OBJECT pdo) {
    auto node = std::make_unique<DeviceNode>();
    node->parent = parent;
    node->pdo = pdo;
    DeviceNode* raw = node.get();
    std::lock_guard<plat::HostMutex> guard(Tree().lock);
    pdo->Flags |= DO_BUS_ENUMERATED_DEVICE;
    pdo->DeviceObjectExtension->DeviceNode = raw;
    parent->children.push_back(std::move(node));
    return raw;
}

}  // namespace

// Compares the bus's answer with the known children, then removes those no longer reported and
// configures the new ones. A successful answer without a list means no children, so all of them
// are removed.
void EnumerateChildren(DeviceNode* node) {
    std::vector<PDEVICE_OBJECT> reported;
    NTSTATUS status = PnpQueryRelations(node->pdo, BusRelations, &reported);
    if (!NT_SUCCESS(status)) {
        for (PDEVICE_OBJECT pdo : reported) ObDereferenceObject(pdo);
        return;  // the children stay as they were
    }
    // Changes are collected first, since SurpriseRemoveSubtree can erase from node->children and
    // would upset a loop over it.
    std::vector<DeviceNode*> added, missing;
    for (PDEVICE_OBJECT pdo : reported) {
        DeviceNode* known = NodeOf(pdo);
        if (known) {
            ObDereferenceObject(pdo);  // the node has its reference already
            continue;
        }
        added.push_back(AddChild(node, pdo));
    }
    for (auto& child : node->children)
        if (std::find(reported.begin(), reported.end(), child->pdo) == reported.end())
            missing.push_back(child.get());
    // Removal comes before configuration so that a device plugged in again can get its old
    // instance path. If open files keep the old node in the tree, the new one gets the "&1" form.
    for (DeviceNode* child : missing) SurpriseRemoveSubtree(child);
    for (DeviceNode* child : added) ConfigureNode(child);
}

// Takes a node from identification through driver match, load and AddDevice to the start. The
// outcome is left in state and problem. A retry after a failure keeps the instance path it already
// has and goes through the rest again.
void ConfigureNode(DeviceNode* node) {
    if (node->instancePath.empty() && !Identify(node)) return;
    PnpQueryCapabilities(node->pdo, &node->capabilities);
    // Hardware IDs go before compatible IDs because the match stops at the first ID that has a
    // service.
    std::vector<std::u16string> ids = node->hardwareIds;
    ids.insert(ids.end(), node->compatibleIds.begin(), node->compatibleIds.end());
    std::string service = DriverDatabaseMatch(ids);
    auto fail = [node](PnpState state, NTSTATUS problem) {
        std::lock_guard<plat::HostMutex> guard(Tree().lock);
        node->state = state;
        node->problem = problem;
    };
    if (service.empty()) return fail(PnpState::NoDriver, STATUS_NOT_FOUND);
    {
        std::lock_guard<plat::HostMutex> guard(Tree().lock);
        node->service = service;
    }
    RegistrySetString(EnumKey(node), "Service", service);
    PDRIVER_OBJECT driver;
    NTSTATUS status = LoadDriver(service, &driver);
    if (!NT_SUCCESS(status)) return fail(PnpState::NoDriver, status);
    if (!driver->DriverExtension->AddDevice) {
        // The driver may have been loaded just for this device; it is unloaded again unless
        // another device or an open file still needs it.
        UnloadUnusedDrivers({driver});
        return fail(PnpState::NoDriver, STATUS_NOT_SUPPORTED);
    }
    // The tree lock is not held here: a driver may call IoOpenDeviceRegistryKey, which takes that
    // lock through PnpInstancePath.
    status = driver->DriverExtension->AddDevice(driver, node->pdo);
    if (!NT_SUCCESS(status)) {
        UnloadUnusedDrivers({driver});
        return fail(PnpState::NoDriver, status);
    }
    // A flag left set is only reported; the device is started all the same.
    for (PDEVICE_OBJECT device : StackOf(node))
        if (device->Flags & DO_DEVICE_INITIALIZING)
            VerifierReport("AddDevice of %s left DO_DEVICE_INITIALIZING set on device %p", service.c_str(),
                           static_cast<void*>(device));
    {
        std::lock_guard<plat::HostMutex> guard(Tree().lock);
        node->hasDrivers = true;
        node->state = PnpState::Added;
        node->problem = STATUS_SUCCESS;
    }
    StartNode(node);
}

// Used for the first start and for a restart after a stop.
NTSTATUS StartNode(DeviceNode* node) {
    PnpIrpResult r = PnpSendIrp(node->pdo, IRP_MN_START_DEVICE);
    {
        std::lock_guard<plat::HostMutex> guard(Tree().lock);
        node->state = NT_SUCCESS(r.status) ? PnpState::Started : PnpState::StartFailed;
        node->problem = r.status;
    }
    if (!NT_SUCCESS(r.status)) {
        // As after any failed start, the stack is torn down; the node stays, without drivers.
        std::vector<PDRIVER_OBJECT> drivers;
        // The drivers are noted before the removal, because handling it normally deletes their
        // device objects and the stack can't be walked afterwards.
        for (PDEVICE_OBJECT device : StackOf(node)) drivers.push_back(device->DriverObject);
        PnpSendIrp(node->pdo, IRP_MN_REMOVE_DEVICE);
        {
            std::lock_guard<plat::HostMutex> guard(Tree().lock);
            node->hasDrivers = false;
        }
        UnloadUnusedDrivers(drivers);
        return r.status;
    }
    // Asked again because the drivers now on the stack can add to what the PDO alone answered
    // before AddDevice.
    PnpQueryCapabilities(node->pdo, &node->capabilities);
    // This recurses through ConfigureNode and StartNode until a device reports no new children. A
    // child's failure stays in the child's node and does not change the status returned here.
    EnumerateChildren(node);
    return r.status;
}

}  // namespace plat
