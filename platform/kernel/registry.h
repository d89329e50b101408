// The registry of the simulated machine: an in-memory tree of keys and typed values under
// \Registry, names compared without case. Keys are opened as object-manager handles.
// The run-time library's helpers are in rtl_registry.h, saving to a file in registry_file.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/ntdef.h"
#include "platform/kernel/object.h"
#include "platform/kernel/rtl_string.h"

constexpr ULONG REG_NONE = 0;
constexpr ULONG REG_SZ = 1;
constexpr ULONG REG_EXPAND_SZ = 2;
constexpr ULONG REG_BINARY = 3;
constexpr ULONG REG_DWORD = 4;
constexpr ULONG REG_MULTI_SZ = 7;
constexpr ULONG REG_QWORD = 11;

constexpr ACCESS_MASK KEY_QUERY_VALUE = 0x0001;
constexpr ACCESS_MASK KEY_SET_VALUE = 0x0002;
constexpr ACCESS_MASK KEY_CREATE_SUB_KEY = 0x0004;
constexpr ACCESS_MASK KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr ACCESS_MASK KEY_NOTIFY = 0x0010;
constexpr ACCESS_MASK KEY_CREATE_LINK = 0x0020;
constexpr ACCESS_MASK KEY_READ = READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
constexpr ACCESS_MASK KEY_WRITE = READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
constexpr ACCESS_MASK KEY_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | 0x3F;

constexpr ULONG REG_OPTION_NON_VOLATILE = 0;
constexpr ULONG REG_OPTION_VOLATILE = 1;  // not saved to the file
constexpr ULONG REG_CREATED_NEW_KEY = 1;
constexpr ULONG REG_OPENED_EXISTING_KEY = 2;

constexpr NTSTATUS STATUS_OBJECT_PATH_SYNTAX_BAD = MakeStatus(0xC000003B);
constexpr NTSTATUS STATUS_CANNOT_DELETE = MakeStatus(0xC0000121);
constexpr NTSTATUS STATUS_KEY_DELETED = MakeStatus(0xC000017C);
constexpr NTSTATUS STATUS_CHILD_MUST_BE_VOLATILE = MakeStatus(0xC0000181);

enum KEY_VALUE_INFORMATION_CLASS {
    KeyValueBasicInformation = 0,
    KeyValueFullInformation = 1,
    KeyValuePartialInformation = 2,
};
enum KEY_INFORMATION_CLASS {
    KeyBasicInformation = 0,
};

struct KEY_VALUE_BASIC_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG NameLength;  // bytes
    WCHAR Name[1];
};
struct KEY_VALUE_FULL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataOffset;  // from the start of the record
    ULONG DataLength;
    ULONG NameLength;
    WCHAR Name[1];
};
struct KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
};
struct KEY_BASIC_INFORMATION {
    LARGE_INTEGER LastWriteTime;
    ULONG TitleIndex;
    ULONG NameLength;
    WCHAR Name[1];
};
static_assert(offsetof(KEY_VALUE_BASIC_INFORMATION, Name) == 12);
static_assert(offsetof(KEY_VALUE_FULL_INFORMATION, Name) == 20);
static_assert(offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) == 12);
static_assert(offsetof(KEY_BASIC_INFORMATION, Name) == 16);

// Handles are kernel handles with OBJ_KERNEL_HANDLE or in the system process, otherwise handles
// of the current process. ZwCreateKey makes only the last level: its parent must exist.
NTSTATUS ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes,
                     ULONG titleIndex, PUNICODE_STRING keyClass, ULONG createOptions, ULONG* disposition);
NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes);
NTSTATUS ZwDeleteKey(HANDLE keyHandle);  // a key with subkeys cannot be deleted
NTSTATUS ZwFlushKey(HANDLE keyHandle);

// A buffer too small for the fixed part gives STATUS_BUFFER_TOO_SMALL and nothing written; too small
// for all of it gives STATUS_BUFFER_OVERFLOW with what fits. ResultLength is always the size needed.
NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS infoClass,
                         PVOID keyValueInformation, ULONG length, ULONG* resultLength);
NTSTATUS ZwEnumerateValueKey(HANDLE keyHandle, ULONG index, KEY_VALUE_INFORMATION_CLASS infoClass,
                             PVOID keyValueInformation, ULONG length, ULONG* resultLength);
NTSTATUS ZwEnumerateKey(HANDLE keyHandle, ULONG index, KEY_INFORMATION_CLASS infoClass, PVOID keyInformation,
                        ULONG length, ULONG* resultLength);  // subkeys in name order
NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG titleIndex, ULONG type, PVOID data,
                       ULONG dataSize);
NTSTATUS ZwDeleteValueKey(HANDLE keyHandle, PUNICODE_STRING valueName);

namespace plat {

// The next count operations of a kind fail with the status: opens (and creates) of keys; reads
// (value queries, value and subkey enumerations); changes (value writes and deletions, key
// deletions and flushes).
enum class RegistryOperation { Open, Query, Set };
void RegistryFailNext(RegistryOperation operation, NTSTATUS status, ULONG count = 1);
void RegistryClearFailures();

// Direct access for tests and the rig, with UTF-8 paths such as
// "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\DX610\\Parameters".
// Setting a value creates the missing keys of its path.
struct RegistryValue {
    std::string name;
    ULONG type;
    std::vector<UCHAR> data;
};
bool RegistryCreateKeyPath(std::string_view path);
bool RegistrySetValue(std::string_view path, std::string_view name, ULONG type, const void* data,
                      size_t size);
bool RegistrySetDword(std::string_view path, std::string_view name, DWORD value);
bool RegistrySetBinary(std::string_view path, std::string_view name, const void* data, size_t size);
bool RegistrySetString(std::string_view path, std::string_view name, std::string_view value,
                       ULONG type = REG_SZ);
std::optional<RegistryValue> RegistryGetValue(std::string_view path, std::string_view name);
std::optional<DWORD> RegistryGetDword(std::string_view path, std::string_view name);  // REG_DWORD only
bool RegistryDeleteValue(std::string_view path, std::string_view name);
// Every value of the key goes, its subkeys stay; false when there is no such key.
bool RegistryDeleteValues(std::string_view path);
bool RegistryKeyExists(std::string_view path);

// The whole non-volatile tree, parents before children, values in their order; importing replaces
// the tree with it.
struct RegistryKeyContents {
    std::string path;
    std::vector<RegistryValue> values;
};
std::vector<RegistryKeyContents> RegistryExport();
// The key at an absolute path and its subkeys, as RegistryExport gives them; empty when it is missing.
std::vector<RegistryKeyContents> RegistryExportKey(std::string_view path);
bool RegistryImport(const std::vector<RegistryKeyContents>& keys);

// Boot (after ObBoot) makes an empty machine with the standard keys; handles still open at shutdown
// see their keys as deleted.
void RegistryBoot();
void RegistryShutdown();

}  // namespace plat
