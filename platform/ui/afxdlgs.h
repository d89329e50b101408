// Property sheets and their pages. The sheet is modal: a tab for each page in the order they were
// added, the active page under the tabs, and OK, Cancel and (unless PSH_NOAPPLYNOW) Apply. A page's
// window is made when the page first becomes active; each page hears PSN_SETACTIVE and
// PSN_KILLACTIVE as it gains and loses the sheet, PSN_APPLY at OK and PSN_RESET at Cancel.
#pragma once

#include <vector>

#include "platform/ui/afxwin.h"

struct PROPSHEETPAGEA {
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;
    LPCSTR pszTemplate;
    LPCSTR pszTitle;
    LPARAM lParam;
};

struct PROPSHEETHEADERA {
    DWORD dwSize;
    DWORD dwFlags;
    HWND hwndParent;
    HINSTANCE hInstance;
    LPCSTR pszCaption;
    UINT nPages;
    UINT nStartPage;
};

struct PSHNOTIFY {
    NMHDR hdr;
    LPARAM lParam;
};

class CPropertySheet;

class CPropertyPage : public CDialog {
    DECLARE_DYNAMIC(CPropertyPage)
  public:
    explicit CPropertyPage(UINT templateId, UINT captionId = 0);

    virtual BOOL OnSetActive();    // default: TRUE
    virtual BOOL OnKillActive();   // default: the exchange from the controls, FALSE when it failed
    virtual BOOL OnApply();        // default: OnOK, then TRUE
    virtual void OnReset();        // default: OnCancel
    virtual BOOL OnQueryCancel();  // default: TRUE
    void OnOK() override {}
    void OnCancel() override {}

    void CancelToClose();
    void SetModified(BOOL changed = TRUE);

    PROPSHEETPAGEA m_psp{};
    CString m_strCaption;

  protected:
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    CPropertySheet* Sheet() const;
    friend class CPropertySheet;
    DECLARE_MESSAGE_MAP()
};

class CPropertySheet : public CWnd {
    DECLARE_DYNAMIC(CPropertySheet)
  public:
    explicit CPropertySheet(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);
    explicit CPropertySheet(LPCSTR caption, CWnd* parent = nullptr, UINT selectPage = 0);

    void AddPage(CPropertyPage* page);
    void RemovePage(int index);
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CPropertyPage* GetPage(int index) const;
    int GetPageIndex(CPropertyPage* page) const;
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const;
    // Before the window exists this only records the start page.
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }
    void SetTitle(LPCSTR title);
    CTabCtrl* GetTabControl() const;
    BOOL PressButton(int button) {
        return static_cast<BOOL>(SendMessage(PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0));
    }
    void EndDialog(int result) { ::EndDialog(m_hWnd, result); }

    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog() { return TRUE; }

    PROPSHEETHEADERA m_psh{};
    CString m_strCaption;

  protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    void Build();
    bool Activate(int index);
    LRESULT NotifyPage(int index, UINT code);
    void Finish(int result);
    bool ApplyAll();

    std::vector<CPropertyPage*> m_pages;
    int m_active = -1;
    HWND m_tab = nullptr;
    RECT m_pageRect{};
    bool m_cancelToClose = false;
    DECLARE_MESSAGE_MAP()
};
