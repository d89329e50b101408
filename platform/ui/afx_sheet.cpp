/*
 * Runs a tabbed property sheet in a window of the dialog class, with its pages as child dialogs.
 * DoModal creates and subclasses the window, Build lays out the tabs and buttons and shows the
 * starting page, and a modal loop runs until Finish. The sheet talks to its pages by WM_NOTIFY:
 * NotifyPage sends a PSN_ code, CPropertyPage::OnNotify calls the matching handler, and the result
 * comes back as consent or refusal. A page's window is made when the page is first shown, so a
 * page that was not visited takes no part in applying or cancelling.
 */
#include <algorithm>

#include "platform/ui/afxdlgs.h"
#include "platform/ui/window_internal.h"

IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)
IMPLEMENT_DYNAMIC(CPropertySheet, CWnd)

namespace {

// Layout in dialog units, as the system's sheet has it.
constexpr int kMargin = 7;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;
constexpr int kButtonGap = 4;
// Added as plain pixels in Build, while the margins and buttons go through Units.
constexpr int kTabPad = 4;

// A horizontal unit is a quarter of x and a vertical one an eighth of y. With x 8 and y 16, a
// button of 50 by 14 units becomes 100 by 28 pixels.
struct Units {
    int x;
    int y;
    int X(int du) const { return du * x / 4; }
    int Y(int du) const { return du * y / 8; }
};

Units DialogUnits() {
    LONG base = GetDialogBaseUnits();
    return Units{LOWORD(static_cast<DWORD_PTR>(base)), HIWORD(static_cast<DWORD_PTR>(base))};
}

std::string TemplateTitle(LPCSTR name) {
    const plat::ui::DialogTemplate* t = plat::ui::detail::FindDialog(AfxGetResourceHandle(), name);
    return t ? t->title : std::string();
}

}  // namespace

// --- pages ---
CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId) {
    m_psp.dwSize = sizeof m_psp;
    m_psp.hInstance = AfxGetResourceHandle();
    m_psp.pszTemplate = MAKEINTRESOURCEA(templateId);
    // Without PSP_USETITLE, when there is no caption or it does not load, AddPage takes the title
    // of the template instead.
    if (captionId && m_strCaption.LoadString(captionId)) {
        m_psp.dwFlags |= PSP_USETITLE;
        m_psp.pszTitle = m_strCaption;
    }
}

BEGIN_MESSAGE_MAP(CPropertyPage, CDialog)
END_MESSAGE_MAP()

BOOL CPropertyPage::OnSetActive() {
    return TRUE;
}
// A failed check makes UpdateData return FALSE, which OnNotify reports as a refusal to leave the
// page.
BOOL CPropertyPage::OnKillActive() {
    return UpdateData(TRUE);
}
BOOL CPropertyPage::OnApply() {
    OnOK();
    return TRUE;
}
void CPropertyPage::OnReset() {
    OnCancel();
}
BOOL CPropertyPage::OnQueryCancel() {
    return TRUE;
}

// Looks only among permanent objects, so the result is null when the parent has no CWnd attached
// or has one that is not a property sheet.
CPropertySheet* CPropertyPage::Sheet() const {
    CWnd* parent = CWnd::FromHandlePermanent(::GetParent(m_hWnd));
    return parent && parent->IsKindOf(RUNTIME_CLASS(CPropertySheet)) ? static_cast<CPropertySheet*>(parent)
                                                                     : nullptr;
}

void CPropertyPage::CancelToClose() {
    ::SendMessageA(::GetParent(m_hWnd), PSM_CANCELTOCLOSE, 0, 0);
}

// The sheet enables Apply on PSM_CHANGED and disables it on PSM_CHANGED + 1; its DefWindowProc
// must keep to the same pair.
void CPropertyPage::SetModified(BOOL changed) {
    ::SendMessageA(::GetParent(m_hWnd), changed ? PSM_CHANGED : PSM_CHANGED + 1,
                   reinterpret_cast<WPARAM>(m_hWnd), 0);
}

// The handlers agree with TRUE, but the codes differ in what counts as a refusal: -1 for
// PSN_SETACTIVE, TRUE for PSN_KILLACTIVE and PSN_QUERYCANCEL, PSNRET_INVALID for PSN_APPLY. The
// value in *result is what NotifyPage gets back from its SendMessageA.
BOOL CPropertyPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    if (!hdr) return FALSE;
    switch (hdr->code) {
        case PSN_SETACTIVE: *result = OnSetActive() ? 0 : -1; return TRUE;
        case PSN_KILLACTIVE: *result = OnKillActive() ? FALSE : TRUE; return TRUE;
        case PSN_APPLY: *result = OnApply() ? PSNRET_NOERROR : PSNRET_INVALID; return TRUE;
        case PSN_RESET:
            OnReset();
            *result = 0;
            return TRUE;
        case PSN_QUERYCANCEL: *result = OnQueryCancel() ? FALSE : TRUE; return TRUE;
        default: return CDialog::OnNotify(wParam, lParam, result);
    }
}

// --- sheets ---
CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent, UINT selectPage) {
    m_strCaption.LoadString(captionId);
    m_psh.dwSize = sizeof m_psh;
    m_psh.hwndParent = parent ? parent->m_hWnd : nullptr;
    m_psh.hInstance = AfxGetResourceHandle();
    // The header refers to the text in m_strCaption, so it is set again wherever that string
    // changes.
    m_psh.pszCaption = m_strCaption;
    m_psh.nStartPage = selectPage;
}

// 0u matches the UINT constructor exactly; a plain 0 would be ambiguous between the two.
CPropertySheet::CPropertySheet(LPCSTR caption, CWnd* parent, UINT selectPage)
    : CPropertySheet(0u, parent, selectPage) {
    m_strCaption = caption;
    m_psh.pszCaption = m_strCaption;
}

BEGIN_MESSAGE_MAP(CPropertySheet, CWnd)
END_MESSAGE_MAP()

void CPropertySheet::AddPage(CPropertyPage* page) {
    if (!page) return;
    // The bare pointer is stored, so the page has to outlive its place in the list.
    m_pages.push_back(page);
    m_psh.nPages = static_cast<UINT>(m_pages.size());
    if (m_tab) {
        std::string title = page->m_psp.dwFlags & PSP_USETITLE ? std::string(page->m_psp.pszTitle)
                                                               : TemplateTitle(page->m_psp.pszTemplate);
        // Follows the member order of TCITEMA. The tab goes in at the page's own index, because
        // TCN_SELCHANGE uses the tab number as an index into m_pages.
        struct {
            UINT mask;
            DWORD state, stateMask;
            LPSTR text;
            int max, image;
            LPARAM param;
        } item{1, 0, 0, title.data(), 0, -1, 0};
        ::SendMessageA(m_tab, TCM_INSERTITEMA, m_pages.size() - 1, reinterpret_cast<LPARAM>(&item));
    }
}

void CPropertySheet::RemovePage(int index) {
    if (index < 0 || index >= GetPageCount()) return;
    if (m_pages[index]->m_hWnd) m_pages[index]->DestroyWindow();
    m_pages.erase(m_pages.begin() + index);
    m_psh.nPages = static_cast<UINT>(m_pages.size());
    // Keeps m_active on the same page when the list closes up: with page 2 active, removing page 0
    // makes it 1, and removing page 2 leaves -1, no active page.
    if (m_active == index)
        m_active = -1;
    else if (m_active > index)
        --m_active;
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? m_pages[index] : nullptr;
}

int CPropertySheet::GetPageIndex(CPropertyPage* page) const {
    auto it = std::find(m_pages.begin(), m_pages.end(), page);
    return it == m_pages.end() ? -1 : static_cast<int>(it - m_pages.begin());
}

CPropertyPage* CPropertySheet::GetActivePage() const {
    return m_hWnd ? GetPage(m_active) : GetPage(static_cast<int>(m_psh.nStartPage));
}

int CPropertySheet::GetActiveIndex() const {
    return m_hWnd ? m_active : static_cast<int>(m_psh.nStartPage);
}

BOOL CPropertySheet::SetActivePage(int index) {
    // Without a window the choice is only noted. The upper bound is not checked here, and pages
    // can still be added; Build falls back to page 0 if the index is too large by then.
    if (!m_hWnd) {
        if (index < 0) return FALSE;
        m_psh.nStartPage = static_cast<UINT>(index);
        return TRUE;
    }
    return static_cast<BOOL>(SendMessage(PSM_SETCURSEL, static_cast<WPARAM>(index), 0));
}

void CPropertySheet::SetTitle(LPCSTR title) {
    m_strCaption = title;
    m_psh.pszCaption = m_strCaption;
    if (m_hWnd) SetWindowText(title);
}

CTabCtrl* CPropertySheet::GetTabControl() const {
    return static_cast<CTabCtrl*>(CWnd::FromHandle(m_tab));
}

// Sends synchronously and returns the page's answer. A page without a window yields 0, which the
// callers read as consent to leave, to apply (PSNRET_NOERROR) or to cancel.
LRESULT CPropertySheet::NotifyPage(int index, UINT code) {
    CPropertyPage* page = GetPage(index);
    if (!page || !page->m_hWnd) return 0;
    PSHNOTIFY n{{m_hWnd, 0, code}, 0};
    return ::SendMessageA(page->m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

// Asks the old page first, while nothing has changed, and the new one once its window exists.
// Asking for the page that is already active succeeds without a notification; an index outside the
// list fails.
bool CPropertySheet::Activate(int index) {
    if (index < 0 || index >= GetPageCount() || index == m_active) return index == m_active && index >= 0;
    if (m_active >= 0 && NotifyPage(m_active, PSN_KILLACTIVE)) return false;  // the page keeps the sheet
    CPropertyPage* page = m_pages[index];
    // The page pointer travels as the init parameter, by which AfxDlgProc attaches the object to
    // its window. NotifyPage needs that handle below.
    if (!page->m_hWnd) {
        HWND window = plat::ui::detail::CreateChildDialog(
            page->m_psp.hInstance ? page->m_psp.hInstance : AfxGetResourceHandle(), page->m_psp.pszTemplate,
            m_hWnd, AfxDlgProc, reinterpret_cast<LPARAM>(page));
        if (!window) return false;
        ::MoveWindow(window, m_pageRect.left, m_pageRect.top, m_pageRect.right - m_pageRect.left,
                     m_pageRect.bottom - m_pageRect.top, FALSE);
    }
    int previous = m_active;
    // Set before PSN_SETACTIVE, so a handler that asks for the active page finds the new one. On
    // -1 the old index returns, and the old page has not been hidden yet.
    m_active = index;
    if (NotifyPage(index, PSN_SETACTIVE) == -1) {
        m_active = previous;
        return false;
    }
    if (previous >= 0 && m_pages[previous]->m_hWnd) m_pages[previous]->ShowWindow(SW_HIDE);
    page->ShowWindow(SW_SHOW);
    // TCM_SETCURSEL raises no TCN_ notifications, so this does not start another page change.
    if (m_tab) ::SendMessageA(m_tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    return true;
}

// The active page validates first, then the pages apply in list order. If page 1 of three answers
// PSNRET_INVALID, page 0 has already applied, the sheet turns to page 1, and page 2 is not asked.
bool CPropertySheet::ApplyAll() {
    if (m_active >= 0 && NotifyPage(m_active, PSN_KILLACTIVE)) return false;
    for (int i = 0; i < GetPageCount(); ++i) {
        if (NotifyPage(i, PSN_APPLY) == PSNRET_INVALID) {
            Activate(i);
            return false;
        }
    }
    return true;
}

void CPropertySheet::Finish(int result) {
    ::EndDialog(m_hWnd, result);
}

// Works outwards from the page area to the tab control, client area and window. With base units 8
// by 16 and a largest page of 200 by 100 units, the page area is 400 by 200 pixels, the tab
// control 408 by 228 and the client area 436 by 298.
void CPropertySheet::Build() {
    Units u = DialogUnits();
    // The page area is as large as the largest page's template.
    int pageW = 0, pageH = 0;
    for (auto* page : m_pages) {
        const auto* t = plat::ui::detail::FindDialog(
            page->m_psp.hInstance ? page->m_psp.hInstance : AfxGetResourceHandle(), page->m_psp.pszTemplate);
        if (!t) continue;
        pageW = std::max(pageW, u.X(t->cx));
        pageH = std::max(pageH, u.Y(t->cy));
    }
    int tabHeader = u.Y(8) + 8;
    int tabW = pageW + 2 * kTabPad, tabH = tabHeader + pageH + kTabPad;
    int clientW = tabW + 2 * u.X(kMargin);
    int clientH = u.Y(kMargin) + tabH + u.Y(kMargin) + u.Y(kButtonHeight) + u.Y(kMargin);
    ::MoveWindow(m_hWnd, 40, 40, clientW + 6, clientH + 6 + 19, FALSE);
    m_tab = ::CreateWindowExA(0, WC_TABCONTROLA, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, u.X(kMargin),
                              u.Y(kMargin), tabW, tabH, m_hWnd,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(0x3020)), nullptr, nullptr);
    // In the sheet's client coordinates, since the pages are children of the sheet and not of the
    // tab control. In the example it runs from 18, 38 to 418, 238.
    m_pageRect = RECT{u.X(kMargin) + kTabPad, u.Y(kMargin) + tabHeader, u.X(kMargin) + kTabPad + pageW,
                      u.Y(kMargin) + tabHeader + pageH};
    // AddPage appends to m_pages, so the list is moved out before it is walked. This pass inserts
    // the tabs, which could not be made before m_tab existed.
    std::vector<CPropertyPage*> pages;
    pages.swap(m_pages);
    for (auto* page : pages) AddPage(page);
    // The buttons, right-aligned under the tabs: OK, Cancel, then Apply unless the header leaves it out.
    std::vector<std::pair<int, const char*>> buttons{{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    if (!(m_psh.dwFlags & PSH_NOAPPLYNOW)) buttons.emplace_back(ID_APPLY_NOW, "&Apply");
    // Left edge of the first button. With a client width of 436, a margin of 14, buttons of 100
    // and gaps of 8, three buttons start at 106 and the last ends at 422, one margin from the
    // edge.
    int x = clientW - u.X(kMargin) - static_cast<int>(buttons.size()) * u.X(kButtonWidth) -
            (static_cast<int>(buttons.size()) - 1) * u.X(kButtonGap);
    int y = u.Y(kMargin) + tabH + u.Y(kMargin);
    for (auto [id, text] : buttons) {
        DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (id == IDOK ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        if (id == ID_APPLY_NOW) style |= WS_DISABLED;  // until a page reports a change
        HWND b = ::CreateWindowExA(0, "BUTTON", id == ID_APPLY_NOW ? "Apply" : text, style, x, y,
                                   u.X(kButtonWidth), u.Y(kButtonHeight), m_hWnd,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
        ::SendMessageA(b, WM_SETFONT, reinterpret_cast<WPARAM>(plat::ui::detail::DialogFont()), FALSE);
        x += u.X(kButtonWidth) + u.X(kButtonGap);
    }
    int start = static_cast<int>(m_psh.nStartPage);
    if (start < 0 || start >= GetPageCount()) start = 0;
    Activate(start);
}

INT_PTR CPropertySheet::DoModal() {
    if (m_hWnd || m_pages.empty()) return -1;
    HWND window = ::CreateWindowExA(0, "#32770", m_psh.pszCaption ? m_psh.pszCaption : "",
                                    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 40, 40, 100, 100,
                                    m_psh.hwndParent, nullptr, m_psh.hInstance, nullptr);
    if (!window || !SubclassWindow(window)) return -1;
    ::SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(plat::ui::detail::DialogFont()), FALSE);
    m_active = -1;
    m_cancelToClose = false;
    Build();
    // The window was not made by a dialog function, so the message is sent by hand. Coming after
    // Build, it lets OnInitDialog find the tabs, buttons and first page in place.
    SendMessage(WM_INITDIALOG, 0, 0);
    ::ShowWindow(window, SW_SHOW);
    INT_PTR result = plat::ui::detail::RunModalLoop(window);
    // Cleared before the window goes, so messages during its destruction find no active page. The
    // page windows go with it and their objects detach at WM_NCDESTROY, so a later DoModal makes
    // them anew.
    m_active = -1;
    ::DestroyWindow(window);
    m_tab = nullptr;
    return result;
}

LRESULT CPropertySheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return OnInitDialog();
    return CWnd::WindowProc(message, wParam, lParam);
}

// What the sheet does with what its map left: its buttons, tabs, close box and PSM_ messages.
LRESULT CPropertySheet::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:
                    if (ApplyAll()) Finish(IDOK);
                    return 0;
                case IDCANCEL:
                    // Only the active page can veto the cancel; after that the pages that have
                    // windows are told to reset.
                    if (m_active >= 0 && NotifyPage(m_active, PSN_QUERYCANCEL)) return 0;
                    for (int i = 0; i < GetPageCount(); ++i) NotifyPage(i, PSN_RESET);
                    Finish(IDCANCEL);
                    return 0;
                case ID_APPLY_NOW:
                    if (ApplyAll())
                        if (HWND apply = ::GetDlgItem(m_hWnd, ID_APPLY_NOW)) ::EnableWindow(apply, FALSE);
                    return 0;
                default: return 0;
            }
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lParam);
            if (!hdr || hdr->hwndFrom != m_tab) return 0;
            // Returning TRUE makes the tab control stay on its present tab.
            if (hdr->code == TCN_SELCHANGING)
                return m_active >= 0 && NotifyPage(m_active, PSN_KILLACTIVE) ? TRUE : FALSE;
            // Does the work of Activate without its PSN_KILLACTIVE, which would ask the old page
            // twice.
            if (hdr->code == TCN_SELCHANGE) {
                int index = static_cast<int>(::SendMessageA(m_tab, TCM_GETCURSEL, 0, 0));
                // The page already agreed to go at the change's start.
                int previous = m_active;
                CPropertyPage* page = GetPage(index);
                if (!page) return 0;
                if (!page->m_hWnd) {
                    HWND window = plat::ui::detail::CreateChildDialog(
                        page->m_psp.hInstance ? page->m_psp.hInstance : AfxGetResourceHandle(),
                        page->m_psp.pszTemplate, m_hWnd, AfxDlgProc, reinterpret_cast<LPARAM>(page));
                    if (!window) return 0;
                    ::MoveWindow(window, m_pageRect.left, m_pageRect.top, m_pageRect.right - m_pageRect.left,
                                 m_pageRect.bottom - m_pageRect.top, FALSE);
                }
                m_active = index;
                if (NotifyPage(index, PSN_SETACTIVE) == -1) {
                    // The tab control has already moved, so its selection is put back along with
                    // the index.
                    m_active = previous;
                    ::SendMessageA(m_tab, TCM_SETCURSEL, static_cast<WPARAM>(previous), 0);
                    return 0;
                }
                if (previous >= 0 && m_pages[previous]->m_hWnd) m_pages[previous]->ShowWindow(SW_HIDE);
                page->ShowWindow(SW_SHOW);
            }
            return 0;
        }
        case WM_CLOSE:
        case WM_SYSCOMMAND:
            // The system uses the low four bits of the command itself, so they are masked off
            // before the comparison.
            if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) != SC_CLOSE)
                return CWnd::DefWindowProc(message, wParam, lParam);
            // The close box is Cancel (or Close).
            SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                        reinterpret_cast<LPARAM>(::GetDlgItem(m_hWnd, IDCANCEL)));
            return 0;
        case PSM_SETCURSEL: return Activate(static_cast<int>(wParam)) ? TRUE : FALSE;
        case PSM_CANCELTOCLOSE:
            // The button keeps IDCANCEL, so a click on it still asks the active page and resets
            // the pages.
            m_cancelToClose = true;
            if (HWND cancel = ::GetDlgItem(m_hWnd, IDCANCEL)) ::SetWindowTextA(cancel, "Close");
            return 0;
        case PSM_CHANGED:
        case PSM_CHANGED + 1:
            if (HWND apply = ::GetDlgItem(m_hWnd, ID_APPLY_NOW))
                ::EnableWindow(apply, message == PSM_CHANGED);
            return 0;
        case PSM_PRESSBUTTON: {
            int id = wParam == static_cast<WPARAM>(PSBTN_OK)         ? IDOK
                     : wParam == static_cast<WPARAM>(PSBTN_CANCEL)   ? IDCANCEL
                     : wParam == static_cast<WPARAM>(PSBTN_APPLYNOW) ? static_cast<int>(ID_APPLY_NOW)
                                                                     : 0;
            // Posted, so the call returns before the button's work, which may end the sheet,
            // begins.
            if (id) PostMessage(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0);
            return TRUE;
        }
        case PSM_GETCURRENTPAGEHWND:
            return reinterpret_cast<LRESULT>(GetActivePage() ? GetActivePage()->m_hWnd : nullptr);
        case PSM_GETTABCONTROL: return reinterpret_cast<LRESULT>(m_tab);
        default: return CWnd::DefWindowProc(message, wParam, lParam);
    }
}
