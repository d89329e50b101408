// What the control panel's pages show, read through the control device with the panel's own reads:
// the device status and monitor mix, the surface settings, the tuner's input and reference, the
// latency and the MIDI-only request; told in words.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "shared/panel_records.h"
#include "tools/panel_client.h"

namespace rig {

struct PanelView {
    std::optional<DeviceStatus> status;
    std::optional<SurfaceSettings> surface;
    std::optional<uint32_t> inputMode;
    std::optional<uint32_t> bufferSize;
    std::optional<uint32_t> tunerChannel;
    std::optional<uint32_t> tuningStandard;
    std::optional<uint32_t> midiOnly;  // what the driver keeps for its next start
    std::optional<bool> midiOnlyNow;   // the device's mode since its start, when known
    std::string failures;              // one line per read the driver did not answer as the panel expects
};

PanelView ReadPanelView(PanelClient& client);
void PrintPanelView(const PanelView& view, FILE* out);

// The digital input's lamps as the main page draws them: red while the bit is set, green otherwise.
std::string DigitalInputLamps(uint8_t bits);
// "64 (left 50%)", "128 (centre)".
std::string PanText(uint8_t pan);

}  // namespace rig
