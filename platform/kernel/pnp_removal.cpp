// Taking devices out of the tree: the query and its cancel, surprise removal, removal children first,
// and unloading the drivers that no device uses any more.
#include <algorithm>

#include "platform/kernel/host_mutex.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/io_file.h"
#include "platform/kernel/io_interface.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pnp_device_node.h"
#include "platform/kernel/pnp_irp.h"
#include "platform/kernel/pnp_root.h"

namespace plat {
namespace {

// True for the states that follow a successful start, including a stop under way or finished.
bool WasStarted(PnpState state) {
    return state == PnpState::Started || state == PnpState::StopPending || state == PnpState::Stopped;
}

// IRP_MN_REMOVE_DEVICE to the node's stack; returns the drivers that were on it.
std::vector<PDRIVER_OBJECT> RemoveStack(DeviceNode* node) {
    std::vector<PDRIVER_OBJECT> drivers;
    // Read before the IRP, since drivers normally delete their devices while handling it.
    for (PDEVICE_OBJECT device : StackOf(node)) drivers.push_back(device->DriverObject);
    PnpSendIrp(node->pdo, IRP_MN_REMOVE_DEVICE);
    IoForgetDeviceInterfaces(node->pdo);
    return drivers;
}

// Takes the node out of its parent and destroys it. The parent must exist, so this can't be used
// on the root.
void DetachNode(DeviceNode* node) {
    std::unique_ptr<DeviceNode> owned;
    {
        std::lock_guard<plat::HostMutex> guard(Tree().lock);
        auto& siblings = node->parent->children;
        auto it = std::find_if(siblings.begin(), siblings.end(), [node](auto& c) { return c.get() == node; });
        // Ownership moves to a local so that the node outlives its erasure; it is still read for
        // the final dereference and goes when the function returns.
        owned = std::move(*it);
        siblings.erase(it);
        node->pdo->DeviceObjectExtension->DeviceNode = nullptr;
    }
    ObDereferenceObject(node->pdo);
}

bool StackUses(DeviceNode* node, PDRIVER_OBJECT driver) {
    for (PDEVICE_OBJECT device : StackOf(node))
        if (device->DriverObject == driver) return true;
    return false;
}

}  // namespace

NTSTATUS QueryRemoveSubtree(DeviceNode* node) {
    std::vector<DeviceNode*> order = ChildrenFirst(node);
    for (size_t i = 0; i < order.size(); ++i) {
        NTSTATUS status = PnpSendIrp(order[i]->pdo, IRP_MN_QUERY_REMOVE_DEVICE).status;
        if (NT_SUCCESS(status)) continue;
        // Cancels in reverse order, starting with the device that refused. With children A and B
        // before parent P and a veto by B, i is 1, so B and then A get the cancel; P was never
        // asked.
        for (size_t j = i + 1; j-- > 0;) PnpSendIrp(order[j]->pdo, IRP_MN_CANCEL_REMOVE_DEVICE);
        return status;
    }
    return STATUS_SUCCESS;
}

// Asks no driver for consent. Drivers are gathered from all stacks and unloaded only once every
// node is detached, so none of these nodes still counts as a user.
void RemoveSubtree(DeviceNode* node) {
    std::vector<PDRIVER_OBJECT> drivers;
    for (DeviceNode* n : ChildrenFirst(node)) {
        std::vector<PDRIVER_OBJECT> stack = RemoveStack(n);
        drivers.insert(drivers.end(), stack.begin(), stack.end());
        DetachNode(n);
    }
    UnloadUnusedDrivers(drivers);
}

void SurpriseRemoveSubtree(DeviceNode* node) {
    if (RootBusOwns(node->pdo)) RootBusForget(node->pdo);
    for (DeviceNode* n : ChildrenFirst(node)) {
        // Devices that never started get no surprise removal. The test also skips a node already
        // marked SurpriseRemoved, which stays in the tree while files are open and may be found
        // missing again.
        if (!WasStarted(n->state)) continue;
        PnpSendIrp(n->pdo, IRP_MN_SURPRISE_REMOVAL);
        std::lock_guard<plat::HostMutex> guard(Tree().lock);
        n->state = PnpState::SurpriseRemoved;
    }
    if (OpenFilesIn(node) == 0) {
        RemoveSubtree(node);
        return;
    }
    std::lock_guard<plat::HostMutex> guard(Tree().lock);
    // Only the top node is marked; PnpNoteFileClosed finds it by climbing from the closed file's
    // device and removes the whole subtree.
    node->removeWhenClosed = true;
}

void UnloadUnusedDrivers(const std::vector<PDRIVER_OBJECT>& candidates) {
    std::vector<PDRIVER_OBJECT> unique;
    // A driver can appear once for every device it had; each is judged a single time.
    for (PDRIVER_OBJECT d : candidates)
        if (std::find(unique.begin(), unique.end(), d) == unique.end()) unique.push_back(d);
    for (PDRIVER_OBJECT driver : unique) {
        // Still serving files on a device it has removed: it unloads after their last close.
        if (!IsLoadedDriver(driver) || IoOpenFilesOfDriver(driver) > 0) continue;
        bool used = false;
        // The whole tree is searched, because a device elsewhere may be using the same driver.
        for (DeviceNode* n : ChildrenFirst(Tree().root.get())) used = used || StackUses(n, driver);
        if (!used) UnloadDriver(driver);
    }
}

}  // namespace plat
