// Tells the control panel and the settings writer that the surface or mixer state changed: the
// registered change-notification event, if a client registered one, and the settings writer's event.
#pragma once

struct SurfaceState;

// Up to DISPATCH_LEVEL; takes only the device's notify spin lock and never waits.
void NotifySurfaceChange(SurfaceState& state);
