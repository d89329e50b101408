#include "tools/panel_session.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "shared/control_codes.h"
#include "tools/panel_client.h"
#include "tools/panel_view.h"

namespace rig {

namespace {

using Kind = PanelSetting::Kind;

// A full input switch fades down and up over about 130 surface reports, a mix change takes one.
constexpr DWORD APPLY_LIMIT_MS = 2000;
// A few report periods: a surface mode change resends everything at the next processed report.
constexpr DWORD RESEND_MS = 50;
// The driver notifies of what the surface and the device changed, not of the panel's own values
// applied, so the status is also read at least once a report period.
constexpr DWORD POLL_MS = 5;

// A change that shows in the device status once the driver applied it; one per setting and channel.
struct Expectation {
    Kind kind;
    uint32_t channel;
    std::string text;
    std::function<bool(const DeviceStatus&)> met;
};

bool IsMix(Kind kind) {
    return kind == Kind::Level || kind == Kind::Pan || kind == Kind::Mute;
}

class Session {
  public:
    Session(PanelClient& client, FILE* out) : client_(client), out_(out) {}

    // The input the driver has selected (at start, or by an earlier run) is the one in use.
    void ExpectSelectedInput();
    // The start's input switch, which follows the recall of the start-up mix, has notified.
    void ExpectStartNotify() { awaitNotify_ = true; }
    bool Apply(const PanelSetting& s);
    // Waits for the driver's change notifications, and reads the status between them, until it shows
    // what was asked for; tells what did not apply, and when told to, after how long the rest did.
    void Settle(bool tell = true);

  private:
    bool Sent(const PanelSetting& s, uint32_t code, bool ok, const std::string& values);
    bool SetValue(const PanelSetting& s, uint32_t code, uint32_t value) {
        return Sent(s, code, client_.SetValue(code, value), std::to_string(value));
    }
    bool SetPair(const PanelSetting& s, uint32_t code, uint32_t first, uint32_t second) {
        return Sent(s, code, client_.SetPair(code, first, second),
                    std::to_string(first) + ", " + std::to_string(second));
    }
    void Expect(const PanelSetting& s, std::function<bool(const DeviceStatus&)> met);
    bool SetSurfaceMode(const PanelSetting& s, uint32_t code);

    PanelClient& client_;
    FILE* out_;
    std::vector<Expectation> expected_;
    bool awaitNotify_ = false;  // a recall: its values are the snapshot's, the notification tells
};

void Session::ExpectSelectedInput() {
    uint32_t mode = 0;
    if (!client_.Get(IOCTL_PANEL_GET_INPUT_MODE, mode)) return;
    const PanelSetting s{Kind::Input, mode ? "the selected digital input" : "the selected analog input"};
    Expect(s, [digital = mode != 0](const DeviceStatus& d) { return (d.digitalInput != 0) == digital; });
}

void Session::Expect(const PanelSetting& s, std::function<bool(const DeviceStatus&)> met) {
    std::erase_if(expected_,
                  [&](const Expectation& e) { return e.kind == s.kind && e.channel == s.channel; });
    expected_.push_back({s.kind, s.channel, s.text, std::move(met)});
}

bool Session::Sent(const PanelSetting& s, uint32_t code, bool ok, const std::string& values) {
    if (ok)
        fprintf(out_, "  %s: %s {%s}\n", s.text.c_str(), RequestName(code).c_str(), values.c_str());
    else
        fprintf(out_, "  %s: %s {%s} failed, %s\n", s.text.c_str(), RequestName(code).c_str(), values.c_str(),
                client_.LastErrorText().c_str());
    return ok;
}

// The resend that a mode change asks for takes the live mix back into the pending one, and faders 1
// and 2 as the levels of A and B: mix changes before it apply first, those after wait for it.
bool Session::SetSurfaceMode(const PanelSetting& s, uint32_t code) {
    Settle();
    const bool ok = SetValue(s, code, s.value);
    if (ok) {
        Sleep(RESEND_MS);
        fprintf(out_,
                "    The surface resent its state: levels A and B follow faders 1 and 2 again. The driver\n"
                "    keeps the mode in the registry from its next save of the settings, not at once.\n");
    }
    return ok;
}

bool Session::Apply(const PanelSetting& s) {
    const uint32_t c = s.channel, v = s.value;
    switch (s.kind) {
        case Kind::Input:
            Expect(s, [v](const DeviceStatus& d) { return (d.digitalInput != 0) == (v != 0); });
            return SetValue(s, IOCTL_PANEL_SET_INPUT_MODE, v);
        case Kind::Level:
            Expect(s, [c, v](const DeviceStatus& d) { return d.level[c] == v; });
            return SetPair(s, IOCTL_PANEL_SET_MONITOR_LEVEL, c, v);
        case Kind::Pan:
            Expect(s, [c, v](const DeviceStatus& d) { return d.pan[c] == v; });
            return SetPair(s, IOCTL_PANEL_SET_MONITOR_PAN, c, v);
        case Kind::Mute:
            Expect(s, [c, v](const DeviceStatus& d) { return (d.mute[c] != 0) == (v != 0); });
            return SetPair(s, IOCTL_PANEL_SET_MONITOR_MUTE, c, v);
        case Kind::Protocol: return SetSurfaceMode(s, IOCTL_PANEL_SET_SURFACE_MODE);
        case Kind::MasterFader: return SetSurfaceMode(s, IOCTL_PANEL_SET_MASTER_FADER_MODE);
        case Kind::Save:
            Settle();  // the snapshot holds the live mix: what was set before must be in it
            return SetValue(s, IOCTL_PANEL_SAVE_SNAPSHOT, s.slot);
        case Kind::Recall: {
            client_.WaitForNotify(0);  // only a notification after the recall counts
            std::erase_if(expected_, [](const Expectation& e) { return IsMix(e.kind); });
            const bool ok = SetValue(s, IOCTL_PANEL_RECALL_SNAPSHOT, s.slot);
            awaitNotify_ = ok;
            Settle();  // the mix changes that follow go on top of the recalled one
            return ok;
        }
        case Kind::Startup: {
            uint32_t slot = s.slot;
            SurfaceSettings now{};
            if (!s.value && client_.Get(IOCTL_PANEL_GET_SURFACE_SETTINGS, now)) slot = now.bootSnapshot;
            return SetPair(s, IOCTL_PANEL_SET_STARTUP_RECALL, v, slot);  // the panel keeps its list's choice
        }
        case Kind::Tuning: return SetValue(s, IOCTL_PANEL_SET_TUNING_STANDARD, v);
        case Kind::TunerInput: return SetValue(s, IOCTL_PANEL_SET_TUNER_INPUT_CHANNEL, v);
        case Kind::Latency: return SetValue(s, IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, v);
        case Kind::MidiOnly: {
            const bool ok = SetValue(s, IOCTL_PANEL_SET_MIDI_ONLY_MODE, v);
            if (ok)
                fprintf(out_,
                        "    %s takes effect at the next start of the device (the next run with this "
                        "--state).\n",
                        v ? "MIDI-only mode" : "Full mode");
            return ok;
        }
    }
    return false;
}

void Session::Settle(bool tell) {
    if (expected_.empty() && !awaitNotify_) return;
    const DWORD start = timeGetTime();
    unsigned notifications = 0;
    std::vector<const Expectation*> unmet;
    for (;;) {
        DeviceStatus status{};
        const bool read = client_.Get(IOCTL_PANEL_GET_STATUS, status);
        unmet.clear();
        for (const Expectation& e : expected_)
            if (!read || !e.met(status)) unmet.push_back(&e);
        const bool done = unmet.empty() && (!awaitNotify_ || notifications);
        const DWORD elapsed = timeGetTime() - start;
        if (done || elapsed >= APPLY_LIMIT_MS) break;
        if (client_.WaitForNotify(std::min(POLL_MS, APPLY_LIMIT_MS - elapsed))) ++notifications;
    }
    const DWORD elapsed = timeGetTime() - start;
    if (unmet.empty() && tell)
        fprintf(out_,
                "  The device shows the changes after %u ms of device time (%u change notification%s).\n",
                static_cast<unsigned>(elapsed), notifications, notifications == 1 ? "" : "s");
    for (const Expectation* e : unmet)
        fprintf(out_, "  Not applied after %u ms of device time: %s.\n", static_cast<unsigned>(elapsed),
                e->text.c_str());
    if (awaitNotify_ && !notifications)
        fprintf(out_, "  No change notification came within %u ms of device time.\n",
                static_cast<unsigned>(elapsed));
    expected_.clear();
    awaitNotify_ = false;
}

}  // namespace

bool RunPanel(const PanelOptions& options, bool justStarted, FILE* out, std::optional<bool> midiOnlyNow) {
    PanelClient client;
    if (!client.Open()) {
        fprintf(out, "The control device could not be opened: error %s.\n",
                ErrorText(client.LastError()).c_str());
        return false;
    }
    fprintf(out, "Opened the control device as the control panel does (%s).\n", client.Path().c_str());
    if (!client.RegisterNotifyEvent())
        fprintf(out, "  IOCTL_PANEL_REGISTER_NOTIFY_EVENT failed, %s.\n", client.LastErrorText().c_str());
    Session session(client, out);
    session.ExpectSelectedInput();
    if (justStarted) session.ExpectStartNotify();
    session.Settle(false);
    bool ok = true;
    if (!options.settings.empty()) fprintf(out, "Sending the panel's requests:\n");
    for (const PanelSetting& s : options.settings) ok = session.Apply(s) && ok;
    session.Settle();
    PanelView view = ReadPanelView(client);
    view.midiOnlyNow = midiOnlyNow;
    PrintPanelView(view, out);
    return ok && view.failures.empty();
}

}  // namespace rig
