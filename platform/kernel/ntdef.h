// Basic kernel types, status values and list helpers of the simulated kernel.
#pragma once

#include <cstddef>
#include <cstdint>

using UCHAR = uint8_t;
using CHAR = char;
using CCHAR = char;
using USHORT = uint16_t;
using SHORT = int16_t;
using ULONG = uint32_t;
using LONG = int32_t;
using ULONG64 = uint64_t;
using ULONGLONG = uint64_t;
using LONGLONG = int64_t;
using LONG64 = int64_t;
using BOOLEAN = uint8_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using SIZE_T = size_t;
using ULONG_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using PVOID = void*;
using HANDLE = void*;
using PHANDLE = HANDLE*;
using WCHAR = char16_t;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using PCSTR = const char*;
using NTSTATUS = int32_t;
using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
using ACCESS_MASK = ULONG;
using KPRIORITY = LONG;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Two views of the same 64 bits; with the low half first, as on a little-endian machine, a
// QuadPart of 0x100000002 reads as HighPart 1 and LowPart 2. The sign lies in HighPart.
union LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

// The fields add up to 16 bytes with no padding between them.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using REFGUID = const GUID&;
inline bool IsEqualGUID(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}
inline bool operator==(const GUID& a, const GUID& b) {
    return IsEqualGUID(a, b);
}

// Status values (the published numbers).
#define NT_SUCCESS(s) (static_cast<NTSTATUS>(s) >= 0)
// Lets the published unsigned numbers be written as they are. 0xC0000001 becomes a negative value,
// which is what makes NT_SUCCESS false for it.
constexpr NTSTATUS MakeStatus(uint32_t v) {
    return static_cast<NTSTATUS>(v);
}
constexpr NTSTATUS STATUS_SUCCESS = 0;
// The same value as STATUS_SUCCESS: a wait satisfied by its first object cannot be told from plain
// success.
constexpr NTSTATUS STATUS_WAIT_0 = 0;
constexpr NTSTATUS STATUS_WAIT_1 = 1;
constexpr NTSTATUS STATUS_WAIT_63 = 63;
constexpr NTSTATUS STATUS_ABANDONED_WAIT_0 = 0x80;
constexpr NTSTATUS STATUS_ALERTED = 0x101;
// Positive, so NT_SUCCESS is true for a wait that timed out; callers have to compare with this
// value. The same goes for STATUS_PENDING.
constexpr NTSTATUS STATUS_TIMEOUT = 0x102;
constexpr NTSTATUS STATUS_PENDING = 0x103;
// Values starting with 8 are warnings, yet their top bit is set too, so NT_SUCCESS is false for
// them.
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = MakeStatus(0x80000005);
constexpr NTSTATUS STATUS_DEVICE_BUSY = MakeStatus(0x80000011);
constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = MakeStatus(0x8000001A);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = MakeStatus(0xC0000001);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = MakeStatus(0xC0000002);
constexpr NTSTATUS STATUS_INVALID_HANDLE = MakeStatus(0xC0000008);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = MakeStatus(0xC000000D);
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = MakeStatus(0xC000000E);
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = MakeStatus(0xC0000010);
constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = MakeStatus(0xC0000016);
constexpr NTSTATUS STATUS_NO_MEMORY = MakeStatus(0xC0000017);
constexpr NTSTATUS STATUS_ACCESS_DENIED = MakeStatus(0xC0000022);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = MakeStatus(0xC0000023);
constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = MakeStatus(0xC0000024);
constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = MakeStatus(0xC0000033);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = MakeStatus(0xC0000034);
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = MakeStatus(0xC0000035);
constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = MakeStatus(0xC000003A);
constexpr NTSTATUS STATUS_SEMAPHORE_LIMIT_EXCEEDED = MakeStatus(0xC0000047);
constexpr NTSTATUS STATUS_DELETE_PENDING = MakeStatus(0xC0000056);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = MakeStatus(0xC000009A);
constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = MakeStatus(0xC000009D);
constexpr NTSTATUS STATUS_DEVICE_NOT_READY = MakeStatus(0xC00000A3);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = MakeStatus(0xC00000BB);
constexpr NTSTATUS STATUS_CANCELLED = MakeStatus(0xC0000120);
constexpr NTSTATUS STATUS_DEVICE_CONFIGURATION_ERROR = MakeStatus(0xC0000182);
constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = MakeStatus(0xC0000184);
constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = MakeStatus(0xC0000185);
constexpr NTSTATUS STATUS_MUTANT_NOT_OWNED = MakeStatus(0xC0000046);
constexpr NTSTATUS STATUS_NOT_FOUND = MakeStatus(0xC0000225);
constexpr NTSTATUS STATUS_NO_MATCH = MakeStatus(0xC0000272);
constexpr NTSTATUS STATUS_PROPSET_NOT_FOUND = MakeStatus(0xC0000230);
constexpr NTSTATUS STATUS_INVALID_USER_BUFFER = MakeStatus(0xC00000E8);
constexpr NTSTATUS STATUS_DEVICE_REMOVED = MakeStatus(0xC00002B6);
constexpr NTSTATUS STATUS_IO_TIMEOUT = MakeStatus(0xC00000B5);

// Doubly linked list with a head, as the kernel uses it.
struct LIST_ENTRY {
    // In a list head, Flink is the first entry and Blink the last; in the last entry, Flink leads
    // back to the head.
    LIST_ENTRY* Flink;
    LIST_ENTRY* Blink;
};
using PLIST_ENTRY = LIST_ENTRY*;

// An empty list is a head that points at itself, so the insert and remove routines need no null
// checks. A head must be set up this way before its first use.
inline void InitializeListHead(LIST_ENTRY* head) {
    head->Flink = head->Blink = head;
}
inline bool IsListEmpty(const LIST_ENTRY* head) {
    return head->Flink == head;
}
inline void InsertTailList(LIST_ENTRY* head, LIST_ENTRY* e) {
    e->Flink = head;
    e->Blink = head->Blink;
    // The old last entry is reached through head->Blink, so this comes before that pointer is
    // replaced. In an empty list it is the head itself, whose Flink then becomes the new entry.
    head->Blink->Flink = e;
    head->Blink = e;
}
inline void InsertHeadList(LIST_ENTRY* head, LIST_ENTRY* e) {
    e->Flink = head->Flink;
    e->Blink = head;
    // The old first entry must be linked back before head->Flink is overwritten, as it is found
    // through that pointer.
    head->Flink->Blink = e;
    head->Flink = e;
}
inline bool RemoveEntryList(LIST_ENTRY* e) {
    LIST_ENTRY* f = e->Flink;
    LIST_ENTRY* b = e->Blink;
    b->Flink = f;
    f->Blink = b;
    // Pointing the entry at itself makes a second removal harmless to the list it was in.
    e->Flink = e->Blink = e;
    // True when the list is now empty: with a single entry, both neighbours were the head.
    return f == b;
}
// On an empty list this returns the head itself and not null, so check IsListEmpty first.
inline LIST_ENTRY* RemoveHeadList(LIST_ENTRY* head) {
    LIST_ENTRY* e = head->Flink;
    RemoveEntryList(e);
    return e;
}
// Steps back from a member to the structure around it: a field at offset 0x10 found at 0x5010
// gives a structure at 0x5000. The address must really be that field of that type.
#define CONTAINING_RECORD(address, type, field) \
    (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

enum MODE : CCHAR { KernelMode = 0, UserMode = 1 };
using KPROCESSOR_MODE = CCHAR;

// IRQLs used by the simulated kernel.
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;
constexpr KIRQL HIGH_LEVEL = 15;

// Access rights.
constexpr ACCESS_MASK DELETE = 0x00010000;
constexpr ACCESS_MASK READ_CONTROL = 0x00020000;
constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
constexpr ACCESS_MASK STANDARD_RIGHTS_REQUIRED = 0x000F0000;
constexpr ACCESS_MASK GENERIC_READ = 0x80000000;
constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000;
constexpr ACCESS_MASK GENERIC_ALL = 0x10000000;
constexpr ACCESS_MASK EVENT_QUERY_STATE = 0x0001;
constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
// Works out to 0x1F0003. The low 16 bits belong to the object type, so the same bits mean other
// rights on a semaphore.
constexpr ACCESS_MASK EVENT_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3;
constexpr ACCESS_MASK SEMAPHORE_QUERY_STATE = 0x0001;
constexpr ACCESS_MASK SEMAPHORE_MODIFY_STATE = 0x0002;
constexpr ACCESS_MASK SEMAPHORE_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3;
constexpr ACCESS_MASK THREAD_ALL_ACCESS = 0x1F03FF;
