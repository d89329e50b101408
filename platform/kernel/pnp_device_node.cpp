/*
 * Walks the device tree from a PDO to its node, and from a node down its subtree or up its device
 * stack; the open-file count joins the last two walks.
 */
#include "platform/kernel/pnp_device_node.h"

#include <mutex>

#include "platform/kernel/io_device.h"
#include "platform/kernel/spinlock.h"

namespace plat {

DeviceTree& Tree() {
    static DeviceTree tree;
    return tree;
}

DeviceNode* NodeOf(PDEVICE_OBJECT pdo) {
    if (!pdo) return nullptr;
    return static_cast<DeviceNode*>(pdo->DeviceObjectExtension->DeviceNode);
}

// Children A and B, with C under A, give C, A, B, node. The pointers do not own their nodes, so
// the list must not outlive them.
std::vector<DeviceNode*> ChildrenFirst(DeviceNode* node) {
    std::vector<DeviceNode*> order;
    for (auto& child : node->children) {
        std::vector<DeviceNode*> below = ChildrenFirst(child.get());
        order.insert(order.end(), below.begin(), below.end());
    }
    order.push_back(node);
    return order;
}

std::vector<PDEVICE_OBJECT> StackOf(DeviceNode* node) {
    std::vector<PDEVICE_OBJECT> stack;
    for (PDEVICE_OBJECT device = node->pdo; device; device = device->AttachedDevice) stack.push_back(device);
    return stack;
}

// Exchanging 0 for 0 reads each count atomically without changing it, but the sum is no single
// snapshot.
LONG OpenFilesIn(DeviceNode* subtree) {
    LONG files = 0;
    for (DeviceNode* node : ChildrenFirst(subtree))
        // Files close on other threads, which count down with interlocked operations.
        for (PDEVICE_OBJECT device : StackOf(node))
            files += InterlockedCompareExchange(&device->ReferenceCount, 0, 0);
    return files;
}

}  // namespace plat
