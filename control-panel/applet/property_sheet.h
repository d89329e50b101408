// The applet's modal sheet: the main, tuner and system pages, in the order of their tabs.
#pragma once

#include "control-panel/pages/main_page.h"
#include "control-panel/pages/system_page.h"
#include "control-panel/pages/tuner_page.h"
#include "platform/ui/afxdlgs.h"

// The sheet window's message interface; no deliverable sends these.
constexpr UINT WM_SHEET_RESERVED1 = WM_USER + 200;
constexpr UINT WM_SHEET_REFRESH = WM_USER + 201;
constexpr UINT WM_SHEET_RESERVED2 = WM_USER + 202;

class CMyPropertySheet : public CPropertySheet {
    DECLARE_DYNAMIC(CMyPropertySheet)
  public:
    CMyPropertySheet();
    BOOL OnInitDialog() override { return InitDialogHandler(); }

    CMyPropertyPage1 m_mainPage;
    PropPageTuner m_tunerPage;
    PropPageSystem2 m_systemPage;

  protected:
    BOOL InitDialogHandler();
    void ApplyNowHandler();
    LRESULT OnSheetReserved1(WPARAM, LPARAM);
    LRESULT OnSheetRefresh(WPARAM, LPARAM);
    LRESULT OnSheetReserved2(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()
};
