// The adapter's side of the wave miniport: what the start needs to make the "Wave1" and "Wave2"
// miniports, link them to the adapter device, and pass stream progress on to their ports.
#pragma once

#include "platform/portcls/portcls.h"

// The class identifier the port-class creation functions take.
using REFCLSID = REFGUID;

class AdapterDevice;
class WaveMiniport;

// The wave miniport with one reference, as the other Create functions do.
NTSTATUS CreateWaveMiniport(PUNKNOWN* unknown, REFCLSID clsid, PUNKNOWN outer, POOL_TYPE pool);
// Sets the miniport's stream index and adapter device before its port's Init; returns the object for
// AdapterDevice::waveMiniports.
WaveMiniport* LinkWaveMiniport(PUNKNOWN miniport, ULONG streamIndex, AdapterDevice* device);
// Its port's Notify with its service group, when it has one. Called at up to DISPATCH_LEVEL.
void NotifyWaveMiniport(WaveMiniport* miniport);
// The wave miniport's destructor calls this first, before it frees anything: the entry in
// AdapterDevice::waveMiniports goes under the lock that the stream notification holds, so a
// notification never reaches a miniport being destroyed. A miniport never linked (null device) is
// ignored.
void UnlinkWaveMiniport(AdapterDevice* device, WaveMiniport* miniport);
