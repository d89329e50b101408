/*
 * Reads a text script into a list of actions, plays them on the simulated device and prints after
 * each what changed. Parsing touches no machine: each part between semicolons becomes one action,
 * its names already turned into device codes. Playing copies the device state, applies the action,
 * lets device time run and compares the LEDs and gains with the copy. MIDI comes by another path,
 * from the driver's capture pin through a small decoder that keeps its state between actions.
 * Without the MIDI pin or the panel client the actions are still played and less is told.
 */
#include "tools/surface_script.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "platform/portcls/client/ks_client.h"
#include "platform/win32/user_process.h"
#include "platform/win32/windows.h"
#include "shared/control_codes.h"
#include "shared/panel_records.h"
#include "tools/panel_client.h"
#include "tools/panel_view.h"

namespace rig {

// Written out by hand, while the parser goes by the tables and limits below: a name or range
// changed there has to be changed here too.
const char SURFACE_SCRIPT_HELP[] =
    "Surface script (--surface), actions separated by ';', names in any case:\n"
    "  fader F POS     move fader F (1-4 or master) to POS (0 bottom .. 255 top)\n"
    "  press B         press button B and let it go again\n"
    "  hold B          press button B and keep it down; release B lets it go\n"
    "  turn E STEPS    turn encoder E (gain, freq, q, pan, data) by STEPS, -64 to +63 (+3, -2, ...)\n"
    "  status S        digital-input status: none, or inactive, bit, slip joined by '+'; shown once\n"
    "                  the driver's next evaluation of it has taken it\n"
    "  wait MS         let MS milliseconds of device time pass, 0 to 60000\n"
    "Buttons: record play stop ffwd rew solo rec null mon bankl bankr locl locr set ana\n"
    "  hi himid lomid lo datar datal sel1-sel8 mute1-mute8 aux1-aux4 asn fn1-fn3\n"
    "Example: --surface \"fader 1 100; press play; turn pan +3; press mon; press sel1; turn pan -2\"\n";

namespace {

using namespace std::chrono_literals;

// The tables hold capitals because Find raises just the script's word before it compares; an entry
// in small letters would never match.
struct Named {
    const char* name;
    uint8_t code;
};

// PLAY at byte 9, bit 1 becomes 9 x 8 + 1 = 73, and the highest entry, FN3, 127. A bit above 7
// would run into the byte part.
constexpr uint8_t At(unsigned byte, unsigned bit) {
    return static_cast<uint8_t>(byte << 3 | bit);
}

// Every button by the name printed on the surface; its code is the report byte x 8 + bit.
constexpr Named BUTTONS[] = {
    {"RECORD", At(9, 0)}, {"PLAY", At(9, 1)},   {"STOP", At(9, 2)},   {"FFWD", At(9, 3)},
    {"REW", At(9, 4)},    {"SOLO", At(9, 5)},   {"REC", At(9, 6)},    {"NULL", At(9, 7)},
    {"MON", At(10, 0)},   {"BANKL", At(10, 1)}, {"BANKR", At(10, 2)}, {"LOCL", At(10, 3)},
    {"LOCR", At(10, 4)},  {"SET", At(10, 5)},   {"ANA", At(10, 7)},   {"HI", At(11, 2)},
    {"HIMID", At(11, 3)}, {"LOMID", At(11, 4)}, {"LO", At(11, 5)},    {"DATAR", At(11, 6)},
    {"DATAL", At(11, 7)}, {"SEL1", At(12, 0)},  {"SEL2", At(12, 1)},  {"SEL3", At(12, 2)},
    {"SEL4", At(12, 3)},  {"SEL5", At(12, 4)},  {"SEL6", At(12, 5)},  {"SEL7", At(12, 6)},
    {"SEL8", At(12, 7)},  {"MUTE1", At(13, 0)}, {"MUTE2", At(13, 1)}, {"MUTE3", At(13, 2)},
    {"MUTE4", At(13, 3)}, {"MUTE5", At(13, 4)}, {"MUTE6", At(13, 5)}, {"MUTE7", At(13, 6)},
    {"MUTE8", At(13, 7)}, {"AUX1", At(15, 0)},  {"AUX2", At(15, 1)},  {"AUX3", At(15, 2)},
    {"AUX4", At(15, 3)},  {"ASN", At(15, 4)},   {"FN1", At(15, 5)},   {"FN2", At(15, 6)},
    {"FN3", At(15, 7)},
};
constexpr Named FADERS[] = {{"1", 0}, {"2", 1}, {"3", 2}, {"4", 3}, {"MASTER", 8}};
constexpr Named ENCODERS[] = {{"GAIN", 16}, {"FREQ", 17}, {"Q", 18}, {"PAN", 19}, {"DATA", 20}};
constexpr Named STATUS_BITS[] = {
    {"INACTIVE", sim::STATUS_INACTIVE}, {"BIT", sim::STATUS_BIT}, {"SLIP", sim::STATUS_SLIP}};

// What the native protocol's controller numbers stand for, to tell an event in words.
struct ControllerName {
    uint8_t controller;
    const char* name;
    enum { Button, Fader, Encoder } kind;
};
// The SEL, MUTE and AUX rows are left out because EventText names them by offset; a number found
// in neither place is printed bare.
constexpr ControllerName CONTROLLERS[] = {
    {64, "fader 1", ControllerName::Fader},      {65, "fader 2", ControllerName::Fader},
    {66, "fader 3", ControllerName::Fader},      {67, "fader 4", ControllerName::Fader},
    {75, "master fader", ControllerName::Fader}, {23, "RECORD", ControllerName::Button},
    {22, "PLAY", ControllerName::Button},        {21, "STOP", ControllerName::Button},
    {20, "FFWD", ControllerName::Button},        {19, "REW", ControllerName::Button},
    {42, "SOLO", ControllerName::Button},        {41, "REC", ControllerName::Button},
    {40, "NULL", ControllerName::Button},        {16, "BANKL", ControllerName::Button},
    {17, "BANKR", ControllerName::Button},       {24, "LOCL", ControllerName::Button},
    {25, "LOCR", ControllerName::Button},        {26, "SET", ControllerName::Button},
    {44, "HI", ControllerName::Button},          {45, "HIMID", ControllerName::Button},
    {46, "LOMID", ControllerName::Button},       {47, "LO", ControllerName::Button},
    {72, "GAIN", ControllerName::Encoder},       {73, "FREQ", ControllerName::Encoder},
    {74, "Q", ControllerName::Encoder},          {77, "PAN", ControllerName::Encoder},
    {96, "DATA", ControllerName::Encoder},
};
constexpr uint8_t SEL_FIRST_CONTROLLER = 32;
constexpr uint8_t MUTE_FIRST_CONTROLLER = 0;
constexpr uint8_t AUX_FIRST_CONTROLLER = 48;
constexpr const char* AUX_NAMES[] = {"AUX1", "AUX2", "AUX3", "AUX4", "ASN", "FN1", "FN2", "FN3"};

constexpr size_t MONITOR_GROUPS = 4;       // then the output level
// With less time the results could be read before the report that carries the change, and the
// change would be told under the next action.
constexpr auto REPORTS_PER_ACTION = 40ms;  // a few reports, and the register writes they caused
constexpr auto SURFACE_START = 1500ms;     // start-up reports and the start's input-switch ramp
constexpr auto STATUS_LIMIT = 1000ms;      // a few of the driver's 30-report status evaluations
constexpr auto STATUS_POLL = 10ms;

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Leaves code as it was when nothing matches. An empty name matches no entry, which is how a
// missing word in an action is refused.
template <size_t N>
bool Find(const Named (&table)[N], const std::string& name, uint8_t& code) {
    for (const Named& n : table) {
        if (Upper(name) == n.name) {
            code = n.code;
            return true;
        }
    }
    return false;
}

// strtol alone would read "" as 0 and "12x" as 12, so both are tested for. A number too long for
// it comes back as the limit of long and fails the range test. "+3" reads as 3.
bool Number(const std::string& text, int low, int high, int& value) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < low || v > high) return false;
    value = static_cast<int>(v);
    return true;
}

// "bit+slip" gives the two bits ORed together. NONE counts when it stands alone; within a joined
// list it is an unknown name, and the list is refused.
bool StatusBits(const std::string& text, int& bits) {
    bits = 0;
    if (Upper(text) == "NONE") return true;
    std::stringstream parts(text);
    std::string part;
    while (std::getline(parts, part, '+')) {
        uint8_t bit;
        if (!Find(STATUS_BITS, part, bit)) return false;
        bits |= bit;
    }
    return true;
}

// Steps since the last report travel as a 7-bit two's complement count.
constexpr int TURN_MIN = -64;
constexpr int TURN_MAX = 63;
constexpr int WAIT_MAX_MS = 60000;

// Empty when the action reads, else what its verb takes.
std::string ParseAction(const std::string& text, SurfaceAction& a) {
    // No verb takes more than two words, so anything in the word after its last one is surplus and
    // refused. The action is filled in while reading, so after a refusal it is half written and
    // must be dropped.
    std::stringstream words(text);
    std::string verb, first, second, rest;
    words >> verb >> first >> second >> rest;
    verb = Upper(verb);
    a.text = text;
    uint8_t code = 0;
    if (verb == "FADER") {
        a.kind = SurfaceAction::Kind::Fader;
        if (rest.empty() && Find(FADERS, first, a.control) && Number(second, 0, 255, a.value)) return {};
        return "fader takes 1, 2, 3, 4 or master and a position 0 to 255";
    }
    if (verb == "TURN") {
        a.kind = SurfaceAction::Kind::Turn;
        // "turn pan -2" gives control 19 and value -2; 64 steps are refused because they do not
        // fit the seven-bit count.
        if (rest.empty() && Find(ENCODERS, first, a.control) && Number(second, TURN_MIN, TURN_MAX, a.value))
            return {};
        return "turn takes an encoder (gain, freq, q, pan, data) and steps " + std::to_string(TURN_MIN) +
               " to +" + std::to_string(TURN_MAX);
    }
    if (verb == "PRESS" || verb == "HOLD" || verb == "RELEASE") {
        a.kind = verb == "PRESS"  ? SurfaceAction::Kind::Press
                 : verb == "HOLD" ? SurfaceAction::Kind::Hold
                                  : SurfaceAction::Kind::Release;
        // The three verbs take the same names, "press play" giving control 73; the kind alone
        // decides later whether the button goes down, up or both.
        if (second.empty() && Find(BUTTONS, first, code)) {
            a.control = code;
            return {};
        }
        return std::string(verb == "PRESS"  ? "press"
                           : verb == "HOLD" ? "hold"
                                            : "release") +
               " takes one button of the list under --help";
    }
    if (verb == "STATUS") {
        a.kind = SurfaceAction::Kind::Status;
        if (second.empty() && StatusBits(first, a.value)) return {};
        return "status takes none, or inactive, bit and slip joined by '+'";
    }
    if (verb == "WAIT") {
        a.kind = SurfaceAction::Kind::Wait;
        if (second.empty() && Number(first, 0, WAIT_MAX_MS, a.value)) return {};
        return "wait takes 0 to " + std::to_string(WAIT_MAX_MS) + " ms";
    }
    return "the actions are fader, press, hold, release, turn, status and wait";
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string{} : s.substr(b, e - b + 1);
}

// The surface's MIDI as a Windows MIDI application hears it: the capture pin of the audio stack's
// "MidiC" filter, opened and run in a process of its own and read without waiting for more.
class SurfaceMidiIn {
  public:
    SurfaceMidiIn() : process_("surfacemidi.exe") {}
    // The handles were opened inside process_, so they are closed inside it, and the inner block
    // leaves that context before the process ends. The pin goes before the filter it was opened
    // on.
    ~SurfaceMidiIn() {
        {
            plat::ProcessContext in = process_.Enter();
            if (pin_ != INVALID_HANDLE_VALUE) plat::ks::ClosePin(pin_);
            if (filter_ != INVALID_HANDLE_VALUE) CloseHandle(filter_);
        }
        process_.End();
    }
    SurfaceMidiIn(const SurfaceMidiIn&) = delete;
    SurfaceMidiIn& operator=(const SurfaceMidiIn&) = delete;

    // 0 when the pin runs, else the Win32 error of the step that failed.
    DWORD Open() {
        // Each step needs the one before it, so the first failure returns at once. What is already
        // open stays in the members for the destructor to close.
        plat::ProcessContext in = process_.Enter();
        const std::string path = plat::ks::FindFilter(KSCATEGORY_AUDIO, "MidiC");
        if (path.empty()) return ERROR_FILE_NOT_FOUND;
        filter_ = plat::ks::OpenFilter(path);
        if (filter_ == INVALID_HANDLE_VALUE) return GetLastError();
        const KSDATAFORMAT format = plat::ks::MidiFormat();
        if (const DWORD error = plat::ks::OpenPin(filter_, CAPTURE_PIN, &format, &pin_)) return error;
        return plat::ks::SetState(pin_, KSSTATE_RUN);
    }

    // The events that came since the last call, each as cable, code index, status, data 1, data 2.
    std::vector<uint32_t> Take() {
        std::vector<uint32_t> events;
        if (pin_ == INVALID_HANDLE_VALUE) return events;
        plat::ProcessContext in = process_.Enter();
        uint8_t buffer[256];
        // A full buffer means more may be waiting: 300 bytes are taken as 256 and then 44, and the
        // short read ends the loop. Clearing got makes a read that leaves it untouched end the
        // loop too.
        for (ULONG got = sizeof buffer; got == sizeof buffer;) {
            got = 0;
            plat::ks::ReadMidi(pin_, buffer, sizeof buffer, &got, 0);
            for (ULONG i = 0; i < got; ++i) Byte(buffer[i], events);
        }
        return events;
    }

  private:
    static constexpr ULONG CAPTURE_PIN = 2;  // the filter's capture streaming pin

    // Channel messages, with running status; system messages are not the surface's and are skipped.
    void Byte(uint8_t byte, std::vector<uint32_t>& events) {
        // Real-time bytes may stand in the middle of another message, so they are passed over
        // before any state is touched.
        if (byte >= 0xF8) return;
        if (byte >= 0x80) {
            // A channel status stays in force for later messages. One from 0xF0 up clears it, so
            // the data bytes of a SysEx frame find no status and are dropped.
            status_ = byte < 0xF0 ? byte : 0;
            have_ = 0;
            return;
        }
        if (!status_) return;
        data_[have_++] = byte;
        const size_t need = (status_ & 0xF0) == 0xC0 || (status_ & 0xF0) == 0xD0 ? 1 : 2;
        if (have_ < need) return;
        // The bytes B0 40 64 41 10 (hex) become 0xB04064 and then, under the same status,
        // 0xB04110. The top byte stays zero.
        events.push_back(uint32_t{status_} << 16 | uint32_t{data_[0]} << 8 | (need == 2 ? data_[1] : 0));
        have_ = 0;
    }

    plat::win32::UserProcess process_;
    HANDLE filter_ = INVALID_HANDLE_VALUE;
    HANDLE pin_ = INVALID_HANDLE_VALUE;
    // The decoder's state outlives a call of Take, so a message split between two reads is
    // finished by the second.
    uint8_t status_ = 0;
    uint8_t data_[2] = {};
    size_t have_ = 0;
};

std::string EventText(uint32_t event) {
    const auto controller = static_cast<uint8_t>(event >> 8 & 0x7F);
    const auto value = static_cast<uint8_t>(event & 0x7F);
    char head[64];
    snprintf(head, sizeof head, "control change %u = %u", controller, value);
    std::string name;
    auto kind = ControllerName::Button;
    for (const ControllerName& c : CONTROLLERS) {
        if (c.controller == controller) {
            name = c.name;
            kind = c.kind;
        }
    }
    // These go by offset and leave the kind at Button: 35 is SEL4, 3 is MUTE4 and 51 is AUX4. The
    // ranges must not overlap the table, since a later match replaces the name.
    if (controller >= SEL_FIRST_CONTROLLER && controller < SEL_FIRST_CONTROLLER + 8)
        name = "SEL" + std::to_string(controller - SEL_FIRST_CONTROLLER + 1);
    if (controller < MUTE_FIRST_CONTROLLER + 8) name = "MUTE" + std::to_string(controller + 1);
    if (controller >= AUX_FIRST_CONTROLLER && controller < AUX_FIRST_CONTROLLER + 8)
        name = AUX_NAMES[controller - AUX_FIRST_CONTROLLER];
    if (name.empty()) return head;
    std::string meaning;
    if (kind == ControllerName::Fader) {
        meaning = name + " at " + std::to_string(value) + " of 127";
    } else if (kind == ControllerName::Encoder) {
        // The seven-bit value is signed: 3 stays +3, and 126 is 126 - 128 = -2.
        const int steps = value < 64 ? value : value - 128;
        meaning = name + " turned " + (steps > 0 ? "+" : "") + std::to_string(steps);
    } else {
        meaning = name + (value ? " down" : " up");
    }
    return std::string(head) + " (" + meaning + ")";
}

// Three rows of eight come first: 0 is SEL1, 8 is strip 1's second row, 16 is MUTE1. The next
// sixteen are looked up by n - 24, so 25 is MON, and the list must keep sixteen entries.
std::string LedName(size_t n) {
    static const char* const named[] = {
        "host lamp 24", "MON",           "shift off", "shift on", "REW", "FFWD",  "PLAY",  "RECORD",
        "analog input", "digital input", "NULL",      "LED 35",   "LO",  "LOMID", "HIMID", "HI"};
    if (n < 8) return "SEL" + std::to_string(n + 1);
    if (n < 16) return "strip " + std::to_string(n - 7) + " second row";
    if (n < 24) return "MUTE" + std::to_string(n - 15);
    if (n < 40) return named[n - 24];
    return "host lamp " + std::to_string(n);
}

// control is cast straight to the model's enum, so the name tables must hold the model's own
// values. down matters for the button kinds alone, and the time of a Wait is run by
// PlaySurfaceScript.
void Apply(sim::Dx610Model& model, const SurfaceAction& a, bool down) {
    switch (a.kind) {
        case SurfaceAction::Kind::Fader:
            model.SetFader(static_cast<sim::Fader>(a.control), static_cast<uint8_t>(a.value));
            break;
        case SurfaceAction::Kind::Turn:
            model.TurnEncoder(static_cast<sim::Encoder>(a.control), a.value);
            break;
        case SurfaceAction::Kind::Press:
        case SurfaceAction::Kind::Hold:
        case SurfaceAction::Kind::Release: model.SetButton(static_cast<sim::Button>(a.control), down); break;
        case SurfaceAction::Kind::Status: model.SetDigitalStatus(static_cast<uint8_t>(a.value)); break;
        case SurfaceAction::Kind::Wait: break;
    }
}

// The driver's view of the mix, to tell a channel's gains in words; none when it cannot be read.
std::optional<DeviceStatus> DriverStatus(PanelClient* client) {
    DeviceStatus status{};
    if (!client || !client->Get(IOCTL_PANEL_GET_STATUS, status)) return std::nullopt;
    return status;
}

// before is the state from ahead of the action, so an LED or gain that changed and went back is
// not told, while MIDI events are told one by one. any comes in true when the digital status has
// already been told, which suppresses "nothing".
void Tell(sim::Machine& machine, const sim::DeviceState& before, SurfaceMidiIn& midi, PanelClient* client,
          bool any, FILE* out) {
    const std::vector<uint32_t> events = midi.Take();
    const sim::DeviceState state = machine.Device().State();
    const std::optional<DeviceStatus> status = DriverStatus(client);
    for (uint32_t e : events) {
        fprintf(out, "    MIDI: %s\n", EventText(e).c_str());
        any = true;
    }
    for (size_t n = 0; n < sim::LED_COUNT; ++n) {
        if (before.Led(n) == state.Led(n)) continue;
        fprintf(out, "    LED %zu (%s) %s\n", n, LedName(n).c_str(), state.Led(n) ? "lit" : "dark");
        any = true;
    }
    for (size_t g = 0; g < sim::GAIN_GROUPS; ++g) {
        if (before.gains[g] == state.gains[g]) continue;
        const std::string group =
            g == MONITOR_GROUPS ? "output level" : "monitor channel " + std::to_string(g + 1);
        std::string words;
        // The driver's level, pan and mute are looked up per monitor channel; the output level,
        // the group after them, gets its register values without words.
        if (g < MONITOR_GROUPS && status)
            words = " (level " + std::to_string(status->level[g]) + ", pan " + PanText(status->pan[g]) +
                    (status->mute[g] ? ", muted)" : ")");
        fprintf(out, "    %s: left 0x%04X, right 0x%04X%s\n", group.c_str(), state.gains[g].left,
                state.gains[g].right, words.c_str());
        any = true;
    }
    if (!any) fprintf(out, "    nothing\n");
}

// The driver takes the digital-input status once every 30 reports: waits for the evaluation that
// shows the new bits, and tells the lamps the panel then shows.
bool TellDigitalStatus(sim::Machine& machine, uint8_t bits, PanelClient* client, FILE* out) {
    std::optional<DeviceStatus> status;
    // At most 100 looks, 10 ms apart. The driver is asked before the machine runs, since the bits
    // may already be in force, and a status that cannot be read ends the wait at once.
    for (auto waited = 0ms; waited < STATUS_LIMIT; waited += STATUS_POLL) {
        status = DriverStatus(client);
        if (!status || status->digitalStatus == bits) break;
        machine.RunFor(STATUS_POLL);
    }
    if (status && status->digitalStatus == bits)
        fprintf(out, "    Digital input: %s\n", DigitalInputLamps(bits).c_str());
    else if (status)
        fprintf(out, "    The driver did not take the status within %lld ms; the panel shows: %s\n",
                static_cast<long long>(STATUS_LIMIT.count()),
                DigitalInputLamps(status->digitalStatus).c_str());
    // False means the status could not be read and nothing was printed, so Tell may still have to
    // say "nothing".
    return status.has_value();
}

}  // namespace

// The list is added to, not cleared, and actions read before a faulty one stay in it, so after
// false it is not the whole script.
bool ParseSurfaceScript(const std::string& script, std::vector<SurfaceAction>& actions, std::string& error) {
    std::stringstream parts(script);
    std::string part;
    while (std::getline(parts, part, ';')) {
        part = Trim(part);
        // A closing ';' or two in a row leave an empty part, which is no error.
        if (part.empty()) continue;
        SurfaceAction a{};
        if (const std::string takes = ParseAction(part, a); !takes.empty()) {
            error = "cannot read the surface action '" + part + "': " + takes;
            return false;
        }
        actions.push_back(a);
    }
    return true;
}

bool PlaySurfaceScript(sim::Machine& machine, const std::vector<SurfaceAction>& actions, FILE* out,
                       const std::function<bool()>& stop) {
    fprintf(out, "Waiting for the surface to come up...\n");
    // This time passes before the MIDI pin is opened and the first state is copied, so the changes
    // of the start-up are not told as the first action's doing.
    machine.RunFor(SURFACE_START);
    SurfaceMidiIn midi;
    if (const DWORD error = midi.Open())
        fprintf(out, "The surface's MIDI cannot be heard: the MidiC filter's capture pin gave %s.\n",
                ErrorText(error).c_str());
    // The driver's status tells the gains in words; the surface plays without it too.
    PanelClient client;
    PanelClient* status = client.Open() ? &client : nullptr;
    for (const SurfaceAction& a : actions) {
        // Asked between actions, so one already begun runs to its end, its waiting time included.
        if (stop && stop()) return false;
        fprintf(out, "  %s\n", a.text.c_str());
        const sim::DeviceState before = machine.Device().State();
        Apply(machine.Device(), a, a.kind != SurfaceAction::Kind::Release);
        machine.RunFor(REPORTS_PER_ACTION);
        // Let go with no time between, the button could go down and up between two reports and
        // never be seen. Both moves are told together, against the one copy taken before the
        // press.
        if (a.kind == SurfaceAction::Kind::Press) {
            Apply(machine.Device(), a, false);
            machine.RunFor(REPORTS_PER_ACTION);
        }
        // Comes on top of the 40 ms above, so "wait 500" runs 540 ms.
        if (a.kind == SurfaceAction::Kind::Wait) machine.RunFor(std::chrono::milliseconds(a.value));
        // The wait for the driver comes before Tell looks, so LEDs and events that appear
        // meanwhile are counted to this action.
        const bool told = a.kind == SurfaceAction::Kind::Status &&
                          TellDigitalStatus(machine, static_cast<uint8_t>(a.value), status, out);
        Tell(machine, before, midi, status, told, out);
    }
    return true;
}

}  // namespace rig
