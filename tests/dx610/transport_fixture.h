// The engine's machine with the child audio device as the PnP manager enumerated it: PnP requests to
// the child and to the function device's stack, and the transport table the child hands out.
#pragma once

#include <functional>

#include "platform/kernel/pnp_irp.h"
#include "shared/transport_interface.h"
#include "tests/dx610/engine_fixture.h"

namespace dx610::test {

class TransportTest : public EngineTest {
  protected:
    PDEVICE_OBJECT UsbPdo();
    PDEVICE_OBJECT ChildPdo();  // null when the PnP manager knows no child

    // A PnP request to the top of the device's stack, arriving with the status and Information given.
    plat::PnpIrpResult SendPnp(PDEVICE_OBJECT device, UCHAR minor,
                               const std::function<void(IO_STACK_LOCATION&)>& setup = {},
                               NTSTATUS status = STATUS_NOT_SUPPORTED, ULONG_PTR information = 0);
    NTSTATUS QueryInterface(PDEVICE_OBJECT device, const GUID& type, void* record, USHORT size,
                            USHORT version);

    // The table from the child, as the WDM driver asks for it (size 112, version 1).
    const TransportInterface& Transport();
    PVOID Context() { return Transport().Context; }

  private:
    TransportInterface table_{};
};

}  // namespace dx610::test
