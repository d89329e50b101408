// Debug output of user-mode programs. It joins the kernel's debug lines (plat::DebugLines), as a debugger
// sees both: text is kept per thread until its newline ends a line.
#pragma once

#include "platform/win32/win_types.h"

void OutputDebugStringA(LPCSTR text);
