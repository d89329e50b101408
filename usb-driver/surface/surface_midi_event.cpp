#include "usb-driver/surface/surface_midi_event.h"

#include "usb-driver/surface/surface_event_tap.h"
#include "usb-driver/surface/surface_translation_tables.h"

// The outside-client port and the transport client's callback are not there yet: the event only
// reaches the tap.
void PostSurfaceMidiEvent(SurfaceState& state, const ULONG* event) {
    TapSurfaceEvent(state, *event);
}

void SendSurfaceControlChange(SurfaceState& state, UCHAR controller, UCHAR value) {
    if (controller == NO_CONTROLLER) return;
    const ULONG event = SurfaceControlChange(controller, value);
    PostSurfaceMidiEvent(state, &event);
}
