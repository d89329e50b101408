/*
 * Adds the three pages and handles the sheet's own command and messages; nothing here talks to the
 * driver itself.
 */
#include "control-panel/applet/property_sheet.h"

#include "control-panel/resources/resource_ids.h"

IMPLEMENT_DYNAMIC(CMyPropertySheet, CPropertySheet)

BEGIN_MESSAGE_MAP(CMyPropertySheet, CPropertySheet)
ON_COMMAND(ID_APPLY_NOW, &CMyPropertySheet::ApplyNowHandler)
ON_MESSAGE(WM_SHEET_RESERVED1, &CMyPropertySheet::OnSheetReserved1)
ON_MESSAGE(WM_SHEET_REFRESH, &CMyPropertySheet::OnSheetRefresh)
ON_MESSAGE(WM_SHEET_RESERVED2, &CMyPropertySheet::OnSheetReserved2)
END_MESSAGE_MAP()

CMyPropertySheet::CMyPropertySheet() : CPropertySheet(IDS_SHEET_CAPTION) {
    // The order fixes the page numbers that ShowControlPanel passes to SetActivePage: 0 main, 1
    // tuner, 2 system.
    AddPage(&m_mainPage);
    AddPage(&m_tunerPage);
    AddPage(&m_systemPage);
}

BOOL CMyPropertySheet::InitDialogHandler() {
    return CPropertySheet::OnInitDialog();
}

void CMyPropertySheet::ApplyNowHandler() {
    if (CPropertyPage* page = GetActivePage()) page->UpdateData(TRUE);
    m_mainPage.SetModified(FALSE);
}

LRESULT CMyPropertySheet::OnSheetReserved1(WPARAM, LPARAM) {
    return 0;
}

LRESULT CMyPropertySheet::OnSheetRefresh(WPARAM, LPARAM) {
    // An inactive main page is left alone: it may not have a window yet, and Refresh's UpdateData
    // needs one.
    if (GetActivePage() == &m_mainPage) m_mainPage.Refresh(TRUE);
    return 0;
}

LRESULT CMyPropertySheet::OnSheetReserved2(WPARAM, LPARAM) {
    return 0;
}
