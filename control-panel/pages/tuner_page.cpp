#include "control-panel/pages/tuner_page.h"

#include "control-panel/resources/resource_ids.h"

IMPLEMENT_DYNCREATE(PropPageTuner, CPropertyPage)

PropPageTuner::PropPageTuner() : CPropertyPage(IDD_TUNER_PAGE) {}
