// The panel settings the rig's command line names (--set NAME=VALUE): each one a value the control
// panel could send, checked against what its controls offer before anything reaches the driver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rig {

struct PanelSetting {
    enum class Kind {
        Input,        // value 0 analog, 1 digital
        Level,        // channel, value 0-255
        Pan,          // channel, value 0 left .. 128 centre .. 255 right
        Mute,         // channel, value 0 or 1
        Protocol,     // 0 native, 1 emulation
        MasterFader,  // 0 sends MIDI only, 1 also sets the application output
        Save,         // slot 0-3 (snapshot 1-4)
        Recall,       // slot 0-3
        Startup,      // value 0 the last settings, 1 a snapshot; slot 0-3
        Tuning,       // Hz of A, 430-450
        TunerInput,   // 0 A, 1 B
        Latency,      // ASIO buffer frames
        MidiOnly,     // 0 or 1
    };
    Kind kind;
    std::string text;      // as written, for the report
    uint32_t channel = 0;  // monitor channel 0-3 (A-D)
    uint32_t value = 0;
    uint32_t slot = 0;
};

struct PanelOptions {
    std::vector<PanelSetting> settings;  // in the order given
    bool status = false;                 // show the panel's view even without a setting
    bool Wanted() const { return status || !settings.empty(); }
};

// The names and values, for --help.
extern const char PANEL_SETTINGS_HELP[];

// One or more NAME=VALUE separated by ','; false with a message naming the faulty one.
bool ParsePanelSettings(const std::string& text, std::vector<PanelSetting>& settings, std::string& error);

}  // namespace rig
