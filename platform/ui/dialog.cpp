// Dialogs made from templates, the dialog manager's keys, modal loops and message boxes.
#include <strings.h>
#include <map>
#include <mutex>

#include "platform/ui/gdi_internal.h"
#include "platform/ui/resources.h"
#include "platform/ui/screen.h"
#include "platform/ui/text_render.h"
#include "platform/ui/window_internal.h"
#include "platform/win32/last_error.h"
#include "platform/win32/resource_failure.h"
#include "platform/win32/win_error.h"

using namespace plat::ui::detail;

namespace {

// One font per face and size, shared by every dialog that names it.
HFONT TemplateFont(const plat::ui::DialogTemplate& t) {
    // The lock covers both the lookup and the creation, so two threads asking for the same face
    // and size cannot make two fonts.
    static std::mutex lock;
    static std::map<std::pair<std::string, int>, HFONT> fonts;
    std::lock_guard guard(lock);
    // Indexing adds a null entry for a new face and size, so a font that could not be made is
    // tried again by the next dialog that names it.
    auto& font = fonts[{t.faceName, t.pointSize}];
    if (!font) {
        LOGFONTA lf = DialogLogFont();
        // Points become pixels at 96 dots an inch, rounded by adding half of 72. For 8 points,
        // (768 + 36) / 72 gives 11, stored as -11 because a negative lfHeight asks for a character
        // height, not a cell height.
        lf.lfHeight = -((t.pointSize * 96 + 36) / 72);
        std::snprintf(lf.lfFaceName, LF_FACESIZE, "%s", t.faceName.c_str());
        const plat::win32::UserInjectionPause system;  // the system's, kept for every dialog
        font = SharedFont(lf);
    }
    return font;
}

// Average character width and height of a font, in pixels. A horizontal dialog unit is a quarter
// of x, a vertical one an eighth of y.
struct BaseUnits {
    int x;
    int y;
};

BaseUnits UnitsOf(HFONT font) {
    // The default goes in first because FontOfHandle leaves its output alone when the handle is
    // not a font, and something measurable must remain.
    LOGFONTA lf = DialogLogFont();
    FontOfHandle(font, lf);
    FontMetrics m = MetricsOf(lf);
    return BaseUnits{m.averageWidth, m.height};
}

// Position and size are truncated separately, so controls of equal size stay equal wherever they
// sit. With units of 6 by 13, x = 7 and cx = 50 give a left of 10 and a right of 10 + 75 = 85.
RECT ToPixels(BaseUnits u, int x, int y, int cx, int cy) {
    int left = x * u.x / 4, top = y * u.y / 8;
    return RECT{left, top, left + cx * u.x / 4, top + cy * u.y / 8};
}

// A window counts as its own descendant; a null window belongs to nobody.
bool IsDescendant(HWND ancestor, HWND window) {
    for (HWND w = window; w; w = GetParent(w))
        if (w == ancestor) return true;
    return false;
}

// Guards the handler and the record of calls together.
std::mutex g_boxLock;
// When empty, MessageBoxA picks the answer itself from the button set.
std::function<int(const plat::ui::MessageBoxCall&)> g_boxHandler;
std::vector<plat::ui::MessageBoxCall> g_boxes;

}  // namespace

namespace {
// Builds the frame window, then the controls in template order, then the combo box strings, and
// sends WM_INITDIALOG last so that the procedure finds everything in place. Returns null if the
// template or one of the windows cannot be had.
HWND MakeDialog(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM param,
                bool forceChild) {
    const plat::ui::DialogTemplate* t = FindDialog(instance, templateName);
    if (!t) {
        SetLastError(1812);  // ERROR_RESOURCE_DATA_NOT_FOUND
        return nullptr;
    }
    HFONT font = TemplateFont(*t);
    BaseUnits units = UnitsOf(font);
    RECT client = ToPixels(units, 0, 0, t->cx, t->cy);
    DWORD style = t->style;
    // A dialog embedded in a parent gives up its own frame and caption. Losing WS_VISIBLE as well
    // means the ShowWindow at the end is skipped and the caller decides when it appears.
    if (forceChild)
        style = (style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE)) | WS_CHILD;
    bool child = (style & WS_CHILD) != 0;
    int width = client.right, height = client.bottom;
    if (!child) {
        // The frame and caption around the client area the template gives.
        width += 6;
        // WS_CAPTION is made of two bits, so the whole mask is compared. A captioned client area
        // of 200 by 100 pixels becomes a window of 206 by 125.
        height += 6 + ((style & WS_CAPTION) == WS_CAPTION ? 19 : 0);
    }
    // Created hidden even if the template asks for WS_VISIBLE, so that the half-built dialog is
    // not seen; style keeps the bit for the end of the function.
    HWND dialog = CreateWindowExA(0, "#32770", t->title.c_str(), style & ~WS_VISIBLE, child ? 0 : 40,
                                  child ? 0 : 40, width, height, parent, nullptr, instance, nullptr);
    if (!dialog) return nullptr;
    WindowPtr d = Find(dialog);
    d->font = font;
    // Attached only after creation, so the caller's procedure is not called from inside
    // CreateWindowExA.
    d->dialogProc = proc;
    for (const auto& item : t->items) {
        RECT r = ToPixels(units, item.x, item.y, item.cx, item.cy);
        // For a child window the menu argument carries the control id, which GetDlgItem later
        // searches for.
        HWND control =
            CreateWindowExA(0, item.className.c_str(), item.text.c_str(), item.style | WS_CHILD | WS_VISIBLE,
                            r.left, r.top, r.right - r.left, r.bottom - r.top, dialog,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), instance, nullptr);
        // Destroying the dialog also takes down the controls made so far.
        if (!control) {
            DestroyWindow(dialog);
            return nullptr;
        }
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        // The class is checked along with the style, because the low style bits mean something
        // else for other control classes.
        if (item.image && (item.style & SS_TYPEMASK) == SS_BITMAP &&
            strcasecmp(item.className.c_str(), "STATIC") == 0)
            SendMessageA(control, STM_SETIMAGE, IMAGE_BITMAP,
                         reinterpret_cast<LPARAM>(LoadBitmapA(instance, MAKEINTRESOURCEA(item.image))));
        if (item.image && (item.style & SS_TYPEMASK) == SS_ICON &&
            strcasecmp(item.className.c_str(), "STATIC") == 0)
            SendMessageA(control, STM_SETICON,
                         reinterpret_cast<WPARAM>(LoadIconA(instance, MAKEINTRESOURCEA(item.image))), 0);
    }
    // Filled before WM_INITDIALOG, so the procedure can already select an entry. An id without a
    // control is passed over.
    for (const auto& [id, strings] : t->initData)
        if (HWND combo = GetDlgItem(dialog, id))
            for (const auto& s : strings)
                SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s.c_str()));
    HWND first = nullptr;
    for (HWND c : d->children)
        if (GetWindowLongPtrA(c, GWL_STYLE) & WS_TABSTOP) {
            first = c;
            break;
        }
    // The message is sent even when there is no tab stop. A nonzero answer asks for the default
    // focus; zero means the procedure has placed it itself. An embedded dialog does not take the
    // focus from its parent.
    if (SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param) && first && !child)
        SetFocus(first);
    if (style & WS_VISIBLE) ShowWindow(dialog, SW_SHOW);
    return dialog;
}
}  // namespace

HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM param) {
    return MakeDialog(instance, templateName, parent, proc, param, false);
}

namespace plat::ui::detail {
HWND CreateChildDialog(HINSTANCE instance, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    return MakeDialog(instance, name, parent, proc, param, true);
}
}  // namespace plat::ui::detail

INT_PTR RunModalLoopImpl(HWND dialog) {
    MSG msg;
    for (;;) {
        // Looked up afresh on each turn, since the message just dispatched may have destroyed the
        // dialog or ended it.
        WindowPtr d = Find(dialog);
        if (!d || d->modalEnded) break;
        // No window filter, so the thread's other windows keep getting their messages while the
        // dialog is up.
        if (!GetMessageA(&msg, nullptr, 0, 0)) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // the quit belongs to the loop outside
            break;
        }
        // The dialog sees a key before translation; one it takes is neither translated nor
        // dispatched.
        if (!IsDialogMessageA(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    WindowPtr d = Find(dialog);
    return d ? d->modalResult : -1;
}

namespace plat::ui::detail {
INT_PTR RunModalLoop(HWND dialog) {
    return RunModalLoopImpl(dialog);
}
}  // namespace plat::ui::detail

// Returns -1 if the dialog cannot be made. If the procedure calls EndDialog during WM_INITDIALOG,
// the loop finds modalEnded set and returns without waiting for a message. The result is fetched
// before DestroyWindow because it lives in the window's record.
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM param) {
    HWND dialog = CreateDialogParamA(instance, templateName, parent, proc, param);
    if (!dialog) return -1;
    ShowWindow(dialog, SW_SHOW);
    INT_PTR result = RunModalLoop(dialog);
    DestroyWindow(dialog);
    return result;
}

// Only marks the dialog as ended; DialogBoxParamA destroys it after the loop, so the procedure can
// still use its controls after this call.
BOOL EndDialog(HWND dialog, INT_PTR result) {
    WindowPtr d = Find(dialog);
    if (!d) return FALSE;
    d->modalEnded = true;
    d->modalResult = result;
    PostMessageA(dialog, WM_NULL, 0, 0);  // the loop looks again
    return TRUE;
}

LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowPtr d = Find(dialog);
    if (!d) return 0;
    if (d->dialogProc) {
        // Cleared for each message, so a procedure that sets no result answers 0 and not what an
        // earlier message left behind.
        d->msgResult = 0;
        INT_PTR handled = d->dialogProc(dialog, message, wParam, lParam);
        if (handled) {
            // For these messages the procedure's return value is itself the answer: the focus
            // choice or a brush.
            if (message == WM_INITDIALOG || message == WM_CTLCOLORSTATIC) return handled;
            return d->msgResult;
        }
    }
    switch (message) {
        case WM_INITDIALOG: return TRUE;
        // Closing is turned into a press of Cancel, so the procedure has one place to handle both;
        // the window is not destroyed here.
        case WM_CLOSE:
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
            return 0;
        default: return DefWindowProcA(dialog, message, wParam, lParam);
    }
}

BOOL IsDialogMessageA(HWND dialog, LPMSG msg) {
    if (!msg || !IsDescendant(dialog, msg->hwnd) || msg->message != WM_KEYDOWN) return FALSE;
    auto command = [&](int id) {
        HWND button = GetDlgItem(dialog, id);
        // A disabled button blocks the command, though the key still counts as handled. A missing
        // button does not block it: the command goes out with a null control handle.
        if (button && !IsWindowEnabled(button)) return;
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
    };
    switch (msg->wParam) {
        case VK_ESCAPE: command(IDCANCEL); return TRUE;
        case VK_RETURN: command(IDOK); return TRUE;
        default: return FALSE;
    }
}

LONG GetDialogBaseUnits() {
    BaseUnits u = UnitsOf(DialogFont());
    return static_cast<LONG>(MAKELONG(static_cast<WORD>(u.x), static_cast<WORD>(u.y)));
}

// Uses the dialog's own font, unlike GetDialogBaseUnits, and converts each edge by itself.
BOOL MapDialogRect(HWND dialog, LPRECT rect) {
    if (!rect || !IsWindow(dialog)) return FALSE;
    BaseUnits u = UnitsOf(FontOf(dialog));
    *rect = RECT{rect->left * u.x / 4, rect->top * u.y / 8, rect->right * u.x / 4, rect->bottom * u.y / 8};
    return TRUE;
}

// Shows no window: the call is recorded, then answered by the handler or by a fixed choice.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    plat::ui::MessageBoxCall call{text ? text : "", caption ? caption : "Error", type, owner != nullptr};
    std::function<int(const plat::ui::MessageBoxCall&)> handler;
    {
        // The handler is copied out and called after the lock is released, so it may itself call
        // MessageBoxA or replace the handler without deadlock.
        std::lock_guard guard(g_boxLock);
        g_boxes.push_back(call);
        handler = g_boxHandler;
    }
    if (handler) return handler(call);
    switch (type & MB_TYPEMASK) {
        case MB_ABORTRETRYIGNORE: return IDABORT;
        case MB_YESNOCANCEL:
        case MB_YESNO: return IDYES;
        case MB_RETRYCANCEL: return IDRETRY;
        // Covers MB_OK and MB_OKCANCEL.
        default: return IDOK;
    }
}

namespace plat::ui {

void SetMessageBoxHandler(std::function<int(const MessageBoxCall&)> handler) {
    std::lock_guard guard(g_boxLock);
    g_boxHandler = std::move(handler);
}

std::vector<MessageBoxCall> MessageBoxesShown() {
    std::lock_guard guard(g_boxLock);
    return g_boxes;
}

void ClearMessageBoxesShown() {
    std::lock_guard guard(g_boxLock);
    g_boxes.clear();
}

HWND FindTopLevel(std::string_view caption) {
    for (HWND w : TopLevelWindows())
        if (WindowPtr p = Find(w); p && p->text == caption) return w;
    return nullptr;
}

namespace {
// The helpers below post and do not wait: true means the message was queued, not that the control
// has acted on it.
bool Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return PostMessageA(window, message, wParam, lParam) != FALSE;
}
}  // namespace

bool Click(HWND control) {
    return Post(control, BM_CLICK, 0, 0);
}
bool SelectItem(HWND control, int index) {
    return Post(control, UIM_SELECT, static_cast<WPARAM>(index), 0);
}
bool MoveSlider(HWND trackbar, int position) {
    return Post(trackbar, UIM_SETPOS, static_cast<WPARAM>(static_cast<INT_PTR>(position)), 0);
}
bool Spin(HWND updown, int steps) {
    return Post(updown, UIM_SPIN, static_cast<WPARAM>(static_cast<INT_PTR>(steps)), 0);
}
// The text must outlive this call, so it travels as a heap string whose ownership goes with the
// message; if posting fails it is freed here.
bool TypeText(HWND edit, std::string_view text) {
    auto* copy = new std::string(text);
    if (Post(edit, UIM_TYPE, 0, reinterpret_cast<LPARAM>(copy))) return true;
    delete copy;
    return false;
}
bool PressKey(HWND window, WPARAM virtualKey) {
    return Post(window, WM_KEYDOWN, virtualKey, 0);
}
bool PressCloseBox(HWND topLevel) {
    return Post(topLevel, WM_SYSCOMMAND, SC_CLOSE, 0);
}

Image Capture(HWND window) {
    Image picture;
    // The lambda writes to picture by reference, so RunOnOwner has to finish it before returning.
    RunOnOwner(window, [&] {
        HWND top = window;
        while (GetParent(top)) top = GetParent(top);
        // Pending painting is carried out first, so the picture shows the current state.
        UpdateWindow(top);
        WindowPtr t = Find(top);
        if (!t || !t->surface) return;
        if (top == window) {
            picture = *t->surface;
            return;
        }
        SurfaceView view = ViewOf(window);
        RECT c = view.clip;
        // The clip is in surface coordinates and sets the picture's size: a clip from (10, 20) to
        // (60, 50) gives 50 by 30 pixels, with (0, 0) taken from (10, 20).
        picture = Image(c.right - c.left, c.bottom - c.top);
        for (LONG y = c.top; y < c.bottom; ++y)
            for (LONG x = c.left; x < c.right; ++x) picture.At(x - c.left, y - c.top) = t->surface->At(x, y);
    });
    return picture;
}

void Look(HWND window, const std::function<void()>& look) {
    RunOnOwner(window, look);
}

}  // namespace plat::ui
