// Windows, their tree, their queues and messages, timers and painting.
#include <strings.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/kernel/clock.h"
#include "platform/ui/gdi_internal.h"
#include "platform/ui/window_internal.h"
#include "platform/win32/last_error.h"
#include "platform/win32/resource_failure.h"
#include "platform/win32/thread_api.h"
#include "platform/win32/win_error.h"

namespace plat::ui::detail {
namespace {

// Held while windows, queues, handles and spare surfaces are looked up or registered. It is
// recursive because Release keeps it while calling Find and KeepSurface, which take it again.
// Release also takes a queue's own lock while holding this one, so code that holds a queue's lock
// must not go on to ask for this one: two threads taking them in opposite orders would wait for
// each other.
std::recursive_mutex g_lock;
// Looked up by handle on nearly every call of user32: hashed, not ordered.
std::unordered_map<HWND, WindowPtr>& Windows() {
    // Built at the first call, so the map is ready even when the call comes from another static
    // object's constructor.
    static std::unordered_map<HWND, WindowPtr> windows;
    return windows;
}
std::vector<HWND>& AllTopLevel() {
    // Top-level windows of every thread, in the order they were made; each thread's queue has its
    // own list besides.
    static std::vector<HWND> all;
    return all;
}
std::map<DWORD, std::unique_ptr<Queue>>& Queues() {
    // Each queue sits behind a pointer, so its address does not change as the map grows. Windows
    // keep a plain pointer to their queue and waiting threads use its event, and both rely on
    // that.
    static std::map<DWORD, std::unique_ptr<Queue>> queues;
    return queues;
}
// Raised by 2 before each use, so the first handle is 0x10002. Values only go up, so the handle of
// a destroyed window finds nothing instead of finding a newer window.
ULONG_PTR g_nextWindow = 0x10000;
// Counts the changes that may give a thread a window to paint (an invalidation, a window shown), so
// that a thread with nothing to paint does not walk its windows on every message it waits for.
std::atomic<uint64_t> g_paintChanges{1};

// Surfaces of top-level windows gone or resized, which nothing else holds: the next window of the
// same size takes one, cleared, instead of a new one. A few are kept.
constexpr size_t kSpareSurfaces = 4;
// Oldest first, which is the order KeepSurface drops them in.
std::vector<std::shared_ptr<Image>>& SpareSurfaces() {
    static std::vector<std::shared_ptr<Image>> spare;
    return spare;
}

// Takes a spare only when both sizes match exactly. Sizes below 1 are raised first, so a window of
// 0 by 50 gets a surface of 1 by 50 and there is a pixel buffer to draw on.
std::shared_ptr<Image> NewSurface(int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    std::shared_ptr<Image> surface;
    {
        std::lock_guard guard(g_lock);
        auto& spare = SpareSurfaces();
        auto it = std::find_if(spare.begin(), spare.end(),
                               [&](const auto& s) { return s->width == width && s->height == height; });
        if (it != spare.end()) {
            surface = std::move(*it);
            spare.erase(it);
        }
    }
    if (!surface) return std::make_shared<Image>(width, height);
    // The surface has left the spare list by now, so no other thread can reach it and it can be
    // cleared without the lock.
    std::memset(surface->pixels.data(), 0, surface->pixels.size() * sizeof(uint32_t));
    return surface;
}

// The caller has to move its pointer in. A copy left behind makes the count 2, and the surface is
// then not kept, since its other holder may still read or draw it.
void KeepSurface(std::shared_ptr<Image> surface) {
    if (!surface || surface.use_count() != 1) return;
    std::lock_guard guard(g_lock);
    auto& spare = SpareSurfaces();
    // The oldest spare makes room, so the list does not grow past its limit.
    if (spare.size() == kSpareSurfaces) spare.erase(spare.begin());
    spare.push_back(std::move(surface));
}

// Ticks are 100 ns long, 10,000 to the millisecond. Timer due times and message times are in these
// milliseconds.
LONGLONG NowMs() {
    return plat::NowTicks() / 10000;
}

// Class names match in any letter case. None tells CreateWindowExA that there is no such class,
// and it then refuses to make the window.
ControlKind KindOfClass(const std::string& name) {
    auto is = [&](const char* n) { return strcasecmp(name.c_str(), n) == 0; };
    if (is("STATIC")) return ControlKind::Static;
    if (is("BUTTON")) return ControlKind::Button;
    if (is("EDIT")) return ControlKind::Edit;
    if (is("COMBOBOX")) return ControlKind::Combo;
    if (is(TRACKBAR_CLASSA)) return ControlKind::Trackbar;
    if (is(UPDOWN_CLASSA)) return ControlKind::UpDown;
    if (is(WC_TABCONTROLA)) return ControlKind::Tab;
    if (is("#32770")) return ControlKind::Dialog;
    return ControlKind::None;
}

}  // namespace

// The shared pointer keeps the window object alive after the lock is dropped, even if the window
// is destroyed meanwhile. A null or unknown handle gives null, which is what ends the loops that
// climb from parent to parent.
WindowPtr Find(HWND handle) {
    std::lock_guard guard(g_lock);
    auto it = Windows().find(handle);
    return it == Windows().end() ? nullptr : it->second;
}

// A thread gets its queue the first time it asks. The wake event resets itself when a wait ends,
// and stays set if it is signalled while nobody waits, so work queued just before the thread goes
// to sleep still wakes it.
Queue& CurrentQueue() {
    DWORD id = GetCurrentThreadId();
    std::lock_guard guard(g_lock);
    auto& q = Queues()[id];
    if (!q) {
        q = std::make_unique<Queue>();
        q->threadId = id;
        KeInitializeEvent(&q->wake, SynchronizationEvent, FALSE);
    }
    return *q;
}

// Unlike CurrentQueue this makes nothing: a thread that has no queue yet gives null.
Queue* QueueOfThread(DWORD threadId) {
    std::lock_guard guard(g_lock);
    auto it = Queues().find(threadId);
    return it == Queues().end() ? nullptr : it->second.get();
}

// Call it after the work is in the queue. Waking first could let the thread look, find nothing and
// go back to sleep.
void Wake(Queue& queue) {
    KeSetEvent(&queue.wake, 0, FALSE);
}

// The client area relative to the window's own top left corner. Children have no frame. A
// captioned window of 200 by 100 gives {3, 22, 197, 97}: 3 for the border and 19 more on top for
// the caption. A window smaller than its frame gives an empty area, not one turned inside out.
RECT ClientArea(const Window& w) {
    LONG width = w.rect.right - w.rect.left, height = w.rect.bottom - w.rect.top;
    if (w.style & WS_CHILD) return RECT{0, 0, width, height};
    LONG border = (w.style & (WS_CAPTION | WS_DLGFRAME | WS_BORDER)) ? 3 : 0;
    // WS_CAPTION is made of the WS_BORDER and WS_DLGFRAME bits, so both must be set; a plain test
    // would take a window with just a border for a captioned one.
    LONG caption = (w.style & WS_CAPTION) == WS_CAPTION ? 19 : 0;
    return RECT{border, border + caption, std::max(border, width - border),
                std::max(border + caption, height - border)};
}

// Finds where a window draws: the surface of its top-level ancestor, the place of its client
// origin there, and the visible part. A 50 by 30 child at (180, 20) in a captioned 200 by 100
// window gets origin (183, 42); its clip {183, 42, 233, 72} is cut at the parent's right edge to
// {183, 42, 197, 72}.
SurfaceView ViewOf(HWND handle) {
    SurfaceView view;
    WindowPtr w = Find(handle);
    if (!w) return view;
    RECT client = ClientArea(*w);
    LONG width = client.right - client.left, height = client.bottom - client.top;
    POINT origin{client.left, client.top};
    RECT clip{origin.x, origin.y, origin.x + width, origin.y + height};
    // Up the tree: each parent adds its client offset and cuts the clip to its client area.
    WindowPtr child = w;
    while (child->parent) {
        WindowPtr parent = Find(child->parent);
        // A parent that vanished on the way up leaves the view as it was constructed, with no
        // surface set from the tree.
        if (!parent) return view;
        RECT pc = ClientArea(*parent);
        LONG dx = pc.left + child->rect.left, dy = pc.top + child->rect.top;
        origin.x += dx;
        origin.y += dy;
        clip = RECT{clip.left + dx, clip.top + dy, clip.right + dx, clip.bottom + dy};
        clip = RECT{std::max(clip.left, pc.left), std::max(clip.top, pc.top), std::min(clip.right, pc.right),
                    std::min(clip.bottom, pc.bottom)};
        child = parent;
    }
    view.surface = child->surface;
    view.origin = origin;
    // A child wholly outside its parent ends up with its edges crossed; this turns the clip into
    // an empty one.
    if (clip.right < clip.left) clip.right = clip.left;
    if (clip.bottom < clip.top) clip.bottom = clip.top;
    view.clip = clip;
    return view;
}

// A window without a font of its own takes the nearest ancestor's, and the dialog font if none has
// one.
HFONT FontOf(HWND handle) {
    for (WindowPtr w = Find(handle); w; w = Find(w->parent))
        if (w->font) return w->font;
    return DialogFont();
}

void PaintNonClient(const WindowPtr& w) {
    if (w->style & WS_CHILD || !w->surface) return;
    const plat::win32::UserInjectionPause system;
    const Image& s = *w->surface;
    RECT client = ClientArea(*w);
    // A zero left edge means the style has no border, so there is no frame to draw.
    if (client.left == 0) return;
    const bool caption = (w->style & WS_CAPTION) == WS_CAPTION;
    HFONT font = nullptr;
    if (caption) {
        LOGFONTA bold = DialogLogFont();
        bold.lfWeight = FW_BOLD;
        font = CreateFontIndirectA(&bold);
    }
    // Draws the entire frame each time it is called; the band its DC was made for decides which
    // part reaches the surface.
    const auto draw = [&](HDC dc) {
        RECT all{0, 0, s.width, s.height};
        Fill(dc, all, GetSysColor(COLOR_BTNFACE));
        Edge3D(dc, all, false);
        if (!caption) return;
        // The bar covers rows 3 to 20. ClientArea sets 19 rows aside for it, so row 21 stays in
        // the face colour between the bar and the client area.
        RECT bar{3, 3, s.width - 3, 3 + 18};
        Fill(dc, bar, GetSysColor(COLOR_ACTIVECAPTION));
        HGDIOBJ old = SelectObject(dc, font);
        Text(dc, bar.left + 4, bar.top + 3, w->text, GetSysColor(COLOR_CAPTIONTEXT));
        // The caption font must be out of the DC before it is deleted at the end.
        SelectObject(dc, old);
        if (w->style & WS_SYSMENU) {
            RECT box{bar.right - 18, bar.top + 2, bar.right - 2, bar.top + 16};
            Fill(dc, box, GetSysColor(COLOR_BTNFACE));
            Edge3D(dc, box, false);
            // Two diagonals, each two pixels wide and seven rows high, form the cross of the close
            // box. They start 4 and 10 pixels from the left of the 16 pixel box, meet at 7 in the
            // fourth row and end swapped.
            for (int i = 0; i < 7; ++i) {
                Fill(dc, RECT{box.left + 4 + i, box.top + 3 + i, box.left + 6 + i, box.top + 4 + i}, 0);
                Fill(dc, RECT{box.right - 6 - i, box.top + 3 + i, box.right - 4 - i, box.top + 4 + i}, 0);
            }
        }
    };
    // Straight onto the surface, one band of the frame at a time: the client area keeps what its
    // windows painted.
    const RECT bands[] = {{0, 0, s.width, client.top},
                          {0, client.bottom, s.width, s.height},
                          {0, client.top, client.left, client.bottom},
                          {client.right, client.top, s.width, client.bottom}};
    for (const RECT& band : bands) {
        // Frames without a caption or very small windows can leave a band with no area, which
        // needs no DC.
        if (band.right <= band.left || band.bottom <= band.top) continue;
        HDC dc = SurfaceDc(w->surface, band);
        draw(dc);
        DeleteDC(dc);
    }
    if (font) DeleteObject(font);
}

// Every window of the tree, parents before children.
void Walk(HWND root, std::vector<WindowPtr>& out) {
    // The list holds a reference on each window, so the caller can go through it while handlers
    // destroy windows. A child that no longer exists is skipped.
    WindowPtr w = Find(root);
    if (!w) return;
    out.push_back(w);
    for (HWND c : w->children) Walk(c, out);
}

// One hidden ancestor is enough to hide a window that is itself marked visible. A null window
// would give true, so callers check for that first.
bool ShownOnScreen(const WindowPtr& w) {
    for (WindowPtr p = w; p; p = Find(p->parent))
        if (!p->visible) return false;
    return true;
}

// Call it after the window's flags are changed. If the count rose first, NextToPaint could walk
// the old state, find nothing and record the new count, and the change would go unnoticed until
// the next one.
void PaintMayBeDue() {
    g_paintChanges.fetch_add(1);
}

// The first window of the tree that waits for painting and shows, parents first; a hidden window's
// tree shows nothing. Under the lock: the walk takes no reference on the windows it passes.
HWND FirstToPaint(const Window& w) {
    // The caller holds g_lock, which keeps both the map and the windows passed by plain reference
    // in place.
    if (!w.visible) return nullptr;
    if (w.invalid) return w.handle;
    const auto& windows = Windows();
    for (HWND c : w.children)
        if (const auto child = windows.find(c); child != windows.end())
            if (HWND found = FirstToPaint(*child->second)) return found;
    return nullptr;
}

// The first window of the thread that waits for painting, parents first.
HWND NextToPaint(Queue& q) {
    // The count is read before the walk. A change made during the walk leaves the count above the
    // value stored below, so the next call walks again instead of missing it.
    const uint64_t changes = g_paintChanges.load();
    if (changes == q.paintedUpTo) return nullptr;
    {
        std::lock_guard guard(g_lock);
        const auto& windows = Windows();
        for (HWND top : q.topLevel)
            if (const auto w = windows.find(top); w != windows.end())
                if (HWND found = FirstToPaint(*w->second)) return found;
    }
    // Reached only when nothing was found. While a window still waits the old value stays, so that
    // the following call looks again.
    q.paintedUpTo = changes;
    return nullptr;
}

// Painting a window covers its children, so they are invalidated with it and are erased whatever
// the caller asked for the window itself. A request to erase stays until BeginPaint takes it, even
// if a later call asks for none.
void InvalidateTree(const WindowPtr& w, bool erase) {
    w->invalid = true;
    w->erase = w->erase || erase;
    PaintMayBeDue();
    for (HWND c : w->children)
        if (WindowPtr cw = Find(c)) InvalidateTree(cw, true);
}

// Right and bottom edges lie outside the rectangle, so neighbours that only touch do not overlap:
// {0, 0, 10, 10} and {10, 0, 20, 10} give false.
bool Overlap(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// A window paints over what lies under it, so the siblings above it that it overlaps (those made
// after it, at every level up) are painted again after it; and so, in turn, are those above any of
// them that they overlap (a group box repainted under a tall list repaints the labels inside it).
void InvalidateAbove(const WindowPtr& w) {
    RECT area;
    GetWindowRect(w->handle, &area);
    // Screen rectangles of what will be repainted, starting with the window itself. Screen
    // coordinates let the same list serve at every level of the tree.
    std::vector<RECT> painted{area};
    const auto overlapsPainted = [&](const RECT& r) {
        return std::any_of(painted.begin(), painted.end(), [&](const RECT& p) { return Overlap(r, p); });
    };
    for (WindowPtr child = w; child && child->parent;) {
        WindowPtr parent = Find(child->parent);
        if (!parent) return;
        // The siblings' rectangles are in the parent's client coordinates.
        POINT origin{0, 0};
        ClientToScreen(parent->handle, &origin);
        auto& kids = parent->children;
        auto it = std::find(kids.begin(), kids.end(), child->handle);
        for (++it; it < kids.end(); ++it) {
            WindowPtr above = Find(*it);
            if (!above || !above->visible) continue;
            const RECT r{above->rect.left + origin.x, above->rect.top + origin.y,
                         above->rect.right + origin.x, above->rect.bottom + origin.y};
            if (!overlapsPainted(r)) continue;
            InvalidateTree(above, true);
            // Siblings are visited from the lowest up, so adding this one now is enough for the
            // later ones to be tested against it in the same pass.
            painted.push_back(r);
        }
        // Next come the siblings of the parent, tested against the same rectangles. The climb ends
        // at the top-level window, so separate top-level windows do not invalidate each other.
        child = parent;
    }
}

// Runs the window procedure at once on the calling thread, with no regard to which thread owns the
// window; SendMessageA and RunOnOwner do that check. The local reference keeps the window object
// alive if its procedure destroys it. A window that is gone answers 0.
LRESULT Call(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowPtr w = Find(hwnd);
    if (!w || !w->proc) return 0;
    return w->proc(hwnd, message, wParam, lParam);
}

// Runs the messages other threads sent to this one; true when there was one.
bool RunSent(Queue& q) {
    // The entry lives on the stack of the thread that sent it, which waits for done. It is taken
    // out under the lock but run without it, so the handler can post, send or set timers on this
    // same queue.
    SentMessage* m = nullptr;
    {
        std::lock_guard guard(q.lock);
        if (q.sent.empty()) return false;
        m = q.sent.front();
        q.sent.pop_front();
    }
    if (m->task)
        m->task();
    else
        m->result = Call(m->hwnd, m->message, m->wParam, m->lParam);
    // This must be the last use of m: once the event is set the sender may return, and its stack
    // entry is gone.
    KeSetEvent(&m->done, 0, FALSE);
    return true;
}

// A null window accepts messages for any window, and a range of 0 to 0 accepts any message.
bool Matches(const MSG& m, HWND window, UINT min, UINT max) {
    if (window && m.hwnd != window) return false;
    if (min == 0 && max == 0) return true;
    return m.message >= min && m.message <= max;
}

// One step of GetMessage and PeekMessage: sent messages, then posted ones, quit, timers and paint.
bool TakeMessage(Queue& q, MSG& out, HWND window, UINT min, UINT max, bool remove, LONGLONG& nextDue) {
    while (RunSent(q)) {
    }
    LONGLONG now = NowMs();
    // Stays -1 when no timer is still to come. It is of use to the caller only when no message was
    // found, as the way to know how long to sleep.
    nextDue = -1;
    {
        std::lock_guard guard(q.lock);
        for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
            if (!Matches(*it, window, min, max)) continue;
            out = *it;
            if (remove) q.posted.erase(it);
            return true;
        }
        // Quit comes after the posted messages that match, and ignores the window and range
        // filters. A look without removal leaves it pending.
        if (q.quit) {
            out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, static_cast<DWORD>(now), {}};
            if (remove) q.quit = false;
            return true;
        }
        for (auto& t : q.timers) {
            if (t.due <= now) {
                MSG m{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), static_cast<DWORD>(now), {}};
                // A due timer that the filter rejects is not counted in nextDue. If it were,
                // GetMessageA would wake for it over and over without being able to hand it out.
                if (!Matches(m, window, min, max)) continue;
                out = m;
                // The next tick is counted from now, not from the time missed, so a thread that
                // was busy gets one tick and not a burst. With an interval of 100, a timer due at
                // 1000 and taken at 1350 is next due at 1450.
                if (remove) t.due = now + t.elapse;
                return true;
            }
            if (nextDue < 0 || t.due < nextDue) nextDue = t.due;
        }
    }
    // The trial message carries the filter's own window, so this tests only the message range
    // before the walk for a window to paint.
    if (Matches(MSG{window, WM_PAINT, 0, 0, 0, {}}, window, min, max)) {
        if (HWND paint = NextToPaint(q); paint && (!window || paint == window)) {
            // Taking the message does not mark the window as painted. It is given again until
            // BeginPaint, DispatchMessageA or UpdateWindow clears its flag.
            out = MSG{paint, WM_PAINT, 0, 0, static_cast<DWORD>(now), {}};
            return true;
        }
    }
    return false;
}

// Runs fn on the thread that owns the window and returns when it is done, so fn may use the
// caller's locals by reference. If the window is gone, or is destroyed before its thread gets to
// the task, fn is not run, and the caller gets no sign of it.
void RunOnOwner(HWND window, const std::function<void()>& fn) {
    WindowPtr w = Find(window);
    if (!w) return;
    Queue* target = w->queue;
    if (target->threadId == GetCurrentThreadId()) {
        fn();
        return;
    }
    SentMessage m{window, WM_NULL, 0, 0, 0, {}, {}};
    // A task in the entry makes RunSent call it instead of the window procedure.
    m.task = fn;
    KeInitializeEvent(&m.done, NotificationEvent, FALSE);
    {
        std::lock_guard guard(target->lock);
        target->sent.push_back(&m);
    }
    Wake(*target);
    KeWaitForSingleObject(&m.done, UserRequest, UserMode, FALSE, nullptr);
}

}  // namespace plat::ui::detail

using namespace plat::ui::detail;

namespace {

void SetError(DWORD code) {
    SetLastError(code);
}

// The answer 1 says the background is drawn; BeginPaint turns it into a false fErase. Edit fields
// get the window colour, other kinds the button face.
LRESULT DefaultErase(HWND hwnd, HDC dc) {
    WindowPtr w = Find(hwnd);
    if (!w) return 0;
    RECT r;
    GetClientRect(hwnd, &r);
    Fill(dc, r, w->kind == ControlKind::Edit ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE));
    return 1;
}

}  // namespace

DWORD GetSysColor(int index) {
    switch (index) {
        case COLOR_WINDOW: return RGB(255, 255, 255);
        case COLOR_BTNFACE: return RGB(212, 208, 200);
        case COLOR_BTNSHADOW:  // the grey of disabled text too
        case COLOR_GRAYTEXT: return RGB(128, 128, 128);
        case COLOR_WINDOWTEXT:  // black, as the button text
        case COLOR_BTNTEXT: return RGB(0, 0, 0);
        case COLOR_BTNHIGHLIGHT: return RGB(255, 255, 255);
        case COLOR_3DDKSHADOW: return RGB(64, 64, 64);
        case COLOR_ACTIVECAPTION: return RGB(10, 36, 106);
        case COLOR_CAPTIONTEXT: return RGB(255, 255, 255);
        default: return RGB(0, 0, 0);
    }
}

// The handle is the colour index plus one and not a real object, in the way Windows allows a
// colour to stand for a brush. Adding one keeps index 0 from looking like a null handle.
HBRUSH GetSysColorBrush(int index) {
    return reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(index + 1));
}

// Checks the class and parent first, then fills in the window, registers it under the lock and
// sends WM_CREATE. By that time the handle can be found, so the handler can already make children
// or send messages to it.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menuOrId, HINSTANCE instance, LPVOID param) {
    if (!className) {
        SetError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ControlKind kind = KindOfClass(className);
    if (kind == ControlKind::None) {
        SetError(1407);  // ERROR_CANNOT_FIND_WND_CLASS
        return nullptr;
    }
    WindowPtr parentWindow;
    if (parent) {
        parentWindow = Find(parent);
        if (!parentWindow) {
            SetError(1400);  // ERROR_INVALID_WINDOW_HANDLE
            return nullptr;
        }
    }
    // A child draws on its top-level ancestor's surface and is placed relative to its parent, so
    // it cannot exist without one.
    if ((style & WS_CHILD) && !parentWindow) {
        SetError(1406);  // ERROR_TLW_WITH_WSCHILD
        return nullptr;
    }
    auto w = std::make_shared<Window>();
    w->className = className;
    w->kind = kind;
    w->style = style;
    w->exStyle = exStyle;
    // For a child the menu argument carries the control id.
    w->id = (style & WS_CHILD) ? static_cast<int>(reinterpret_cast<INT_PTR>(menuOrId)) : 0;
    w->text = windowName ? windowName : "";
    w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    w->instance = instance;
    // The window belongs to the thread that creates it: its messages, timers and painting go
    // through that thread's queue.
    w->queue = &CurrentQueue();
    w->visible = (style & WS_VISIBLE) != 0;
    w->enabled = (style & WS_DISABLED) == 0;
    w->invalid = true;
    w->erase = true;
    w->proc = kind == ControlKind::Dialog ? DefDlgProcA : ControlProc;
    // A parent given for a window that is not a child is checked above but not kept, so GetParent
    // gives null for it and it does not go when that parent is destroyed.
    w->parent = (style & WS_CHILD) ? parent : nullptr;
    // Only top-level windows have pixels of their own; ViewOf leads children to them.
    if (!(style & WS_CHILD)) w->surface = NewSurface(width, height);
    HWND handle;
    {
        std::lock_guard guard(g_lock);
        g_nextWindow += 2;
        handle = reinterpret_cast<HWND>(g_nextWindow);
        w->handle = handle;
        Windows()[handle] = w;
        if (w->parent) {
            parentWindow->children.push_back(handle);
        } else {
            w->queue->topLevel.push_back(handle);
            AllTopLevel().push_back(handle);
        }
    }
    // Comes after the registration, so a walk started by the new count can find the window.
    PaintMayBeDue();
    // A handler that answers -1 refuses the creation, and the window that was just registered is
    // taken down again.
    if (Call(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
        DestroyWindow(handle);
        SetError(1400);
        return nullptr;
    }
    return handle;
}

namespace {
// First half of destruction: parents hear WM_DESTROY before their children, while the entire tree
// can still be looked up. The flag is set before the call so that a handler calling DestroyWindow
// on the same window returns at once.
void SendDestroy(HWND hwnd) {
    WindowPtr w = Find(hwnd);
    if (!w) return;
    w->destroying = true;
    Call(hwnd, WM_DESTROY, 0, 0);
    // A copy, since handlers may add or remove children while the loop runs.
    for (HWND c : std::vector<HWND>(w->children)) SendDestroy(c);
}
// Second half: children go first, then the window gets WM_NCDESTROY and is taken out of its queue,
// the lists, its parent and the map. The message is sent before the locks are taken, as the
// handler may do anything, including waiting for another thread.
void Release(HWND hwnd) {
    WindowPtr w = Find(hwnd);
    if (!w) return;
    for (HWND c : std::vector<HWND>(w->children)) Release(c);
    Call(hwnd, WM_NCDESTROY, 0, 0);
    std::lock_guard guard(g_lock);
    if (w->queue) {
        std::lock_guard qguard(w->queue->lock);
        std::erase_if(w->queue->timers, [&](const Timer& t) { return t.hwnd == hwnd; });
        std::erase_if(w->queue->posted, [&](const MSG& m) {
            if (m.hwnd != hwnd) return false;
            if (m.message == UIM_TYPE)
                delete reinterpret_cast<std::string*>(m.lParam);  // typing nobody will see
            return true;
        });
        // A thread that sent to the window and waits gets 0, as from a window that no longer exists; a
        // task for the window (a look, a picture) is not run, as for a window gone before it was asked.
        std::erase_if(w->queue->sent, [&](SentMessage* m) {
            if (m->hwnd != hwnd) return false;
            m->result = 0;
            // The sender can go on at once and its entry disappear, so after this only the pointer
            // is removed from the list.
            KeSetEvent(&m->done, 0, FALSE);
            return true;
        });
        if (w->queue->focus == hwnd) w->queue->focus = nullptr;
        if (w->queue->active == hwnd) w->queue->active = nullptr;
        std::erase(w->queue->topLevel, hwnd);
    }
    std::erase(AllTopLevel(), hwnd);
    if (WindowPtr p = Find(w->parent)) std::erase(p->children, hwnd);
    Windows().erase(hwnd);
    // Moved, not copied, because KeepSurface keeps only a surface with a single holder. A child
    // has none, and nothing is kept for it.
    KeepSurface(std::move(w->surface));
}
}  // namespace

BOOL DestroyWindow(HWND window) {
    WindowPtr w = Find(window);
    if (!w) {
        SetError(1400);
        return FALSE;
    }
    // Destruction is already under way further up the stack, so there is nothing more to start.
    if (w->destroying) return TRUE;
    // A hidden top-level window is passed over in the search for painting, so nothing of its tree
    // is painted while the destroy handlers run.
    if (w->visible && !(w->style & WS_CHILD)) w->visible = false;
    SendDestroy(window);
    Release(window);
    // The window is out of the map by now, but w still holds its parent's handle. The parent
    // repaints what the window used to cover.
    if (WindowPtr p = Find(w->parent)) InvalidateRect(w->parent, nullptr, TRUE);
    return TRUE;
}

BOOL IsWindow(HWND window) {
    return Find(window) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
    WindowPtr w = Find(window);
    return w && ShownOnScreen(w) ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
    WindowPtr w = Find(window);
    return w && w->enabled ? TRUE : FALSE;
}

// The result is whether the window was visible before, not whether the call worked. Each command
// but SW_HIDE simply shows the window. The style bit is kept equal to the flag, as
// GetWindowLongPtrA reads the style.
BOOL ShowWindow(HWND window, int command) {
    WindowPtr w = Find(window);
    if (!w) return FALSE;
    bool was = w->visible;
    bool now = command != SW_HIDE;
    if (was != now) {
        w->visible = now;
        PaintMayBeDue();
        if (now)
            w->style |= WS_VISIBLE;
        else
            w->style &= ~WS_VISIBLE;
        Call(window, WM_SHOWWINDOW, now, 0);
        // A window that appears has to paint itself; a child that disappears leaves its parent to
        // paint the place it covered.
        if (now)
            InvalidateRect(window, nullptr, TRUE);
        else if (w->parent)
            InvalidateRect(w->parent, nullptr, TRUE);
    }
    return was ? TRUE : FALSE;
}

// Returns TRUE if the window was disabled before the call. When the state does not change, no
// message is sent and nothing is repainted.
BOOL EnableWindow(HWND window, BOOL enable) {
    WindowPtr w = Find(window);
    if (!w) return FALSE;
    bool wasDisabled = !w->enabled;
    if (w->enabled != (enable != FALSE)) {
        w->enabled = enable != FALSE;
        if (w->enabled)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
        Call(window, WM_ENABLE, enable, 0);
        InvalidateRect(window, nullptr, TRUE);
    }
    return wasDisabled ? TRUE : FALSE;
}

HWND GetParent(HWND window) {
    WindowPtr w = Find(window);
    return w ? w->parent : nullptr;
}

// Siblings are in the order they were made: next goes to a later one, previous to an earlier one,
// and null marks either end. A top-level window has no parent and so no siblings here.
HWND GetWindow(HWND window, UINT command) {
    WindowPtr w = Find(window);
    if (!w) return nullptr;
    if (command == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
    WindowPtr p = Find(w->parent);
    if (!p) return nullptr;
    auto it = std::find(p->children.begin(), p->children.end(), window);
    if (command == GW_HWNDNEXT) return it + 1 < p->children.end() ? *(it + 1) : nullptr;
    if (command == GW_HWNDPREV) return it != p->children.begin() ? *(it - 1) : nullptr;
    return nullptr;
}

HWND GetDlgItem(HWND dialog, int id) {
    // Every control asked of a dialog looks through its children: under one hold of the lock, without
    // a reference taken on each.
    std::lock_guard guard(g_lock);
    const auto& windows = Windows();
    const auto w = windows.find(dialog);
    if (w == windows.end()) return nullptr;
    // Looks at direct children only. If an id is used twice, the child made first is found.
    for (HWND c : w->second->children)
        if (const auto cw = windows.find(c); cw != windows.end() && cw->second->id == id) return c;
    return nullptr;
}

int GetDlgCtrlID(HWND window) {
    WindowPtr w = Find(window);
    return w ? w->id : 0;
}

// Steps through the group and wraps at its ends. With children A, B, C, D where A and D have
// WS_GROUP, the one after C is A and the one before A is C. Hidden and disabled controls are not
// skipped.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) {
    WindowPtr d = Find(dialog);
    if (!d || d->children.empty()) return nullptr;
    auto& kids = d->children;
    auto it = std::find(kids.begin(), kids.end(), control);
    if (it == kids.end()) return nullptr;
    // The group runs from a control with WS_GROUP up to the next one.
    auto groupStart = it;
    while (groupStart != kids.begin() && !(Find(*groupStart)->style & WS_GROUP)) --groupStart;
    // Starts after the control itself, whose own WS_GROUP begins the group and must not end it.
    auto groupEnd = it + 1;
    while (groupEnd != kids.end() && !(Find(*groupEnd)->style & WS_GROUP)) ++groupEnd;
    if (previous) return it == groupStart ? *(groupEnd - 1) : *(it - 1);
    return it + 1 == groupEnd ? *groupStart : *(it + 1);
}

// The text goes by message, so that the control's own procedure can act on it and a window of
// another thread is changed on that thread. A null text counts as empty.
BOOL SetWindowTextA(HWND window, LPCSTR text) {
    if (!Find(window)) return FALSE;
    return SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

// The size includes the closing zero; the result does not.
int GetWindowTextA(HWND window, LPSTR buffer, int size) {
    if (!Find(window) || !buffer || size <= 0) return 0;
    return static_cast<int>(
        SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthA(HWND window) {
    return Find(window) ? static_cast<int>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0)) : 0;
}

// A missing control gives a null handle, which SetWindowTextA answers with FALSE.
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    return SetWindowTextA(GetDlgItem(dialog, id), text);
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
    return static_cast<UINT>(GetWindowTextA(GetDlgItem(dialog, id), buffer, size));
}

// A missing control answers 0, which the caller cannot tell from a 0 that the control returned.
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND item = GetDlgItem(dialog, id);
    return item ? SendMessageA(item, message, wParam, lParam) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    HWND item = GetDlgItem(dialog, id);
    if (!item) return FALSE;
    SendMessageA(item, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    return item ? static_cast<UINT>(SendMessageA(item, BM_GETCHECK, 0, 0)) : 0;
}

// The ids from first to last are both included, and ids with no control are skipped. If check lies
// outside the range, the whole group ends up unchecked.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    for (int id = first; id <= last; ++id)
        if (HWND item = GetDlgItem(dialog, id))
            SendMessageA(item, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

LONG_PTR GetWindowLongPtrA(HWND window, int index) {
    WindowPtr w = Find(window);
    if (!w) return 0;
    switch (index) {
        case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_ID: return w->id;
        case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
        case GWLP_USERDATA: return w->userData;
        case DWLP_MSGRESULT: return w->msgResult;
        case DWLP_USER: return w->dialogUser;
        default: return 0;
    }
}

// Returns the value that was there before. Setting GWL_STYLE replaces just the style bits: the
// separate visible and enabled flags stay as they are and nothing is repainted, so ShowWindow and
// EnableWindow are the way to change those.
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
    WindowPtr w = Find(window);
    if (!w) return 0;
    switch (index) {
        case GWLP_WNDPROC:
            // The old procedure is handed back so that a replacement can pass messages on to it
            // through CallWindowProcA.
            return reinterpret_cast<LONG_PTR>(std::exchange(w->proc, reinterpret_cast<WNDPROC>(value)));
        case GWLP_ID: return std::exchange(w->id, static_cast<int>(value));
        case GWL_STYLE: return static_cast<LONG_PTR>(std::exchange(w->style, static_cast<DWORD>(value)));
        case GWLP_USERDATA: return std::exchange(w->userData, value);
        case DWLP_MSGRESULT: return std::exchange(w->msgResult, value);
        case DWLP_USER: return std::exchange(w->dialogUser, value);
        default: return 0;
    }
}

BOOL GetClientRect(HWND window, LPRECT rect) {
    WindowPtr w = Find(window);
    if (!w || !rect) return FALSE;
    RECT c = ClientArea(*w);
    *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    return TRUE;
}

// Adds each window's position and client offset up to the top. For a child at (10, 20) in a
// captioned window at (100, 50), the point (0, 0) becomes (113, 92): 10 + 100 + 3 across and 20 +
// 50 + 22 down.
BOOL ClientToScreen(HWND window, POINT* point) {
    if (!point) return FALSE;
    for (WindowPtr w = Find(window); w; w = Find(w->parent)) {
        RECT c = ClientArea(*w);
        point->x += w->rect.left + c.left;
        point->y += w->rect.top + c.top;
    }
    return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point) {
    if (!point) return FALSE;
    POINT origin{0, 0};
    // Mapping (0, 0) gives the client origin on the screen; subtracting it reverses
    // ClientToScreen.
    ClientToScreen(window, &origin);
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
    WindowPtr w = Find(window);
    if (!w || !rect) return FALSE;
    POINT origin{0, 0};
    // A child's rectangle is kept in its parent's client coordinates and needs the shift; a
    // top-level one is already in screen coordinates.
    if (w->parent) ClientToScreen(w->parent, &origin);
    *rect = RECT{w->rect.left + origin.x, w->rect.top + origin.y, w->rect.right + origin.x,
                 w->rect.bottom + origin.y};
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
    WindowPtr w = Find(window);
    if (!w) return FALSE;
    // The parent repaints the area the window moves away from.
    if (w->parent && repaint) InvalidateRect(w->parent, nullptr, TRUE);
    w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
    if (!w->parent) {
        // The old surface is handed in before a new one is asked for, so a move without a change
        // of size can get the same surface back, cleared, if nothing else holds it.
        KeepSurface(std::move(w->surface));
        w->surface = NewSurface(width, height);
    }
    Call(window, WM_SIZE, 0, MAKELPARAM(static_cast<WORD>(width), static_cast<WORD>(height)));
    InvalidateRect(window, nullptr, TRUE);
    return TRUE;
}

// Focus is kept per thread, in the caller's queue. It is changed before the two messages go out,
// so GetFocus inside either handler already gives the new window. A null window takes the focus
// away, and focusing the same window again sends nothing.
HWND SetFocus(HWND window) {
    Queue& q = CurrentQueue();
    HWND previous = q.focus;
    if (window && !Find(window)) return nullptr;
    if (previous == window) return previous;
    q.focus = window;
    if (previous && Find(previous)) Call(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
    if (window) Call(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
}

HWND GetFocus() {
    return CurrentQueue().focus;
}

HWND GetActiveWindow() {
    Queue& q = CurrentQueue();
    if (q.active && Find(q.active)) return q.active;
    // With no live active window recorded, the thread's most recently made top-level window stands
    // in.
    return q.topLevel.empty() ? nullptr : q.topLevel.back();
}

// For a window of the same thread this is a plain call that passes by the queue. For another
// thread it waits without a time limit and runs none of the messages sent to itself meanwhile, so
// the receiving handler must not send back to this thread.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowPtr w = Find(window);
    if (!w) {
        SetError(1400);
        return 0;
    }
    Queue* target = w->queue;
    if (target->threadId == GetCurrentThreadId()) return Call(window, message, wParam, lParam);
    // Another thread's window: its loop runs the message; this thread waits in a platform wait.
    SentMessage m{window, message, wParam, lParam, 0, {}, {}};
    // The event stays set once signalled, so an answer that arrives before the wait begins is not
    // lost.
    KeInitializeEvent(&m.done, NotificationEvent, FALSE);
    {
        std::lock_guard guard(target->lock);
        target->sent.push_back(&m);
    }
    Wake(*target);
    KeWaitForSingleObject(&m.done, UserRequest, UserMode, FALSE, nullptr);
    return m.result;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Queue* target = nullptr;
    if (window) {
        WindowPtr w = Find(window);
        if (!w) {
            SetError(1400);
            return FALSE;
        }
        target = w->queue;
    } else {
        // Without a window the message goes to the calling thread's own queue.
        target = &CurrentQueue();
    }
    {
        std::lock_guard guard(target->lock);
        target->posted.push_back(
            MSG{window, message, wParam, lParam, static_cast<DWORD>(plat::NowTicks() / 10000), {}});
    }
    Wake(*target);
    return TRUE;
}

// The message has no window, so DispatchMessageA drops it; the thread's loop has to handle it
// itself. A thread that has not yet made a queue cannot be posted to.
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    Queue* target = QueueOfThread(threadId);
    if (!target) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        std::lock_guard guard(target->lock);
        target->posted.push_back(
            MSG{nullptr, message, wParam, lParam, static_cast<DWORD>(plat::NowTicks() / 10000), {}});
    }
    Wake(*target);
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    Queue& q = CurrentQueue();
    std::lock_guard guard(q.lock);
    // A flag rather than a posted message, so that what is already posted is handled first. No
    // wake is needed: the queue belongs to the running thread, which sees the flag before it next
    // waits.
    q.quit = true;
    q.quitCode = exitCode;
}

BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
    if (!msg) return FALSE;
    Queue& q = CurrentQueue();
    for (;;) {
        LONGLONG nextDue;
        if (TakeMessage(q, *msg, window, filterMin, filterMax, true, nextDue)) return msg->message != WM_QUIT;
        // Nothing to do: wait in virtual time for a message or the next timer.
        if (nextDue < 0) {
            // The event may have been set for work that is already done, so waking proves nothing;
            // the loop looks through the queue again.
            KeWaitForSingleObject(&q.wake, UserRequest, UserMode, FALSE, nullptr);
        } else {
            LARGE_INTEGER timeout;
            // A negative timeout is relative, in units of 100 ns. A timer due at 1500 when it is
            // 1350 gives -1,500,000, and one that is already late gives 0.
            timeout.QuadPart = -std::max<LONGLONG>(nextDue - plat::NowTicks() / 10000, 0) * 10000;
            // Zero would only test the event without waiting; -1 is the shortest relative wait.
            if (timeout.QuadPart == 0) timeout.QuadPart = -1;
            KeWaitForSingleObject(&q.wake, UserRequest, UserMode, FALSE, &timeout);
        }
    }
}

// Does not wait, but still runs the messages other threads have sent, even without PM_REMOVE.
// Unlike GetMessageA it answers TRUE for WM_QUIT, so the caller must look at the message itself.
BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
    if (!msg) return FALSE;
    LONGLONG nextDue;
    return TakeMessage(CurrentQueue(), *msg, window, filterMin, filterMax, (remove & PM_REMOVE) != 0, nextDue)
               ? TRUE
               : FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
    // Printable keys give WM_CHAR, as the virtual keys of digits and letters are their characters.
    if (!msg || msg->message != WM_KEYDOWN) return FALSE;
    WPARAM vk = msg->wParam;
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z') || vk == VK_SPACE) {
        // Posted at the end of the queue, so it comes after messages already there. No shift state
        // is looked at: a letter key gives the capital.
        PostMessageA(msg->hwnd, WM_CHAR, vk, 0);
        return TRUE;
    }
    return FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg) return 0;
    // A timer set with a callback carries it in lParam; the callback is run in place of the window
    // procedure.
    if (msg->message == WM_TIMER && msg->lParam) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    if (!msg->hwnd) return 0;
    LRESULT r = Call(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    // The window is looked up again because the handler may have destroyed it. Leaving the flag
    // set would make the queue hand out the same paint message without end.
    if (msg->message == WM_PAINT)
        if (WindowPtr w = Find(msg->hwnd)) w->invalid = false;  // a handler that never began painting
    return r;
}

LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(window, message, wParam, lParam) : 0;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowPtr w = Find(window);
    if (!w) return 0;
    switch (message) {
        case WM_SETTEXT:
            w->text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
            if (w->parent)
                InvalidateRect(window, nullptr, TRUE);
            else {
                // Only this window is marked, with no erase asked for, so the children are left
                // alone while BeginPaint draws the frame with the new text.
                w->invalid = true;  // the caption
                PaintMayBeDue();
            }
            return TRUE;
        case WM_GETTEXT: {
            if (wParam == 0 || !lParam) return 0;
            // Leaves room for the closing zero: with a buffer of 5, "Options" is copied as "Opti"
            // and the result is 4.
            size_t n = std::min(w->text.size(), static_cast<size_t>(wParam) - 1);
            std::memcpy(reinterpret_cast<char*>(lParam), w->text.data(), n);
            reinterpret_cast<char*>(lParam)[n] = 0;
            return static_cast<LRESULT>(n);
        }
        case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
        case WM_SETFONT:
            w->font = reinterpret_cast<HFONT>(wParam);
            // The low word of lParam says whether to redraw at once.
            if (LOWORD(static_cast<DWORD_PTR>(lParam))) InvalidateRect(window, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(w->font);
        case WM_PAINT: {
            // Even with nothing to draw, this pair erases the background if that is due and clears
            // the mark that asks for painting.
            PAINTSTRUCT ps;
            BeginPaint(window, &ps);
            EndPaint(window, &ps);
            return 0;
        }
        case WM_ERASEBKGND: return DefaultErase(window, reinterpret_cast<HDC>(wParam));
        case WM_CLOSE: DestroyWindow(window); return 0;
        case WM_SYSCOMMAND:
            // Windows uses the low four bits of the command for itself, so they are masked off
            // before comparing.
            if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(window, WM_CLOSE, 0, 0);
            return 0;
        default: return 0;  // WM_NOTIFY and WM_COMMAND included: a plain window takes none
    }
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    Queue* q;
    if (window) {
        WindowPtr w = Find(window);
        if (!w) {
            SetError(1400);
            return 0;
        }
        q = w->queue;
    } else {
        q = &CurrentQueue();
    }
    elapse = std::clamp<UINT>(elapse, 10, 0x7FFFFFFF);  // USER_TIMER_MINIMUM and MAXIMUM
    std::lock_guard guard(q->lock);
    // A timer without a window ignores the id passed in and gets a fresh one, so such a call adds
    // a timer and does not replace one.
    if (!window) id = 0x7FFF0000 + q->nextTimerId++;
    LONGLONG due = NowMs() + elapse;
    for (auto& t : q->timers)
        if (t.hwnd == window && t.id == id) {
            // Setting a timer again with the same window and id restarts it with the new interval
            // and callback; there is no second one.
            t = Timer{window, id, elapse, due, proc};
            return id;
        }
    q->timers.push_back(Timer{window, id, elapse, due, proc});
    // The owner may be asleep without a time limit or until a later timer, and has to work out its
    // wait again.
    Wake(*q);
    // A new window timer with id 0 answers 1, so the result does not look like a failure. It is
    // stored under 0, and KillTimer has to be given 0.
    return window ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
    // A timer of a window lives in the queue of the window's thread, wherever the call comes from;
    // one without a window is looked for in the caller's queue.
    Queue* q = window ? (Find(window) ? Find(window)->queue : nullptr) : &CurrentQueue();
    if (!q) return FALSE;
    std::lock_guard guard(q->lock);
    auto before = q->timers.size();
    std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == window && t.id == id; });
    // A tick already taken from the queue is not delivered after the kill.
    std::erase_if(q->posted,
                  [&](const MSG& m) { return m.message == WM_TIMER && m.hwnd == window && m.wParam == id; });
    return q->timers.size() != before ? TRUE : FALSE;
}

// The rectangle is ignored: the window is repainted whole, with its children and what lies above
// it. A null window means each top-level window of the calling thread.
BOOL InvalidateRect(HWND window, LPCRECT, BOOL erase) {
    if (!window) {
        Queue& q = CurrentQueue();
        for (HWND top : std::vector<HWND>(q.topLevel)) InvalidateRect(top, nullptr, erase);
        return TRUE;
    }
    WindowPtr w = Find(window);
    if (!w) return FALSE;
    InvalidateTree(w, erase != FALSE);
    InvalidateAbove(w);
    // Another thread may be asleep in GetMessageA and must be woken to see the change. The calling
    // thread is awake and looks for painting before it next waits.
    if (w->queue && w->queue->threadId != GetCurrentThreadId()) Wake(*w->queue);
    return TRUE;
}

BOOL RedrawWindow(HWND window, LPCRECT rect, void*, UINT flags) {
    // Invalidating comes first, so that a call with both flags paints the new state before it
    // returns.
    if (flags & RDW_INVALIDATE) InvalidateRect(window, rect, (flags & RDW_ERASE) != 0);
    if (flags & RDW_UPDATENOW) UpdateWindow(window);
    return TRUE;
}

BOOL UpdateWindow(HWND window) {
    WindowPtr w = Find(window);
    if (!w) return FALSE;
    std::vector<WindowPtr> all;
    // The windows are gathered before any handler runs, parents first. One that a handler destroys
    // meanwhile is still held by the list, and Call finds no window for it and does nothing.
    Walk(window, all);
    for (auto& each : all)
        if (each->invalid && ShownOnScreen(each)) {
            Call(each->handle, WM_PAINT, 0, 0);
            // Also covers a handler that did not call BeginPaint, so the window is not painted a
            // second time from the queue.
            each->invalid = false;
        }
    return TRUE;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
    WindowPtr w = Find(window);
    if (!w || !paint) return nullptr;
    // The frame belongs to top-level windows and is drawn before the client area, on the same
    // surface.
    if (!w->parent) PaintNonClient(w);
    HDC dc = GetDC(window);
    *paint = PAINTSTRUCT{};
    paint->hdc = dc;
    GetClientRect(window, &paint->rcPaint);
    bool erase = w->erase;
    w->invalid = false;
    w->erase = false;
    // The background is erased only if an invalidation asked for it. A nonzero answer means it was
    // done; otherwise fErase tells the caller to draw the background itself.
    if (erase) paint->fErase = Call(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    return dc;
}

// Gives back the DC that BeginPaint made, so each BeginPaint needs one call of this with the same
// structure.
BOOL EndPaint(HWND, const PAINTSTRUCT* paint) {
    if (paint && paint->hdc) DeleteDC(paint->hdc);
    return TRUE;
}

namespace plat::ui {

// Returns a copy, so the caller can go through it without the lock. A window may be destroyed
// meanwhile, so its handle may no longer find anything.
std::vector<HWND> TopLevelWindows() {
    std::lock_guard guard(detail::g_lock);
    return detail::AllTopLevel();
}

}  // namespace plat::ui
