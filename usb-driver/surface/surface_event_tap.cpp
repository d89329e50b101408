/*
 * Holds the events of all surface states in one ring under one spin lock. Writers append at first
 * plus count, and readers consume from first.
 */
#include "usb-driver/surface/surface_event_tap.h"

#include "platform/kernel/spinlock.h"

namespace {

struct TappedEvent {
    const SurfaceState* owner;
    ULONG event;
};

// One ring for the driver: the lock is a plain word, ready before any device exists.
KSPIN_LOCK g_tapLock = 0;
TappedEvent g_tap[SURFACE_EVENT_TAP_CAPACITY] GUARDED_BY(g_tapLock);
ULONG g_tapFirst GUARDED_BY(g_tapLock) = 0;
ULONG g_tapCount GUARDED_BY(g_tapLock) = 0;

}  // namespace

void TapSurfaceEvent(const SurfaceState& state, ULONG event) {
    KIRQL irql;
    KeAcquireSpinLock(&g_tapLock, &irql);
    // When full, the oldest entry gives way: with first at 255 and count 256, first becomes 0,
    // count 255, and the new event lands in slot 255.
    if (g_tapCount == SURFACE_EVENT_TAP_CAPACITY) {
        g_tapFirst = (g_tapFirst + 1) % SURFACE_EVENT_TAP_CAPACITY;
        --g_tapCount;
    }
    g_tap[(g_tapFirst + g_tapCount) % SURFACE_EVENT_TAP_CAPACITY] = {&state, event};
    ++g_tapCount;
    KeReleaseSpinLock(&g_tapLock, irql);
}

ULONG TakeTappedSurfaceEvents(const SurfaceState& state, ULONG* events, ULONG capacity) {
    ULONG taken = 0;
    KIRQL irql;
    KeAcquireSpinLock(&g_tapLock, &irql);
    while (g_tapCount && taken < capacity) {
        const TappedEvent& e = g_tap[g_tapFirst];
        // The owner is only compared as an address, never dereferenced; another state's entry does
        // not count towards capacity.
        if (e.owner == &state) events[taken++] = e.event;
        g_tapFirst = (g_tapFirst + 1) % SURFACE_EVENT_TAP_CAPACITY;
        --g_tapCount;
    }
    KeReleaseSpinLock(&g_tapLock, irql);
    return taken;
}
