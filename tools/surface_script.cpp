/*
 * Parses a text script of control movements and plays it on the simulated device, printing what
 * each action caused. Parsing turns each piece between semicolons into an action with a kind, a
 * control code and a value, looked up in the name tables. Playing copies the device state, applies
 * the action, lets device time run and then compares the state with the copy. MIDI events come
 * from the driver itself through its test entry, which hands over what was sent since the last
 * call, so they must be taken once per action to be listed under the right one.
 */
#include "tools/surface_script.h"

#include <dlfcn.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "platform/kernel/io_device.h"
#include "platform/kernel/object.h"
#include "usb-driver/test_entry.h"

namespace rig {

// The names listed here must be kept in step with the tables that the parser searches.
const char SURFACE_SCRIPT_HELP[] =
    "Surface script (--surface), actions separated by ';', names in any case:\n"
    "  fader F POS     move fader F (1-4 or master) to POS (0 bottom .. 255 top)\n"
    "  press B         press button B and let it go again\n"
    "  hold B          press button B and keep it down; release B lets it go\n"
    "  turn E STEPS    turn encoder E (gain, freq, q, pan, data) by STEPS (+3, -2, ...)\n"
    "  status S        digital-input status: none, or inactive, bit, slip joined by '+'\n"
    "  wait MS         let MS milliseconds of device time pass\n"
    "Buttons: record play stop ffwd rew solo rec null mon bankl bankr locl locr set ana\n"
    "  hi himid lomid lo datar datal sel1-sel8 mute1-mute8 aux1-aux4 asn fn1-fn3\n"
    "Example: --surface \"fader 1 100; press play; turn pan +3; press mon; press sel1; turn pan -2\"\n";

namespace {

using namespace std::chrono_literals;

// Names are upper case, because Find converts just the searched text.
struct Named {
    const char* name;
    uint8_t code;
};

// The play button, byte 9 bit 1, gets 9 * 8 + 1 = 73. The byte must stay below 32 for the code to
// fit in eight bits.
constexpr uint8_t At(unsigned byte, unsigned bit) {
    return static_cast<uint8_t>(byte << 3 | bit);
}

// Every button by the name printed on the surface; its code is the report byte x 8 + bit.
constexpr Named BUTTONS[] = {
    {"RECORD", At(9, 0)}, {"PLAY", At(9, 1)},  {"STOP", At(9, 2)},  {"FFWD", At(9, 3)},  {"REW", At(9, 4)},
    {"SOLO", At(9, 5)},   {"REC", At(9, 6)},   {"NULL", At(9, 7)},  {"MON", At(10, 0)},  {"BANKL", At(10, 1)},
    {"BANKR", At(10, 2)}, {"LOCL", At(10, 3)}, {"LOCR", At(10, 4)}, {"SET", At(10, 5)},  {"ANA", At(10, 7)},
    {"HI", At(11, 2)},    {"HIMID", At(11, 3)}, {"LOMID", At(11, 4)}, {"LO", At(11, 5)}, {"DATAR", At(11, 6)},
    {"DATAL", At(11, 7)}, {"SEL1", At(12, 0)}, {"SEL2", At(12, 1)}, {"SEL3", At(12, 2)}, {"SEL4", At(12, 3)},
    {"SEL5", At(12, 4)},  {"SEL6", At(12, 5)}, {"SEL7", At(12, 6)}, {"SEL8", At(12, 7)}, {"MUTE1", At(13, 0)},
    {"MUTE2", At(13, 1)}, {"MUTE3", At(13, 2)}, {"MUTE4", At(13, 3)}, {"MUTE5", At(13, 4)}, {"MUTE6", At(13, 5)},
    {"MUTE7", At(13, 6)}, {"MUTE8", At(13, 7)}, {"AUX1", At(15, 0)}, {"AUX2", At(15, 1)}, {"AUX3", At(15, 2)},
    {"AUX4", At(15, 3)},  {"ASN", At(15, 4)},  {"FN1", At(15, 5)},  {"FN2", At(15, 6)},  {"FN3", At(15, 7)},
};
// The codes here and in ENCODERS are cast straight to the model's enums in Apply, so they must
// equal the enumerators' values.
constexpr Named FADERS[] = {{"1", 0}, {"2", 1}, {"3", 2}, {"4", 3}, {"MASTER", 8}};
constexpr Named ENCODERS[] = {{"GAIN", 16}, {"FREQ", 17}, {"Q", 18}, {"PAN", 19}, {"DATA", 20}};
// These codes are bit masks, not positions, so that StatusBits can combine them with OR.
constexpr Named STATUS_BITS[] = {{"INACTIVE", sim::STATUS_INACTIVE}, {"BIT", sim::STATUS_BIT}, {"SLIP", sim::STATUS_SLIP}};

// What the native protocol's controller numbers stand for, to tell an event in words.
struct ControllerName {
    uint8_t controller;
    const char* name;
    // Decides how EventText reads the value: a position, a signed step count or down and up.
    enum { Button, Fader, Encoder } kind;
};
// Controllers with names of their own. The SEL, MUTE and AUX buttons occupy consecutive runs of
// eight and are worked out from the first numbers below instead.
constexpr ControllerName CONTROLLERS[] = {
    {64, "fader 1", ControllerName::Fader}, {65, "fader 2", ControllerName::Fader},
    {66, "fader 3", ControllerName::Fader}, {67, "fader 4", ControllerName::Fader},
    {75, "master fader", ControllerName::Fader}, {23, "RECORD", ControllerName::Button},
    {22, "PLAY", ControllerName::Button}, {21, "STOP", ControllerName::Button},
    {20, "FFWD", ControllerName::Button}, {19, "REW", ControllerName::Button},
    {42, "SOLO", ControllerName::Button}, {41, "REC", ControllerName::Button},
    {40, "NULL", ControllerName::Button}, {16, "BANKL", ControllerName::Button},
    {17, "BANKR", ControllerName::Button}, {24, "LOCL", ControllerName::Button},
    {25, "LOCR", ControllerName::Button}, {26, "SET", ControllerName::Button},
    {44, "HI", ControllerName::Button}, {45, "HIMID", ControllerName::Button},
    {46, "LOMID", ControllerName::Button}, {47, "LO", ControllerName::Button},
    {72, "GAIN", ControllerName::Encoder}, {73, "FREQ", ControllerName::Encoder},
    {74, "Q", ControllerName::Encoder}, {77, "PAN", ControllerName::Encoder},
    {96, "DATA", ControllerName::Encoder},
};
constexpr uint8_t SEL_FIRST_CONTROLLER = 32;
constexpr uint8_t MUTE_FIRST_CONTROLLER = 0;
constexpr uint8_t AUX_FIRST_CONTROLLER = 48;
// In controller order from AUX_FIRST_CONTROLLER on, so 52 is ASN; EventText relies on there being
// eight entries.
constexpr const char* AUX_NAMES[] = {"AUX1", "AUX2", "AUX3", "AUX4", "ASN", "FN1", "FN2", "FN3"};

constexpr size_t MONITOR_GROUPS = 4;  // then the output level
constexpr auto REPORTS_PER_ACTION = 40ms;  // a few reports, and the register writes they caused
constexpr auto SURFACE_START = 1500ms;     // start-up reports and the start's input-switch ramp

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A name that is not found leaves code unchanged. An empty name, as from a missing operand,
// matches no entry and fails too.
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

// strtol takes a leading sign, which "turn pan +3" needs. The test for empty text catches a
// missing operand, which strtol would read as 0 with nothing left over. A number too large for
// long comes back as the nearest limit and fails the range test.
bool Number(const std::string& text, int low, int high, int& value) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < low || v > high) return false;
    value = static_cast<int>(v);
    return true;
}

// "bit+slip" sets both bits. An unknown part fails the whole text, and bits may then hold the
// parts before it.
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

// Missing words stay empty strings, and rest exists to catch a fourth word, which no action takes.
// On failure the action may be partly filled, so the caller must drop it.
bool ParseAction(const std::string& text, SurfaceAction& a) {
    std::stringstream words(text);
    std::string verb, first, second, rest;
    words >> verb >> first >> second >> rest;
    verb = Upper(verb);
    a.text = text;
    if (!rest.empty()) return false;
    uint8_t code = 0;
    if (verb == "FADER") {
        a.kind = SurfaceAction::Kind::Fader;
        return Find(FADERS, first, a.control) && Number(second, 0, 255, a.value);
    }
    if (verb == "TURN") {
        a.kind = SurfaceAction::Kind::Turn;
        return Find(ENCODERS, first, a.control) && Number(second, -127, 127, a.value);
    }
    // Fader and turn, the verbs with two operands, have returned by now, so a second operand is an
    // error from here on.
    if (!second.empty()) return false;
    if (verb == "PRESS" || verb == "HOLD" || verb == "RELEASE") {
        // Press and hold are parsed alike; they differ when played, where a press also lets the
        // button go.
        a.kind = verb == "PRESS"  ? SurfaceAction::Kind::Press
                 : verb == "HOLD" ? SurfaceAction::Kind::Hold
                                  : SurfaceAction::Kind::Release;
        if (!Find(BUTTONS, first, code)) return false;
        a.control = code;
        return true;
    }
    if (verb == "STATUS") {
        a.kind = SurfaceAction::Kind::Status;
        return StatusBits(first, a.value);
    }
    if (verb == "WAIT") {
        a.kind = SurfaceAction::Kind::Wait;
        return Number(first, 0, 60000, a.value);
    }
    return false;
}

// Text of nothing but blanks gives an empty string, which ParseSurfaceScript skips.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string{} : s.substr(b, e - b + 1);
}

// The surface events the driver sent since the last call, read through the driver's test entry.
std::vector<uint32_t> TakeEvents() {
    // Room for 256 events in one call; the vector is cut to the number received at the end.
    std::vector<uint32_t> events(256);
    uint32_t count = 0;
    // RTLD_NOLOAD gives a handle only if the driver is already loaded, so this reaches the running
    // instance and its events and does not load the library anew. Otherwise the handle is null and
    // the result is empty.
    void* module = dlopen(DX610_DRIVER_PATH, RTLD_NOW | RTLD_NOLOAD);
    auto take = module ? reinterpret_cast<Dx610TakeSurfaceEventsFunction>(
                             dlsym(module, DX610_TAKE_SURFACE_EVENTS_EXPORT))
                       : nullptr;
    // This gives back the reference that dlopen added. The function pointer is used afterwards and
    // relies on the driver's earlier load to stay valid.
    if (module) dlclose(module);
    PDEVICE_OBJECT fdo = plat::IoReferenceDeviceByName(u"\\Device\\DX610Fdo0");
    // The entry is called only when both the function and the device were found; otherwise count
    // is still 0. A failed call resets it, so that no half-filled buffer is reported.
    if (take && fdo && take(fdo, events.data(), static_cast<uint32_t>(events.size()), &count) != STATUS_SUCCESS)
        count = 0;
    // The lookup by name took a reference on the device object, which must be released whether or
    // not the call succeeded.
    if (fdo) ObDereferenceObject(fdo);
    events.resize(count);
    return events;
}

// The controller is in bits 8 to 14 and the value in bits 0 to 6. For example 0x4D02 is controller
// 77 with value 2 and reads "control change 77 = 2 (PAN turned +2)".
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
    // The runs of eight leave kind at Button, its initial value. Controller 35 becomes SEL4.
    if (controller >= SEL_FIRST_CONTROLLER && controller < SEL_FIRST_CONTROLLER + 8)
        name = "SEL" + std::to_string(controller - SEL_FIRST_CONTROLLER + 1);
    // The run starts at 0 and the controller is unsigned, so the upper bound is the whole test.
    // The + 1 also counts on that start.
    if (controller < MUTE_FIRST_CONTROLLER + 8) name = "MUTE" + std::to_string(controller + 1);
    if (controller >= AUX_FIRST_CONTROLLER && controller < AUX_FIRST_CONTROLLER + 8)
        name = AUX_NAMES[controller - AUX_FIRST_CONTROLLER];
    // A controller without a name is still reported, by its numbers alone.
    if (name.empty()) return head;
    std::string meaning;
    if (kind == ControllerName::Fader) {
        meaning = name + " at " + std::to_string(value) + " of 127";
    } else if (kind == ControllerName::Encoder) {
        // Steps are a 7-bit two's complement number: 2 is +2, and 126 is 126 - 128 = -2. The plus
        // sign is added by hand, as to_string writes just the minus.
        const int steps = value < 64 ? value : value - 128;
        meaning = name + " turned " + (steps > 0 ? "+" : "") + std::to_string(steps);
    } else {
        // A button sends a nonzero value when pressed and 0 when let go.
        meaning = name + (value ? " down" : " up");
    }
    return std::string(head) + " (" + meaning + ")";
}

// The first 24 LEDs are three rows of eight, numbered from 1 in the text: LED 16 is MUTE1. The
// table covers 24 to 39, so its entries must keep their places; LED 30 is entry 6, PLAY.
std::string LedName(size_t n) {
    static const char* const named[] = {"host lamp 24", "MON", "shift off", "shift on", "REW", "FFWD", "PLAY",
                                        "RECORD", "analog input", "digital input", "NULL", "LED 35",
                                        "LO", "LOMID", "HIMID", "HI"};
    if (n < 8) return "SEL" + std::to_string(n + 1);
    if (n < 16) return "strip " + std::to_string(n - 7) + " second row";
    if (n < 24) return "MUTE" + std::to_string(n - 15);
    if (n < 40) return named[n - 24];
    return "host lamp " + std::to_string(n);
}

// The down argument matters for the button kinds and is ignored by the others. That lets the
// player call this a second time with false to finish a press.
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
        case SurfaceAction::Kind::Release:
            model.SetButton(static_cast<sim::Button>(a.control), down);
            break;
        case SurfaceAction::Kind::Status:
            model.SetDigitalStatus(static_cast<uint8_t>(a.value));
            break;
        // Nothing changes on the device; the player lets the time pass.
        case SurfaceAction::Kind::Wait:
            break;
    }
}

// Prints events first, then LEDs and gains by number, not in the order in which they happened.
// LEDs and gains are compared between two moments, so one that changed and changed back within the
// action is not shown.
void Tell(sim::Machine& machine, const sim::DeviceState& before, FILE* out) {
    const std::vector<uint32_t> events = TakeEvents();
    const sim::DeviceState state = machine.Device().State();
    bool any = false;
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
        // Groups before MONITOR_GROUPS are monitor channels, counted from 1 here, and the group at
        // that index is the output level.
        const std::string group = g == MONITOR_GROUPS ? "output level" : "monitor channel " + std::to_string(g + 1);
        fprintf(out, "    %s: left 0x%04X, right 0x%04X\n", group.c_str(), state.gains[g].left,
                state.gains[g].right);
        any = true;
    }
    if (!any) fprintf(out, "    nothing\n");
}

}  // namespace

// Empty pieces are skipped, so a trailing semicolon is accepted and an empty script succeeds
// without actions. On an error the actions before the faulty one stay in the list.
bool ParseSurfaceScript(const std::string& script, std::vector<SurfaceAction>& actions, std::string& error) {
    std::stringstream parts(script);
    std::string part;
    while (std::getline(parts, part, ';')) {
        part = Trim(part);
        if (part.empty()) continue;
        SurfaceAction a{};
        if (!ParseAction(part, a)) {
            error = "cannot read the surface action '" + part + "'";
            return false;
        }
        actions.push_back(a);
    }
    return true;
}

void PlaySurfaceScript(sim::Machine& machine, const std::vector<SurfaceAction>& actions, FILE* out) {
    fprintf(out, "Waiting for the surface to come up...\n");
    machine.RunFor(SURFACE_START);
    // Drops the events of the start-up, which would otherwise be listed under the first action.
    TakeEvents();
    for (const SurfaceAction& a : actions) {
        fprintf(out, "  %s\n", a.text.c_str());
        // The copy must be taken before the action is applied, or Tell would miss changes made at
        // once.
        const sim::DeviceState before = machine.Device().State();
        // Down is true for a press and a hold and false for a release; the other kinds do not look
        // at it.
        Apply(machine.Device(), a, a.kind != SurfaceAction::Kind::Release);
        machine.RunFor(REPORTS_PER_ACTION);
        // The button stays down for one full interval so that reports can carry it, then gets
        // another for the release. Both events are printed together under this action.
        if (a.kind == SurfaceAction::Kind::Press) {
            Apply(machine.Device(), a, false);
            machine.RunFor(REPORTS_PER_ACTION);
        }
        // This comes on top of the interval each action gets, so "wait 100" lets 140 ms of device
        // time pass.
        if (a.kind == SurfaceAction::Kind::Wait) machine.RunFor(std::chrono::milliseconds(a.value));
        Tell(machine, before, out);
    }
}

}  // namespace rig
