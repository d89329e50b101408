// The control panel applet as a user meets it while the device changes under it: DX610cp opened as the
// Control Panel opens it, through rundll32's Control_RunDLL form as the ASIO driver starts it, or by a
// shell that sends CPlApplet its messages in any order with any index and parameters; then, on its
// sheet, tab changes, clicks on every control, keys, list entries of any index, sliders to any
// position, text of any length typed into the edit, snapshots saved and recalled, sheet messages and
// closes; in between, another process changes the settings through the control device, the input's
// signal changes, time runs (the tuner's readings, the blink, the status) and the device is pulled out
// and plugged in again. Checked after every step: each page shows what the driver holds (read through
// the control device by the other process), the tuner runs exactly while its page is shown, a value
// the driver refuses leaves every setting as it was, an opening finds the sheet while the device is in
// and the startup error box while it is out, the sheet opens on the page its parameters name, and each
// applet process ends with its windows gone, no GDI object and no handle left and the pool as before.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "control-panel/resources/resource_ids.h"
#include "fuzz/fuzz_machine.h"
#include "platform/kernel/pool.h"
#include "platform/ui/control_panel_shell.h"
#include "platform/ui/screen.h"
#include "platform/win32/module_api.h"
#include "platform/win32/user_process.h"
#include "platform/win32/windows.h"
#include "shared/control_codes.h"
#include "sim/dx610_descriptors.h"
#include "sim/signal_source.h"

namespace {

using namespace dx610::fuzz;
using namespace std::chrono_literals;

constexpr char kCaption[] = "Velmor DX-610 Control Panel";
constexpr char kAppletPath[] = "C:\\Windows\\System32\\dx610cp.cpl";
constexpr char kMissingDriver[] = "Can't find the DX-610 driver";
constexpr UINT WM_SHEET_RESERVED1 = WM_USER + 200;
constexpr UINT WM_SHEET_RESERVED2 = WM_USER + 202;
constexpr WPARAM kCommands[] = {12321 /* ID_APPLY_NOW */, 0, 0xFFFF};
constexpr int kMaxSteps = 32;
constexpr int kMaxCalls = 8;

// Every control of the three pages and the sheet's own buttons.
const std::vector<int>& ControlIds() {
    static const std::vector<int> ids = [] {
        std::vector<int> v = {IDOK,
                              IDCANCEL,
                              IDC_PROTOCOL,
                              IDC_SNAPSHOT_SELECT,
                              IDC_SAVE,
                              IDC_RECALL_LAST,
                              IDC_RECALL_SNAPSHOT,
                              IDC_FADER_MIDI_ONLY,
                              IDC_FADER_AFFECTS_APP,
                              IDC_SAMPLE_RATE,
                              IDC_CLOCK_SOURCE,
                              IDC_RESOLUTION,
                              IDC_LED_SIGNAL,
                              IDC_LED_FORMAT,
                              IDC_LED_LOCK,
                              IDC_INPUT_ANALOG,
                              IDC_INPUT_DIGITAL,
                              IDC_LATENCY,
                              IDC_MIDI_ONLY,
                              IDC_FULL_MODE,
                              IDC_REF_SPIN,
                              IDC_REF_EDIT,
                              IDC_FLAT_ARROW,
                              IDC_SHARP_ARROW,
                              IDC_TUNER_CHANNEL,
                              IDC_NOTE};
        for (int i = 0; i < 4; ++i)
            v.insert(v.end(), {IDC_SNAPSHOT1 + i, IDC_LEVEL1 + i, IDC_PAN1 + i, IDC_MUTE1 + i});
        for (int i = 0; i < 11; ++i) v.push_back(IDC_METER0 + i);
        for (int i = 0; i < 15; ++i) v.push_back(IDC_TUNE_LED0 + i);
        return v;
    }();
    return ids;
}

constexpr WPARAM kKeys[] = {VK_ESCAPE, VK_RETURN, VK_SPACE, VK_TAB, VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN};

// What the driver holds of the settings a user or another process can change.
struct Settings {
    std::array<uint8_t, 4> level{}, pan{}, mute{};
    uint32_t inputMode = 0;
    SurfaceSettings surface{};
    uint32_t bufferSize = 0, midiOnly = 0, tuningStandard = 0, tunerChannel = 0;
    uint8_t digitalInput = 0, wordLength24 = 0, digitalStatus = 0;
    uint16_t sampleRate = 0;

    bool SameSettings(const Settings& o) const {
        return level == o.level && pan == o.pan && mute == o.mute && inputMode == o.inputMode &&
               std::memcmp(&surface, &o.surface, sizeof surface) == 0 && bufferSize == o.bufferSize &&
               midiOnly == o.midiOnly && tuningStandard == o.tuningStandard && tunerChannel == o.tunerChannel;
    }
};

// DX610_APPLET_FUZZ_TRACE=1: each step and request on stderr, to follow a crash's input.
bool Tracing() {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the program sets the environment
    static const bool on = std::getenv("DX610_APPLET_FUZZ_TRACE") != nullptr;
    return on;
}

[[gnu::format(printf, 1, 2)]] void Note(const char* format, ...) {
    if (!Tracing()) return;
    va_list args;
    va_start(args, format);
    fprintf(stderr, "applet fuzz: ");
    vfprintf(stderr, format, args);
    fprintf(stderr, "\n");
    va_end(args);
}

uint32_t Value(DWORD code) {
    uint32_t value = 0;
    const ControlReply reply = Panel().Send(code, nullptr, 0, &value, sizeof value);
    if (!reply.ok || reply.bytes != sizeof value) Fail("request 0x%X is not answered with 4 bytes", code);
    return value;
}

Settings ReadSettings() {
    Settings s;
    const DeviceStatus status = Panel().Status();
    for (size_t i = 0; i < 4; ++i) {
        s.level[i] = status.level[i];
        s.pan[i] = status.pan[i];
        s.mute[i] = status.mute[i];
    }
    s.sampleRate = status.sampleRate;
    s.wordLength24 = status.wordLength24;
    s.digitalInput = status.digitalInput;
    s.digitalStatus = status.digitalStatus;
    const ControlReply reply =
        Panel().Send(IOCTL_PANEL_GET_SURFACE_SETTINGS, nullptr, 0, &s.surface, sizeof s.surface);
    if (!reply.ok || reply.bytes != sizeof s.surface) Fail("the surface settings are not answered");
    s.inputMode = Value(IOCTL_PANEL_GET_INPUT_MODE);
    s.bufferSize = Value(IOCTL_PANEL_GET_ASIO_BUFFER_SIZE);
    s.midiOnly = Value(IOCTL_PANEL_GET_MIDI_ONLY_MODE);
    s.tuningStandard = Value(IOCTL_PANEL_GET_TUNING_STANDARD);
    s.tunerChannel = Value(IOCTL_PANEL_GET_TUNER_INPUT_CHANNEL);
    return s;
}

LRESULT Send(HWND window, UINT message, WPARAM w = 0, LPARAM l = 0) {
    return SendMessageA(window, message, w, l);
}

std::string Text(HWND window) {
    char text[64] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// One CPlApplet call of a shell's script, with the result the applet must give.
struct CplCall {
    UINT message;
    LPARAM index;
    int argument;      // INQUIRE: 0 null, else a record; STARTWPARMSA: 0 null, else the text
    std::string text;  // STARTWPARMSA's parameters
    LONG result = 0;
    CPLINFO info{};
    bool filled = false;
};

// The applet's process and its UI thread, which runs the shell's part: rundll32's Control_RunDLL
// form, the Control Panel's sequence, or a script of CPlApplet calls.
class AppletProcess {
  public:
    enum class Form { RunDll, ControlPanel, Script };

    AppletProcess(Form form, std::string tail, std::vector<CplCall> calls)
        : process_(form == Form::ControlPanel ? "control.exe" : "rundll32.exe"),
          form_(form),
          tail_(std::move(tail)),
          calls_(std::move(calls)) {
        auto in = process_.Enter();
        handles_ = process_.HandleCount() + 1;  // and the UI thread's own
        thread_ = CreateThread(nullptr, 0, Main, this, 0, nullptr);
        if (!thread_) Fail("the applet's UI thread does not start");
    }
    ~AppletProcess() {
        auto in = process_.Enter();
        if (thread_) CloseHandle(thread_);
        process_.End();
    }
    AppletProcess(const AppletProcess&) = delete;
    AppletProcess& operator=(const AppletProcess&) = delete;

    bool Ended() {
        auto in = process_.Enter();
        return WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0;
    }
    // What the process holds beyond its UI thread's handle, once that thread has ended.
    size_t HandlesLeft() const { return process_.HandleCount() - handles_; }
    const plat::ui::AppletRun& Run() const { return run_; }
    const std::vector<CplCall>& Calls() const { return calls_; }
    Form GetForm() const { return form_; }

  private:
    static DWORD Main(LPVOID self) {
        static_cast<AppletProcess*>(self)->Shell();
        return 0;
    }
    void Shell() {
        const auto map = [](const std::string& path) {
            return path == kAppletPath ? std::string(DX610_CPL_PATH) : path;
        };
        if (form_ == Form::RunDll) {
            run_ = plat::ui::ControlRunDll(tail_, map);
            return;
        }
        if (form_ == Form::ControlPanel) {
            run_ = plat::ui::RunControlPanelApplet(DX610_CPL_PATH, tail_.empty() ? nullptr : tail_.c_str());
            return;
        }
        HMODULE module = LoadLibraryA(DX610_CPL_PATH);
        if (!module) return;
        auto applet = plat::win32::ProcAddress<APPLET_PROC>(module, "CPlApplet");
        for (CplCall& call : calls_) {
            LPARAM second = 0;
            if (call.message == CPL_INQUIRE || call.message == CPL_NEWINQUIRE) {
                second = call.argument ? reinterpret_cast<LPARAM>(&call.info) : 0;
            } else if (call.message == CPL_STARTWPARMSA) {
                second = call.argument ? reinterpret_cast<LPARAM>(call.text.c_str()) : 0;
            } else {
                second = call.argument;
            }
            call.result = applet ? applet(nullptr, call.message, call.index, second) : -1;
            call.filled = call.info.idIcon != 0;
        }
        FreeLibrary(module);
        run_.loaded = applet != nullptr;
    }

    plat::win32::UserProcess process_;
    Form form_;
    std::string tail_;
    std::vector<CplCall> calls_;
    plat::ui::AppletRun run_;
    HANDLE thread_ = nullptr;
    size_t handles_ = 0;
};

// The page a start parameter names.
int StartPage(const char* parameters) {
    const char first = parameters ? parameters[0] : '\0';
    return first >= '0' && first <= '2' ? first - '0' : 0;
}

class Run {
  public:
    explicit Run(FuzzedDataProvider& input) : input_(input) {}

    void Sessions() {
        for (int session = 0; session < 3 && steps_ < kMaxSteps && input_.remaining_bytes() > 0; ++session) {
            if (removed_ && input_.ConsumeBool()) PlugIn();
            Between();
            OneSession();
        }
    }

    bool Removed() const { return removed_; }

    void Finish() {
        for (sim::Channel channel : {sim::Channel::A, sim::Channel::B})
            if (!removed_) Machine().Device().SetSignal(sim::Input::Analog, channel, sim::Signal::Silence());
        if (!removed_) CheckTuner(false);
    }

  private:
    // Another process changes the settings, or the input signal changes, or time runs, while no sheet
    // is open.
    void Between() {
        const int n = input_.ConsumeIntegralInRange<int>(0, 3);
        for (int i = 0; i < n && !removed_; ++i) Outside();
    }

    void OneSession() {
        std::vector<CplCall> calls;
        std::string tail;
        const auto form = static_cast<AppletProcess::Form>(input_.ConsumeIntegralInRange<int>(0, 2));
        if (form == AppletProcess::Form::RunDll) {
            tail = kAppletPath;
            switch (input_.ConsumeIntegralInRange<int>(0, 3)) {
                case 0: break;
                case 1: tail += ",@" + std::to_string(input_.ConsumeIntegralInRange<int>(0, 9)); break;
                case 2: tail += ",@0," + input_.ConsumeRandomLengthString(8); break;
                default: tail += "," + input_.ConsumeRandomLengthString(8); break;
            }
            const size_t comma = tail.find(',');
            std::string rest = comma == std::string::npos ? std::string() : tail.substr(comma + 1);
            bool parameters = comma != std::string::npos;
            if (rest.starts_with("@")) {
                const size_t next = rest.find(',');
                parameters = next != std::string::npos;
                rest = parameters ? rest.substr(next + 1) : std::string();
            }
            // The path is the one before the first comma; what follows a comma in the parameters is theirs.
            starts_.push_back(parameters ? StartPage(rest.c_str()) : 0);
        } else if (form == AppletProcess::Form::ControlPanel) {
            if (input_.ConsumeBool()) tail = input_.ConsumeRandomLengthString(8);
            starts_.push_back(StartPage(tail.c_str()));
        } else {
            const int n = input_.ConsumeIntegralInRange<int>(1, kMaxCalls);
            constexpr UINT kMessages[] = {CPL_INIT,   CPL_GETCOUNT, CPL_INQUIRE, CPL_NEWINQUIRE,   CPL_SELECT,
                                          CPL_DBLCLK, CPL_STOP,     CPL_EXIT,    CPL_STARTWPARMSA, 0};
            for (int i = 0; i < n; ++i) {
                CplCall call{};
                call.message = input_.PickValueInArray(kMessages);
                if (call.message == 0) call.message = input_.ConsumeIntegral<uint16_t>();
                call.index = input_.ConsumeIntegral<int32_t>();
                call.argument = input_.ConsumeIntegral<int16_t>();
                if (call.message == CPL_STARTWPARMSA && call.argument)
                    call.text = input_.ConsumeRandomLengthString(8);
                if (call.message == CPL_DBLCLK) starts_.push_back(0);
                if (call.message == CPL_STARTWPARMSA)
                    starts_.push_back(call.argument ? StartPage(call.text.c_str()) : 0);
                calls.push_back(std::move(call));
            }
        }
        const size_t openings = starts_.size();
        const size_t gdi = plat::ui::GdiObjectCount();
        const size_t pool = plat::PoolOutstandingCount(plat::PoolTag("Wdm "));
        plat::ui::ClearMessageBoxesShown();
        boxes_ = 0;
        plat::ui::SetMessageBoxHandler([](const plat::ui::MessageBoxCall&) { return IDOK; });
        {
            AppletProcess applet(form, tail, std::move(calls));
            while (!applet.Ended()) {
                HWND sheet = nullptr;
                RunStepsUntil(
                    [&] {
                        return (sheet = plat::ui::FindTopLevel(kCaption)) || applet.Ended() ||
                               MissingBoxes() != boxes_;
                    },
                    2s);
                if (CountBoxes() && !sheet) continue;
                if (!sheet) {
                    if (!applet.Ended()) Fail("the applet neither opened its sheet nor ended");
                    break;
                }
                if (removed_) Fail("the sheet opened while the device is out");
                Sheet(sheet, Opened());
            }
            RunStepsUntil([&] { return applet.Ended(); }, 1s);
            if (!applet.Ended()) Fail("the applet did not end");
            CountBoxes();
            if (openings_ != openings) Fail("%zu openings of the sheet, %zu expected", openings_, openings);
            CheckCalls(applet);
            if (applet.HandlesLeft() != 0)
                Fail("the applet left %zu handles in its process", applet.HandlesLeft());
        }
        plat::ui::SetMessageBoxHandler(nullptr);
        if (!plat::ui::TopLevelWindows().empty()) Fail("a window of the applet outlived its process");
        if (const size_t now = plat::ui::GdiObjectCount(); now != gdi)
            Fail("%zu GDI objects before the applet ran, %zu after", gdi, now);
        if (!removed_) {
            if (const size_t now = plat::PoolOutstandingCount(plat::PoolTag("Wdm ")); now != pool)
                Fail("the driver's pool held %zu blocks before the applet ran, %zu after", pool, now);
            CheckTuner(false);
        }
    }

    static size_t MissingBoxes() {
        size_t n = 0;
        for (const plat::ui::MessageBoxCall& box : plat::ui::MessageBoxesShown())
            if (box.text == kMissingDriver) ++n;
        return n;
    }

    // Each startup error box shown since the last count is an opening without a sheet.
    bool CountBoxes() {
        const size_t now = MissingBoxes();
        if (now == boxes_) return false;
        if (!removed_) Fail("the startup error box showed while the device is in");
        for (; boxes_ < now; ++boxes_) Opened();
        return true;
    }

    int Opened() {
        if (openings_ >= starts_.size()) Fail("the applet opened more often than it was asked to");
        return starts_[openings_++];
    }

    void CheckCalls(const AppletProcess& applet) {
        if (applet.GetForm() != AppletProcess::Form::Script) {
            const plat::ui::AppletRun& run = applet.Run();
            if (!run.loaded) Fail("the applet did not load: %s", run.error.c_str());
            if (run.initResult != 1 || run.count != 1 || run.applets.size() != 1)
                Fail("CPL_INIT gave %ld and CPL_GETCOUNT %ld", static_cast<long>(run.initResult),
                     static_cast<long>(run.count));
            return;
        }
        for (const CplCall& call : applet.Calls()) {
            LONG expected = 0;
            if (call.message == CPL_INIT || call.message == CPL_GETCOUNT || call.message == CPL_STARTWPARMSA)
                expected = 1;
            if (call.result != expected)
                Fail("CPlApplet(%u, %ld) gave %ld, not %ld", call.message, static_cast<long>(call.index),
                     static_cast<long>(call.result), static_cast<long>(expected));
            const bool fills = call.message == CPL_INQUIRE && call.argument;
            if (fills != call.filled)
                Fail("message %u %s the record", call.message, fills ? "did not fill" : "filled");
            if (fills && (call.info.idIcon != 152 || call.info.idName != 106 || call.info.idInfo != 107 ||
                          call.info.lData != 0))
                Fail("CPL_INQUIRE wrote %d, %d, %d", call.info.idIcon, call.info.idName, call.info.idInfo);
        }
    }

    // The user at the open sheet, while the device changes under it.
    void Sheet(HWND sheet, int startPage) {
        sheet_ = sheet;
        tab_ = reinterpret_cast<HWND>(Send(sheet, PSM_GETTABCONTROL));
        visited_ = {};
        Settle();
        const int shown = static_cast<int>(Send(tab_, TCM_GETCURSEL));
        if (shown != startPage)
            Fail("the sheet opened on page %d, its parameters name page %d", shown, startPage);
        Check();
        bool open = true;
        while (open && steps_ < kMaxSteps && input_.remaining_bytes() > 0) {
            ++steps_;
            open = Action();
            if (open) {
                Settle();
                open = IsWindow(sheet);
            }
            if (open) Check();
        }
        if (IsWindow(sheet)) {
            const int how = input_.ConsumeIntegralInRange<int>(0, 2);
            // The page is asked only for the trace: each question is a message the UI thread must take.
            if (Tracing()) Note("closing the sheet (%d) on page %d", how, ActivePage());
            switch (how) {
                case 0: plat::ui::PressCloseBox(sheet); break;
                case 1: plat::ui::Click(GetDlgItem(sheet, IDOK)); break;
                default: plat::ui::PressKey(sheet, VK_ESCAPE); break;
            }
        }
        if (!RunStepsUntil([&] { return !IsWindow(sheet); }, 1s)) {
            // Escape or OK to a focused control may not reach the sheet; its close box always does.
            plat::ui::PressCloseBox(sheet);
            if (!RunStepsUntil([&] { return !IsWindow(sheet); }, 1s)) Fail("the sheet does not close");
        }
        sheet_ = nullptr;  // the script may open the next sheet at once: the tuner is checked at the end
    }

    // A mix change waits for the device's next surface report, which then notifies the page; the page
    // takes the notification on its UI thread.
    // A mode change makes the surface resend: one report takes the faders as the pending levels, the
    // next applies them.
    void Settle(uint64_t reports = 1) {
        if (FreeSchedule()) {
            Machine().RunFor(5ms);
            if (!removed_) WaitForReport(Observe().reports + reports, 400ms);
            Machine().RunFor(10ms);
            return;
        }
        // The same runs, and the same looks at the device, made by the clock at the end of each run.
        enum class Phase { First, Reports, Last } phase = Phase::First;
        uint64_t until = 0;
        plat::VirtualDuration end{};
        RunLooking(5, [&]() -> int64_t {
            if (phase == Phase::First && !removed_) {
                until = Observe().reports + reports;
                end = plat::Now() + 400ms;
                phase = Phase::Reports;
            }
            if (phase == Phase::Last) return 0;
            if (phase == Phase::Reports)
                if (const int64_t frames = ReportStep(Observe(), until, end)) return frames;
            phase = Phase::Last;
            return 10;
        });
    }

    // The device's frame and report count as of now, which also bound the frame of later reports.
    struct Seen {
        uint32_t frame;
        uint64_t reports;
        // The FPGA's loads: a load starts the report cycle anew.
        std::tuple<bool, sim::FpgaPhase, bool, uint64_t, size_t> fpga;
    };
    Seen Observe() {
        const sim::DeviceState state = Machine().Device().State();
        const Seen now{state.frame,
                       state.surfaceReports,
                       {state.powered, state.fpga.phase, state.fpga.configured, state.fpga.bytesReceived,
                        state.fpga.imageBytes}};
        if (!seen_ || now.reports < seen_->reports || now.frame < seen_->frame || now.fpga != seen_->fpga) {
            reportBound_.reset();  // another device or cycle, or the first look
        } else if (now.reports > seen_->reports) {
            // The last report came after the look before this one, at the earliest in the frame that
            // look saw begin, and after the others since then.
            const auto frame = static_cast<uint32_t>(seen_->frame + (now.reports - seen_->reports - 1) *
                                                                        uint64_t{sim::SURFACE_INTERVAL_MS});
            reportBound_ = Seen{frame, now.reports, now.fpga};
        }
        seen_ = now;
        return now;
    }

    // As RunUntil(reports >= until, limit) checking every millisecond, without waking for the checks
    // that cannot hold yet: the device sends a report at most every SURFACE_INTERVAL_MS frames, and a
    // frame takes a millisecond. Were a report to come sooner (its cycle started anew), the wait ends
    // at a later check than it would have.
    void WaitForReport(uint64_t until, plat::VirtualDuration limit) {
        const plat::VirtualDuration end = plat::Now() + limit;
        for (int64_t frames = ReportStep(Observe(), until, end); frames > 0;
             frames = ReportStep(Observe(), until, end))
            Machine().RunFor(std::chrono::milliseconds(frames));
    }

    // The milliseconds to run before the next look of that wait, 0 once it is over.
    int64_t ReportStep(const Seen& now, uint64_t until, plat::VirtualDuration end) const {
        if (now.reports >= until) return 0;
        const plat::VirtualDuration left = end - plat::Now();
        if (left <= plat::VirtualDuration::zero()) return 0;
        int64_t frames = 1;
        if (reportBound_ && !FreeSchedule()) {
            // The first frame that may send report `until`; the checks up to the frame before it are
            // skipped.
            const uint64_t first =
                reportBound_->frame + (until - reportBound_->reports) * uint64_t{sim::SURFACE_INTERVAL_MS};
            if (first > uint64_t{now.frame} + 2) frames = static_cast<int64_t>(first - now.frame - 1);
        }
        // No further than the check the limit ends with.
        return std::min<int64_t>(frames, (left + 1ms - 1ns) / 1ms);
    }

    HWND CurrentPage() const { return reinterpret_cast<HWND>(Send(sheet_, PSM_GETCURRENTPAGEHWND)); }

    // A control of the sheet, or else of the page.
    HWND Control(int id, HWND page) const {
        if (HWND w = GetDlgItem(sheet_, id)) return w;
        return page ? GetDlgItem(page, id) : nullptr;
    }
    HWND Control(int id) const { return Control(id, CurrentPage()); }

    int PickId() {
        if (input_.ConsumeIntegralInRange<int>(0, 15) == 0) return input_.ConsumeIntegral<uint16_t>();
        const std::vector<int>& ids = ControlIds();
        return ids[input_.ConsumeIntegralInRange<size_t>(0, ids.size() - 1)];
    }

    // One step; false once the sheet is gone.
    bool Action() {
        const int action = input_.ConsumeIntegralInRange<int>(0, 17);
        if (Tracing()) Note("step %d: action %d on page %d", steps_, action, ActivePage());
        switch (action) {
            case 0: {
                const int index = input_.ConsumeIntegralInRange<int>(-1, 3);
                Note("tab %d", index);
                plat::ui::SelectItem(tab_, index);
                break;
            }
            case 1:
            case 2: {
                const int id = PickId();
                Note("click %d", id);
                if (HWND w = Control(id)) plat::ui::Click(w);
                if (id == IDC_FADER_MIDI_ONLY || id == IDC_FADER_AFFECTS_APP) ModeRequested();
                break;
            }
            case 3: {
                const WPARAM key = input_.PickValueInArray(kKeys);
                plat::ui::PressKey(sheet_, key);
                // Space or an arrow on a focused fader-mode radio sends the mode.
                if (key == VK_SPACE || key == VK_LEFT || key == VK_RIGHT || key == VK_UP || key == VK_DOWN)
                    ModeRequested();
                break;
            }
            case 4: {
                constexpr int kLists[] = {IDC_PROTOCOL, IDC_SNAPSHOT_SELECT, IDC_TUNER_CHANNEL};
                const int id = input_.PickValueInArray(kLists);
                const int index = input_.ConsumeIntegralInRange<int>(-2, 300);
                Note("list %d entry %d", id, index);
                if (HWND w = Control(id)) plat::ui::SelectItem(w, index);
                if (id == IDC_PROTOCOL) ModeRequested();
                break;
            }
            case 5:
            case 6: {
                constexpr int kSliders[] = {IDC_LEVEL1, IDC_LEVEL1 + 1, IDC_PAN1, IDC_PAN1 + 1, IDC_LATENCY};
                const int id = input_.PickValueInArray(kSliders);
                const int position = input_.ConsumeIntegral<int32_t>() % 1000;
                Note("slider %d to %d", id, position);
                if (HWND w = Control(id)) plat::ui::MoveSlider(w, position);
                break;
            }
            case 7:
                if (HWND w = Control(IDC_REF_SPIN))
                    plat::ui::Spin(w, input_.ConsumeIntegralInRange<int>(-30, 30));
                break;
            case 8:
                if (HWND w = Control(IDC_REF_EDIT))
                    plat::ui::TypeText(w, input_.ConsumeRandomLengthString(300));
                break;
            case 9: {  // a snapshot saved, or recalled
                const int n = input_.ConsumeIntegralInRange<int>(0, 3);
                if (input_.ConsumeBool()) {
                    if (HWND w = Control(IDC_SAVE)) {
                        plat::ui::Click(w);
                        Machine().RunFor(input_.ConsumeBool() ? 350ms : 20ms);
                    }
                }
                if (HWND w = Control(IDC_SNAPSHOT1 + n)) plat::ui::Click(w);
                break;
            }
            case 10:
                Machine().RunFor(std::chrono::milliseconds(input_.ConsumeIntegralInRange<int>(0, 400)));
                break;
            case 11:
            case 12:
                if (!removed_) Outside();
                break;
            case 13: {
                // The sheet's message interface, as another window would use it. WM_SHEET_REFRESH is
                // left out: it shows the main page's members, which lag behind sliders the user moved
                // until the driver's next notification, by design.
                constexpr UINT kMessages[] = {WM_SHEET_RESERVED1, WM_SHEET_RESERVED2, WM_COMMAND};
                const UINT message = input_.PickValueInArray(kMessages);
                PostMessageA(sheet_, message, message == WM_COMMAND ? input_.PickValueInArray(kCommands) : 0,
                             0);
                break;
            }
            case 14:
                if (!removed_ && input_.ConsumeIntegralInRange<int>(0, 3) == 0) {
                    Machine().Unplug();
                    removed_ = true;
                    NeedsNewDevice();
                }
                break;
            case 15: Signal(); break;
            default: return false;  // the user closes the sheet
        }
        return true;
    }

    void Signal() {
        if (removed_) return;
        const sim::Channel channel = input_.ConsumeBool() ? sim::Channel::A : sim::Channel::B;
        const double hz = input_.ConsumeFloatingPointInRange<double>(20.0, 4000.0);
        Machine().Device().SetSignal(sim::Input::Analog, channel,
                                     input_.ConsumeBool() ? sim::Signal::Sine(hz) : sim::Signal::Silence());
    }

    // A setting changed by another process through the control device, in range or not. A refused
    // request leaves every setting as it was; a page that does not follow the setting shows it only
    // when it is initialised again.
    void Outside() {
        // The main page follows the driver's notifications, which a snapshot recall and the device's
        // own changes send; a request that sets the mix, the input or the surface's modes notifies
        // nobody (and a mode change makes the surface resend its faders as the pending levels).
        struct Setter {
            DWORD code;
            bool pair;
            int page;  // the page that shows the setting without following it, or -1
            bool mix;  // the main page's mix and input no longer follow
        };
        const Setter setters[] = {
            {IOCTL_PANEL_SET_INPUT_MODE, false, -1, true},
            {IOCTL_PANEL_SET_MONITOR_LEVEL, true, -1, true},
            {IOCTL_PANEL_SET_MONITOR_PAN, true, -1, true},
            {IOCTL_PANEL_SET_MONITOR_MUTE, true, -1, true},
            {IOCTL_PANEL_RECALL_SNAPSHOT, false, -1, false},
            {IOCTL_PANEL_SAVE_SNAPSHOT, false, -1, false},
            {IOCTL_PANEL_SET_MASTER_FADER_MODE, false, 0, true},
            {IOCTL_PANEL_SET_SURFACE_MODE, false, 0, true},
            {IOCTL_PANEL_SET_STARTUP_RECALL, true, 0, false},
            {IOCTL_PANEL_SET_TUNING_STANDARD, false, 1, false},
            {IOCTL_PANEL_SET_TUNER_INPUT_CHANNEL, false, 1, false},
            {IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, false, 2, false},
            {IOCTL_PANEL_SET_MIDI_ONLY_MODE, false, 2, false},
        };
        const Setter& s = setters[input_.ConsumeIntegralInRange<size_t>(0, std::size(setters) - 1)];
        constexpr uint32_t kValues[] = {0,   1,   2,   3,   4,   127, 128,  255,
                                        256, 430, 440, 450, 451, 512, 1024, 2048};
        const auto value = [&] {
            // Most settings take 0 to 3 or a few values in the table; any other is refused or ignored.
            switch (input_.ConsumeIntegralInRange<int>(0, 3)) {
                case 0:
                case 1: return input_.ConsumeIntegralInRange<uint32_t>(0, 4);
                case 2: return input_.PickValueInArray(kValues);
                default: return input_.ConsumeIntegral<uint32_t>();
            }
        };
        const PairRequest pair{value(), value()};
        const uint32_t single = value();
        const Settings before = ReadSettings();
        const ControlReply reply = Panel().Send(s.code, s.pair ? static_cast<const void*>(&pair) : &single,
                                                s.pair ? sizeof pair : sizeof single, nullptr, 0);
        Note("another process: request 0x%X with %u (pair %u, %u): %s", s.code, single, pair.first,
             pair.second, reply.ok ? "done" : "refused");
        // A page that reads the mix while a change waits for its report would miss the notification
        // (it registers its event after its reads): the change takes effect before the user goes on.
        Settle(4);
        if (!reply.ok) {
            const Settings after = ReadSettings();
            if (!after.SameSettings(before))
                Fail("request 0x%X was refused and still changed the settings", s.code);
            return;
        }
        if (s.page >= 0) stale_[s.page] = 1;
        if (s.mix) mixStale_ = true;
    }

    // The main page sends a surface mode whenever the user picks one, also the one in force: the surface
    // then resends its faders as the pending levels, which apply without a notification.
    void ModeRequested() {
        if (ActivePage() == 0) mixStale_ = true;
    }

    // The tuner runs exactly while an open sheet shows the tuner page.
    void CheckTuner(bool shown) {
        const uint32_t clients = Engine().activeClients;
        if (clients != (shown ? 1u : 0u))
            Fail("the engine counts %u active clients while the tuner page is %s", clients,
                 shown ? "shown" : "not shown");
    }

    int ActivePage() const {
        const int page = static_cast<int>(Send(tab_, TCM_GETCURSEL));
        return page >= 0 && page <= 2 ? page : -1;
    }

    // The active page shows what the driver holds.
    void Check() {
        const int page = ActivePage();
        if (!IsWindow(sheet_)) return;
        if (page < 0) Fail("the sheet shows no page");
        if (!visited_[page]) {  // its initialisation read the driver just now
            visited_[page] = true;
            stale_[page] = 0;
            if (page == 0) {
                mixStale_ = false;
                surfaceSeen_ = false;
            }
        }
        if (removed_) return;
        const Settings d = ReadSettings();
        // A change of the surface's modes, from the page or from anywhere, makes the surface resend its
        // faders as the pending levels, which then apply without a notification.
        if (surfaceSeen_ && (d.surface.masterFaderMode != surface_.masterFaderMode ||
                             d.surface.surfaceProtocol != surface_.surfaceProtocol))
            mixStale_ = true;
        surface_ = d.surface;
        surfaceSeen_ = true;
        if (IsWindow(sheet_)) CheckTuner(page == 1);
        // The questions to the page, asked on the sheet's thread at one moment, then checked here.
        struct Question {
            int id;
            UINT message;  // WM_GETTEXT: the text is compared
            long expected;
            std::string expectedText;
            const char* what;
            long shown = 0;
            std::string shownText;
        };
        std::vector<Question> questions;
        const auto check = [&](int id, UINT message, long expected, const char* what) {
            questions.push_back(Question{id, message, expected, {}, what, 0, {}});
        };
        const auto checked = [&](int id, long expected, const char* what) {
            check(id, BM_GETCHECK, expected, what);
        };
        const auto text = [&](int id, std::string expected, const char* what) {
            questions.push_back(Question{id, WM_GETTEXT, 0, std::move(expected), what, 0, {}});
        };
        if (page == 0) {
            for (int i = 0; i < 2 && !mixStale_; ++i) {
                check(IDC_LEVEL1 + i, TBM_GETPOS, 255 - d.level[i], "level position");
                check(IDC_PAN1 + i, TBM_GETPOS, d.pan[i], "pan");
                if (d.mute[i] <= 1) checked(IDC_MUTE1 + i, d.mute[i], "mute");
            }
            if (d.inputMode <= 1 && !mixStale_) {
                checked(IDC_INPUT_ANALOG, d.inputMode == 0, "analog input");
                checked(IDC_INPUT_DIGITAL, d.inputMode == 1, "digital input");
            }
            char rate[16];
            std::snprintf(rate, sizeof rate, "%5.5d", d.sampleRate);
            text(IDC_SAMPLE_RATE, rate, "sample rate");
            text(IDC_RESOLUTION, d.wordLength24 ? "24 bit" : "16 bit", "resolution");
            text(IDC_CLOCK_SOURCE, d.digitalInput ? "Digital Input" : "Internal", "clock source");
            if (!stale_[0]) {
                const SurfaceSettings& s = d.surface;
                check(IDC_PROTOCOL, CB_GETCURSEL,
                      s.surfaceProtocol <= 1 ? static_cast<long>(s.surfaceProtocol) : CB_ERR, "protocol");
                checked(IDC_FADER_MIDI_ONLY, s.masterFaderMode == 0, "fader mode");
                checked(IDC_FADER_AFFECTS_APP, s.masterFaderMode == 1, "fader mode");
                checked(IDC_RECALL_LAST, s.recallAtBoot == 0, "recall mode");
                checked(IDC_RECALL_SNAPSHOT, s.recallAtBoot == 1, "recall mode");
                check(IDC_SNAPSHOT_SELECT, CB_GETCURSEL,
                      s.bootSnapshot <= 3 ? static_cast<long>(s.bootSnapshot) : CB_ERR, "start-up snapshot");
            }
        } else if (page == 1 && !stale_[1]) {
            if (d.tuningStandard >= 430 && d.tuningStandard <= 450)
                text(IDC_REF_EDIT, std::to_string(d.tuningStandard), "tuning standard");
            check(IDC_TUNER_CHANNEL, CB_GETCURSEL,
                  d.tunerChannel <= 1 ? static_cast<long>(d.tunerChannel) : CB_ERR, "tuner channel");
        } else if (page == 2 && !stale_[2]) {
            const long position = d.bufferSize == 256    ? 0
                                  : d.bufferSize == 512  ? 1
                                  : d.bufferSize == 1024 ? 2
                                                         : 3;
            check(IDC_LATENCY, TBM_GETPOS, position, "latency position");
            checked(IDC_FULL_MODE, d.midiOnly == 0, "full mode");
            checked(IDC_MIDI_ONLY, d.midiOnly != 0, "MIDI-only mode");
        }
        // A sheet gone before the look (a key the user pressed before closed it) is not asked.
        bool answered = false;
        plat::ui::Look(sheet_, [&] {
            const HWND pageWindow = CurrentPage();
            for (Question& q : questions) {
                const HWND control = Control(q.id, pageWindow);
                if (q.message == WM_GETTEXT)
                    q.shownText = Text(control);
                else
                    q.shown = static_cast<long>(Send(control, q.message));
            }
            answered = IsWindow(sheet_) != FALSE;
        });
        if (!answered) return;
        for (const Question& q : questions) {
            if (q.message == WM_GETTEXT && q.shownText != q.expectedText)
                Fail("control %d shows \"%s\" as the %s, the driver's is \"%s\"", q.id, q.shownText.c_str(),
                     q.what, q.expectedText.c_str());
            if (q.message != WM_GETTEXT && q.shown != q.expected)
                Fail("control %d shows %ld as the %s, the driver holds %ld", q.id, q.shown, q.what,
                     q.expected);
        }
    }

    void PlugIn() {
        PlugInAgain();
        removed_ = false;
        seen_.reset();
        reportBound_.reset();
    }

    FuzzedDataProvider& input_;
    HWND sheet_ = nullptr;
    HWND tab_ = nullptr;
    std::array<bool, 3> visited_{};
    std::array<uint32_t, 3> stale_{};  // another process changed what the page shows without following
    bool mixStale_ = false;            // the same for the main page's mix and input
    SurfaceSettings surface_{};        // the modes as the last check saw them
    bool surfaceSeen_ = false;
    std::deque<int> starts_;  // the start page of each opening asked for
    size_t openings_ = 0;
    size_t boxes_ = 0;  // startup error boxes of this session counted as openings
    int steps_ = 0;
    bool removed_ = false;
    std::optional<Seen> seen_;         // the last look at the device's reports
    std::optional<Seen> reportBound_;  // the earliest frame the last report seen may have come in
};

void RunSteps(const uint8_t* data, size_t size) {
    Machine();
    FuzzedDataProvider input(data, size);
    Run run(input);
    run.Sessions();
    run.Finish();
    EndInput(run.Removed());
}

}  // namespace

// The applet's constructors and destructors touch only its own data (and the framework's pointer to
// the application object, which each load sets to the same object): a load takes back the instance
// an applet process unloaded, rather than mapping a copy of the module anew (about two loads an input).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    plat::win32::KeepUnloadedInstances(DX610_CPL_PATH);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RunInput(data, size, RunSteps);
}
