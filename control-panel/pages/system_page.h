// The system page (dialog IDD_SYSTEM_PAGE).
#pragma once

#include "platform/ui/afxdlgs.h"

class PropPageSystem2 : public CPropertyPage {
    DECLARE_DYNCREATE(PropPageSystem2)
public:
    PropPageSystem2();
};
