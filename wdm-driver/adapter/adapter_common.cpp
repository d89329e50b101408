/*
 * Ties the life of the AdapterDevice to a reference count: Init stores the device, and the
 * destructor hands it to ReleaseAdapterDevice. The plain IUnknown calls go through the forwarders,
 * while NonDelegatingQueryInterface answers for the object itself.
 */
#include "wdm-driver/adapter/adapter_common.h"

#include "wdm-driver/adapter/adapter_device.h"
#include "wdm-driver/adapter/forward_unknown.h"

NTSTATUS CreateAdapterCommon(PUNKNOWN* unknown, REFGUID, PUNKNOWN outer, POOL_TYPE pool) {
    return CreateDriverObject<AdapterCommon, IAdapterCommon>(unknown, outer, pool);
}

AdapterCommon::AdapterCommon(PUNKNOWN outer) : KernelUnknown(outer) {}

AdapterCommon::~AdapterCommon() {
    // Without Init the pointer is still null, and nothing is torn down.
    if (m_device) ReleaseAdapterDevice(m_device);
}

NTSTATUS AdapterCommon::QueryInterface(REFIID iid, PVOID* interfaceOut) {
    return ForwardQueryInterface(*this, iid, interfaceOut);
}

ULONG AdapterCommon::AddRef() {
    return ForwardAddRef(*this);
}

ULONG AdapterCommon::Release() {
    return ForwardRelease(*this);
}

NTSTATUS AdapterCommon::Init(PRESOURCELIST, AdapterDevice* device) {
    m_device = device;
    KeInitializeMutex(&AdapterMutex, 1);
    return STATUS_SUCCESS;
}

NTSTATUS AdapterCommon::NonDelegatingQueryInterface(REFIID iid, PVOID* interfaceOut) {
    if (!interfaceOut) return STATUS_INVALID_PARAMETER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_AdapterCommon)) {
        *interfaceOut = static_cast<IAdapterCommon*>(this);
        // The reference belongs to the caller, who must release the pointer.
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    *interfaceOut = nullptr;
    return STATUS_INVALID_PARAMETER;
}
