// The PnP manager's device tree. Internal: the tree changes only on the PnP manager's thread, under
// its lock, and is read under the lock from anywhere.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/host_mutex.h"
#include "platform/kernel/pnp_manager.h"

namespace plat {

struct DeviceNode {
    DeviceNode* parent = nullptr;
    std::vector<std::unique_ptr<DeviceNode>> children;
    PDEVICE_OBJECT pdo = nullptr;  // referenced for the node's life
    std::u16string instancePath;
    std::vector<std::u16string> hardwareIds;
    std::vector<std::u16string> compatibleIds;
    std::string service;
    PnpState state = PnpState::NoDriver;
    NTSTATUS problem = STATUS_SUCCESS;
    DEVICE_CAPABILITIES capabilities{};
    bool hasDrivers = false;        // AddDevice built a stack on it
    bool removeWhenClosed = false;  // surprise-removed; removed when its last file closes
};

struct DeviceTree {
    plat::HostMutex lock;
    std::unique_ptr<DeviceNode> root;
};
DeviceTree& Tree();

DeviceNode* NodeOf(PDEVICE_OBJECT pdo);  // under the lock
// The nodes of a subtree, deepest first (the order of removal and of sleep).
std::vector<DeviceNode*> ChildrenFirst(DeviceNode* node);
// Every device object on the node's stack, from the PDO up.
std::vector<PDEVICE_OBJECT> StackOf(DeviceNode* node);
LONG OpenFilesIn(DeviceNode* subtree);

// Enumeration and start (pnp_enumeration.cpp).
void EnumerateChildren(DeviceNode* node);  // asks the stack for its bus relations and follows the changes
void ConfigureNode(DeviceNode* node);      // drivers and start for a node that has none
NTSTATUS StartNode(DeviceNode* node);

// Removal (pnp_removal.cpp).
NTSTATUS QueryRemoveSubtree(DeviceNode* node);
void RemoveSubtree(DeviceNode* node);  // the node and its subtree leave the tree
void SurpriseRemoveSubtree(DeviceNode* node);
void UnloadUnusedDrivers(const std::vector<PDRIVER_OBJECT>& candidates);

}  // namespace plat
