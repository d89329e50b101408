// Stands in for the wave miniport while the driver has none: no wave subdevice can be made.
#include "wdm-driver/adapter/wave_link.h"

NTSTATUS CreateWaveMiniport(PUNKNOWN* unknown, REFCLSID, PUNKNOWN, POOL_TYPE) {
    *unknown = nullptr;
    return STATUS_NOT_IMPLEMENTED;
}

WaveMiniport* LinkWaveMiniport(PUNKNOWN, ULONG, AdapterDevice*) {
    return nullptr;
}

void NotifyWaveMiniport(WaveMiniport*) {}
