// The kernel32 calls user-mode programs of the simulated machine make (and winmm's timeGetTime).
#pragma once

#include "platform/win32/debug_api.h"
#include "platform/win32/file_api.h"
#include "platform/win32/handle_api.h"
#include "platform/win32/heap_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/module_api.h"
#include "platform/win32/process_api.h"
#include "platform/win32/status_error.h"
#include "platform/win32/sync_api.h"
#include "platform/win32/system_api.h"
#include "platform/win32/thread_api.h"
#include "platform/win32/time_api.h"
#include "platform/win32/win_error.h"
#include "platform/win32/win_types.h"
