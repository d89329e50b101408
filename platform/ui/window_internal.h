// The records behind window handles and message queues, shared by user32's parts (windows, queues,
// controls, dialogs, painting). A window's fields are touched only on the thread that owns it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/host_mutex.h"
#include "platform/ui/image.h"
#include "platform/ui/resources.h"
#include "platform/ui/wingdi.h"

namespace plat::ui::detail {

struct Queue;

enum class ControlKind { None, Static, Button, Edit, Combo, Trackbar, UpDown, Tab, Dialog, Sheet };

struct Window {
    HWND handle = nullptr;
    std::string className;
    ControlKind kind = ControlKind::None;
    DWORD style = 0;
    DWORD exStyle = 0;
    int id = 0;
    HWND parent = nullptr;
    std::vector<HWND> children;  // in creation order, which is also the tab and paint order
    RECT rect{};                 // relative to the parent's client area; a top-level window's on the screen
    std::string text;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    Queue* queue = nullptr;
    LONG_PTR userData = 0;
    LONG_PTR dialogUser = 0;
    LONG_PTR msgResult = 0;
    DLGPROC dialogProc = nullptr;
    bool visible = false;
    bool enabled = true;
    bool invalid = false;
    bool erase = false;
    bool destroying = false;
    HFONT font = nullptr;
    // Controls
    int check = 0;
    bool pushed = false;
    int rangeMin = 0;
    int rangeMax = 100;
    int pos = 0;
    int tickFreq = 1;
    int pageSize = 0;
    std::vector<std::string> items;
    int cursel = -1;
    HGDIOBJ image = nullptr;
    HICON icon = nullptr;
    HWND buddy = nullptr;
    size_t textLimit = 0;
    // Dialogs
    bool modalEnded = false;
    INT_PTR modalResult = 0;
    HWND focus = nullptr;
    // A top-level window paints into a surface of its own, the size of its window rectangle.
    std::shared_ptr<Image> surface;
};

using WindowPtr = std::shared_ptr<Window>;

struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    KEVENT done;
    std::function<void()> task;  // run instead of a message when set
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT elapse;
    LONGLONG due;  // ms of the virtual clock
    TIMERPROC proc;
};

struct Queue {
    DWORD threadId = 0;
    // A host mutex: its holder keeps the turn, also through the wake of a queue it signals under it.
    plat::HostMutex lock;
    KEVENT wake;
    std::deque<MSG> posted;
    std::deque<SentMessage*> sent;
    std::vector<Timer> timers;
    std::vector<HWND> topLevel;  // this thread's top-level windows, in creation order
    bool quit = false;
    int quitCode = 0;
    HWND focus = nullptr;
    HWND active = nullptr;
    UINT_PTR nextTimerId = 1;
    uint64_t paintedUpTo = 0;  // the count of paint changes when the thread last had nothing to paint
};

WindowPtr Find(HWND handle);
Queue& CurrentQueue();
Queue* QueueOfThread(DWORD threadId);
void Wake(Queue& queue);

// Converts a window's client coordinates to its top-level surface; the clip is the window's client
// area cut by every ancestor's.
struct SurfaceView {
    std::shared_ptr<Image> surface;
    POINT origin{};
    RECT clip{};
};
SurfaceView ViewOf(HWND window);

LRESULT ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PaintNonClient(const WindowPtr& window);
RECT ClientArea(const Window& window);  // in the window's own coordinates (0,0 at its rectangle's corner)

// The font of a window, or the dialog font when it has none.
HFONT FontOf(HWND window);
HFONT DialogFont();

// Runs fn on the thread that owns the window, waiting for it when that is another thread.
void RunOnOwner(HWND window, const std::function<void()>& fn);

// A dialog made as a child of parent whatever its template's style, as a sheet makes its pages.
HWND CreateChildDialog(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param);

// The modal loop of a dialog: runs until EndDialog, then gives its result.
INT_PTR RunModalLoop(HWND dialog);

// Dialog templates among the resources of a module (resources.cpp).
const plat::ui::DialogTemplate* FindDialog(HINSTANCE instance, LPCSTR name);

}  // namespace plat::ui::detail

namespace plat::ui::detail {
// The simulated user's input, in the range the system keeps for itself.
constexpr UINT UIM_SELECT = 0x03E0;   // wParam: index
constexpr UINT UIM_SETPOS = 0x03E1;   // wParam: position
constexpr UINT UIM_SPIN = 0x03E2;     // wParam: steps, signed
constexpr UINT UIM_TYPE = 0x03E3;     // lParam: a heap std::string the control takes
constexpr UINT UIM_CAPTURE = 0x03E4;  // lParam: the Image to fill
}  // namespace plat::ui::detail
