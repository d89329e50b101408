// The root bus: the platform's own bus driver, which reports the root-enumerated devices as its
// children and answers the PnP requests that a PDO without hardware receives.
#pragma once

#include <string_view>

#include "platform/kernel/io_types.h"

namespace plat {

PDEVICE_OBJECT RootBusDevice();  // the PDO of the tree's root node
// A new root PDO with one hardware ID; its device ID is ROOT\<name>, its instance IDs count from 0000.
PDEVICE_OBJECT RootBusAddDevice(std::u16string_view hardwareId);
bool RootBusOwns(PDEVICE_OBJECT deviceObject);
// No longer reported; the PDO is deleted when its IRP_MN_REMOVE_DEVICE arrives.
void RootBusForget(PDEVICE_OBJECT pdo);
PDRIVER_OBJECT RootBusDriver();

void RootBusBoot();
void RootBusShutdown();  // deletes the root PDOs left (their nodes are gone)

}  // namespace plat
