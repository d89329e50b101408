// What a user-mode program of the simulated machine includes for the Win32 API.
#pragma once

#include "platform/win32/kernel32.h"
#include "platform/win32/shell_api.h"
#include "platform/win32/winioctl.h"
