// The dialog framework: objects with run-time class identification, command targets with message
// maps, the application object, windows, dialogs, controls, dialog data exchange and GDI wrappers,
// with the published names of the framework the applet is written for.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "platform/ui/resources.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"

#ifndef PASCAL
#define PASCAL
#endif
#ifndef AFXAPI
#define AFXAPI
#endif

class CObject;
class CCmdTarget;
class CWnd;
class CDC;

// --- run-time classes ---
struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    int m_nObjectSize;
    UINT m_wSchema;
    // Null for classes set up with IMPLEMENT_DYNAMIC; IMPLEMENT_DYNCREATE fills it with the
    // class's static CreateObject.
    CObject* (*m_pfnCreateObject)();
    // Address of the base's static record. The record's initialisers are all constants, so the
    // chain is complete before any constructor of a global object runs.
    CRuntimeClass* m_pBaseClass;

    // Returns null when the class has no creator, so check the result. Otherwise the object comes
    // from new and belongs to the caller.
    CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
    BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

// Pastes the name into the member's name: RUNTIME_CLASS(CWnd) becomes (&CWnd::classCWnd). The
// argument must therefore be the bare class name; a namespace-qualified one would paste into
// something that does not compile.
#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

// Leaves the access level at public, so members written after it are public until the next
// specifier. The override needs CObject somewhere among the bases.
#define DECLARE_DYNAMIC(class_name)         \
  public:                                   \
    static CRuntimeClass class##class_name; \
    CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
    DECLARE_DYNAMIC(class_name)       \
    static CObject* PASCAL CreateObject();

// The base named here must have a record of its own, because its address is taken. Naming a more
// distant ancestor compiles too, but then IsDerivedFrom cannot see the class that was skipped.
#define IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, wSchema, pfnNew)                               \
    CRuntimeClass class_name::class##class_name = {#class_name, sizeof(class class_name), wSchema, pfnNew, \
                                                   RUNTIME_CLASS(base_class_name)};                        \
    CRuntimeClass* class_name::GetRuntimeClass() const {                                                   \
        return RUNTIME_CLASS(class_name);                                                                  \
    }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
    IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, nullptr)

// Besides the record this defines the creator, which calls new without arguments, so the class
// needs a default constructor and no pure virtual functions left.
#define IMPLEMENT_DYNCREATE(class_name, base_class_name) \
    CObject* PASCAL class_name::CreateObject() {         \
        return new class_name;                           \
    }                                                    \
    IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, class_name::CreateObject)

class CObject {
  public:
    // Written out by hand rather than with DECLARE_DYNAMIC, whose GetRuntimeClass is marked
    // override and would not compile in the root class.
    static CRuntimeClass classCObject;
    virtual CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() = default;
    // Starts from the virtual GetRuntimeClass, so it tests the object's real class and not the
    // pointer's type. A class without the DECLARE_ and IMPLEMENT_ macros answers as its nearest
    // base that has them.
    BOOL IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }

  protected:
    CObject() = default;
};

// --- strings ---
class CString {
  public:
    CString() = default;
    // A null pointer becomes the empty string, as the assignment, append and comparison with
    // LPCSTR below also treat it; std::string itself must not be given null.
    CString(LPCSTR s) : s_(s ? s : "") {}
    CString(const std::string& s) : s_(s) {}
    // The pointer belongs to this string and goes stale when the string is changed or destroyed.
    // Do not keep it beyond the statement that needs it unless the string stays untouched.
    operator LPCSTR() const { return s_.c_str(); }
    // Counts bytes without the terminator, so a character stored as two bytes adds 2.
    int GetLength() const { return static_cast<int>(s_.size()); }
    BOOL IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }
    BOOL LoadString(UINT id);
    // Arguments passed through the ellipsis get no implicit conversion. Cast a CString to LPCSTR
    // before handing it over for %s.
    void Format(LPCSTR format, ...);
    CString& operator=(LPCSTR s) {
        s_ = s ? s : "";
        return *this;
    }
    CString& operator+=(LPCSTR s) {
        s_ += s ? s : "";
        return *this;
    }
    bool operator==(LPCSTR s) const { return s_ == (s ? s : ""); }
    bool operator==(const CString& o) const { return s_ == o.s_; }
    const std::string& Str() const { return s_; }

  private:
    std::string s_;
};

// --- message maps ---
struct AFX_MSGMAP_ENTRY {
    // An entry with nMessage 0 and a null pfn ends the table; END_MESSAGE_MAP adds it.
    UINT nMessage;
    UINT nCode;
    // First and last control id that the entry serves. ON_CONTROL stores the same id in both, so
    // the range includes its ends: 100 to 103 covers four controls. Entries for messages without a
    // control leave both at 0.
    UINT nID;
    UINT nLastID;
    // Calls the handler on the object with the message's parameters and the command's id.
    LRESULT (*pfn)(CCmdTarget* target, WPARAM wParam, LPARAM lParam, UINT id);
};

struct AFX_MSGMAP {
    // A function rather than a pointer to the base's map, because each map is a static local built
    // on the first call. Linking this way needs no order of initialisation between source files.
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Two accessors are needed: the virtual one finds the map of the object's real class, where a
// search starts, and the static one lets a derived class's map name this one as its base. The
// macro leaves the access level at protected.
#define DECLARE_MESSAGE_MAP()                            \
  protected:                                             \
    static const AFX_MSGMAP* PASCAL GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

// Opens a function body and an array initialiser that END_MESSAGE_MAP closes, so only entry macros
// may stand between the two. ThisClass is the alias that the entries use to reach the handlers. As
// the entries' lambdas sit inside a member function, they can call protected and private handlers.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)               \
    const AFX_MSGMAP* theClass::GetMessageMap() const {      \
        return GetThisMessageMap();                          \
    }                                                        \
    const AFX_MSGMAP* PASCAL theClass::GetThisMessageMap() { \
        using ThisClass [[maybe_unused]] = theClass;         \
        using TheBaseClass = baseClass;                      \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {
// Supplies the terminating entry, which also keeps the array from being empty when a class lists
// no handlers, then ties the table to the base's accessor.
#define END_MESSAGE_MAP()                                                                         \
    { 0, 0, 0, 0, nullptr }                                                                       \
    }                                                                                             \
    ;                                                                                             \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
    return &messageMap;                                                                           \
    }

// An unchecked downcast. It holds because a map is reached through the object's own virtual
// GetMessageMap, so the target is of the map's class or derived from it.
#define AFX_SELF(t) static_cast<ThisClass*>(t)

// The lambda captures nothing, which is what lets it convert to the plain function pointer in pfn.
// The handler must therefore be written as a constant such as &CMyPage::OnChange, not as a
// variable. It takes no arguments, and the message's result is 0. The closing comma belongs to the
// macro, so entries follow one another without punctuation.
#define ON_CONTROL(wNotifyCode, id, memberFxn)                                                 \
    {WM_COMMAND, static_cast<UINT>(wNotifyCode), static_cast<UINT>(id), static_cast<UINT>(id), \
     [](CCmdTarget* t, WPARAM, LPARAM, UINT) -> LRESULT {                                      \
         (AFX_SELF(t)->*(memberFxn))();                                                        \
         return 0;                                                                             \
     }},
// Uses code 0, which is also the value of BN_CLICKED in the Windows headers, so this entry and
// ON_BN_CLICKED are the same for a given id.
#define ON_COMMAND(id, memberFxn) ON_CONTROL(0, id, memberFxn)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
// Unlike ON_CONTROL it passes the id on, so one handler can tell which control of the range sent
// the message.
#define ON_CONTROL_RANGE(wNotifyCode, id, idLast, memberFxn)                                       \
    {WM_COMMAND, static_cast<UINT>(wNotifyCode), static_cast<UINT>(id), static_cast<UINT>(idLast), \
     [](CCmdTarget* t, WPARAM, LPARAM, UINT nID) -> LRESULT {                                      \
         (AFX_SELF(t)->*(memberFxn))(nID);                                                         \
         return 0;                                                                                 \
     }},
#define ON_COMMAND_RANGE(id, idLast, memberFxn) ON_CONTROL_RANGE(0, id, idLast, memberFxn)
// The result starts at 0, so a handler that leaves *result alone answers 0. A notification whose
// sender expects another answer needs an explicit write.
#define ON_NOTIFY(wNotifyCode, id, memberFxn)                                                 \
    {WM_NOTIFY, static_cast<UINT>(wNotifyCode), static_cast<UINT>(id), static_cast<UINT>(id), \
     [](CCmdTarget* t, WPARAM, LPARAM l, UINT) -> LRESULT {                                   \
         LRESULT result = 0;                                                                  \
         (AFX_SELF(t)->*(memberFxn))(reinterpret_cast<NMHDR*>(l), &result);                   \
         return result;                                                                       \
     }},
// The handler gets both raw parameters, and its return value becomes the message's result.
#define ON_MESSAGE(message, memberFxn)    \
    {static_cast<UINT>(message), 0, 0, 0, \
     [](CCmdTarget* t, WPARAM w, LPARAM l, UINT) -> LRESULT { return (AFX_SELF(t)->*(memberFxn))(w, l); }},
// Calls OnTimer by name on ThisClass. CWnd's handler is not virtual, so a class's own OnTimer is
// found by hiding it; the class whose map holds this entry must be the one that declares the
// handler, or a class derived from that one. The same goes for the other ON_WM_ entries.
#define ON_WM_TIMER()                                                          \
    {WM_TIMER, 0, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM, UINT) -> LRESULT { \
         AFX_SELF(t)->OnTimer(w);                                              \
         return 0;                                                             \
     }},
// The position travels in 16 bits, so 70000 would arrive as 70000 - 65536 = 4464; ask the control
// for its position when the range is larger. The bar pointer is cast without a check. Sliders send
// these messages as well, and the object is then no CScrollBar, so use only its CWnd members, for
// example to compare handles.
#define AFX_ON_SCROLL(msg, fn)                                                                        \
    {msg, 0, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM l, UINT) -> LRESULT {                           \
         AFX_SELF(t)->fn(LOWORD(w), HIWORD(w),                                                        \
                         reinterpret_cast<CScrollBar*>(CWnd::FromHandle(reinterpret_cast<HWND>(l)))); \
         return 0;                                                                                    \
     }},
#define ON_WM_HSCROLL() AFX_ON_SCROLL(WM_HSCROLL, OnHScroll)
#define ON_WM_VSCROLL() AFX_ON_SCROLL(WM_VSCROLL, OnVScroll)
#define ON_WM_PAINT()                                                        \
    {WM_PAINT, 0, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM, UINT) -> LRESULT { \
         AFX_SELF(t)->OnPaint();                                             \
         return 0;                                                           \
     }},
#define ON_WM_DESTROY()                                                        \
    {WM_DESTROY, 0, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM, UINT) -> LRESULT { \
         AFX_SELF(t)->OnDestroy();                                             \
         return 0;                                                             \
     }},
#define ON_WM_CLOSE()                                                        \
    {WM_CLOSE, 0, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM, UINT) -> LRESULT { \
         AFX_SELF(t)->OnClose();                                             \
         return 0;                                                           \
     }},
// Here the handler's return value is passed back: non-zero tells Windows that the background has
// been erased.
#define ON_WM_ERASEBKGND()                                                            \
    {WM_ERASEBKGND, 0, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM, UINT) -> LRESULT {   \
         return AFX_SELF(t)->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(w))); \
     }},
// The argument is the window that gains the focus, not the one losing it.
#define ON_WM_KILLFOCUS()                                                          \
    {WM_KILLFOCUS, 0, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM, UINT) -> LRESULT { \
         AFX_SELF(t)->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(w)));    \
         return 0;                                                                 \
     }},

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
  public:
    // Finds the handler of a message in this object's map and its bases'; true when one ran.
    BOOL OnWndMsgMap(UINT message, UINT code, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* result);

  protected:
    // Declared by hand because CCmdTarget is the root of the message maps: the macro's override
    // would have nothing to override.
    static const AFX_MSGMAP* PASCAL GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

// --- the application ---
class CWinThread : public CCmdTarget {
    DECLARE_DYNAMIC(CWinThread)
  public:
    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance() { return 0; }
    CWnd* m_pMainWnd = nullptr;
};

class CWinApp : public CWinThread {
    DECLARE_DYNAMIC(CWinApp)
  public:
    explicit CWinApp(LPCSTR appName = nullptr);
    ~CWinApp() override;
    LPCSTR m_pszAppName;
    HINSTANCE m_hInstance = nullptr;
    DECLARE_MESSAGE_MAP()
};

CWinApp* AFXAPI AfxGetApp();
HINSTANCE AFXAPI AfxGetResourceHandle();
// Changes the module that AfxGetResourceHandle reports, and with it where CBitmap::LoadBitmap
// looks for its ids.
void AFXAPI AfxSetResourceHandle(HINSTANCE instance);
HINSTANCE AFXAPI AfxGetInstanceHandle();
int AFXAPI AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0);

// --- GDI wrappers ---
class CGdiObject : public CObject {
    DECLARE_DYNAMIC(CGdiObject)
  public:
    // The wrapper owns its handle. Call Detach first if the GDI object is to outlive it, and
    // select the object out of any device context before this runs, since Windows does not delete
    // a pen, brush, font or bitmap properly while it is in use.
    ~CGdiObject() override { DeleteObject(); }
    HGDIOBJ m_hObject = nullptr;
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    // Null is refused and leaves the wrapper unchanged, so the creating methods can pass a failed
    // call's result straight in and return FALSE. A handle already held is overwritten without
    // being deleted; call DeleteObject or Detach before attaching another.
    BOOL Attach(HGDIOBJ object) {
        if (!object) return FALSE;
        m_hObject = object;
        return TRUE;
    }
    HGDIOBJ Detach() { return std::exchange(m_hObject, nullptr); }
    // Detach clears the member before the handle is deleted, so a second call, or the destructor
    // after an explicit call, finds null and does nothing.
    BOOL DeleteObject() { return m_hObject ? ::DeleteObject(Detach()) : FALSE; }
    int GetObject(int size, LPVOID buffer) const { return ::GetObjectA(m_hObject, size, buffer); }
};

class CBitmap : public CGdiObject {
    DECLARE_DYNAMIC(CBitmap)
  public:
    BOOL LoadBitmap(UINT id) { return Attach(::LoadBitmapA(AfxGetResourceHandle(), MAKEINTRESOURCEA(id))); }
    BOOL CreateBitmap(int w, int h, UINT planes, UINT bpp, const void* bits) {
        return Attach(::CreateBitmap(w, h, planes, bpp, bits));
    }
    BOOL CreateCompatibleBitmap(CDC* dc, int w, int h);
    int GetBitmap(BITMAP* bm) const { return GetObject(sizeof(BITMAP), bm); }
    operator HBITMAP() const { return m_hObject; }
};

class CFont : public CGdiObject {
    DECLARE_DYNAMIC(CFont)
  public:
    BOOL CreateFontIndirect(const LOGFONTA* lf) { return Attach(::CreateFontIndirectA(lf)); }
    int GetLogFont(LOGFONTA* lf) const { return GetObject(sizeof(LOGFONTA), lf); }
    operator HFONT() const { return m_hObject; }
    static CFont* PASCAL FromHandle(HFONT font);
};

class CBrush : public CGdiObject {
    DECLARE_DYNAMIC(CBrush)
  public:
    BOOL CreateSolidBrush(COLORREF color) { return Attach(::CreateSolidBrush(color)); }
    operator HBRUSH() const { return m_hObject; }
};

class CDC : public CObject {
    DECLARE_DYNAMIC(CDC)
  public:
    ~CDC() override;
    HDC m_hDC = nullptr;
    operator HDC() const { return m_hDC; }
    HDC GetSafeHdc() const { return m_hDC; }
    static CDC* PASCAL FromHandle(HDC dc);
    // Stores null as well, unlike CGdiObject::Attach, so after a failed creation m_hDC is null.
    BOOL Attach(HDC dc) {
        m_hDC = dc;
        return dc != nullptr;
    }
    HDC Detach() { return std::exchange(m_hDC, nullptr); }
    // A null dc gives a memory context compatible with the screen. A new memory context holds a
    // one-by-one monochrome bitmap, so select a bitmap of the needed size before drawing.
    BOOL CreateCompatibleDC(CDC* dc) { return Attach(::CreateCompatibleDC(dc ? dc->m_hDC : nullptr)); }
    BOOL DeleteDC() { return m_hDC ? ::DeleteDC(Detach()) : FALSE; }
    // Returns what was selected before. Keep it and select it back before deleting the object
    // passed in or the context.
    HGDIOBJ SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
    CBitmap* SelectObject(CBitmap* bitmap);
    CFont* SelectObject(CFont* font);
    // A null source is allowed for raster operations that read none, such as PATCOPY.
    BOOL BitBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, DWORD rop) {
        return ::BitBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, rop);
    }
    COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
    COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
    int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
    BOOL TextOut(int x, int y, LPCSTR text, int n) { return ::TextOutA(m_hDC, x, y, text, n); }
    BOOL TextOut(int x, int y, const CString& s) { return ::TextOutA(m_hDC, x, y, s, s.GetLength()); }
    int DrawText(LPCSTR text, int n, LPRECT r, UINT format) { return ::DrawTextA(m_hDC, text, n, r, format); }
    void FillSolidRect(const RECT* r, COLORREF color);
    int FillRect(const RECT* r, CBrush* brush) {
        return ::FillRect(m_hDC, r, brush ? static_cast<HBRUSH>(brush->m_hObject) : nullptr);
    }
    BOOL Rectangle(int l, int t, int r, int b) { return ::Rectangle(m_hDC, l, t, r, b); }
    BOOL Ellipse(int l, int t, int r, int b) { return ::Ellipse(m_hDC, l, t, r, b); }
    BOOL MoveTo(int x, int y) { return ::MoveToEx(m_hDC, x, y, nullptr); }
    BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
    COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
    COLORREF SetPixel(int x, int y, COLORREF c) { return ::SetPixel(m_hDC, x, y, c); }
    BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
};

class CPaintDC : public CDC {
    DECLARE_DYNAMIC(CPaintDC)
  public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC() override;
    PAINTSTRUCT m_ps{};

  protected:
    HWND m_hWnd;
};

class CClientDC : public CDC {
    DECLARE_DYNAMIC(CClientDC)
  public:
    explicit CClientDC(CWnd* window);
    ~CClientDC() override;

  protected:
    HWND m_hWnd;
};

// --- windows ---
class CWnd : public CCmdTarget {
    DECLARE_DYNCREATE(CWnd)
  public:
    CWnd() = default;
    ~CWnd() override;
    // Two objects must not claim one window handle, so windows cannot be copied.
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    operator HWND() const { return m_hWnd; }
    HWND GetSafeHwnd() const { return m_hWnd; }

    static CWnd* PASCAL FromHandle(HWND window);           // a temporary object when none is attached
    static CWnd* PASCAL FromHandlePermanent(HWND window);  // the attached object, or null
    BOOL Attach(HWND window);
    HWND Detach();
    BOOL SubclassWindow(HWND window);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();
    virtual BOOL DestroyWindow();

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return ::SendMessageA(m_hWnd, message, wParam, lParam);
    }
    // Returns before the message is handled, so data that the parameters point to must still exist
    // later; a local variable will not do. SendMessage waits for the answer and has no such limit.
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return ::PostMessageA(m_hWnd, message, wParam, lParam);
    }
    // When no object is attached to the control, the result is a temporary one. Use it at once and
    // do not store it.
    CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
    void SetWindowText(LPCSTR text) { ::SetWindowTextA(m_hWnd, text); }
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
    void SetDlgItemText(int id, LPCSTR text) { ::SetDlgItemTextA(m_hWnd, id, text); }
    // With a null proc the timer arrives as WM_TIMER, which an ON_WM_TIMER entry picks up. Setting
    // an id that is already running on this window replaces that timer.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) {
        return ::SetTimer(m_hWnd, id, elapse, proc);
    }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    // Only marks the client area for repainting; WM_PAINT comes later, when the queue has nothing
    // more urgent. Follow it with UpdateWindow to paint at once.
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
    void InvalidateRect(LPCRECT rect, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, rect, erase); }
    void UpdateWindow() { ::UpdateWindow(m_hWnd); }
    BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
    // Returns the earlier state in reverse: non-zero means that the window was disabled before the
    // call.
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    void GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
    void GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
    // Takes a width and height, relative to the parent's client area for a child window, whereas
    // GetWindowRect gives screen edges. A rectangle from 10 to 110 has width 100, and its corner
    // must be converted to the parent's coordinates first.
    void MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE) {
        ::MoveWindow(m_hWnd, x, y, w, h, repaint);
    }
    void SetFont(CFont* font, BOOL redraw = TRUE);
    CFont* GetFont() const;
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_STYLE)); }
    CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
    int MessageBox(LPCSTR text, LPCSTR caption = nullptr, UINT type = MB_OK) {
        return ::MessageBoxA(m_hWnd, text, caption, type);
    }

    // Dialog data exchange between the members and the controls; FALSE when a check failed.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void PostNcDestroy() {}

  protected:
    // One function serves both directions; the exchange object's m_bSaveAndValidate says which.
    // The empty default lets a window without bound members go through UpdateData.
    virtual void DoDataExchange(class CDataExchange* dx) { (void)dx; }
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);

    // Default handlers the ON_WM_ entries name: each gives the message to the window's default.
    void OnTimer(UINT_PTR id);
    void OnHScroll(UINT code, UINT pos, class CScrollBar* bar);
    void OnVScroll(UINT code, UINT pos, class CScrollBar* bar);
    void OnPaint();
    void OnDestroy();
    void OnClose();
    BOOL OnEraseBkgnd(CDC* dc);
    void OnKillFocus(CWnd* newWindow);
    LRESULT Default();

    WNDPROC m_pfnSuper = nullptr;
    friend LRESULT AfxWndProc(HWND, UINT, WPARAM, LPARAM);

  private:
    // The default handlers above receive only unpacked parameters and Default() takes none, so the
    // raw message is held here.
    struct Current {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    } m_current{};
    bool m_temporary = false;
};

// Repeated at namespace scope because a friend declaration alone does not make the name visible to
// ordinary lookup.
LRESULT AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

class CScrollBar : public CWnd {
    DECLARE_DYNAMIC(CScrollBar)
};

class CStatic : public CWnd {
    DECLARE_DYNAMIC(CStatic)
  public:
    // Returns the bitmap shown before. The control does not take over the caller's bitmap, so the
    // caller must keep the new one alive while it is shown and delete it afterwards.
    HBITMAP SetBitmap(HBITMAP bitmap) {
        return reinterpret_cast<HBITMAP>(
            SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
    }
    // The const getters call ::SendMessageA directly because the SendMessage member is not const.
    HBITMAP GetBitmap() const {
        return reinterpret_cast<HBITMAP>(::SendMessageA(m_hWnd, STM_GETIMAGE, IMAGE_BITMAP, 0));
    }
    HICON SetIcon(HICON icon) {
        return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon), 0));
    }
    HICON GetIcon() const { return reinterpret_cast<HICON>(::SendMessageA(m_hWnd, STM_GETICON, 0, 0)); }
};

class CButton : public CWnd {
    DECLARE_DYNAMIC(CButton)
  public:
    int GetCheck() const { return static_cast<int>(::SendMessageA(m_hWnd, BM_GETCHECK, 0, 0)); }
    // Sets only this button: no BN_CLICKED is sent, and other radio buttons of the group keep
    // their marks.
    void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check), 0); }
};

class CEdit : public CWnd {
    DECLARE_DYNAMIC(CEdit)
  public:
    BOOL SetReadOnly(BOOL readOnly = TRUE) {
        return static_cast<BOOL>(SendMessage(EM_SETREADONLY, readOnly, 0));
    }
    // Limits what the user can type or paste. Text set by the program may be longer, and text
    // already present is not cut, so a check such as DDV_MaxChars is still useful.
    void SetLimitText(UINT max) { SendMessage(EM_LIMITTEXT, max, 0); }
};

class CComboBox : public CWnd {
    DECLARE_DYNAMIC(CComboBox)
  public:
    // Returns the index of the new item, negative on failure. In a sorted box that need not be the
    // last one, so use the returned index.
    int AddString(LPCSTR s) {
        return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s)));
    }
    // Places the item at i even in a sorted box; -1 appends it.
    int InsertString(int i, LPCSTR s) {
        return static_cast<int>(
            SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s)));
    }
    // Returns the number of items left. Later items move down by one, so delete several from the
    // highest index to the lowest.
    int DeleteString(UINT i) { return static_cast<int>(SendMessage(CB_DELETESTRING, i, 0)); }
    void ResetContent() { SendMessage(CB_RESETCONTENT, 0, 0); }
    int GetCount() const { return static_cast<int>(::SendMessageA(m_hWnd, CB_GETCOUNT, 0, 0)); }
    // Gives -1 when nothing is selected; check that before using it as an array index.
    int GetCurSel() const { return static_cast<int>(::SendMessageA(m_hWnd, CB_GETCURSEL, 0, 0)); }
    // Sends no CBN_SELCHANGE, so a handler that updates other controls has to be called
    // separately. Passing -1 clears the selection.
    int SetCurSel(int i) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(i), 0)); }
    void GetLBText(int i, CString& text) const;
};

class CSliderCtrl : public CWnd {
    DECLARE_DYNAMIC(CSliderCtrl)
  public:
    void SetRange(int min, int max, BOOL redraw = FALSE) {
        // No redraw is asked for here even if the caller wants one; the second message does it
        // once both ends are set.
        SendMessage(TBM_SETRANGEMIN, FALSE, min);
        SendMessage(TBM_SETRANGEMAX, redraw, max);
    }
    void SetRangeMin(int min, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGEMIN, redraw, min); }
    void SetRangeMax(int max, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGEMAX, redraw, max); }
    int GetRangeMin() const { return static_cast<int>(::SendMessageA(m_hWnd, TBM_GETRANGEMIN, 0, 0)); }
    int GetRangeMax() const { return static_cast<int>(::SendMessageA(m_hWnd, TBM_GETRANGEMAX, 0, 0)); }
    int GetPos() const { return static_cast<int>(::SendMessageA(m_hWnd, TBM_GETPOS, 0, 0)); }
    // Redraws at once and keeps the position within the range. No scroll message is sent, so
    // OnHScroll or OnVScroll does not run.
    void SetPos(int pos) { SendMessage(TBM_SETPOS, TRUE, pos); }
    void SetTicFreq(int freq) { SendMessage(TBM_SETTICFREQ, static_cast<WPARAM>(freq), 0); }
    int SetPageSize(int size) { return static_cast<int>(SendMessage(TBM_SETPAGESIZE, 0, size)); }
};

class CSpinButtonCtrl : public CWnd {
    DECLARE_DYNAMIC(CSpinButtonCtrl)
  public:
    void SetRange(short lower, short upper) {
        // The upper limit goes in the low word. SetRange(-5, 10) sends 0xFFFB000A: 10 below and -5
        // as 0xFFFB above. The casts to WORD stop the sign bits of a negative limit from spilling
        // into the other half.
        SendMessage(UDM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(upper), static_cast<WORD>(lower)));
    }
    // Needed for limits beyond 16 bits, which SetRange cannot carry.
    void SetRange32(int lower, int upper) { SendMessage(UDM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
    void GetRange32(int& lower, int& upper) const {
        ::SendMessageA(m_hWnd, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lower),
                       reinterpret_cast<LPARAM>(&upper));
    }
    int SetPos(int pos) {
        // Returns the previous position. The cast to short restores its sign: a low word of 0xFFFB
        // reads as 65531 and becomes -5. The new position also travels in 16 bits, so 40000 would
        // arrive as -25536; use SetPos32 for such values.
        return static_cast<short>(LOWORD(
            static_cast<DWORD_PTR>(SendMessage(UDM_SETPOS, 0, MAKELPARAM(static_cast<WORD>(pos), 0)))));
    }
    // The position in the low word; the high word is non-zero when the buddy's text was no valid number.
    int GetPos() const { return static_cast<int>(::SendMessageA(m_hWnd, UDM_GETPOS, 0, 0)); }
    int SetPos32(int pos) { return static_cast<int>(SendMessage(UDM_SETPOS32, 0, pos)); }
    int GetPos32(BOOL* error = nullptr) const {
        return static_cast<int>(::SendMessageA(m_hWnd, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(error)));
    }
    // Returns the previous buddy, not the one just set.
    CWnd* SetBuddy(CWnd* buddy) {
        return FromHandle(reinterpret_cast<HWND>(
            SendMessage(UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy ? buddy->m_hWnd : nullptr), 0)));
    }
    CWnd* GetBuddy() const {
        return FromHandle(reinterpret_cast<HWND>(::SendMessageA(m_hWnd, UDM_GETBUDDY, 0, 0)));
    }
};

class CTabCtrl : public CWnd {
    DECLARE_DYNAMIC(CTabCtrl)
  public:
    // Gives -1 when no tab is selected.
    int GetCurSel() const { return static_cast<int>(::SendMessageA(m_hWnd, TCM_GETCURSEL, 0, 0)); }
    int GetItemCount() const { return static_cast<int>(::SendMessageA(m_hWnd, TCM_GETITEMCOUNT, 0, 0)); }
};

// --- dialog data exchange ---
class CUserException : public std::exception {};

class CDataExchange {
  public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    // TRUE moves values from the controls to the members and checks them; FALSE fills the controls
    // from the members.
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    HWND m_hWndLastControl = nullptr;
    HWND PrepareCtrl(int id);  // the control with the id; a missing one fails the exchange
    HWND PrepareEditCtrl(int id) { return PrepareCtrl(id); }
    // Does not return, so the rest of DoDataExchange is skipped. Members exchanged earlier in the
    // same pass already hold their new values, while later ones keep the old.
    [[noreturn]] void Fail();
};

void AFXAPI DDX_Control(CDataExchange* dx, int id, CWnd& control);
void AFXAPI DDX_CBIndex(CDataExchange* dx, int id, int& index);
// The id is that of the first button in the group, and value is the zero-based place of the marked
// one: 0 for the first, -1 for none.
void AFXAPI DDX_Radio(CDataExchange* dx, int id, int& value);
void AFXAPI DDX_Text(CDataExchange* dx, int id, CString& value);
// The member's type picks the overload; this one needs text that reads as a number.
void AFXAPI DDX_Text(CDataExchange* dx, int id, int& value);
void AFXAPI DDX_Slider(CDataExchange* dx, int id, int& value);
void AFXAPI DDX_Check(CDataExchange* dx, int id, int& value);
// Takes no control id, so it checks the value only. Call it right after the DDX_Text for the same
// member, so that it sees the text just read and a failure belongs to that control.
void AFXAPI DDV_MaxChars(CDataExchange* dx, const CString& value, int count);

// --- dialogs ---
class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
  public:
    // MAKEINTRESOURCEA packs the numeric id into the pointer, so m_lpszTemplateName must not be
    // read as text. The parent is only pointed to and has to exist when the dialog is opened.
    explicit CDialog(UINT templateId = 0, CWnd* parent = nullptr)
        : m_nIDHelp(templateId), m_lpszTemplateName(MAKEINTRESOURCEA(templateId)), m_pParentWnd(parent) {}
    virtual INT_PTR DoModal();
    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    // For dialogs run by DoModal, where result becomes the return value. One made with Create has
    // no modal loop to end and is closed with DestroyWindow.
    void EndDialog(int result) { ::EndDialog(m_hWnd, result); }
    virtual BOOL OnInitDialog();
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    UINT m_nIDHelp;
    LPCSTR m_lpszTemplateName;
    CWnd* m_pParentWnd;

  protected:
    // Virtual so that a class can replace the action of the buttons. CPropertyPage overrides both
    // with empty bodies, which leaves closing to the sheet that holds the page.
    virtual void OnOK();
    virtual void OnCancel();
    friend INT_PTR AfxDlgProc(HWND, UINT, WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()
};

INT_PTR AfxDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
