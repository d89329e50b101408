#include "control-panel/pages/system_page.h"

#include "control-panel/resources/resource_ids.h"

IMPLEMENT_DYNCREATE(PropPageSystem2, CPropertyPage)

PropPageSystem2::PropPageSystem2() : CPropertyPage(IDD_SYSTEM_PAGE) {}
