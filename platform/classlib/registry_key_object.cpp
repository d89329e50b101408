#include "platform/classlib/registry_key_object.h"

#include "platform/classlib/pool_tag.h"
#include "platform/kernel/pool.h"

NTSTATUS RegistryKeyObject::OpenPath(PUNICODE_STRING path, ACCESS_MASK access, bool create) {
    Close();
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key;
    NTSTATUS status =
        create ? ZwCreateKey(&key, access, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr)
               : ZwOpenKey(&key, access, &attributes);
    if (NT_SUCCESS(status)) m_key = key;
    return status;
}

NTSTATUS RegistryKeyObject::Open(PCUNICODE_STRING path, ACCESS_MASK access) {
    // The object attributes need a non-const string; only the descriptor is copied and the
    // characters are shared.
    UNICODE_STRING copy = *path;
    return OpenPath(&copy, access, false);
}

NTSTATUS RegistryKeyObject::Open(PCUNICODE_STRING parentPath, PCWSTR subkey, ACCESS_MASK access,
                                 bool create) {
    UNICODE_STRING sub;
    RtlInitUnicodeString(&sub, subkey);
    ULONG bytes = parentPath->Length + sizeof(WCHAR) + sub.Length;
    if (bytes > 0xFFFF) return STATUS_INVALID_PARAMETER;
    UNICODE_STRING path{0, static_cast<USHORT>(bytes),
                        static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, CLASSLIB_POOL_TAG))};
    if (!path.Buffer) return STATUS_INSUFFICIENT_RESOURCES;
    RtlCopyUnicodeString(&path, parentPath);
    RtlAppendUnicodeToString(&path, u"\\");
    RtlAppendUnicodeStringToString(&path, &sub);
    NTSTATUS status = OpenPath(&path, access, create);
    ExFreePoolWithTag(path.Buffer, CLASSLIB_POOL_TAG);
    return status;
}

void RegistryKeyObject::Attach(HANDLE key) {
    Close();
    m_key = key;
}

void RegistryKeyObject::Close() {
    if (m_key) ZwClose(m_key);
    m_key = nullptr;
}

NTSTATUS RegistryKeyObject::QueryValue(PCWSTR name, ULONG* type, void* data, ULONG size, ULONG* length) {
    if (!m_key) return STATUS_INVALID_HANDLE;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    constexpr ULONG header = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    ULONG bytes = header + (size ? size : 1);
    auto* info = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(
        ExAllocatePoolWithTag(PagedPool, bytes, CLASSLIB_POOL_TAG));
    if (!info) return STATUS_INSUFFICIENT_RESOURCES;
    ULONG needed = 0;
    NTSTATUS status = ZwQueryValueKey(m_key, &valueName, KeyValuePartialInformation, info, bytes, &needed);
    if (NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) {
        if (type) *type = info->Type;
        if (length) *length = needed - header;
        if (NT_SUCCESS(status) && data) RtlCopyMemory(data, info->Data, info->DataLength);
    }
    ExFreePoolWithTag(info, CLASSLIB_POOL_TAG);
    return status;
}

NTSTATUS RegistryKeyObject::QueryDword(PCWSTR name, ULONG* value) {
    ULONG type = REG_NONE;
    ULONG length = 0;
    ULONG data = 0;
    NTSTATUS status = QueryValue(name, &type, &data, sizeof data, &length);
    if (status == STATUS_BUFFER_OVERFLOW ||
        (NT_SUCCESS(status) && (type != REG_DWORD || length != sizeof data)))
        return STATUS_OBJECT_TYPE_MISMATCH;
    if (NT_SUCCESS(status)) *value = data;
    return status;
}

NTSTATUS RegistryKeyObject::WriteValue(PCWSTR name, ULONG type, const void* data, ULONG size) {
    if (!m_key) return STATUS_INVALID_HANDLE;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    // ZwSetValueKey takes a non-const pointer but only reads the data; it creates the value or
    // replaces it.
    return ZwSetValueKey(m_key, &valueName, 0, type, const_cast<void*>(data), size);
}

NTSTATUS RegistryKeyObject::WriteDword(PCWSTR name, ULONG value) {
    return WriteValue(name, REG_DWORD, &value, sizeof value);
}

NTSTATUS RegistryKeyObject::WriteQword(PCWSTR name, ULONGLONG value) {
    return WriteValue(name, REG_QWORD, &value, sizeof value);
}

NTSTATUS RegistryKeyObject::WriteBinary(PCWSTR name, const void* data, ULONG size) {
    return WriteValue(name, REG_BINARY, data, size);
}

NTSTATUS RegistryKeyObject::DeleteValue(PCWSTR name) {
    if (!m_key) return STATUS_INVALID_HANDLE;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    return ZwDeleteValueKey(m_key, &valueName);
}
