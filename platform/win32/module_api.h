// User-mode modules (DLLs) in a simulated process: loaded by path over the host's loader, with the
// module's entry point (the ELF entry address, as a DLL's is in its header) called on process attach
// and detach. Each process that loads a module gets an instance of its own, with its own statics, as
// on Windows; loads in one process share one instance and are counted. Thread attach and detach are
// not delivered.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/kernel/object.h"
#include "platform/win32/win_types.h"

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using FARPROC = LONG_PTR (*)();

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

// What a module's entry point is: (its instance, the reason, reserved). FALSE on attach fails the load.
using PDLL_ENTRY_POINT = BOOL (*)(HINSTANCE instance, DWORD reason, LPVOID reserved);

// ERROR_MOD_NOT_FOUND when the file cannot be loaded, ERROR_DLL_INIT_FAILED when its entry refuses.
HMODULE LoadLibraryA(LPCSTR fileName);
// ERROR_INVALID_HANDLE for a module the process has not loaded, ERROR_PROC_NOT_FOUND for a name it
// does not export.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// The last free of a process's load calls the entry with DLL_PROCESS_DETACH and unloads the instance.
BOOL FreeLibrary(HMODULE module);
BOOL DisableThreadLibraryCalls(HMODULE module);

namespace plat::win32 {

// At the process's end: every module still loaded gets its detach, last loaded first, and goes.
void UnloadProcessModules(PEPROCESS process);
size_t LoadedModuleCount(PEPROCESS process);
// For a module file whose constructors and destructors touch nothing but its own data: an instance
// that its process unloads stays mapped, its code out of reach, and a later load of the file in any
// process takes it back with its writable data as its first mapping had it, instead of mapping a copy
// of the file anew. Spares the host loader's mapping, relocation and unmapping at every load, and the
// sanitizers' record of an image's globals that each mapping adds. Applies to the loads that follow.
void KeepUnloadedInstances(const char* fileName);
// The names (without folder) of the symbols a module file exports; empty when it cannot be read.
std::vector<std::string> ModuleExports(const char* fileName);

// GetProcAddress as the routine's own type.
template <class Function>
Function ProcAddress(HMODULE module, LPCSTR procName) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, procName)));
}

}  // namespace plat::win32
