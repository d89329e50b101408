// The applet's resources (dialogs, strings, icon), registered under the module's instance.
#pragma once

#include "platform/ui/resources.h"

const plat::ui::ResourceTable& CplResources();
