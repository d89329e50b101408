/*
 * Reads what the panel would display, one request per value, and prints it in words. ReadPanelView
 * gives each value its own optional: a read that fails leaves it empty and adds a line to
 * failures, and the remaining reads go on. PrintPanelView then leaves out what is missing and ends
 * with the failures. The device's present MIDI-only mode is not read here; a caller that knows it
 * sets midiOnlyNow between the two calls.
 */
#include "tools/panel_view.h"

#include "shared/control_codes.h"

namespace rig {

namespace {

// The left side has 128 steps and the right side 127, so PanText scales each by its own width.
constexpr uint8_t PAN_CENTRE = 128;
// Indexed by channel number, so it needs a letter for each of the MONITOR_MIX_CHANNELS.
constexpr char CHANNEL_NAMES[] = "ABCD";

// The type of the optional sets how many bytes the read asks for, so it must be the record that
// belongs to the request code. The error text is taken at once because the client keeps only its
// latest error.
template <class Record>
void ReadInto(PanelClient& client, uint32_t code, std::optional<Record>& into, std::string& failures) {
    Record record{};
    if (client.Get(code, record))
        into = record;
    else
        failures += "    " + RequestName(code) + ": " + client.LastErrorText() + "\n";
}

}  // namespace

// Each bit is judged by itself and other bits are ignored. With only DIGITAL_STATUS_BIT set the
// text is "Signal green, Fmt red (BIT), Lock green".
std::string DigitalInputLamps(uint8_t bits) {
    struct Lamp {
        uint8_t bit;
        const char* label;
        const char* meaning;
    };
    constexpr Lamp LAMPS[] = {{DIGITAL_STATUS_INACTIVE, "Signal", "INACTIVE"},
                              {DIGITAL_STATUS_BIT, "Fmt", "BIT"},
                              {DIGITAL_STATUS_SLIP, "Lock", "SLIP"}};
    std::string text;
    for (const Lamp& l : LAMPS) {
        if (!text.empty()) text += ", ";
        text += std::string(l.label) + (bits & l.bit ? std::string(" red (") + l.meaning + ")" : " green");
    }
    return text;
}

namespace {

// The number comes from the driver, so a value outside the known ones still gets a text.
const char* ProtocolText(uint32_t protocol) {
    switch (protocol) {
        case 0: return "DX-610 native protocol";
        case 1: return "DX-830 emulation protocol";
    }
    return "an unknown protocol";
}

const char* FaderText(uint32_t mode) {
    switch (mode) {
        case 0: return "the master fader sends MIDI only";
        case 1: return "the master fader affects the application output and sends MIDI";
    }
    return "an unknown master-fader mode";
}

}  // namespace

// The percentage is the distance from the centre, rounded down: 64 gives 64 * 100 / 128 = 50%
// left, 255 gives 127 * 100 / 127 = 100% right, and 127 shows as left 0%.
std::string PanText(uint8_t pan) {
    if (pan == PAN_CENTRE) return std::to_string(pan) + " (centre)";
    const bool left = pan < PAN_CENTRE;
    const int share =
        left ? (PAN_CENTRE - pan) * 100 / PAN_CENTRE : (pan - PAN_CENTRE) * 100 / (255 - PAN_CENTRE);
    return std::to_string(pan) + (left ? " (left " : " (right ") + std::to_string(share) + "%)";
}

// The order of the reads is also the order of the lines in failures.
PanelView ReadPanelView(PanelClient& client) {
    PanelView v;
    ReadInto(client, IOCTL_PANEL_GET_STATUS, v.status, v.failures);
    ReadInto(client, IOCTL_PANEL_GET_SURFACE_SETTINGS, v.surface, v.failures);
    ReadInto(client, IOCTL_PANEL_GET_INPUT_MODE, v.inputMode, v.failures);
    ReadInto(client, IOCTL_PANEL_GET_ASIO_BUFFER_SIZE, v.bufferSize, v.failures);
    ReadInto(client, IOCTL_PANEL_GET_TUNER_INPUT_CHANNEL, v.tunerChannel, v.failures);
    ReadInto(client, IOCTL_PANEL_GET_TUNING_STANDARD, v.tuningStandard, v.failures);
    ReadInto(client, IOCTL_PANEL_GET_MIDI_ONLY_MODE, v.midiOnly, v.failures);
    return v;
}

void PrintPanelView(const PanelView& v, FILE* out) {
    fprintf(out, "The control panel shows (in effect now, unless a line says from the next start):\n");
    // Either half can stand alone when the other read failed. They can also differ: the first is
    // the input selected in the driver, the second what the device status reports, which follows
    // only once a switch has been applied.
    if (v.inputMode || v.status) {
        fprintf(out, "  Input:          ");
        if (v.inputMode) fprintf(out, "%s selected", *v.inputMode ? "digital" : "analog");
        if (v.inputMode && v.status) fprintf(out, "; ");
        if (v.status) fprintf(out, "clock source %s", v.status->digitalInput ? "Digital Input" : "Internal");
        fprintf(out, "\n");
    }
    if (v.status) {
        const DeviceStatus& s = *v.status;
        fprintf(out, "  Sample rate:    %u Hz, resolution %s\n", s.sampleRate,
                s.wordLength24 ? "24 bit" : "16 bit");
        fprintf(out, "  Digital input:  %s\n", DigitalInputLamps(s.digitalStatus).c_str());
        // Only the first row carries the heading. The comma is joined to the pan text before
        // padding, so it stays next to the text and the mute column still lines up.
        for (uint32_t c = 0; c < MONITOR_MIX_CHANNELS; ++c)
            fprintf(out, "  %-16s%c: level %3u, pan %-17s %s\n", c ? "" : "Monitor mix:", CHANNEL_NAMES[c],
                    s.level[c], (PanText(s.pan[c]) + ",").c_str(), s.mute[c] ? "muted" : "not muted");
    }
    if (v.surface) {
        const SurfaceSettings& s = *v.surface;
        fprintf(out, "  Surface:        %s; %s\n", ProtocolText(s.surfaceProtocol),
                FaderText(s.masterFaderMode));
        // bootSnapshot counts from 0, so 2 is shown as snapshot 3. It is shown in both cases
        // because the driver keeps the list's choice even while the last settings are recalled.
        if (s.recallAtBoot)
            fprintf(out, "  At start-up:    the device recalls snapshot %u, from the next start\n",
                    s.bootSnapshot + 1);
        else
            fprintf(out,
                    "  At start-up:    the device recalls its last settings (snapshot %u in the list), from "
                    "the next "
                    "start\n",
                    s.bootSnapshot + 1);
    }
    if (v.tunerChannel || v.tuningStandard) {
        fprintf(out, "  Tuner:          ");
        if (v.tunerChannel) {
            // A channel without a letter is printed as a number, which also keeps the index inside
            // CHANNEL_NAMES.
            if (*v.tunerChannel < MONITOR_MIX_CHANNELS)
                fprintf(out, "input %c", CHANNEL_NAMES[*v.tunerChannel]);
            else
                fprintf(out, "input %u", *v.tunerChannel);
        }
        if (v.tunerChannel && v.tuningStandard) fprintf(out, ", ");
        if (v.tuningStandard) fprintf(out, "A = %u Hz", *v.tuningStandard);
        fprintf(out, "\n");
    }
    if (v.bufferSize) fprintf(out, "  Latency:        ASIO buffer of %u samples\n", *v.bufferSize);
    auto bandwidth = [](bool midiOnly) { return midiOnly ? "MIDI only, audio disabled" : "MIDI and audio"; };
    // The kept request is a number and the present mode a bool, so the number is reduced to true
    // or false before they are compared. With 1 kept and false now, the next branch prints "MIDI
    // and audio in effect; MIDI only, audio disabled from the next start of the device". If the
    // kept request could not be read, no bandwidth line appears.
    if (v.midiOnly && v.midiOnlyNow && (*v.midiOnly != 0) == *v.midiOnlyNow)
        fprintf(out, "  USB bandwidth:  %s, in effect and from the next start of the device\n",
                bandwidth(*v.midiOnlyNow));
    else if (v.midiOnly && v.midiOnlyNow)
        fprintf(out, "  USB bandwidth:  %s in effect; %s from the next start of the device\n",
                bandwidth(*v.midiOnlyNow), bandwidth(*v.midiOnly != 0));
    else if (v.midiOnly)
        fprintf(out, "  USB bandwidth:  %s from the next start of the device\n", bandwidth(*v.midiOnly != 0));
    // Every line in failures ends with its own newline, so the format adds none after it.
    if (!v.failures.empty()) fprintf(out, "  Not shown, the reads failed:\n%s", v.failures.c_str());
}

}  // namespace rig
