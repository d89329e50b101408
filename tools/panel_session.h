// The rig acting as the control panel: opens the control device, registers the change notification,
// sends the command line's settings in order with the requests the panel's controls send, waits in
// device time for the mix and input changes to apply, and shows what the panel would show.
#pragma once

#include <cstdio>
#include <optional>

#include "tools/panel_options.h"

namespace rig {

// False when the control device could not be opened or a request failed. Right after the device
// started, the session first waits for the start to have applied its input and start-up mix. The
// device's mode since its start, when given, shows beside the one the driver keeps for the next.
bool RunPanel(const PanelOptions& options, bool justStarted, FILE* out, std::optional<bool> midiOnlyNow = {});

}  // namespace rig
