// An open registry key, closed with the object. Reads of REG_DWORD values fail on a value of another
// type (STATUS_OBJECT_TYPE_MISMATCH), so a caller falls back to its default.
#pragma once

#include "platform/kernel/registry.h"

class RegistryKeyObject {
  public:
    RegistryKeyObject() = default;
    RegistryKeyObject(const RegistryKeyObject&) = delete;
    RegistryKeyObject& operator=(const RegistryKeyObject&) = delete;
    ~RegistryKeyObject() { Close(); }

    // The key at path, or at path\subkey; with create set, the last level is made when it is missing.
    NTSTATUS Open(PCUNICODE_STRING path, ACCESS_MASK access = KEY_READ);
    NTSTATUS Open(PCUNICODE_STRING parentPath, PCWSTR subkey, ACCESS_MASK access = KEY_READ,
                  bool create = false);
    // Takes over a key handle opened elsewhere (IoOpenDeviceInterfaceRegistryKey, for one).
    void Attach(HANDLE key);
    void Close();
    bool IsOpen() const { return m_key != nullptr; }
    HANDLE Handle() const { return m_key; }

    NTSTATUS QueryDword(PCWSTR name, ULONG* value);
    // Copies the value's data; *length receives its size (also when it does not fit: STATUS_BUFFER_OVERFLOW).
    NTSTATUS QueryValue(PCWSTR name, ULONG* type, void* data, ULONG size, ULONG* length);
    NTSTATUS WriteDword(PCWSTR name, ULONG value);
    NTSTATUS WriteQword(PCWSTR name, ULONGLONG value);
    NTSTATUS WriteBinary(PCWSTR name, const void* data, ULONG size);
    NTSTATUS WriteValue(PCWSTR name, ULONG type, const void* data, ULONG size);
    NTSTATUS DeleteValue(PCWSTR name);

  private:
    NTSTATUS OpenPath(PUNICODE_STRING path, ACCESS_MASK access, bool create);
    HANDLE m_key = nullptr;
};
