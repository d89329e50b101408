// The module's entries: the COM server's three exports and the load-time entry.
#include <new>

#include "asio/com/class_factory.h"
#include "platform/win32/module_api.h"
#include "platform/win32/windows.h"
#include "shared/device_access.h"
#include "shared/module_export.h"

DX610_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    for (int32_t i = 0; i < g_ComClassCount; ++i) {
        if (!IsEqualGUID(clsid, *g_ComClassTable[i].clsid)) continue;
        auto* factory = new (std::nothrow) CClassFactory(&g_ComClassTable[i]);
        if (!factory) return E_OUTOFMEMORY;
        factory->AddRef();
        *object = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

DX610_EXPORT HRESULT DllCanUnloadNow() {
    return g_ServerLockCount > 0 || g_ObjectCount.load() != 0 ? S_FALSE : S_OK;
}

DX610_EXPORT BOOL DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID) {
    OutputDebugStringA("Started AsioVesk DLL");
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        RunClassInitFunctions(TRUE);
    } else if (reason == DLL_PROCESS_DETACH) {
        RunClassInitFunctions(FALSE);
    }
    return TRUE;
}

// The load-time entry (the module's entry address): at the detach the device handle goes with the
// module, so a host that unloads the driver leaves no handle behind.
extern "C" BOOL AsioModuleMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH) CloseControlDevice();
    return TRUE;
}
