// Failure injection for what a user process asks the system for, as the pool's is for the kernel:
// heap blocks, handles of new objects (events, semaphores, opened files and devices), threads and GDI
// objects. Every attempt counts, including those made to fail.
#pragma once

#include "platform/win32/win_types.h"

namespace plat::win32 {

enum class UserResource : UCHAR { Heap, Handle, Thread, Gdi };

void UserFailAfter(ULONG k);  // k more attempts of any kind succeed, the one after fails (once)
// The next count attempts of the kind fail; -1 = all of them. On this thread only: a request's own
// resource, whatever the process's other threads ask for meanwhile.
void UserFailKind(UserResource kind, LONG count);
void UserFailKindOnThisThread(UserResource kind, LONG count);
void UserClearFailures();
ULONG64 UserAttemptCount();  // attempts since the program started; a boot clears the failures armed

// For the platform's own functions: counts one attempt; true when it is to fail.
bool UserAttemptFails(UserResource kind);

// While one lives, this thread's attempts are neither failed nor counted: for what the system does
// with its own resources, such as drawing a window's frame and the controls.
class UserInjectionPause {
  public:
    UserInjectionPause();
    ~UserInjectionPause();
    UserInjectionPause(const UserInjectionPause&) = delete;
    UserInjectionPause& operator=(const UserInjectionPause&) = delete;
};

}  // namespace plat::win32
