#include "platform/com/com_api.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/kernel/host_mutex.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/rtl_string.h"
#include "platform/kernel/thread.h"
#include "platform/win32/module_api.h"

namespace {

struct Server {
    PEPROCESS process = nullptr;
    std::string path;
    HMODULE module = nullptr;
    PDLL_GET_CLASS_OBJECT getClassObject = nullptr;
    PDLL_CAN_UNLOAD_NOW canUnloadNow = nullptr;
};

plat::HostMutex g_lock;
std::vector<Server> g_servers;

// The thread's initialisations and the model of the first.
thread_local int t_inits = 0;
thread_local DWORD t_model = 0;
// Host threads are reused: a new thread starts without the last one's state.
const bool g_threadStateReset = (plat::RegisterThreadReset([] {
                                     t_inits = 0;
                                     t_model = 0;
                                 }),
                                 true);

std::optional<std::string> InprocServerPath(REFCLSID clsid) {
    const std::string key =
        std::string(plat::com::kClassesRoot) + "\\CLSID\\" + plat::com::GuidText(clsid) + "\\InprocServer32";
    std::optional<plat::RegistryValue> value = plat::RegistryGetValue(key, "");
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ)) return std::nullopt;
    std::u16string text(reinterpret_cast<const char16_t*>(value->data.data()), value->data.size() / 2);
    while (!text.empty() && text.back() == 0) text.pop_back();
    if (text.empty()) return std::nullopt;
    return plat::ToUtf8(text);
}

int HexDigit(OLECHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// The server of the class in the calling process, loaded first when needed.
HRESULT FindServer(const std::string& path, PDLL_GET_CLASS_OBJECT* getClassObject) {
    PEPROCESS process = plat::CurrentProcess();
    {
        std::lock_guard<plat::HostMutex> guard(g_lock);
        for (const Server& s : g_servers)
            if (s.process == process && s.path == path) {
                *getClassObject = s.getClassObject;
                return S_OK;
            }
    }
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) return CO_E_DLLNOTFOUND;
    Server server{process, path, module,
                  plat::win32::ProcAddress<PDLL_GET_CLASS_OBJECT>(module, "DllGetClassObject"),
                  plat::win32::ProcAddress<PDLL_CAN_UNLOAD_NOW>(module, "DllCanUnloadNow")};
    if (!server.getClassObject) {
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
    }
    std::lock_guard<plat::HostMutex> guard(g_lock);
    for (const Server& s : g_servers)
        if (s.process == process && s.path == path) {  // another thread of the process was first
            FreeLibrary(module);
            *getClassObject = s.getClassObject;
            return S_OK;
        }
    g_servers.push_back(server);
    *getClassObject = server.getClassObject;
    return S_OK;
}

}  // namespace

HRESULT CoInitialize(LPVOID reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
    const DWORD model = coInit & COINIT_APARTMENTTHREADED;
    if (t_inits > 0 && model != t_model) return RPC_E_CHANGED_MODE;
    t_model = model;
    return t_inits++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (t_inits > 0) --t_inits;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (!clsid) return E_INVALIDARG;
    if (!text) return CO_E_CLASSSTRING;
    // {8-4-4-4-12}: the digits' positions in the text.
    static constexpr int kGroups[] = {8, 4, 4, 4, 12};
    uint8_t bytes[16] = {};
    int pos = 0, byte = 0;
    if (text[pos++] != u'{') return CO_E_CLASSSTRING;
    for (int g = 0; g < 5; ++g) {
        for (int d = 0; d < kGroups[g]; d += 2) {
            const int hi = HexDigit(text[pos]);
            const int lo = hi < 0 ? -1 : HexDigit(text[pos + 1]);
            if (hi < 0 || lo < 0) return CO_E_CLASSSTRING;
            bytes[byte++] = static_cast<uint8_t>(hi << 4 | lo);
            pos += 2;
        }
        if (text[pos++] != (g < 4 ? u'-' : u'}')) return CO_E_CLASSSTRING;
    }
    if (text[pos] != 0) return CO_E_CLASSSTRING;
    clsid->Data1 = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    clsid->Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
    clsid->Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) clsid->Data4[i] = bytes[8 + i];
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID iid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (t_inits == 0) return CO_E_NOTINITIALIZED;
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    std::optional<std::string> path = InprocServerPath(clsid);
    if (!path) return REGDB_E_CLASSNOTREG;
    PDLL_GET_CLASS_OBJECT getClassObject = nullptr;
    HRESULT hr = FindServer(*path, &getClassObject);
    if (FAILED(hr)) return hr;
    return getClassObject(clsid, iid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr =
        CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    if (!factory) return E_UNEXPECTED;
    hr = factory->CreateInstance(outer, iid, object);
    factory->Release();
    if (FAILED(hr)) *object = nullptr;
    return hr;
}

void CoFreeUnusedLibraries() {
    PEPROCESS process = plat::CurrentProcess();
    std::vector<Server> candidates;
    {
        std::lock_guard<plat::HostMutex> guard(g_lock);
        for (const Server& s : g_servers)
            if (s.process == process && s.canUnloadNow) candidates.push_back(s);
    }
    for (const Server& s : candidates) {
        if (s.canUnloadNow() != S_OK) continue;
        {
            std::lock_guard<plat::HostMutex> guard(g_lock);
            std::erase_if(g_servers,
                          [&](const Server& t) { return t.process == process && t.module == s.module; });
        }
        FreeLibrary(s.module);
    }
}

namespace plat::com {

// Every class lookup names its key by it: written out by hand, as a formatted print costs more.
std::string GuidText(const GUID& g) {
    std::string text = "{00000000-0000-0000-0000-000000000000}";
    const auto put = [&](size_t at, uint64_t value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value >>= 4) text[at + i] = "0123456789ABCDEF"[value & 0xF];
    };
    put(1, g.Data1, 8);
    put(10, g.Data2, 4);
    put(15, g.Data3, 4);
    put(20, g.Data4[0], 2);
    put(22, g.Data4[1], 2);
    for (int i = 0; i < 6; ++i) put(25 + 2 * i, g.Data4[2 + i], 2);
    return text;
}

size_t LoadedServerCount(PEPROCESS process) {
    std::lock_guard<plat::HostMutex> guard(g_lock);
    return static_cast<size_t>(std::count_if(g_servers.begin(), g_servers.end(),
                                             [process](const Server& s) { return s.process == process; }));
}

void ForgetProcess(PEPROCESS process) {
    std::lock_guard<plat::HostMutex> guard(g_lock);
    std::erase_if(g_servers, [process](const Server& s) { return s.process == process; });
}

}  // namespace plat::com
