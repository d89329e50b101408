// The registry: a tree of keys under one lock. A key handle's object holds a shared pointer to its
// key, so a key deleted while open stays valid memory and answers STATUS_KEY_DELETED.
#include "platform/kernel/registry.h"
#include "platform/kernel/host_mutex.h"

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "platform/kernel/irql.h"
#include "platform/kernel/no_throw.h"
#include "platform/kernel/verifier.h"

namespace {

using plat::RegistryOperation;
using plat::RegistryValue;

// Upper case, as the kernel compares names (and orders subkeys).
char FoldChar(char c) {
    // Only ASCII letters are folded. The bytes of other UTF-8 characters pass unchanged, so two
    // names that differ in the case of such a letter are different names.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldChar(a[i]) != FoldChar(b[i])) return false;
    return true;
}

// The order of folded names, which also finds a key by a name as given, without folding a copy.
struct FoldedLess {
    using is_transparent = void;
    // Compares folded bytes up to the shorter length, then puts the shorter name first: "ab"
    // equals "AB", and both come before "ABC".
    bool operator()(std::string_view a, std::string_view b) const {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i) {
            // Unsigned, so that UTF-8 bytes from 0x80 up sort after ASCII whether or not plain
            // char is signed.
            const auto x = static_cast<unsigned char>(FoldChar(a[i]));
            const auto y = static_cast<unsigned char>(FoldChar(b[i]));
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }
};

// A node of the tree. The parent's map owns it together with the open handles, so it can outlive
// its place in the tree; deleted tells a handle's user that this has happened. Its fields are read
// and changed under the registry lock once the tree is in use.
struct Key {
    // Spelled as it was created; the folded form is the key in the parent's map.
    std::string name;
    // Does not own the parent, since a shared pointer here would form a cycle. It is null for the
    // root and for a key deleted by ZwDeleteKey, and is followed only after the deleted check in
    // OnKey.
    Key* parent = nullptr;
    bool isVolatile = false;
    bool deleted = false;
    std::map<std::string, std::shared_ptr<Key>, FoldedLess>
        subkeys;                        // by folded name, which is also the enumeration order
    std::vector<RegistryValue> values;  // in the order they were first set
};
using KeyPtr = std::shared_ptr<Key>;

struct KeyObject {  // the body of a key handle's object
    KeyPtr key;
};

// An injected failure: the status to return and how many more operations of its kind get it. A
// stored count is at least 1.
struct Failure {
    NTSTATUS status;
    ULONG count;
};

// The state shared by all routines here. The lock guards the tree and the failures; root and
// keyType are null before RegistryBoot and after RegistryShutdown.
struct Registry {
    plat::HostMutex lock;
    KeyPtr root;  // \Registry
    POBJECT_TYPE keyType = nullptr;
    std::map<RegistryOperation, Failure> failures;
};

Registry g_registry;

// Paths below \Registry that each new tree starts with, so they exist after a boot and also after
// an import that does not list them.
const char* const kStandardKeys[] = {
    "Machine\\System\\CurrentControlSet\\Services",
    "Machine\\System\\CurrentControlSet\\Control",
    "Machine\\Software",
    "Machine\\Hardware",
    "User",
};

std::string Fold(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) c = FoldChar(c);
    return folded;
}

// The names of a path, as views into it; paths are seldom deep, so the first ones are kept in place.
class PathNames {
  public:
    void clear() {
        count_ = 0;
        beyond_.clear();
    }
    void emplace_back(std::string_view name) {
        if (count_ < kInPlace)
            inPlace_[count_] = name;
        else
            beyond_.push_back(name);
        ++count_;
    }
    // Moves each name down one place, across the border between the two stores. With 17 names, the
    // one in beyond_ moves to place 15 and beyond_ loses its last element. The list must not be
    // empty.
    void DropFirst() {
        for (size_t i = 1; i < count_; ++i) Set(i - 1, (*this)[i]);
        if (count_ > kInPlace) beyond_.pop_back();
        --count_;
    }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::string_view operator[](size_t i) const { return i < kInPlace ? inPlace_[i] : beyond_[i - kInPlace]; }
    std::string_view front() const { return (*this)[0]; }
    std::string_view back() const { return (*this)[count_ - 1]; }

  private:
    static constexpr size_t kInPlace = 16;
    void Set(size_t i, std::string_view name) {
        if (i < kInPlace)
            inPlace_[i] = name;
        else
            beyond_[i - kInPlace] = name;
    }
    std::array<std::string_view, kInPlace> inPlace_{};
    std::vector<std::string_view> beyond_;
    size_t count_ = 0;
};

// "A\B\C" into its names; an empty name (a doubled or trailing backslash) makes it invalid.
bool SplitNames(std::string_view path, PathNames* names) {
    names->clear();
    // An empty path is valid and gives no names, which callers take as the starting key itself.
    if (path.empty()) return true;
    for (size_t start = 0;;) {
        size_t end = path.find('\\', start);
        std::string_view name = path.substr(start, end == std::string_view::npos ? end : end - start);
        // For "A\" the second round starts at the end of the path and finds an empty name, so it
        // fails here. The names found before that stay in the list, which is of no use after a
        // failure.
        if (name.empty()) return false;
        names->emplace_back(name);
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// The names below \Registry of an absolute path.
NTSTATUS SplitAbsolute(std::string_view path, PathNames* names) {
    if (path.empty() || path[0] != '\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
    // Cutting the leading backslash leaves "REGISTRY\Machine" to split; a lone "\" leaves no names
    // and is refused.
    if (!SplitNames(path.substr(1), names) || names->empty()) return STATUS_OBJECT_NAME_INVALID;
    if (!SameName(names->front(), "REGISTRY")) return STATUS_OBJECT_NAME_NOT_FOUND;
    // For "\Registry" itself this leaves an empty list, which stands for the root.
    names->DropFirst();
    return STATUS_SUCCESS;
}

KeyPtr FindChild(const KeyPtr& key, std::string_view name) {
    auto it = key->subkeys.find(name);
    return it == key->subkeys.end() ? nullptr : it->second;
}

// The caller must have checked that no child has this name: emplace would keep the old child in
// the map, and the key returned would not be in the tree.
KeyPtr AddChild(const KeyPtr& parent, std::string_view name, bool isVolatile) {
    auto child = std::make_shared<Key>();
    child->name = name;
    child->parent = parent.get();
    child->isVolatile = isVolatile;
    parent->subkeys.emplace(Fold(name), child);
    return child;
}

// Follows the names down from the key, and with create set adds each missing one as a nonvolatile
// key. Without it the first missing name gives null. An empty list returns the key it started
// from.
KeyPtr Walk(KeyPtr key, const PathNames& names, bool create) {
    for (size_t i = 0; i < names.size(); ++i) {
        KeyPtr next = FindChild(key, names[i]);
        if (!next && create) next = AddChild(key, names[i], false);
        if (!next) return nullptr;
        key = next;
    }
    return key;
}

// Builds a root with the standard keys without touching g_registry, so callers can prepare a tree
// before they take the lock.
KeyPtr NewTree() {
    auto root = std::make_shared<Key>();
    root->name = "Registry";
    PathNames names;
    for (const char* path : kStandardKeys) {
        SplitNames(path, &names);
        Walk(root, names, true);
    }
    return root;
}

// Marks a whole tree that is about to be replaced or dropped. Open handles keep single keys of it
// alive, and through this flag they answer STATUS_KEY_DELETED instead of working on a tree nobody
// can reach.
void MarkDeleted(Key& key) {
    key.deleted = true;
    for (auto& [folded, child] : key.subkeys) MarkDeleted(*child);
}

// The pointer leads into the key's vector, so it holds only until a value is added or erased, and
// only under the lock.
RegistryValue* FindValue(Key& key, std::string_view name) {
    for (RegistryValue& value : key.values)
        if (SameName(value.name, name)) return &value;
    return nullptr;
}

// Setting an existing value replaces its type and data but keeps its place in the order and the
// spelling of its name. The data is copied.
void SetValue(Key& key, std::string_view name, ULONG type, const void* data, size_t size) {
    const auto* bytes = static_cast<const UCHAR*>(data);
    RegistryValue* value = FindValue(key, name);
    if (!value) value = &key.values.emplace_back(RegistryValue{std::string(name), type, {}});
    value->type = type;
    value->data.assign(bytes, bytes + size);
}

// Under the lock: whether the next operation of this kind is one made to fail.
bool TakeFailure(RegistryOperation operation, NTSTATUS* status) {
    auto it = g_registry.failures.find(operation);
    if (it == g_registry.failures.end()) return false;
    *status = it->second.status;
    // A count of 2 fails two operations; the second brings it to 0 and removes the entry, so the
    // third goes through.
    if (--it->second.count == 0) g_registry.failures.erase(it);
    return true;
}

void CheckPassive(const char* routine) {
    KIRQL irql = KeGetCurrentIrql();
    if (irql != PASSIVE_LEVEL)
        plat::VerifierReport("%s called at IRQL %u, above PASSIVE_LEVEL", routine, irql);
}

template <typename Operation>
NTSTATUS Guarded(const char* routine, Operation operation) {
    CheckPassive(routine);
    return plat::NoThrow(operation);
}

// The key behind a handle. Callers of the Zw routines are in kernel mode, so access is not checked.
NTSTATUS ReferenceKey(HANDLE handle, KeyPtr* key) {
    if (!g_registry.keyType) return STATUS_INVALID_HANDLE;
    PVOID body;
    NTSTATUS status = ObReferenceObjectByHandle(handle, 0, g_registry.keyType, KernelMode, &body, nullptr);
    if (!NT_SUCCESS(status)) return status;
    *key = static_cast<KeyObject*>(body)->key;
    // The shared pointer copied above keeps the key alive from here on, even if the handle is
    // closed meanwhile.
    ObDereferenceObject(body);
    return STATUS_SUCCESS;
}

// Does a routine's work on the key behind a handle, under the lock, once the key is known to be
// there and no injected failure is due.
template <typename Work>
NTSTATUS OnKey(const char* routine, HANDLE handle, RegistryOperation operation, Work work) {
    // The local KeyPtr holds the key for the whole call, so the work may even take the key out of
    // the tree. The work runs with the lock held and must not call a routine that takes it again.
    return Guarded(routine, [&] {
        KeyPtr key;
        NTSTATUS status = ReferenceKey(handle, &key);
        if (!NT_SUCCESS(status)) return status;
        std::lock_guard<plat::HostMutex> guard(g_registry.lock);
        if (key->deleted) return STATUS_KEY_DELETED;
        // Comes after the handle and deleted checks, so a call that fails on those does not use up
        // an injected failure.
        if (TakeFailure(operation, &status)) return status;
        return work(*key);
    });
}

bool EraseValue(Key& key, std::string_view name) {
    RegistryValue* value = FindValue(key, name);
    if (!value) return false;
    // The pointer's distance from the start of the vector is the index to erase; the values after
    // it move down by one.
    key.values.erase(key.values.begin() + (value - key.values.data()));
    return true;
}

// A missing name becomes the empty one, under which a key's default value is stored.
std::string NameOf(PCUNICODE_STRING name) {
    return name ? plat::ToUtf8(*name) : std::string();
}

// The key the names start from (null: the root) and the names, from the object attributes; the names
// are views into *path.
NTSTATUS ResolveName(POBJECT_ATTRIBUTES attributes, KeyPtr* start, std::string* path, PathNames* names) {
    if (!attributes) return STATUS_INVALID_PARAMETER;
    *path = NameOf(attributes->ObjectName);
    // With no root directory *start stays null, and OpenKey puts in the current root once it has
    // the lock.
    if (!attributes->RootDirectory) return SplitAbsolute(*path, names);
    // A name relative to a root directory must not begin with a backslash; an empty one is allowed
    // and opens that same key again.
    if (!path->empty() && (*path)[0] == '\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
    if (!SplitNames(*path, names)) return STATUS_OBJECT_NAME_INVALID;
    return ReferenceKey(attributes->RootDirectory, start);
}

void DeleteKeyObject(void* body) {
    // The object was built by placement new in memory from ObCreateObject, so the destructor is
    // called by hand. It gives up the handle's share in the key.
    static_cast<KeyObject*>(body)->~KeyObject();
}

NTSTATUS MakeKeyHandle(KeyPtr key, ACCESS_MASK access, ULONG attributes, PHANDLE handle) {
    void* body = plat::ObCreateObject(g_registry.keyType, sizeof(KeyObject));
    if (!body) return STATUS_INSUFFICIENT_RESOURCES;
    new (body) KeyObject{std::move(key)};
    PEPROCESS process = plat::CurrentProcess();
    // A handle made in the system process is a kernel handle even without OBJ_KERNEL_HANDLE.
    bool kernel = (attributes & OBJ_KERNEL_HANDLE) != 0 || process == PsInitialSystemProcess;
    NTSTATUS status = plat::ObInsertHandle(process, body, access, kernel, handle);
    ObDereferenceObject(body);  // the handle holds it now
    return status;
}

// Does the work of both ZwOpenKey and ZwCreateKey. The name is resolved before the lock is taken,
// the key is found or added under it, and the handle is made after it is released.
NTSTATUS OpenKey(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, bool create,
                 ULONG options, ULONG* disposition) {
    if (!handle) return STATUS_INVALID_PARAMETER;
    *handle = nullptr;
    KeyPtr parent;
    std::string path;
    PathNames names;
    NTSTATUS status = ResolveName(attributes, &parent, &path, &names);
    if (!NT_SUCCESS(status)) return status;
    KeyPtr key;
    ULONG outcome = REG_OPENED_EXISTING_KEY;
    {
        std::lock_guard<plat::HostMutex> guard(g_registry.lock);
        // Taken before the lookup, so opening a key that does not exist uses up an injected
        // failure too.
        if (TakeFailure(RegistryOperation::Open, &status)) return status;
        if (!parent) parent = g_registry.root;
        // Checked under the lock, because the root directory's key may have been deleted since its
        // handle was resolved.
        if (!parent || parent->deleted) return STATUS_KEY_DELETED;
        // Walks all names but the last, and these must exist even when creating. For
        // Machine\Software\A it finds Machine and Software, and only A can be added below.
        for (size_t i = 0; parent && i + 1 < names.size(); ++i) parent = FindChild(parent, names[i]);
        if (!parent) return STATUS_OBJECT_NAME_NOT_FOUND;
        key = names.empty() ? parent : FindChild(parent, names.back());
        if (!key) {
            bool isVolatile = (options & REG_OPTION_VOLATILE) != 0;
            if (!create) return STATUS_OBJECT_NAME_NOT_FOUND;
            // A lasting key cannot stand below a volatile one, which is left out of an export with
            // all its subkeys.
            if (parent->isVolatile && !isVolatile) return STATUS_CHILD_MUST_BE_VOLATILE;
            key = AddChild(parent, names.back(), isVolatile);
            outcome = REG_CREATED_NEW_KEY;
        }
    }
    status = MakeKeyHandle(std::move(key), access, attributes->Attributes, handle);
    if (NT_SUCCESS(status) && disposition) *disposition = outcome;
    return status;
}

void Put(std::vector<UCHAR>& record, const void* data, size_t size) {
    const auto* bytes = static_cast<const UCHAR*>(data);
    record.insert(record.end(), bytes, bytes + size);
}

// One value as a record of the asked class, and the size of the record's fixed part.
NTSTATUS ValueRecord(const RegistryValue& value, KEY_VALUE_INFORMATION_CLASS infoClass,
                     std::vector<UCHAR>* record, size_t* fixedSize) {
    std::u16string name = plat::FromUtf8(value.name);
    auto nameBytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
    auto dataBytes = static_cast<ULONG>(value.data.size());
    switch (infoClass) {
        case KeyValueBasicInformation: {
            // The fixed part is copied up to the offset of Name, not by sizeof, which would also
            // take in the placeholder array and padding.
            KEY_VALUE_BASIC_INFORMATION fixed{0, value.type, nameBytes, {}};
            *fixedSize = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
            Put(*record, &fixed, *fixedSize);
            Put(*record, name.data(), nameBytes);
            return STATUS_SUCCESS;
        }
        case KeyValueFullInformation: {
            *fixedSize = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
            // Rounds the end of the name up to a multiple of 8. The fixed part has 20 bytes, so a
            // name of 3 characters ends at 26 and the data starts at 32; the resize below fills
            // the gap with zeros.
            auto dataOffset =
                static_cast<ULONG>((*fixedSize + nameBytes + 7) & ~size_t{7});  // 64-bit data aligned
            KEY_VALUE_FULL_INFORMATION fixed{0, value.type, dataOffset, dataBytes, nameBytes, {}};
            Put(*record, &fixed, *fixedSize);
            Put(*record, name.data(), nameBytes);
            record->resize(dataOffset, 0);
            Put(*record, value.data.data(), dataBytes);
            return STATUS_SUCCESS;
        }
        case KeyValuePartialInformation: {
            KEY_VALUE_PARTIAL_INFORMATION fixed{0, value.type, dataBytes, {}};
            *fixedSize = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
            Put(*record, &fixed, *fixedSize);
            Put(*record, value.data.data(), dataBytes);
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER;
}

// The full size is reported even on failure, so a caller can ask once, allocate and ask again. For
// a record of 16 bytes with a fixed part of 12, a length of 8 copies nothing and is too small, 14
// copies 14 bytes and reports an overflow, and 16 succeeds.
NTSTATUS CopyOut(const std::vector<UCHAR>& record, size_t fixedSize, PVOID buffer, ULONG length,
                 ULONG* resultLength) {
    if (resultLength) *resultLength = static_cast<ULONG>(record.size());
    if (length < fixedSize) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(buffer, record.data(), length < record.size() ? length : record.size());
    return length < record.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

// A value picked by name or index, returned as a record.
template <typename Pick>
NTSTATUS QueryValue(const char* routine, HANDLE handle, Pick pick, KEY_VALUE_INFORMATION_CLASS infoClass,
                    PVOID buffer, ULONG length, ULONG* resultLength) {
    // The picked pointer leads into the key's values, so the record is built and copied out before
    // OnKey releases the lock.
    return OnKey(routine, handle, RegistryOperation::Query, [&](Key& key) {
        const RegistryValue* value = nullptr;
        NTSTATUS status = pick(key, &value);
        if (!NT_SUCCESS(status)) return status;
        std::vector<UCHAR> record;
        size_t fixedSize = 0;
        status = ValueRecord(*value, infoClass, &record, &fixedSize);
        if (!NT_SUCCESS(status)) return status;
        return CopyOut(record, fixedSize, buffer, length, resultLength);
    });
}

// Appends a key before its subkeys, with paths joined from the names as created, not the folded
// ones. A volatile key ends the descent, so nothing below it is exported.
void ExportKey(const Key& key, const std::string& path, std::vector<plat::RegistryKeyContents>& out) {
    if (key.isVolatile) return;
    out.push_back({path, key.values});
    for (const auto& [folded, child] : key.subkeys) ExportKey(*child, path + "\\" + child->name, out);
}

// Under the lock: the key at a UTF-8 absolute path.
KeyPtr KeyAtPath(std::string_view path, bool create) {
    // Null stands for a malformed path, a registry that is not booted, and a missing key when
    // create is not set. Injected failures play no part on this route.
    PathNames names;
    if (!g_registry.root || !NT_SUCCESS(SplitAbsolute(path, &names))) return nullptr;
    return Walk(g_registry.root, names, create);
}

}  // namespace

NTSTATUS ZwCreateKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes, ULONG,
                     PUNICODE_STRING, ULONG createOptions, ULONG* disposition) {
    return Guarded("ZwCreateKey", [&] {
        return OpenKey(keyHandle, desiredAccess, objectAttributes, true, createOptions, disposition);
    });
}

NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes) {
    return Guarded("ZwOpenKey",
                   [&] { return OpenKey(keyHandle, desiredAccess, objectAttributes, false, 0, nullptr); });
}

NTSTATUS ZwDeleteKey(HANDLE keyHandle) {
    return OnKey("ZwDeleteKey", keyHandle, RegistryOperation::Set, [&](Key& key) {
        // The root has no parent and so cannot be deleted; a key with subkeys must lose them
        // first.
        if (!key.parent || !key.subkeys.empty()) return STATUS_CANNOT_DELETE;
        // Erasing drops the tree's share in the key, but the caller's KeyPtr in OnKey still holds
        // it, so the two writes below reach valid memory.
        if (auto it = key.parent->subkeys.find(key.name); it != key.parent->subkeys.end())
            key.parent->subkeys.erase(it);
        key.parent = nullptr;
        key.deleted = true;
        return STATUS_SUCCESS;
    });
}

NTSTATUS ZwFlushKey(HANDLE keyHandle) {
    // There is nothing to write out, yet the call still answers for a bad handle, a deleted key or
    // an injected Set failure.
    return OnKey("ZwFlushKey", keyHandle, RegistryOperation::Set, [](Key&) { return STATUS_SUCCESS; });
}

NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS infoClass,
                         PVOID keyValueInformation, ULONG length, ULONG* resultLength) {
    auto byName = [&](Key& key, const RegistryValue** value) {
        *value = FindValue(key, NameOf(valueName));
        return *value ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
    };
    return QueryValue("ZwQueryValueKey", keyHandle, byName, infoClass, keyValueInformation, length,
                      resultLength);
}

NTSTATUS ZwEnumerateValueKey(HANDLE keyHandle, ULONG index, KEY_VALUE_INFORMATION_CLASS infoClass,
                             PVOID keyValueInformation, ULONG length, ULONG* resultLength) {
    auto byIndex = [&](Key& key, const RegistryValue** value) {
        // Indexes follow the vector, so deleting value 0 makes the former value 1 the new value 0.
        if (index >= key.values.size()) return STATUS_NO_MORE_ENTRIES;
        *value = &key.values[index];
        return STATUS_SUCCESS;
    };
    return QueryValue("ZwEnumerateValueKey", keyHandle, byIndex, infoClass, keyValueInformation, length,
                      resultLength);
}

NTSTATUS ZwEnumerateKey(HANDLE keyHandle, ULONG index, KEY_INFORMATION_CLASS infoClass, PVOID keyInformation,
                        ULONG length, ULONG* resultLength) {
    return OnKey("ZwEnumerateKey", keyHandle, RegistryOperation::Query, [&](Key& key) {
        if (infoClass != KeyBasicInformation) return STATUS_INVALID_PARAMETER;
        if (index >= key.subkeys.size()) return STATUS_NO_MORE_ENTRIES;
        // Steps through the map from its start to the index, so the order is that of the folded
        // names, while the name returned is spelled as it was created.
        std::u16string name = plat::FromUtf8(std::next(key.subkeys.begin(), index)->second->name);
        KEY_BASIC_INFORMATION fixed{};
        fixed.NameLength = static_cast<ULONG>(name.size() * sizeof(WCHAR));
        std::vector<UCHAR> record;
        Put(record, &fixed, offsetof(KEY_BASIC_INFORMATION, Name));
        Put(record, name.data(), fixed.NameLength);
        return CopyOut(record, offsetof(KEY_BASIC_INFORMATION, Name), keyInformation, length, resultLength);
    });
}

NTSTATUS ZwSetValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, ULONG, ULONG type, PVOID data,
                       ULONG dataSize) {
    return OnKey("ZwSetValueKey", keyHandle, RegistryOperation::Set, [&](Key& key) {
        // A null pointer is accepted only with a size of 0, which stores an empty value.
        if (dataSize != 0 && !data) return STATUS_INVALID_PARAMETER;
        SetValue(key, NameOf(valueName), type, data, dataSize);
        return STATUS_SUCCESS;
    });
}

NTSTATUS ZwDeleteValueKey(HANDLE keyHandle, PUNICODE_STRING valueName) {
    return OnKey("ZwDeleteValueKey", keyHandle, RegistryOperation::Set, [&](Key& key) {
        return EraseValue(key, NameOf(valueName)) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
    });
}

namespace plat {

void RegistryFailNext(RegistryOperation operation, NTSTATUS status, ULONG count) {
    std::lock_guard<plat::HostMutex> guard(g_registry.lock);
    // A count of 0 cancels the failure set for this operation; otherwise the new setting replaces
    // the old one, and the counts are not added.
    if (count == 0)
        g_registry.failures.erase(operation);
    else
        g_registry.failures[operation] = {status, count};
}

void RegistryClearFailures() {
    std::lock_guard<plat::HostMutex> guard(g_registry.lock);
    g_registry.failures.clear();
}

bool RegistryCreateKeyPath(std::string_view path) {
    std::lock_guard<plat::HostMutex> guard(g_registry.lock);
    // Also true when the key was there already; any missing key on the way is created.
    return KeyAtPath(path, true) != nullptr;
}

// Creates the key and its missing parents first. It works on the tree directly, without a handle,
// an IRQL check or injected failures.
bool RegistrySetValue(std::string_view path, std::string_view name, ULONG type, const void* data,
                      size_t size) {
    std::lock_guard<plat::HostMutex> guard(g_registry.lock);
    KeyPtr key = KeyAtPath(path, true);
    if (!key) return false;
    SetValue(*key, name, type, data, size);
    return true;
}

bool RegistrySetDword(std::string_view path, std::string_view name, DWORD value) {
    return RegistrySetValue(path, name, REG_DWORD, &value, sizeof value);
}

bool RegistrySetBinary(std::string_view path, std::string_view name, const void* data, size_t size) {
    return RegistrySetValue(path, name, REG_BINARY, data, size);
}

bool RegistrySetString(std::string_view path, std::string_view name, std::string_view value, ULONG type) {
    std::u16string text = FromUtf8(value);
    // The size counts the terminating zero, so "ab" is stored as 6 bytes.
    return RegistrySetValue(path, name, type, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
}

std::optional<RegistryValue> RegistryGetValue(std::string_view path, std::string_view name) {
    std::lock_guard<plat::HostMutex> guard(g_registry.lock);
    KeyPtr key = KeyAtPath(path, false);
    RegistryValue* value = key ? FindValue(*key, name) : nullptr;
    if (!value) return std::nullopt;
    // Returns a copy, which stays valid after the lock is released and the value changes.
    return *value;
}

std::optional<DWORD> RegistryGetDword(std::string_view path, std::string_view name) {
    std::optional<RegistryValue> value = RegistryGetValue(path, name);
    // Both type and size must fit, so a REG_DWORD stored with another length gives no result
    // instead of a partial read.
    if (!value || value->type != REG_DWORD || value->data.size() != sizeof(DWORD)) return std::nullopt;
    DWORD result;
    std::memcpy(&result, value->data.data(), sizeof result);
    return result;
}

bool RegistryDeleteValue(std::string_view path, std::string_view name) {
    std::lock_guard<plat::HostMutex> guard(g_registry.lock);
    KeyPtr key = KeyAtPath(path, false);
    return key && EraseValue(*key, name);
}

bool RegistryDeleteValues(std::string_view path) {
    std::lock_guard<plat::HostMutex> guard(g_registry.lock);
    KeyPtr key = KeyAtPath(path, false);
    if (!key) return false;
    // Only the values go; the key and its subkeys stay.
    key->values.clear();
    return true;
}

bool RegistryKeyExists(std::string_view path) {
    std::lock_guard<plat::HostMutex> guard(g_registry.lock);
    return KeyAtPath(path, false) != nullptr;
}

std::vector<RegistryKeyContents> RegistryExport() {
    std::lock_guard<plat::HostMutex> guard(g_registry.lock);
    std::vector<RegistryKeyContents> keys;
    if (g_registry.root) ExportKey(*g_registry.root, "\\Registry", keys);
    return keys;
}

std::vector<RegistryKeyContents> RegistryExportKey(std::string_view path) {
    std::lock_guard<plat::HostMutex> guard(g_registry.lock);
    std::vector<RegistryKeyContents> keys;
    // Paths in the result begin with the path as the caller spelled it, and the subkeys' own names
    // follow.
    if (KeyPtr key = KeyAtPath(path, false)) ExportKey(*key, std::string(path), keys);
    return keys;
}

// Replaces the whole tree. The new one is built apart from g_registry, so a malformed path returns
// false and leaves the current registry as it was.
bool RegistryImport(const std::vector<RegistryKeyContents>& keys) {
    KeyPtr root = NewTree();
    PathNames names;
    for (const RegistryKeyContents& contents : keys) {
        if (!NT_SUCCESS(SplitAbsolute(contents.path, &names))) return false;
        // Missing parents are created here, so the keys may come in any order; a path listed twice
        // has its values merged, the later ones winning.
        KeyPtr key = Walk(root, names, true);
        for (const RegistryValue& value : contents.values)
            SetValue(*key, value.name, value.type, value.data.data(), value.data.size());
    }
    std::lock_guard<plat::HostMutex> guard(g_registry.lock);
    // Must come before the root is replaced, because the keys of the old tree can no longer be
    // reached from it afterwards.
    if (g_registry.root) MarkDeleted(*g_registry.root);
    g_registry.root = std::move(root);
    return true;
}

// Starts over with the standard keys, a new key type and no injected failures. Handles left from
// an earlier tree find their keys marked deleted.
void RegistryBoot() {
    KeyPtr root = NewTree();
    POBJECT_TYPE keyType = ObCreateObjectType({"Key", DeleteKeyObject, KEY_ALL_ACCESS});
    std::lock_guard<plat::HostMutex> guard(g_registry.lock);
    if (g_registry.root) MarkDeleted(*g_registry.root);
    g_registry.root = std::move(root);
    g_registry.keyType = keyType;
    g_registry.failures.clear();
}

void RegistryShutdown() {
    std::lock_guard<plat::HostMutex> guard(g_registry.lock);
    if (g_registry.root) MarkDeleted(*g_registry.root);
    // With no root, opening a key by an absolute path answers STATUS_KEY_DELETED, and with no key
    // type below, ReferenceKey refuses each handle.
    g_registry.root.reset();
    g_registry.keyType = nullptr;  // the object manager frees its types
    g_registry.failures.clear();
}

}  // namespace plat
