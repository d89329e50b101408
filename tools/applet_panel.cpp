/*
 * Turns a ';'-separated script into a list of actions and plays it on the control panel's sheet,
 * which runs on a UI thread in an emulated rundll32 process. The parser checks the whole text
 * before anything is opened, so the player only meets well-formed actions. The player polls for
 * the sheet by its caption while the machine runs, then applies each action, lets the machine run
 * on, calls the caller's hook and takes a picture. Message boxes are answered by a handler
 * installed before the process starts. At the end the sheet is closed and the thread is expected
 * to finish.
 */
#include "tools/applet_panel.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "platform/ui/control_panel_shell.h"
#include "platform/ui/screen.h"
#include "platform/win32/user_process.h"
#include "platform/win32/windows.h"

namespace rig {

const char APPLET_SCRIPT_HELP[] =
    "Applet script (--panel-script), actions separated by ';', on the sheet --panel opened:\n"
    "  tab N            show page N (0 main, 1 tuner, 2 system)\n"
    "  click ID         click the button, check box or radio button with control id ID\n"
    "  slider ID POS    drag the slider ID to position POS\n"
    "  select ID INDEX  choose entry INDEX of the list ID\n"
    "  spin ID STEPS    press the up-down ID's arrow STEPS times (negative: down)\n"
    "  key KEY          press ESC, ENTER, UP, DOWN, LEFT, RIGHT or SPACE on the sheet\n"
    "  wait MS          let MS milliseconds of device time pass\n"
    "  close            press the sheet's close box\n";

namespace {

constexpr char kCaption[] = "Velmor DX-610 Control Panel";
constexpr char kAppletPath[] = "C:\\Windows\\System32\\dx610cp.cpl";

// Accepts only a complete decimal number: "12x" fails because strtol stops at the 'x' and *end is
// not the terminator. An empty string would pass that test, so it is checked separately. A number
// too large for long is clamped by strtol and then normally falls to the range check. value is
// written only on success.
bool ReadInt(const std::string& s, int low, int high, int& value) {
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || v < low || v > high) return false;
    value = static_cast<int>(v);
    return true;
}

// A text of nothing but spaces and tabs has no first character to keep, so npos is tested before
// substr.
std::string Trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

// Appends to script and stops at the first faulty part, so after a failure script still holds the
// actions before it. "tab 1; wait 50" gives a Tab with id 1 and a Wait with value 50.
bool ParseAppletScript(const std::string& text, std::vector<AppletAction>& script, std::string& error) {
    std::stringstream all(text);
    std::string part;
    while (std::getline(all, part, ';')) {
        part = Trim(part);
        // Blank parts are passed over, so a trailing ';' or a doubled one is no error.
        if (part.empty()) continue;
        std::stringstream words(part);
        std::string verb, a, b, extra;
        // No verb takes more than two arguments, so a fourth word makes the action faulty. Words
        // that are missing leave their strings empty, which ReadInt and the key check refuse.
        words >> verb >> a >> b >> extra;
        // Wait is the starting kind, which is why the wait branch below sets only the value.
        AppletAction action{AppletAction::Kind::Wait, part};
        bool ok = extra.empty();
        if (verb == "tab") {
            action.kind = AppletAction::Kind::Tab;
            // The page index travels in id, not in value; the player hands it to the tab control
            // as an item index.
            ok = ok && b.empty() && ReadInt(a, 0, 2, action.id);
        } else if (verb == "click") {
            action.kind = AppletAction::Kind::Click;
            ok = ok && b.empty() && ReadInt(a, 1, 65535, action.id);
        } else if (verb == "slider" || verb == "select" || verb == "spin") {
            action.kind = verb == "slider"   ? AppletAction::Kind::Slider
                          : verb == "select" ? AppletAction::Kind::Select
                                             : AppletAction::Kind::Spin;
            // Only spin takes a sign, for the arrow's direction: "spin 1005 -3" is three presses
            // down, while "slider 1005 -3" is refused.
            int low = verb == "spin" ? -1000 : 0, high = verb == "spin" ? 1000 : 65535;
            ok = ok && ReadInt(a, 1, 65535, action.id) && ReadInt(b, low, high, action.value);
        } else if (verb == "key") {
            action.kind = AppletAction::Kind::Key;
            const std::pair<const char*, int> keys[] = {
                {"ESC", VK_ESCAPE}, {"ENTER", VK_RETURN}, {"UP", VK_UP},      {"DOWN", VK_DOWN},
                {"LEFT", VK_LEFT},  {"RIGHT", VK_RIGHT},  {"SPACE", VK_SPACE}};
            // Key names are matched exactly, so "esc" is refused. The virtual key code goes into
            // value and id stays 0.
            ok = ok && b.empty() && !a.empty();
            bool known = false;
            for (auto [name, vk] : keys)
                if (a == name) {
                    action.value = vk;
                    known = true;
                }
            ok = ok && known;
        } else if (verb == "wait") {
            ok = ok && b.empty() && ReadInt(a, 0, 600000, action.value);
        } else if (verb == "close") {
            action.kind = AppletAction::Kind::Close;
            // The words are filled in order, so an empty a means that b is empty too.
            ok = ok && a.empty();
        } else {
            ok = false;
        }
        if (!ok) {
            error = "'" + part + "' is no applet action";
            return false;
        }
        script.push_back(action);
    }
    return true;
}

namespace {

// rundll32's process, its UI thread running the shell.
class Rundll {
  public:
    // The thread is created in the body, when tail_ and the other members are ready, because Main
    // uses them through this at once.
    explicit Rundll(std::string tail) : process_("rundll32.exe"), tail_(std::move(tail)) {
        auto in = process_.Enter();
        thread_ = CreateThread(nullptr, 0, Main, this, 0, nullptr);
    }
    // Closing the handle does not end the thread; ending the process follows as a separate step.
    ~Rundll() {
        auto in = process_.Enter();
        if (thread_) CloseHandle(thread_);
        process_.End();
    }
    // A poll with zero timeout, fit to be called from RunUntil's condition. When CreateThread
    // failed there is no thread to wait for, and that counts as ended, so the waits below finish
    // early.
    bool Ended() {
        auto in = process_.Enter();
        return !thread_ || WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0;
    }
    // Assigned on the UI thread when ControlRunDll returns, so until then it holds only its
    // defaults.
    plat::ui::AppletRun run;

  private:
    static DWORD Main(LPVOID self) {
        auto* r = static_cast<Rundll*>(self);
        // The command line names the installed path, but the applet is loaded from DX610_CPL_PATH.
        // Other paths pass through unchanged.
        r->run = plat::ui::ControlRunDll(r->tail_, [](const std::string& path) {
            return path == kAppletPath ? std::string(DX610_CPL_PATH) : path;
        });
        return 0;
    }
    plat::win32::UserProcess process_;
    std::string tail_;
    HANDLE thread_ = nullptr;
};

// An id present on both the sheet and the page resolves to the sheet's control. Null means that
// neither has it.
HWND Find(HWND sheet, int id) {
    // The sheet's own buttons first, then the active page's controls.
    if (HWND w = GetDlgItem(sheet, id)) return w;
    // GetDlgItem looks only at direct children, and a page's controls are children of the page. A
    // control on a page that is not current is not found, so a script has to switch with "tab"
    // first.
    HWND page = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    return page ? GetDlgItem(page, id) : nullptr;
}

}  // namespace

// A failed action or picture makes the result false, but the script goes on; only a sheet that has
// closed ends it early.
bool RunApplet(sim::Machine& machine, const AppletOptions& options, FILE* out) {
    using namespace std::chrono_literals;
    std::string tail = kAppletPath;
    // Page "1" gives "C:\Windows\System32\dx610cp.cpl,@0,1": applet 0 of the file, then the page.
    // Without a page the bare path is passed.
    if (options.page && !options.page->empty()) tail += ",@0," + *options.page;
    fprintf(out, "Opening the control panel: rundll32.exe shell32.dll,Control_RunDLL %s\n", tail.c_str());
    plat::ui::ClearMessageBoxesShown();
    // Installed before the process starts, since the applet may show a box while it opens, and a
    // box nobody answers would hold up its thread. It captures out, so both ways out of this
    // function remove it.
    plat::ui::SetMessageBoxHandler([out](const plat::ui::MessageBoxCall& box) {
        fprintf(out, "  message box \"%s\": %s (answered OK)\n", box.caption.c_str(), box.text.c_str());
        return IDOK;
    });
    bool ok = true;
    {
        // The inner scope ends the process before the handler is removed on the normal way out.
        Rundll rundll(tail);
        HWND sheet = nullptr;
        // Ended() cuts the wait short when the applet gives up without showing a sheet.
        machine.RunUntil([&] { return (sheet = plat::ui::FindTopLevel(kCaption)) || rundll.Ended(); }, 2s);
        if (!sheet) {
            // The error text arrives only when the thread returns, so it gets another second
            // before run.error is read.
            machine.RunUntil([&] { return rundll.Ended(); }, 1s);
            if (!rundll.run.error.empty()) fprintf(out, "  %s\n", rundll.run.error.c_str());
            fprintf(out, "  No sheet opened.\n");
            plat::ui::SetMessageBoxHandler(nullptr);
            return false;
        }
        machine.RunFor(20ms);
        int step = 0;
        // The number is the step's: "panel-00.png" shows the sheet as opened and "panel-03.png"
        // the state after the third action. Nothing is taken without a directory or once the sheet
        // is gone.
        auto picture = [&](const std::string& what) {
            if (options.pictures.empty() || !IsWindow(sheet)) return;
            char name[32];
            std::snprintf(name, sizeof name, "panel-%02d.png", step);
            std::string path = (std::filesystem::path(options.pictures) / name).string();
            std::string error;
            if (plat::ui::WritePng(path, plat::ui::Capture(sheet), error)) {
                fprintf(out, "  picture %s (%s)\n", path.c_str(), what.c_str());
            } else {
                fprintf(out, "  the picture could not be written: %s\n", error.c_str());
                ok = false;
            }
        };
        char caption[128] = {};
        GetWindowTextA(sheet, caption, sizeof caption);
        HWND tab = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
        fprintf(out, "  The sheet \"%s\" shows page %d.\n", caption,
                static_cast<int>(SendMessageA(tab, TCM_GETCURSEL, 0, 0)));
        picture("opened");
        for (const AppletAction& a : options.script) {
            ++step;
            // An action left over after the sheet closed is a failure: in "close; tab 1" the
            // second one is reported and the script ends.
            if (!IsWindow(sheet)) {
                fprintf(out, "  %s: the sheet has closed\n", a.text.c_str());
                ok = false;
                break;
            }
            HWND target = nullptr;
            bool done = true;
            switch (a.kind) {
                case AppletAction::Kind::Tab: done = plat::ui::SelectItem(tab, a.id); break;
                case AppletAction::Kind::Key:
                    done = plat::ui::PressKey(sheet, static_cast<WPARAM>(a.value));
                    break;
                case AppletAction::Kind::Close: done = plat::ui::PressCloseBox(sheet); break;
                case AppletAction::Kind::Wait: machine.RunFor(std::chrono::milliseconds(a.value)); break;
                default:
                    // Click, slider, select and spin all name a control by id and share this
                    // lookup.
                    target = Find(sheet, a.id);
                    if (!target) {
                        done = false;
                        break;
                    }
                    if (a.kind == AppletAction::Kind::Click) done = plat::ui::Click(target);
                    if (a.kind == AppletAction::Kind::Slider) done = plat::ui::MoveSlider(target, a.value);
                    if (a.kind == AppletAction::Kind::Select) done = plat::ui::SelectItem(target, a.value);
                    if (a.kind == AppletAction::Kind::Spin) done = plat::ui::Spin(target, a.value);
            }
            if (!done) {
                fprintf(out, "  %s: no control %d on the sheet or its page\n", a.text.c_str(), a.id);
                ok = false;
                // Skips the pause, the hook and the picture. step has already been counted, so the
                // picture numbers show a gap at the failed action.
                continue;
            }
            // Lets the action take effect in the applet and the device before the hook and the
            // picture look at it.
            machine.RunFor(20ms);
            if (options.afterAction) options.afterAction();
            fprintf(out, "  %s%s\n", a.text.c_str(), IsWindow(sheet) ? "" : ": the sheet closed");
            picture(a.text);
        }
        // A script without "close" leaves the sheet open, and ControlRunDll's thread would have no
        // reason to end within the wait below.
        if (IsWindow(sheet)) {
            plat::ui::PressCloseBox(sheet);
            fprintf(out, "  The sheet is closed.\n");
        }
        machine.RunUntil([&] { return rundll.Ended(); }, 2s);
        if (!rundll.Ended()) {
            fprintf(out, "  The applet did not end.\n");
            ok = false;
        }
    }
    plat::ui::SetMessageBoxHandler(nullptr);
    return ok;
}

}  // namespace rig
