// A simulated user process for programs and tests: its own handle table, 64-bit unless asked for 32-bit.
// The calling thread runs in it inside an Enter() scope; threads it creates with CreateThread run in it
// too. End the process before the kernel shuts down.
#pragma once

#include <cstddef>

#include "platform/kernel/io_file.h"
#include "platform/kernel/object.h"

namespace plat::win32 {

class UserProcess {
  public:
    // throws std::bad_alloc. A child of parent gets its inheritable handles, as CreateProcess with
    // bInheritHandles does.
    explicit UserProcess(const char* name, bool is32Bit = false, const UserProcess* parent = nullptr);
    ~UserProcess();  // ends the process if it still runs
    UserProcess(const UserProcess&) = delete;
    UserProcess& operator=(const UserProcess&) = delete;

    // The calling thread runs in the process until the scope ends, then in the one it ran in before.
    [[nodiscard]] ProcessContext Enter() const { return ProcessContext(process_); }

    // Closes every handle of the process, in the process: drivers get the clean-up of each file whose
    // last handle this was, and its close when nothing else holds it. New handles are refused after.
    // Threads of the process must have ended or end by themselves.
    void End();
    bool Ended() const { return ended_; }

    PEPROCESS Process() const { return process_; }
    DWORD Id() const { return PsProcessId(process_); }
    bool Is32Bit() const { return PsIsProcess32Bit(process_); }
    size_t HandleCount() const { return ObHandleCount(process_); }

  private:
    PEPROCESS process_;
    bool ended_ = false;
};

}  // namespace plat::win32
