#include "platform/win32/process_api.h"

#include "platform/kernel/object.h"
#include "platform/win32/last_error.h"
#include "platform/win32/user_object.h"

DWORD GetCurrentProcessId() {
    return plat::PsProcessId(plat::CurrentProcess());
}

DWORD GetPriorityClass(HANDLE process) {
    // No access right is asked for; the lookup only has to find a process object.
    plat::win32::UserObject object(process, 0, *PsProcessType);
    if (!object) {
        plat::win32::SetLastErrorFromStatus(object.Status());
        return 0;
    }
    return NORMAL_PRIORITY_CLASS;
}
