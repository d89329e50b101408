/*
 * Edits the stored report in place: a button code splits into byte (code >> 3) and bit (code & 7),
 * while an encoder code indexes its counter directly.
 */
#include "sim/control_surface.h"

namespace sim {

void ControlSurface::SetButton(Button button, bool down) {
    const auto code = static_cast<unsigned>(button);
    const auto mask = static_cast<uint8_t>(1u << (code & 7));
    uint8_t& byte = report_[code >> 3];
    byte = down ? (byte | mask) : (byte & ~mask);
}

void ControlSurface::TurnEncoder(Encoder encoder, int steps) {
    uint8_t& counter = report_[static_cast<size_t>(encoder)];
    counter = static_cast<uint8_t>(counter + steps);
}

}  // namespace sim
