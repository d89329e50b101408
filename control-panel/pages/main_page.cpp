#include "control-panel/pages/main_page.h"

#include "control-panel/resources/resource_ids.h"

IMPLEMENT_DYNCREATE(CMyPropertyPage1, CPropertyPage)

CMyPropertyPage1::CMyPropertyPage1() : CPropertyPage(IDD_MAIN_PAGE) {}

void CMyPropertyPage1::Refresh(BOOL show) {
    if (show) UpdateData(FALSE);
}
