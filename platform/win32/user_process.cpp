#include "platform/win32/user_process.h"

#include <new>

#include "platform/com/com_api.h"
#include "platform/win32/module_api.h"

namespace plat::win32 {

UserProcess::UserProcess(const char* name, bool is32Bit, const UserProcess* parent)
    : process_(PsCreateSimProcess(name, is32Bit, parent ? parent->process_ : nullptr)) {
    if (!process_) throw std::bad_alloc();
}

UserProcess::~UserProcess() {
    End();
    ObDereferenceObject(process_);
}

void UserProcess::End() {
    if (ended_) return;
    ended_ = true;
    // In the process, so that the close sent when a file's last reference goes is sent there as well.
    ProcessContext attached(process_);
    // Its modules are told first, as they are when a process exits, and their handles close after.
    com::ForgetProcess(process_);
    UnloadProcessModules(process_);
    PsTerminateSimProcess(process_);
}

}  // namespace plat::win32
