// COM's in-process server contract in a simulated process: per-thread initialisation, classes found
// under HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32 in the registry, their module loaded into the
// calling process and asked for its class factory, and unused servers unloaded when they agree.
#pragma once

#include <cstddef>
#include <string>

#include "platform/com/com_types.h"
#include "platform/kernel/object.h"

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// S_OK for a thread's first initialisation, S_FALSE for the nested ones; RPC_E_CHANGED_MODE when the
// thread is already in the other model. Every success needs its CoUninitialize.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
void CoUninitialize();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in any case; CO_E_CLASSSTRING for anything else.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);

// Only in-process servers. CO_E_NOTINITIALIZED before CoInitialize on the thread, REGDB_E_CLASSNOTREG
// for a class without an InprocServer32 path, CO_E_DLLNOTFOUND when its module cannot be loaded,
// CO_E_ERRORINDLL when it lacks DllGetClassObject; else what the server answers.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID serverInfo, REFIID iid, LPVOID* object);
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object);

// Unloads every server module of the calling process whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

namespace plat::com {

// The registry path of HKEY_CLASSES_ROOT in the machine's registry.
inline constexpr char kClassesRoot[] = "\\Registry\\Machine\\SOFTWARE\\Classes";
// "{E979D5BF-C8AC-42F2-AF70-D5A63621E739}", upper case.
std::string GuidText(const GUID& guid);
// Server modules COM holds loaded in the process.
size_t LoadedServerCount(PEPROCESS process);
// At the process's end, before its modules go: COM forgets its servers there.
void ForgetProcess(PEPROCESS process);

}  // namespace plat::com
