#include "platform/win32/user_process.h"

#include <new>

namespace plat::win32 {

UserProcess::UserProcess(const char* name, bool is32Bit) : process_(PsCreateSimProcess(name, is32Bit)) {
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
    PsTerminateSimProcess(process_);
}

}  // namespace plat::win32
