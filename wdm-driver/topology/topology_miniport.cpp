/*
 * The miniport object holds one reference to its port and one to the adapter's common object, and
 * answers description requests with a constant table. Init acquires both references or neither,
 * and the destructor gives them back. Property requests do not pass through this object, since the
 * table names free functions as their handlers.
 */
#include "wdm-driver/topology/topology_miniport.h"

#include "wdm-driver/adapter/adapter_common.h"
#include "wdm-driver/adapter/adapter_device.h"

NTSTATUS CreateTopologyMiniport(PUNKNOWN* unknown, REFGUID, PUNKNOWN outer, POOL_TYPE pool) {
    return CreateDriverObject<TopologyMiniport, IMiniportTopology>(unknown, outer, pool);
}

TopologyMiniport::TopologyMiniport(PUNKNOWN outer) : KernelUnknown(outer) {}

TopologyMiniport::~TopologyMiniport() {
    // Both pointers are null when Init never ran or failed, hence the checks.
    if (m_port) m_port->Release();
    // The last reference can end the adapter device.
    if (m_adapterCommon) m_adapterCommon->Release();
}

NTSTATUS TopologyMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* interfaceOut) {
    if (!interfaceOut) return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IMiniport) ||
        IsEqualGUID(iid, IID_IMiniportTopology)) {
        *interfaceOut = static_cast<IMiniportTopology*>(this);
        // The returned pointer carries a reference that the caller has to release.
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    *interfaceOut = nullptr;
    return STATUS_INVALID_PARAMETER;
}

// Every instance returns the same constant table, so callers must treat it as read-only despite
// the cast.
NTSTATUS TopologyMiniport::GetDescription(PPCFILTER_DESCRIPTOR* description) {
    *description = const_cast<PPCFILTER_DESCRIPTOR>(&TopologyFilterDescriptor);
    return STATUS_SUCCESS;
}

NTSTATUS TopologyMiniport::Init(PUNKNOWN adapter, PRESOURCELIST, PPORTTOPOLOGY port) {
    if (!port) return STATUS_INVALID_PARAMETER;
    m_port = port;
    m_port->AddRef();
    NTSTATUS status =
        adapter ? adapter->QueryInterface(IID_AdapterCommon, reinterpret_cast<PVOID*>(&m_adapterCommon))
                : STATUS_INVALID_PARAMETER;
    // A query that reports success but yields null counts as a failure, so a successful Init
    // leaves both members set.
    if (NT_SUCCESS(status) && !m_adapterCommon) status = STATUS_INVALID_PARAMETER;
    if (!NT_SUCCESS(status)) {
        if (m_adapterCommon) m_adapterCommon->Release();
        // Clearing the members after their release keeps the destructor from releasing them a
        // second time.
        m_adapterCommon = nullptr;
        m_port->Release();
        m_port = nullptr;
        return status;
    }
    return STATUS_SUCCESS;
}
