// The rig's surface script: a short list of actions on the DX-610's control surface (move a fader,
// press a button, turn an encoder, ...), played on the model one after the other, with the MIDI
// events, LED changes and monitor-mix changes that each one produced told in words.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace rig {

struct SurfaceAction {
    enum class Kind { Fader, Press, Hold, Release, Turn, Status, Wait };
    Kind kind;
    std::string text;     // as written, for the report
    uint8_t control = 0;  // the fader's report byte, the button's byte x 8 + bit, or the encoder's byte
    int value = 0;        // position, steps, status bits or milliseconds
};

// The grammar, for --help.
extern const char SURFACE_SCRIPT_HELP[];

// Actions separated by ';'; false with a message naming the faulty action.
bool ParseSurfaceScript(const std::string& script, std::vector<SurfaceAction>& actions, std::string& error);

// Waits for the surface engine to come up (its start-up reports and the start's input switch), then
// plays the actions and prints what each produced; false when stop said so before an action.
bool PlaySurfaceScript(sim::Machine& machine, const std::vector<SurfaceAction>& actions, FILE* out,
                       const std::function<bool()>& stop = {});

}  // namespace rig
