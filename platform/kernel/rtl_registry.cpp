// The run-time library's registry helpers, written over the Zw routines as a driver would write them.
#include "platform/kernel/rtl_registry.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/no_throw.h"
#include "platform/kernel/pool.h"

namespace {

// Reads, writes, creates and deletes registry values by turning a base code and a path into a key
// handle, then calling the Zw routines on that handle. A table query walks its entries in order.
// Each entry either moves the focus between the top key and a subkey or reads from the key in
// focus, so the order of entries matters. A value found, or a default in its place, goes through
// one delivery step that either stores it in the entry's own memory or calls the entry's routine.
// The first failing status ends the walk and is returned.
constexpr ULONG kStringTag = plat::PoolTag("RtlR");
// The low 24 bits, 0x00FFFFFF. With TYPECHECK they hold the default's type, while the top byte
// holds the type expected of the stored value.
constexpr ULONG kTypeCheckMask = (1u << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) - 1;

struct BaseKey {
    ULONG relativeTo;
    const char16_t* path;
};
// Base codes missing from this table are refused, unless the path itself begins with a backslash.
const BaseKey kBaseKeys[] = {
    {RTL_REGISTRY_SERVICES, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services"},
    {RTL_REGISTRY_CONTROL, u"\\Registry\\Machine\\System\\CurrentControlSet\\Control"},
};

// These types are stored through a UNICODE_STRING by DIRECT entries, and their defaults may leave
// the length to be measured.
bool IsString(ULONG type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Opens or creates a key by a name relative to root, or by a full path when root is null. Creation
// asks for full access, while opening asks only for read access. On success the caller owns the
// handle and must close it.
NTSTATUS OpenByName(HANDLE root, std::u16string_view name, bool create, HANDLE* key) {
    // A counted string keeps its length in 16 bits, so a longer name would be cut to a wrong
    // length by the cast below. The limit of 0xFFFE bytes is 32767 characters.
    if (name.size() * sizeof(WCHAR) > 0xFFFE) return STATUS_OBJECT_NAME_INVALID;
    auto bytes = static_cast<USHORT>(name.size() * sizeof(WCHAR));
    // The view need not be terminated, since only the byte counts mark its end.
    UNICODE_STRING string{bytes, bytes, const_cast<PWSTR>(name.data())};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &string, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
    if (create)
        return ZwCreateKey(key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
    return ZwOpenKey(key, KEY_READ, &attributes);
}

// The key that a relative-to value and a path name, open for the length of one call.
class RelativeKey {
  public:
    RelativeKey(ULONG relativeTo, PCWSTR path, bool create) {
        // The optional bit has to go first, or none of the equality tests below would match.
        relativeTo &= ~RTL_REGISTRY_OPTIONAL;
        if (relativeTo == RTL_REGISTRY_HANDLE) {
            // The path argument is itself the handle here. owned_ stays false, so the destructor
            // leaves the caller's key open, and status_ keeps its initial success.
            handle_ = const_cast<PWSTR>(path);
            return;
        }
        std::u16string full = path ? path : u"";
        // With RTL_REGISTRY_SERVICES, "DX610" becomes the Services path followed by \DX610, and a
        // null or empty path names the Services key itself. A leading backslash skips the base
        // lookup, even for an unknown base code.
        if (relativeTo != RTL_REGISTRY_ABSOLUTE && (full.empty() || full[0] != u'\\')) {
            const BaseKey* base = nullptr;
            for (const BaseKey& candidate : kBaseKeys)
                if (candidate.relativeTo == relativeTo) base = &candidate;
            if (!base) {
                status_ = STATUS_INVALID_PARAMETER;
                return;
            }
            full = full.empty() ? std::u16string(base->path) : base->path + (u"\\" + full);
        }
        status_ = OpenByName(nullptr, full, create, &handle_);
        // Only a handle opened here, and opened successfully, is closed by the destructor.
        owned_ = NT_SUCCESS(status_);
    }
    ~RelativeKey() {
        if (owned_) ZwClose(handle_);
    }
    // A copy would close the same handle a second time.
    RelativeKey(const RelativeKey&) = delete;
    RelativeKey& operator=(const RelativeKey&) = delete;

    NTSTATUS status() const { return status_; }
    HANDLE handle() const { return handle_; }

  private:
    HANDLE handle_ = nullptr;
    bool owned_ = false;
    NTSTATUS status_ = STATUS_SUCCESS;
};

// Asks a Zw query for its size with an empty buffer, then reads the whole record.
template <typename Query>
NTSTATUS Fetch(Query query, std::vector<UCHAR>* record) {
    // The query runs twice, so the callable must give the same answer each time and have no side
    // effects. The first call passes no buffer and is expected to fail with one of the two size
    // statuses, filling in needed.
    ULONG needed = 0;
    NTSTATUS status = query(nullptr, 0, &needed);
    // Other failures, such as a missing name or the end of an enumeration, pass through unchanged
    // because the callers test for them. A success here would leave no record to read, so it is
    // turned into a failure.
    if (status != STATUS_BUFFER_TOO_SMALL && status != STATUS_BUFFER_OVERFLOW)
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    record->resize(needed);
    return query(record->data(), needed, &needed);
}

// What every entry of one RtlQueryRegistryValues call shares.
struct QueryCall {
    PVOID context;       // the caller's, handed to each routine
    const void* caller;  // the code that called, charged with the strings DIRECT entries allocate
};

// A value copied out of the variable-length record the registry returned, so it outlives that
// record.
struct FoundValue {
    std::u16string name;
    ULONG type = REG_NONE;
    std::vector<UCHAR> data;  // its own allocation, so the data is aligned for any type
};

// Reads one value by name. The partial form of the record carries no name, so the requested
// spelling is used.
NTSTATUS ReadValue(HANDLE key, PCWSTR name, FoundValue* value) {
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    std::vector<UCHAR> record;
    NTSTATUS status = Fetch(
        [&](PVOID buffer, ULONG length, ULONG* needed) {
            return ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, buffer, length, needed);
        },
        &record);
    if (!NT_SUCCESS(status)) return status;
    const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(record.data());
    // The data starts at the offset of Data, which can come before sizeof the structure because of
    // trailing padding.
    const UCHAR* data = record.data() + offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    value->name = name;
    value->type = info->Type;
    value->data.assign(data, data + info->DataLength);
    return STATUS_SUCCESS;
}

// Reads the value at a position. An index past the last one surfaces as STATUS_NO_MORE_ENTRIES,
// which ForEachValue takes as its normal end.
NTSTATUS EnumerateValue(HANDLE key, ULONG index, FoundValue* value) {
    std::vector<UCHAR> record;
    NTSTATUS status = Fetch(
        [&](PVOID buffer, ULONG length, ULONG* needed) {
            return ZwEnumerateValueKey(key, index, KeyValueFullInformation, buffer, length, needed);
        },
        &record);
    if (!NT_SUCCESS(status)) return status;
    KEY_VALUE_FULL_INFORMATION info;
    // Only the fixed part before Name is copied, as a record with a short name may be smaller than
    // the whole structure.
    std::memcpy(&info, record.data(), offsetof(KEY_VALUE_FULL_INFORMATION, Name));
    // NameLength counts bytes and the name in the record has no terminator. Moving it into a
    // u16string supplies the one that routines receiving a PWSTR need.
    std::vector<WCHAR> name(info.NameLength / sizeof(WCHAR));
    if (info.NameLength)
        std::memcpy(name.data(), record.data() + offsetof(KEY_VALUE_FULL_INFORMATION, Name), info.NameLength);
    value->name.assign(name.begin(), name.end());
    value->type = info.Type;
    // DataOffset is measured from the start of the record, not from the end of the name.
    value->data.assign(record.data() + info.DataOffset, record.data() + info.DataOffset + info.DataLength);
    return STATUS_SUCCESS;
}

// Stores string data in the caller's UNICODE_STRING. A null Buffer asks for a pool allocation that
// the caller must later free; otherwise the data must fit in MaximumLength, and nothing is written
// when it doesn't.
NTSTATUS StoreString(PUNICODE_STRING string, const UCHAR* data, ULONG size, const void* caller) {
    if (size > 0xFFFE) return STATUS_BUFFER_TOO_SMALL;
    if (!string->Buffer) {
        // Empty data still gets room for one character, so the result has a valid, terminated
        // Buffer.
        ULONG bytes = size < sizeof(WCHAR) ? sizeof(WCHAR) : size;
        string->Buffer =
            static_cast<PWSTR>(plat::PoolAllocateForCaller(PagedPool, bytes, kStringTag, caller));
        if (!string->Buffer) return STATUS_NO_MEMORY;
        string->MaximumLength = static_cast<USHORT>(bytes);
        string->Buffer[0] = 0;
    } else if (size > string->MaximumLength) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (size) std::memcpy(string->Buffer, data, size);
    // Length leaves out one trailing terminator. The 6 bytes of "AB" with its terminator give
    // Length 4, and a REG_MULTI_SZ loses only the last of its closing nulls.
    bool terminated = size >= sizeof(WCHAR) && data[size - 1] == 0 && data[size - 2] == 0;
    string->Length = static_cast<USHORT>(terminated ? size - sizeof(WCHAR) : size);
    return STATUS_SUCCESS;
}

// A DIRECT entry's store into its EntryContext (see the header for the three forms).
NTSTATUS StoreDirect(PVOID target, ULONG type, const UCHAR* data, ULONG size, const void* caller) {
    if (IsString(type)) return StoreString(static_cast<PUNICODE_STRING>(target), data, size, caller);
    // Small data overwrites the target directly and its old content is not read as a size. Only
    // size bytes change, so a 1-byte value leaves the other three bytes of a ULONG as they were.
    if (size <= sizeof(ULONG)) {
        if (size) std::memcpy(target, data, size);
        return STATUS_SUCCESS;
    }
    LONG capacity;
    // Copied out before any write, because both forms below overwrite these first four bytes.
    std::memcpy(&capacity, target, sizeof capacity);
    auto* bytes = static_cast<UCHAR*>(target);
    if (capacity < 0) {
        // Unsigned negation yields the size even for the lowest LONG. A first LONG of -16 allows
        // up to 16 bytes of data.
        if (0u - static_cast<ULONG>(capacity) < size) return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(bytes, data, size);
        return STATUS_SUCCESS;
    }
    // The length and type take 8 bytes, so 8 bytes of data need a capacity of 16. A capacity of 0
    // also lands here and is refused.
    if (static_cast<ULONG>(capacity) < size + 2 * sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
    // The length replaces the capacity in the first LONG, so the caller must set the capacity
    // again before reusing the buffer.
    ULONG header[2] = {size, type};
    std::memcpy(bytes, header, sizeof header);
    std::memcpy(bytes + sizeof header, data, size);
    return STATUS_SUCCESS;
}

// Hands one value to the entry: stored for DIRECT, else to the routine (a REG_MULTI_SZ string by
// string unless NOEXPAND; there is no environment, so REG_EXPAND_SZ is passed on as REG_SZ).
NTSTATUS Deliver(const RTL_QUERY_REGISTRY_TABLE& entry, PCWSTR name, ULONG type, const UCHAR* data,
                 ULONG size, const QueryCall& call) {
    if (entry.Flags & RTL_QUERY_REGISTRY_DIRECT)
        return StoreDirect(entry.EntryContext, type, data, size, call.caller);
    auto* valueName = const_cast<PWSTR>(name);
    auto* valueData = const_cast<UCHAR*>(data);
    bool expand = (entry.Flags & RTL_QUERY_REGISTRY_NOEXPAND) == 0;
    if (type == REG_MULTI_SZ && expand) {
        const auto* strings = reinterpret_cast<const WCHAR*>(data);
        size_t count = size / sizeof(WCHAR);
        // An empty string ends the list. For "a", "bc" and the closing null, the routine gets 4
        // bytes at index 0, then 6 bytes at index 2, and the loop stops at index 5.
        for (size_t i = 0; i < count && strings[i];) {
            size_t length = 0;
            while (i + length < count && strings[i + length]) ++length;
            auto bytes = static_cast<ULONG>((length + 1) * sizeof(WCHAR));
            NTSTATUS status = entry.QueryRoutine(valueName, REG_SZ, valueData + i * sizeof(WCHAR), bytes,
                                                 call.context, entry.EntryContext);
            // A failing routine skips the remaining strings and ends the whole query.
            if (!NT_SUCCESS(status)) return status;
            i += length + 1;
        }
        return STATUS_SUCCESS;
    }
    if (type == REG_EXPAND_SZ && expand) type = REG_SZ;
    return entry.QueryRoutine(valueName, type, valueData, size, call.context, entry.EntryContext);
}

// The entry's default, if it has one; a string default of length 0 runs to its terminator.
bool DefaultOf(const RTL_QUERY_REGISTRY_TABLE& entry, ULONG* type, ULONG* size) {
    ULONG defaultType = entry.DefaultType;
    // Without the mask the expected type in the top byte would be read as part of the default's
    // type. A DefaultType of 0x04000000 expects a REG_DWORD and supplies no default.
    if (entry.Flags & RTL_QUERY_REGISTRY_TYPECHECK) defaultType &= kTypeCheckMask;
    if (defaultType == REG_NONE) return false;
    *type = defaultType;
    *size = entry.DefaultLength;
    if (*size == 0 && entry.DefaultData && IsString(defaultType)) {
        const auto* s = static_cast<const WCHAR*>(entry.DefaultData);
        size_t chars = 0;
        // Stops at the first two nulls in a row and counts both. "a", "b" and the closing null
        // stop at index 3 and give 5 characters, or 10 bytes.
        if (defaultType == REG_MULTI_SZ) {
            while (s[chars] || s[chars + 1]) ++chars;
            chars += 2;
        } else {
            while (s[chars]) ++chars;
            chars += 1;
        }
        *size = static_cast<ULONG>(chars * sizeof(WCHAR));
    }
    return true;
}

// Delivers the values of a key one by one in index order. A key without values succeeds without
// calling the routine.
NTSTATUS ForEachValue(HANDLE key, const RTL_QUERY_REGISTRY_TABLE& entry, const QueryCall& call) {
    for (ULONG index = 0;; ++index) {
        FoundValue value;
        NTSTATUS status = EnumerateValue(key, index, &value);
        if (status == STATUS_NO_MORE_ENTRIES) return STATUS_SUCCESS;
        if (!NT_SUCCESS(status)) return status;
        status = Deliver(entry, value.name.c_str(), value.type, value.data.data(),
                         static_cast<ULONG>(value.data.size()), call);
        if (!NT_SUCCESS(status)) return status;
    }
}

// Handles an entry that doesn't move the focus. Without a name it either calls the routine once
// with no value or goes through the values of the key; with a name it reads that one value.
NTSTATUS QueryEntry(HANDLE key, const RTL_QUERY_REGISTRY_TABLE& entry, const QueryCall& call) {
    if (!entry.Name) {
        // One EntryContext can't receive an unknown number of values.
        if (entry.Flags & RTL_QUERY_REGISTRY_DIRECT) return STATUS_INVALID_PARAMETER;
        if (entry.Flags & RTL_QUERY_REGISTRY_NOVALUE)
            return entry.QueryRoutine(nullptr, REG_NONE, nullptr, 0, call.context, entry.EntryContext);
        return ForEachValue(key, entry, call);
    }
    FoundValue value;
    NTSTATUS status = ReadValue(key, entry.Name, &value);
    // Only a missing value falls back to the default; other failures are returned. A value with
    // neither REQUIRED nor a default is skipped with success, leaving the entry's target
    // untouched.
    if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
        ULONG type, size;
        if (entry.Flags & RTL_QUERY_REGISTRY_REQUIRED) return status;
        if (!DefaultOf(entry, &type, &size)) return STATUS_SUCCESS;
        return Deliver(entry, entry.Name, type, static_cast<const UCHAR*>(entry.DefaultData), size, call);
    }
    if (!NT_SUCCESS(status)) return status;
    // The type is compared before delivery, so a mismatch neither stores anything nor reaches the
    // routine. Defaults have returned by now and are not compared.
    if ((entry.Flags & RTL_QUERY_REGISTRY_TYPECHECK) &&
        value.type != entry.DefaultType >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT)
        return STATUS_OBJECT_TYPE_MISMATCH;
    status = Deliver(entry, entry.Name, value.type, value.data.data(), static_cast<ULONG>(value.data.size()),
                     call);
    // Deletion waits until delivery has succeeded, so a value the caller couldn't take stays in
    // the registry. The returned status remains that of the delivery.
    if (NT_SUCCESS(status) && (entry.Flags & RTL_QUERY_REGISTRY_DELETE)) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, entry.Name);
        ZwDeleteValueKey(key, &name);
    }
    return status;
}

}  // namespace

NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE queryTable,
                                PVOID context, PVOID) {
    // Taken outside the lambda, where the return address still points into the driver's code;
    // inside, it would point at whatever invoked the lambda.
    const QueryCall call{context, __builtin_return_address(0)};
    return plat::NoThrow([&] {
        if (!queryTable) return STATUS_INVALID_PARAMETER;
        RelativeKey top(relativeTo, path, false);
        if (!NT_SUCCESS(top.status())) return top.status();
        HANDLE current = top.handle();
        HANDLE subkey = nullptr;  // the focus of SUBKEY entries, closed when the focus moves
        NTSTATUS status = STATUS_SUCCESS;
        for (auto* entry = queryTable; NT_SUCCESS(status) && (entry->QueryRoutine || entry->Name); ++entry) {
            // Ordinary entries read from current, which stays on a subkey until a later SUBKEY or
            // TOPKEY entry moves it.
            if (!(entry->Flags & (RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_TOPKEY))) {
                status = QueryEntry(current, *entry, call);
                continue;
            }
            if (subkey) ZwClose(subkey);
            subkey = nullptr;
            // Each move starts again from the top key, so subkey names are relative to it and not
            // to the previous subkey. A SUBKEY entry without a name acts like TOPKEY.
            current = top.handle();
            if ((entry->Flags & RTL_QUERY_REGISTRY_SUBKEY) && entry->Name) {
                status = OpenByName(top.handle(), entry->Name, false, &subkey);
                current = subkey;
            }
            // With a routine, a focus entry also delivers the values of the key it moved to. A
            // subkey that fails to open leaves its status set, which skips this and ends the loop.
            if (NT_SUCCESS(status) && entry->QueryRoutine) status = ForEachValue(current, *entry, call);
        }
        if (subkey) ZwClose(subkey);
        return status;
    });
}

NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG valueType,
                               PVOID valueData, ULONG valueLength) {
    return plat::NoThrow([&] {
        RelativeKey key(relativeTo, path, true);
        if (!NT_SUCCESS(key.status())) return key.status();
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, valueName);
        return ZwSetValueKey(key.handle(), &name, 0, valueType, valueData, valueLength);
    });
}

NTSTATUS RtlCreateRegistryKey(ULONG relativeTo, PWSTR path) {
    // The temporary closes its handle once the status has been copied out, so nothing stays open.
    // The check below works the same way but doesn't create the key.
    return plat::NoThrow([&] { return RelativeKey(relativeTo, path, true).status(); });
}

NTSTATUS RtlCheckRegistryKey(ULONG relativeTo, PWSTR path) {
    return plat::NoThrow([&] { return RelativeKey(relativeTo, path, false).status(); });
}

NTSTATUS RtlDeleteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName) {
    return plat::NoThrow([&] {
        RelativeKey key(relativeTo, path, false);
        if (!NT_SUCCESS(key.status())) return key.status();
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, valueName);
        return ZwDeleteValueKey(key.handle(), &name);
    });
}
