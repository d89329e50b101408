/*
 * Starts the I/O layers in a fixed order and stops them from the top down, with one flag that
 * turns a repeated boot or shutdown into a no-op.
 */
#include "platform/kernel/io_boot.h"

#include "platform/kernel/io_device.h"
#include "platform/kernel/io_file.h"
#include "platform/kernel/io_interface.h"
#include "platform/kernel/io_irp.h"
#include "platform/kernel/io_symlink.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/power_manager.h"

namespace plat {
namespace {
bool g_booted = false;
}

void IoBoot() {
    if (g_booted) return;
    g_booted = true;
    IoDeviceBoot();
    IoIrpBoot();
    IoSymbolicLinkBoot();
    IoInterfaceBoot();
    IoFileBoot();
    ModuleLoaderBoot();
    PowerBoot();
    PnpBoot();
}

void IoShutdown() {
    if (!g_booted) return;
    g_booted = false;
    PnpShutdown();
    ModuleLoaderShutdown();
    // Comes after the PnP and module loader steps, so files closed during those still send their
    // clean-up and close requests.
    IoFileShutdown();
    IoInterfaceShutdown();
    IoSymbolicLinkShutdown();
    IoIrpShutdown();
    IoDeviceShutdown();
}

}  // namespace plat
