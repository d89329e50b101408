/*
 * Obtains a DMA adapter by sending the device an interface query that fills a structure on this
 * stack, then calling the routine found there.
 */
#include "platform/kernel/dma.h"

#include "platform/kernel/pnp_irp.h"

PDMA_ADAPTER IoGetDmaAdapter(PDEVICE_OBJECT physicalDeviceObject, PDEVICE_DESCRIPTION description,
                             ULONG* numberOfMapRegisters) {
    if (!physicalDeviceObject || !description || !numberOfMapRegisters) return nullptr;
    BUS_INTERFACE_STANDARD bus{};
    const plat::PnpIrpResult r =
        plat::PnpSendIrp(physicalDeviceObject, IRP_MN_QUERY_INTERFACE, [&bus](IO_STACK_LOCATION& s) {
            s.Parameters.QueryInterface.InterfaceType = &GUID_BUS_INTERFACE_STANDARD;
            s.Parameters.QueryInterface.Size = sizeof(bus);
            s.Parameters.QueryInterface.Version = BUS_INTERFACE_STANDARD_VERSION;
            s.Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&bus);
            s.Parameters.QueryInterface.InterfaceSpecificData = nullptr;
        });
    if (!NT_SUCCESS(r.status)) return nullptr;
    PDMA_ADAPTER adapter =
        bus.GetDmaAdapter ? bus.GetDmaAdapter(bus.Context, description, numberOfMapRegisters) : nullptr;
    // Comes after GetDmaAdapter, which still uses the context, and runs even when the bus offers
    // no such routine, so the reference from the query is given back.
    if (bus.InterfaceDereference) bus.InterfaceDereference(bus.Context);
    return adapter;
}
