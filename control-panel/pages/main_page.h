// The main page (dialog IDD_MAIN_PAGE): status, input, monitor mix, surface and snapshots.
#pragma once

#include "platform/ui/afxdlgs.h"

class CMyPropertyPage1 : public CPropertyPage {
    DECLARE_DYNCREATE(CMyPropertyPage1)
public:
    CMyPropertyPage1();
    // With TRUE the members are shown in the controls; with FALSE nothing happens.
    void Refresh(BOOL show);
};
