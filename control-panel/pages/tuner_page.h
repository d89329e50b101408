// The tuner page (dialog IDD_TUNER_PAGE).
#pragma once

#include "platform/ui/afxdlgs.h"

class PropPageTuner : public CPropertyPage {
    DECLARE_DYNCREATE(PropPageTuner)
public:
    PropPageTuner();
};
