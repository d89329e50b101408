/*
 * Ties C++ objects to Win32 windows, device contexts and fonts, and carries window messages to
 * member functions. AfxWndProc finds the object of a window in the permanent map and calls its
 * WindowProc, which tries the message maps from the derived class to the base and falls back to
 * DefWindowProc. Handles without an object get temporary wrappers from FromHandle, owned by maps
 * under a lock. Dialogs attach their object at WM_INITDIALOG and move values between controls and
 * members through UpdateData, where a failed check is thrown as CUserException and ends as FALSE.
 */
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "platform/ui/afxwin.h"
#include "platform/ui/window_internal.h"

// --- run-time classes ---
CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), 0xFFFF, nullptr, nullptr};
CRuntimeClass* CObject::GetRuntimeClass() const {
    return &classCObject;
}

// Compares addresses, so it relies on one descriptor for a class. A class counts as derived from
// itself, and the root's null base ends the walk.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
    for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
        if (c == base) return TRUE;
    return FALSE;
}

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)
IMPLEMENT_DYNAMIC(CWinThread, CCmdTarget)
IMPLEMENT_DYNAMIC(CWinApp, CWinThread)
IMPLEMENT_DYNAMIC(CGdiObject, CObject)
IMPLEMENT_DYNAMIC(CBitmap, CGdiObject)
IMPLEMENT_DYNAMIC(CFont, CGdiObject)
IMPLEMENT_DYNAMIC(CBrush, CGdiObject)
IMPLEMENT_DYNAMIC(CDC, CObject)
IMPLEMENT_DYNAMIC(CPaintDC, CDC)
IMPLEMENT_DYNAMIC(CClientDC, CDC)
IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)
IMPLEMENT_DYNAMIC(CScrollBar, CWnd)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CSliderCtrl, CWnd)
IMPLEMENT_DYNAMIC(CSpinButtonCtrl, CWnd)
IMPLEMENT_DYNAMIC(CTabCtrl, CWnd)
IMPLEMENT_DYNAMIC(CDialog, CWnd)

// --- strings ---
BOOL CString::LoadString(UINT id) {
    // Room for 1023 characters and the terminator; longer text is cut. A missing string leaves
    // this one empty and gives FALSE.
    char buffer[1024];
    int n = ::LoadStringA(AfxGetResourceHandle(), id, buffer, sizeof buffer);
    s_.assign(buffer, static_cast<size_t>(n));
    return n > 0;
}

void CString::Format(LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring call uses up the list it is given, so it gets a copy and the writing call gets
    // the original.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        va_end(args);
        s_.clear();
        return;
    }
    // One byte more for the terminator, cut off again below: "%d" with 42 measures 2, writes into
    // 3 bytes and ends with 2. Building the text apart from s_ also keeps an argument that points
    // into s_ valid while it is read.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    va_end(args);
    out.resize(static_cast<size_t>(n));
    s_ = std::move(out);
}

// --- message maps ---
namespace {
// The null pfn ends the entry list, so a map must finish with such an entry.
const AFX_MSGMAP_ENTRY kNoEntries[] = {{0, 0, 0, 0, nullptr}};
}

const AFX_MSGMAP* PASCAL CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP map = {nullptr, kNoEntries};
    return &map;
}
const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

// The first match wins and the derived map is searched before its bases, so an entry for IDOK in a
// derived dialog hides the one in CDialog. Commands and notifications must also match the code and
// fall in the range nID to nLastID; for other messages these are not compared. TRUE means that a
// handler ran, whatever it returned.
BOOL CCmdTarget::OnWndMsgMap(UINT message, UINT code, UINT id, WPARAM wParam, LPARAM lParam,
                             LRESULT* result) {
    for (const AFX_MSGMAP* map = GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
            if (e->nMessage != message) continue;
            if (message == WM_COMMAND || message == WM_NOTIFY) {
                if (e->nCode != code || id < e->nID || id > e->nLastID) continue;
            }
            LRESULT r = e->pfn(this, wParam, lParam, id);
            if (result) *result = r;
            return TRUE;
        }
        if (map->pfnGetBaseMap == nullptr) break;
    }
    return FALSE;
}

// --- the application ---
namespace {
CWinApp* g_app = nullptr;
HINSTANCE g_resources = nullptr;
}  // namespace

CWinApp::CWinApp(LPCSTR appName) : m_pszAppName(appName) {
    g_app = this;
    // Still null if the application object is built before AfxSetResourceHandle, which then fills
    // it in.
    m_hInstance = g_resources;
}
CWinApp::~CWinApp() {
    if (g_app == this) g_app = nullptr;
}
BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp* AFXAPI AfxGetApp() {
    return g_app;
}
HINSTANCE AFXAPI AfxGetResourceHandle() {
    return g_resources;
}
void AFXAPI AfxSetResourceHandle(HINSTANCE instance) {
    g_resources = instance;
    // An instance that is already set stays, so later calls change only where resources are looked
    // up.
    if (g_app && !g_app->m_hInstance) g_app->m_hInstance = instance;
}
HINSTANCE AFXAPI AfxGetInstanceHandle() {
    return g_app && g_app->m_hInstance ? g_app->m_hInstance : g_resources;
}

int AFXAPI AfxMessageBox(LPCSTR text, UINT type, UINT) {
    return ::MessageBoxA(nullptr, text, g_app && g_app->m_pszAppName ? g_app->m_pszAppName : "", type);
}

// --- GDI wrappers ---
BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int w, int h) {
    return Attach(::CreateCompatibleBitmap(dc ? dc->m_hDC : nullptr, w, h));
}

namespace {
// Temporary wrappers of handles that no object owns, kept until their handle goes.
std::mutex g_tempLock;
// A temporary never deletes what it wraps, also when the maps go at exit (after GDI's own tables).
struct ForgetFont {
    // Detach comes first because the destructor would otherwise still hold the handle.
    void operator()(CFont* f) const {
        f->Detach();
        delete f;
    }
};
struct ForgetDc {
    void operator()(CDC* d) const {
        d->Detach();
        delete d;
    }
};
std::map<HGDIOBJ, std::unique_ptr<CFont, ForgetFont>> g_tempFonts;
std::map<HDC, std::unique_ptr<CDC, ForgetDc>> g_tempDcs;
}  // namespace

// The map owns the result, so callers must not delete it. The same handle gives the same wrapper
// again.
CFont* PASCAL CFont::FromHandle(HFONT font) {
    if (!font) return nullptr;
    std::lock_guard guard(g_tempLock);
    auto& f = g_tempFonts[font];
    if (!f) {
        f.reset(new CFont);
        f->m_hObject = font;
    }
    return f.get();
}

CDC* PASCAL CDC::FromHandle(HDC dc) {
    if (!dc) return nullptr;
    std::lock_guard guard(g_tempLock);
    auto& d = g_tempDcs[dc];
    if (!d) {
        d.reset(new CDC);
        d->m_hDC = dc;
    }
    return d.get();
}

namespace {
void ForgetTempDc(HDC dc) {
    // Declared before the guard, so it is destroyed after the lock is released.
    std::unique_ptr<CDC, ForgetDc> gone;
    std::lock_guard guard(g_tempLock);
    auto it = g_tempDcs.find(dc);
    if (it == g_tempDcs.end()) return;
    it->second->m_hDC = nullptr;  // the temporary never deletes what it wraps
    gone = std::move(it->second);
    g_tempDcs.erase(it);
}
}  // namespace

// Deletes a context the object still holds. CPaintDC and CClientDC detach in their own
// destructors, since their contexts must go back through EndPaint and ReleaseDC.
CDC::~CDC() {
    if (m_hDC) ::DeleteDC(m_hDC);
}

CBitmap* CDC::SelectObject(CBitmap* bitmap) {
    // A wrapper of what was selected, owned by nobody: it lets go of the handle when the thread ends.
    struct Unowned : CBitmap {
        ~Unowned() override { Detach(); }
    };
    // One wrapper per thread, overwritten by the next call, so a result is good only until then.
    // Passing it back to restore the old bitmap works, because its handle is read before the new
    // one is stored.
    static thread_local Unowned previous;
    previous.m_hObject = ::SelectObject(m_hDC, bitmap ? bitmap->m_hObject : nullptr);
    CBitmap* result = previous.m_hObject ? &previous : nullptr;
    return result;
}

// Unlike the bitmap version, the result comes from the map of fonts, so a later call does not
// change it.
CFont* CDC::SelectObject(CFont* font) {
    return CFont::FromHandle(::SelectObject(m_hDC, font ? font->m_hObject : nullptr));
}

void CDC::FillSolidRect(const RECT* r, COLORREF color) {
    COLORREF old = ::SetBkColor(m_hDC, color);
    HBRUSH brush = ::CreateSolidBrush(color);
    ::FillRect(m_hDC, r, brush);
    ::DeleteObject(brush);
    ::SetBkColor(m_hDC, old);
}

CPaintDC::CPaintDC(CWnd* window) : m_hWnd(window->m_hWnd) {
    Attach(::BeginPaint(m_hWnd, &m_ps));
}
CPaintDC::~CPaintDC() {
    // The wrapper goes before the context is given back, since the system may hand out the same
    // handle value again.
    ForgetTempDc(m_hDC);
    ::EndPaint(m_hWnd, &m_ps);
    Detach();
}

CClientDC::CClientDC(CWnd* window) : m_hWnd(window->m_hWnd) {
    Attach(::GetDC(m_hWnd));
}
CClientDC::~CClientDC() {
    // Detach both yields the handle to release and leaves nothing for the base destructor to
    // delete.
    ForgetTempDc(m_hDC);
    ::ReleaseDC(m_hWnd, Detach());
}

// --- windows ---
namespace {
// Recursive because FromHandle calls FromHandlePermanent while it holds the lock.
std::recursive_mutex g_mapLock;
// Objects here belong to their creators; those in g_temporary belong to the map.
std::map<HWND, CWnd*> g_permanent;
std::map<HWND, std::unique_ptr<CWnd>> g_temporary;

// Call with g_mapLock held. A pointer from FromHandle may therefore end at a later lookup once its
// window is gone, and should not be stored.
void DropDeadTemporaries() {
    for (auto it = g_temporary.begin(); it != g_temporary.end();) {
        if (!::IsWindow(it->first)) {
            it->second->m_hWnd = nullptr;
            it = g_temporary.erase(it);
        } else {
            ++it;
        }
    }
}
}  // namespace

CWnd::~CWnd() {
    // A temporary is passed over: it has no entry in g_permanent and replaced no window procedure.
    if (m_hWnd && !m_temporary) {
        // An object that goes while its window lives leaves the window to its default procedure.
        if (m_pfnSuper) ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
        Detach();
    }
}

CWnd* PASCAL CWnd::FromHandlePermanent(HWND window) {
    std::lock_guard guard(g_mapLock);
    auto it = g_permanent.find(window);
    return it == g_permanent.end() ? nullptr : it->second;
}

CWnd* PASCAL CWnd::FromHandle(HWND window) {
    if (!window) return nullptr;
    std::lock_guard guard(g_mapLock);
    // A permanent object takes precedence, so a temporary wrapper is made only for a window that
    // has none.
    if (CWnd* p = FromHandlePermanent(window)) return p;
    DropDeadTemporaries();
    auto& t = g_temporary[window];
    if (!t) {
        t = std::make_unique<CWnd>();
        t->m_hWnd = window;
        t->m_temporary = true;
    }
    return t.get();
}

// Refuses an object that already has a window, but does not look for another object on this
// window; SubclassWindow checks that first. A temporary wrapper of the window is deleted, so
// pointers to it end here.
BOOL CWnd::Attach(HWND window) {
    if (!window || m_hWnd) return FALSE;
    std::lock_guard guard(g_mapLock);
    m_hWnd = window;
    g_permanent[window] = this;
    if (auto it = g_temporary.find(window); it != g_temporary.end()) {
        it->second->m_hWnd = nullptr;
        g_temporary.erase(it);
    }
    return TRUE;
}

HWND CWnd::Detach() {
    std::lock_guard guard(g_mapLock);
    HWND window = std::exchange(m_hWnd, nullptr);
    if (window) {
        auto it = g_permanent.find(window);
        if (it != g_permanent.end() && it->second == this) g_permanent.erase(it);
    }
    // Whoever needs the old window procedure must put it back before calling Detach, as
    // UnsubclassWindow, the destructor and AfxWndProc do.
    m_pfnSuper = nullptr;
    return window;
}

BOOL CWnd::SubclassWindow(HWND window) {
    // Attach stands last because it changes state, and it runs before the procedure is switched,
    // so AfxWndProc finds the object from the first message on.
    if (!window || !::IsWindow(window) || FromHandlePermanent(window) || !Attach(window)) return FALSE;
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AfxWndProc)));
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    return parent ? SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id))) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
    if (!m_hWnd) return nullptr;
    if (m_pfnSuper) ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    return Detach();
}

BOOL CWnd::DestroyWindow() {
    return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE;
}

void CWnd::GetWindowText(CString& text) const {
    int n = ::GetWindowTextLengthA(m_hWnd);
    std::string s(static_cast<size_t>(n) + 1, '\0');
    // The length asked for beforehand can be larger than the text, so the string is cut to the
    // count actually copied.
    n = ::GetWindowTextA(m_hWnd, s.data(), static_cast<int>(s.size()));
    s.resize(static_cast<size_t>(n));
    text = CString(s);
}

void CWnd::SetFont(CFont* font, BOOL redraw) {
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->m_hObject : nullptr), redraw);
}

CFont* CWnd::GetFont() const {
    return CFont::FromHandle(reinterpret_cast<HFONT>(::SendMessageA(m_hWnd, WM_GETFONT, 0, 0)));
}

// CDataExchange::Fail throws to leave DoDataExchange at the first bad field. Members exchanged
// before that point keep their new values.
BOOL CWnd::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const CUserException&) {
        return FALSE;
    }
    return TRUE;
}

// A subclassed window goes on to the procedure it had before, so a button or combo box keeps its
// own behaviour.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_pfnSuper) return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

// Repeats the message now being handled with its original parameters, so it makes sense only
// inside a handler called from WindowProc.
LRESULT CWnd::Default() {
    return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    LRESULT r = 0;
    return OnWndMsgMap(WM_COMMAND, HIWORD(wParam), LOWORD(wParam), wParam, lParam, &r);
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    if (!hdr) return FALSE;
    return OnWndMsgMap(WM_NOTIFY, hdr->code, static_cast<UINT>(hdr->idFrom), wParam, lParam, result);
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_COMMAND) {
        // A command without a handler returns FALSE and so goes on to DefWindowProc, where the
        // property sheet deals with its buttons.
        if (!OnCommand(wParam, lParam)) return FALSE;
        *result = 1;
        return TRUE;
    }
    if (message == WM_NOTIFY) return OnNotify(wParam, lParam, result);
    return OnWndMsgMap(message, 0, 0, wParam, lParam, result);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Handlers can send messages that come back here. Saving and restoring lets an outer handler's
    // later Default() repeat its own message and not the inner one.
    Current saved = m_current;
    m_current = Current{message, wParam, lParam};
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    m_current = saved;
    return result;
}

// The base handlers ignore their arguments and pass on the stored message, so changing a parameter
// before calling one has no effect on what the window gets.
void CWnd::OnTimer(UINT_PTR) {
    Default();
}
void CWnd::OnHScroll(UINT, UINT, CScrollBar*) {
    Default();
}
void CWnd::OnVScroll(UINT, UINT, CScrollBar*) {
    Default();
}
void CWnd::OnPaint() {
    Default();
}
void CWnd::OnDestroy() {
    Default();
}
void CWnd::OnClose() {
    Default();
}
BOOL CWnd::OnEraseBkgnd(CDC*) {
    return static_cast<BOOL>(Default());
}
void CWnd::OnKillFocus(CWnd*) {
    Default();
}

LRESULT AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* w = CWnd::FromHandlePermanent(window);
    if (!w) return ::DefWindowProcA(window, message, wParam, lParam);
    LRESULT result = w->WindowProc(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        // The window has gone: the object lets go of it, then may end itself.
        if (w->m_pfnSuper)
            ::SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(w->m_pfnSuper));
        // Detach follows the restored procedure because it clears m_pfnSuper. PostNcDestroy runs
        // last, after WindowProc has finished with the object, and w is not used after it.
        w->Detach();
        w->PostNcDestroy();
    }
    return result;
}

void CComboBox::GetLBText(int i, CString& text) const {
    LRESULT n = ::SendMessageA(m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
    // A negative length means there is no such item; the text then comes back empty.
    if (n < 0) {
        text.Empty();
        return;
    }
    std::string s(static_cast<size_t>(n) + 1, '\0');
    ::SendMessageA(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
    s.resize(static_cast<size_t>(n));
    text = CString(s);
}

// --- dialog data exchange ---
HWND CDataExchange::PrepareCtrl(int id) {
    // A missing control fails the whole exchange. The handle is remembered for DDV_MaxChars, so
    // that check must directly follow the exchange of its own control.
    HWND control = ::GetDlgItem(m_pDlgWnd->m_hWnd, id);
    if (!control) Fail();
    m_hWndLastControl = control;
    return control;
}

void CDataExchange::Fail() {
    throw CUserException();
}

void AFXAPI DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // Attaches once; later exchanges in either direction find the window set and do nothing.
    if (control.m_hWnd) return;
    HWND window = dx->PrepareCtrl(id);
    if (!control.SubclassWindow(window)) dx->Fail();
}

void AFXAPI DDX_CBIndex(CDataExchange* dx, int id, int& index) {
    HWND combo = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        index = static_cast<int>(::SendMessageA(combo, CB_GETCURSEL, 0, 0));
    else
        ::SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// The value is the button's place among the radio buttons, counted from 0, or -1 when none is
// checked. With three buttons and the second checked it is 1. Other controls inside the group are
// passed over without being counted, and id must name the first button.
void AFXAPI DDX_Radio(CDataExchange* dx, int id, int& value) {
    HWND first = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) value = -1;
    // The group: this button and the radio buttons after it up to the next control that starts a group.
    int index = 0;
    for (HWND b = first; b; b = ::GetWindow(b, GW_HWNDNEXT)) {
        DWORD style = static_cast<DWORD>(::GetWindowLongPtrA(b, GWL_STYLE));
        if (b != first && (style & WS_GROUP)) break;
        DWORD type = style & BS_TYPEMASK;
        if (type != BS_RADIOBUTTON && type != BS_AUTORADIOBUTTON) continue;
        if (dx->m_bSaveAndValidate) {
            if (::SendMessageA(b, BM_GETCHECK, 0, 0) == BST_CHECKED) value = index;
        } else {
            ::SendMessageA(b, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        ++index;
    }
}

void AFXAPI DDX_Text(CDataExchange* dx, int id, CString& value) {
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        CWnd::FromHandle(control)->GetWindowText(value);
    } else {
        ::SetWindowTextA(control, value);
    }
}

void AFXAPI DDX_Text(CDataExchange* dx, int id, int& value) {
    HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        char text[64] = {};
        ::GetWindowTextA(control, text, sizeof text);
        char* end = nullptr;
        long v = std::strtol(text, &end, 10);
        // Rejects text with no digits at the start and text with anything after the number, so
        // "12a" fails while " 12" passes. Fail throws before the assignment, so value keeps its
        // old number.
        if (end == text || *end != 0) {
            ::MessageBoxA(nullptr, "Please enter an integer.", "", MB_OK | MB_ICONEXCLAMATION);
            dx->Fail();
        }
        value = static_cast<int>(v);
    } else {
        ::SetWindowTextA(control, std::to_string(value).c_str());
    }
}

void AFXAPI DDX_Slider(CDataExchange* dx, int id, int& value) {
    HWND slider = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate)
        value = static_cast<int>(::SendMessageA(slider, TBM_GETPOS, 0, 0));
    else
        ::SendMessageA(slider, TBM_SETPOS, TRUE, value);
}

void AFXAPI DDX_Check(CDataExchange* dx, int id, int& value) {
    HWND button = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        value = static_cast<int>(::SendMessageA(button, BM_GETCHECK, 0, 0));
    } else {
        // A value that is no check state shows a clear box.
        if (value < 0 || value > 2) value = 0;
        ::SendMessageA(button, BM_SETCHECK, static_cast<WPARAM>(value), 0);
    }
}

// When saving it checks the length, so with a count of 8 a text of 9 characters fails. When
// showing it limits what can be typed into the last prepared control.
void AFXAPI DDV_MaxChars(CDataExchange* dx, const CString& value, int count) {
    if (dx->m_bSaveAndValidate) {
        if (value.GetLength() > count) {
            char text[96];
            std::snprintf(text, sizeof text, "Enter no more than %d characters.", count);
            ::MessageBoxA(nullptr, text, "", MB_OK | MB_ICONEXCLAMATION);
            dx->Fail();
        }
    } else if (dx->m_hWndLastControl) {
        ::SendMessageA(dx->m_hWndLastControl, EM_LIMITTEXT, static_cast<WPARAM>(count), 0);
    }
}

// --- dialogs ---
BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

INT_PTR AfxDlgProc(HWND window, UINT message, WPARAM, LPARAM lParam) {
    if (message != WM_INITDIALOG) return FALSE;
    auto* dialog = reinterpret_cast<CDialog*>(lParam);
    if (!dialog) return TRUE;
    if (!dialog->m_hWnd) dialog->SubclassWindow(window);
    return dialog->OnInitDialog();
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    m_lpszTemplateName = MAKEINTRESOURCEA(templateId);
    m_pParentWnd = parent;
    HWND window =
        ::CreateDialogParamA(AfxGetResourceHandle(), m_lpszTemplateName, parent ? parent->m_hWnd : nullptr,
                             AfxDlgProc, reinterpret_cast<LPARAM>(this));
    return window != nullptr;
}

// Makes a modeless dialog and runs a loop on it. The object detaches while the window is
// destroyed, so it can be shown again, and its members stay readable after the return.
INT_PTR CDialog::DoModal() {
    HWND window = ::CreateDialogParamA(AfxGetResourceHandle(), m_lpszTemplateName,
                                       m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr, AfxDlgProc,
                                       reinterpret_cast<LPARAM>(this));
    if (!window) return -1;
    ::ShowWindow(window, SW_SHOW);
    INT_PTR result = plat::ui::detail::RunModalLoop(window);
    ::DestroyWindow(window);
    return result;
}

// Shows the members in the controls and, through DDX_Control, attaches control members. An
// override should call this before it uses them.
BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return OnInitDialog();
    return CWnd::WindowProc(message, wParam, lParam);
}

void CDialog::OnOK() {
    // A failed check keeps the dialog open. Values are taken here because the controls are gone
    // once DoModal returns.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

// Skips UpdateData, so input not yet exchanged is dropped.
void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}
