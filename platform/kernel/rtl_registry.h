// The run-time library's registry helpers, built on the Zw registry routines.
#pragma once

#include "platform/kernel/registry.h"

// Where a path starts. A path that begins with a backslash is absolute whatever is asked.
constexpr ULONG RTL_REGISTRY_ABSOLUTE = 0;
constexpr ULONG RTL_REGISTRY_SERVICES = 1;           // \Registry\Machine\System\CurrentControlSet\Services
constexpr ULONG RTL_REGISTRY_CONTROL = 2;            // \Registry\Machine\System\CurrentControlSet\Control
constexpr ULONG RTL_REGISTRY_HANDLE = 0x40000000;    // the path argument is an open key handle
constexpr ULONG RTL_REGISTRY_OPTIONAL = 0x80000000;  // accepted and ignored

constexpr ULONG RTL_QUERY_REGISTRY_SUBKEY = 0x00000001;
constexpr ULONG RTL_QUERY_REGISTRY_TOPKEY = 0x00000002;
constexpr ULONG RTL_QUERY_REGISTRY_REQUIRED = 0x00000004;
constexpr ULONG RTL_QUERY_REGISTRY_NOVALUE = 0x00000008;
constexpr ULONG RTL_QUERY_REGISTRY_NOEXPAND = 0x00000010;
constexpr ULONG RTL_QUERY_REGISTRY_DIRECT = 0x00000020;
constexpr ULONG RTL_QUERY_REGISTRY_DELETE = 0x00000040;
constexpr ULONG RTL_QUERY_REGISTRY_TYPECHECK = 0x00000100;
constexpr ULONG RTL_QUERY_REGISTRY_TYPECHECK_SHIFT = 24;  // the expected type sits in DefaultType's top byte

using PRTL_QUERY_REGISTRY_ROUTINE = NTSTATUS (*)(PWSTR valueName, ULONG valueType, PVOID valueData,
                                                 ULONG valueLength, PVOID context, PVOID entryContext);

// A table ends with an entry whose QueryRoutine and Name are both null.
struct RTL_QUERY_REGISTRY_TABLE {
    PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
    ULONG Flags;
    PWSTR Name;
    PVOID EntryContext;
    ULONG DefaultType;
    PVOID DefaultData;
    ULONG DefaultLength;  // 0 with a string default: its length up to the terminator
};
using PRTL_QUERY_REGISTRY_TABLE = RTL_QUERY_REGISTRY_TABLE*;

// DIRECT entries store into EntryContext: a string into the UNICODE_STRING there (allocated from the
// pool when its Buffer is null, released with RtlFreeUnicodeString); up to 4 bytes of other data in
// place; longer data into a buffer whose first LONG gives its size (negative: data only; positive:
// length, type, then data). With TYPECHECK a stored value of another type fails the call with
// STATUS_OBJECT_TYPE_MISMATCH.
NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE queryTable,
                                PVOID context, PVOID environment);
// Writing creates the key's last level when it is missing, as ZwCreateKey does.
NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG valueType,
                               PVOID valueData, ULONG valueLength);
NTSTATUS RtlCreateRegistryKey(ULONG relativeTo, PWSTR path);
NTSTATUS RtlCheckRegistryKey(ULONG relativeTo, PWSTR path);
NTSTATUS RtlDeleteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName);
