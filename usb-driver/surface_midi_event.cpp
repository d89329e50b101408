#include "usb-driver/surface_midi_event.h"

// Not implemented yet: the outside-client port and the transport client's callback.
void PostSurfaceMidiEvent(SurfaceState&, const ULONG*) {}
