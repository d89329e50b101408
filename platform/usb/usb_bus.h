// The USB bus of the simulated machine: a built-in bus driver on a root-enumerated host controller,
// whose one port reports the plugged-in device as a child PDO. The PDO answers the PnP IDs,
// capabilities and power, and takes URBs (IOCTL_INTERNAL_USB_SUBMIT_URB).
#pragma once

#include "platform/kernel/io_types.h"
#include "platform/usb/host_controller.h"

namespace plat::usb {

// One host controller with its root hub port, on a root-enumerated device of its own.
struct UsbPort;

// Adds a host controller; call before the root is enumerated, or enumerate again after. Its frames
// run from then on.
UsbPort* AddUsbHostController(uint32_t firstFrame = 0);
HostController* PortController(UsbPort* port);

// Plugs a device into the port: the bus reports it, and the PnP manager builds its stack (waited for).
void PlugUsbDevice(UsbPort* port, SimUsbDevice* device);
// Pulls the cable: transfers fail, the PnP manager sees a surprise removal and then removes the stack.
void UnplugUsbDevice(UsbPort* port);
PDEVICE_OBJECT UsbDevicePdo(UsbPort* port);  // null when nothing is plugged in

void UsbBusShutdown();

}  // namespace plat::usb
