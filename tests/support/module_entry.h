// A test entry of a loaded kernel module, called in the test's thread. The extra reference on the
// module is dropped right after the call, so the driver's unload still unmaps it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/kernel/ntdef.h"

namespace plat::test {

template <class Function, class... Args>
NTSTATUS CallModuleEntry(const char* path, const char* module, const char* name, Args... args) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) {
        ADD_FAILURE() << "the " << module << " test module is not loaded";
        return STATUS_DLL_NOT_FOUND;
    }
    auto entry = reinterpret_cast<Function>(dlsym(handle, name));
    NTSTATUS status = STATUS_PROCEDURE_NOT_FOUND;
    if (entry)
        status = entry(args...);
    else
        ADD_FAILURE() << "the " << module << " test module does not export " << name;
    dlclose(handle);
    return status;
}

}  // namespace plat::test
