/*
 * Turns the text of --set into checked PanelSetting records, or into a message naming what was
 * wrong. ParsePanelSettings cuts the text at its commas and hands each piece to ParseOne, which
 * finds the name in the SETTINGS table and lets that row's reader accept or refuse the value.
 * Names and values are compared in lower case, while messages and the report keep the text as
 * typed. Nothing here talks to the driver, so a bad value is refused before any request is sent.
 */
#include "tools/panel_options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

namespace rig {

// The ranges and words are written out by hand here and again in SETTINGS, so a changed limit has
// to be changed in both. The extern declaration in the header is what makes this const array
// visible to other source files.
const char PANEL_SETTINGS_HELP[] =
    "Panel settings (--set NAME=VALUE, several joined by ',' or in several --set; names and words in\n"
    "any case), sent in the order given through the control panel's requests:\n"
    "  input=analog|digital       the input the device records and clocks from\n"
    "  level.CH=0..255            monitor level of channel CH: A or B as the panel shows them, or C\n"
    "                             or D, which the driver keeps but the device does not apply\n"
    "  pan.CH=0..255|left|centre|right   monitor pan (128 is the centre)\n"
    "  mute.CH=on|off             monitor mute\n"
    "  protocol=native|emulation  control-surface protocol: DX-610 native or DX-830 emulation\n"
    "  master-fader=midi|output   the master fader sends MIDI only, or also sets the application\n"
    "                             output\n"
    "  save=1..4                  save the live monitor mix as snapshot N\n"
    "  recall=1..4                recall snapshot N into the monitor mix\n"
    "  startup=last|1..4          at start the device recalls its last mix, or snapshot N\n"
    "  tuning=430..450            the tuner's reference pitch of A in Hz\n"
    "  tuner-input=A|B            the input the tuner listens to\n"
    "  latency=256|512|1024|2048  the ASIO buffer size in samples\n"
    "  midi-only=on|off           MIDI only, without audio; takes effect at the next start of the\n"
    "                             device (the next run with the same --state)\n"
    "Mix and input changes apply at the device's next surface report; the rig waits for the driver's\n"
    "change notification before it shows them. Example:\n"
    "  --set input=digital,level.A=200,pan.B=left,mute.B=on --set save=2\n";

namespace {

using Kind = PanelSetting::Kind;

// The parameter is unsigned char because tolower is undefined for negative values, which a plain
// char outside ASCII can have.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Reads a whole decimal number within low to high, both included; anything else gives nullopt.
std::optional<uint32_t> Number(const std::string& text, uint32_t low, uint32_t high) {
    // strtoul would skip leading spaces and take a sign, turning "-1" into a huge value, so the
    // first character must be a digit.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
    char* end;
    const unsigned long v = strtoul(text.c_str(), &end, 10);
    // A character left over, as in "12x", refuses the text. A number too large for strtoul comes
    // back as ULONG_MAX and fails the upper limit.
    if (*end || v < low || v > high) return std::nullopt;
    return static_cast<uint32_t>(v);
}

// The words must be in lower case, since the text they are compared with has been through Lower.
struct Word {
    const char* word;
    uint32_t value;
};

// Matches the whole word only; N is deduced from the table, so a new row needs no count.
template <size_t N>
std::optional<uint32_t> OneOf(const std::string& text, const Word (&words)[N]) {
    for (const Word& w : words)
        if (text == w.word) return w.value;
    return std::nullopt;
}

constexpr Word ON_OFF[] = {{"on", 1}, {"off", 0}};
constexpr Word INPUTS[] = {{"analog", 0}, {"digital", 1}};
constexpr Word PROTOCOLS[] = {{"native", 0}, {"emulation", 1}};
constexpr Word FADER_MODES[] = {{"midi", 0}, {"output", 1}};
// Both spellings of the middle give 128, the value that PanText in the view shows as the centre.
constexpr Word PANS[] = {{"left", 0}, {"centre", 128}, {"center", 128}, {"right", 255}};
constexpr Word TUNER_INPUTS[] = {{"a", 0}, {"b", 1}};
constexpr Word LATENCIES[] = {{"256", 256}, {"512", 512}, {"1024", 1024}, {"2048", 2048}};

// A setting by its name ("level.A" names a channel beside), what it takes (for the message) and how
// to read the value.
struct Named {
    const char* name;
    Kind kind;
    // When set, the name is compared only up to the dot and a channel letter must follow it.
    bool perChannel;
    const char* takes;
    // A plain function pointer: the lambdas in the table capture nothing, so they convert to it
    // and the table can be constexpr.
    std::optional<uint32_t> (*read)(const std::string&);
};

constexpr Named SETTINGS[] = {
    {"input", Kind::Input, false, "analog or digital", [](const std::string& v) { return OneOf(v, INPUTS); }},
    {"level", Kind::Level, true, "0 to 255", [](const std::string& v) { return Number(v, 0, 255); }},
    {"pan", Kind::Pan, true, "0 to 255, left, centre or right",
     [](const std::string& v) {
         // Words are tried first, then a number: "left" gives 0 and "64" gives 64, while "middle"
         // fails both and is refused.
         const std::optional<uint32_t> word = OneOf(v, PANS);
         return word ? word : Number(v, 0, 255);
     }},
    {"mute", Kind::Mute, true, "on or off", [](const std::string& v) { return OneOf(v, ON_OFF); }},
    {"protocol", Kind::Protocol, false, "native or emulation",
     [](const std::string& v) { return OneOf(v, PROTOCOLS); }},
    {"master-fader", Kind::MasterFader, false, "midi or output",
     [](const std::string& v) { return OneOf(v, FADER_MODES); }},
    {"save", Kind::Save, false, "a snapshot 1 to 4", [](const std::string& v) { return Number(v, 1, 4); }},
    {"recall", Kind::Recall, false, "a snapshot 1 to 4",
     [](const std::string& v) { return Number(v, 1, 4); }},
    {"startup", Kind::Startup, false, "last or a snapshot 1 to 4",
     [](const std::string& v) { return v == "last" ? std::optional<uint32_t>(0) : Number(v, 1, 4); }},
    {"tuning", Kind::Tuning, false, "430 to 450 Hz",
     [](const std::string& v) { return Number(v, 430, 450); }},
    {"tuner-input", Kind::TunerInput, false, "A or B",
     [](const std::string& v) { return OneOf(v, TUNER_INPUTS); }},
    {"latency", Kind::Latency, false, "256, 512, 1024 or 2048 samples",
     [](const std::string& v) { return OneOf(v, LATENCIES); }},
    {"midi-only", Kind::MidiOnly, false, "on or off", [](const std::string& v) { return OneOf(v, ON_OFF); }},
};

// Fills setting from one NAME=VALUE. On false, error holds the message and setting may be partly
// filled.
bool ParseOne(const std::string& text, PanelSetting& setting, std::string& error) {
    // The first '=' divides the text; a second one stays in the value, where the readers refuse
    // it.
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        error = "'" + text + "' is not NAME=VALUE";
        return false;
    }
    const std::string name = Lower(text.substr(0, equals));
    const std::string value = Lower(text.substr(equals + 1));
    setting.text = text;
    auto refuse = [&](const char* takes) {
        error = text.substr(0, equals) + " takes " + takes + ", not '" + text.substr(equals + 1) + "'";
        return false;
    };
    const size_t dot = name.find('.');
    for (const Named& n : SETTINGS) {
        // Without a dot, dot is npos and the whole name is compared, so a bare "level" still
        // matches and gets the message about the missing channel. A dot after a name that takes no
        // channel, as in "input.a", matches no row.
        if (name.compare(0, n.perChannel ? dot : std::string::npos, n.name) != 0) continue;
        const std::string channel = dot == std::string::npos ? "" : name.substr(dot + 1);
        // Exactly one letter from a to d may follow the dot; this keeps the channel index below
        // within 0 to 3.
        if (n.perChannel && (channel.size() != 1 || channel[0] < 'a' || channel[0] > 'd')) {
            error = "'" + text.substr(0, equals) + "' needs a channel A to D, as in " + n.name + ".A";
            return false;
        }
        const std::optional<uint32_t> v = n.read(value);
        if (!v) return refuse(n.takes);
        setting.kind = n.kind;
        setting.value = *v;
        if (n.perChannel) {
            // "level.B=200" gives channel 1 and value 200.
            setting.channel = static_cast<uint32_t>(channel[0] - 'a');
        } else if (n.kind == Kind::Save || n.kind == Kind::Recall) {
            // Snapshots count from 1 on the command line and from 0 in slot: "save=2" gives slot
            // 1, and slot is what the session sends.
            setting.slot = *v - 1;
        } else if (n.kind == Kind::Startup) {
            // The reader gives 0 for "last" and 1 to 4 for a snapshot, which is split here:
            // "startup=3" becomes value 1 and slot 2, "last" becomes value 0 and slot 0. For
            // "last" the session puts the driver's current snapshot in place of that slot if it
            // can read it.
            setting.value = *v != 0;
            setting.slot = *v ? *v - 1 : 0;
        }
        return true;
    }
    error = "no panel setting is called '" + text.substr(0, equals) + "'";
    return false;
}

}  // namespace

// Appends to settings, so several --set texts can be gathered in one vector in their order. Pieces
// before a faulty one have already been added when this returns false.
bool ParsePanelSettings(const std::string& text, std::vector<PanelSetting>& settings, std::string& error) {
    size_t start = 0;
    // The test is <= so that an empty text or a trailing comma still gives an empty piece, which
    // ParseOne refuses. After the last piece start is size + 1, which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        PanelSetting setting{};
        if (!ParseOne(text.substr(start, end - start), setting, error)) return false;
        settings.push_back(setting);
        start = end + 1;
    }
    return true;
}

}  // namespace rig
