/*
 * Packs a controller and value into one event word, then copies each event to the tap before the
 * port and the callback get it.
 */
#include "usb-driver/surface/surface_midi_event.h"

#include "usb-driver/audio/transport_client.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/surface/surface_event_tap.h"
#include "usb-driver/surface/surface_state.h"
#include "usb-driver/surface/surface_translation_tables.h"

void PostSurfaceMidiEvent(SurfaceState& state, const ULONG* event) {
    TapSurfaceEvent(state, *event);
    HostPortReceive(state.device->hostPort, *event);
    CallClientMidiCallback(*state.device, event);
}

void SendSurfaceControlChange(SurfaceState& state, UCHAR controller, UCHAR value) {
    // Callers can pass table entries unchecked, because this drops the silent ones.
    if (controller == NO_CONTROLLER) return;
    const ULONG event = SurfaceControlChange(controller, value);
    PostSurfaceMidiEvent(state, &event);
}
