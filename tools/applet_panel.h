// The applet itself on the rig's machine: DX610cp opened as the ASIO driver opens it, through
// rundll32's Control_RunDLL form in a process of its own, a script of user actions on its sheet, and
// a picture of the sheet after every step.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace rig {

struct AppletAction {
    enum class Kind { Tab, Click, Slider, Select, Spin, Key, Wait, Close };
    Kind kind;
    std::string text;  // as written, for the report
    int id = 0;        // control id (tab: the page index)
    int value = 0;     // slider position, list index, spin steps, key, milliseconds
};

struct AppletOptions {
    std::optional<std::string> page;  // --panel [PAGE]; set when the applet is to be opened
    std::vector<AppletAction> script;
    std::string pictures;               // --panel-png DIR
    std::function<void()> afterAction;  // after each action, while the sheet is still open
};

extern const char APPLET_SCRIPT_HELP[];

// Actions separated by ';'; false with a message naming the faulty one.
bool ParseAppletScript(const std::string& text, std::vector<AppletAction>& script, std::string& error);

// Opens the sheet, plays the script and closes the sheet; false when the sheet did not open, an
// action found nothing to act on, or a picture could not be written.
bool RunApplet(sim::Machine& machine, const AppletOptions& options, FILE* out);

}  // namespace rig
