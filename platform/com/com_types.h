// COM's base types as an in-process server and its clients see them: HRESULT and its codes, IUnknown
// and IClassFactory in the slot order of their published vtables.
#pragma once

#include <cstdint>

#include "platform/win32/win_types.h"

using HRESULT = int32_t;
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// The sign bit of an HRESULT is its severity, so zero and every positive value succeed. S_FALSE is
// 1 and passes too: a caller that must tell it from S_OK compares the value itself.
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}
// Failure codes are written as unsigned literals with the top bit set, and the cast makes them
// negative: 0x80004002 becomes -2147467262, which FAILED recognises.
constexpr HRESULT MakeHresult(uint32_t code) {
    return static_cast<HRESULT>(code);
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
// The 0x8007 codes carry a Win32 error in their low word: 0x000E is 14, ERROR_OUTOFMEMORY.
constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHresult(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = MakeHresult(0x800401F0);
constexpr HRESULT CO_E_CLASSSTRING = MakeHresult(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeHresult(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = MakeHresult(0x800401F9);
constexpr HRESULT RPC_E_CHANGED_MODE = MakeHresult(0x80010106);

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Declaration order sets the vtable slots, 0 to 2 here, and binary callers go by slot, so methods
// must not be moved or inserted.
struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    // Not virtual, since a virtual destructor would add vtable entries; protected, so that clients
    // cannot delete through the interface and must use Release.
    ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

// Takes slots 3 and 4, after the three inherited ones.
struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

  protected:
    ~IClassFactory() = default;
};

// The exports of an in-process server.
using PDLL_GET_CLASS_OBJECT = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using PDLL_CAN_UNLOAD_NOW = HRESULT (*)();
