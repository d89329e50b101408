/*
 * Keeps a table of device interfaces in memory, mirrors each registration in the registry, and
 * makes or removes the symbolic link that opens the device. Registration adds a disabled entry
 * whose link text is built from the PnP instance path and the class GUID; enabling it later points
 * the link at the device's name. Entries of one device and class that differ only in their
 * reference string share one symbolic link, made for the first enabled and deleted with the last.
 * One lock guards the table, and internal lookups return pointers into it, so these are used only
 * while that lock is held.
 */
#include "platform/kernel/io_interface.h"

#include <mutex>

#include "platform/kernel/host_mutex.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/io_names.h"
#include "platform/kernel/io_symlink.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/registry.h"

namespace plat {
namespace {

constexpr ULONG kLinkTag = PoolTag("IoIf");
constexpr char kDeviceClasses[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses";

struct Interface {
    std::u16string link;      // "\??\<instance>#{class}" with "\<reference>" when there is one
    std::u16string linkBase;  // the part that is a symbolic link
    GUID interfaceClass;
    PDEVICE_OBJECT pdo;
    std::string parametersKey;
    bool enabled = false;
};

struct InterfaceTable {
    plat::HostMutex lock;
    std::vector<Interface> all;  // registration order
};

InterfaceTable g_interfaces;

std::u16string GuidText(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1,
                  guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                  guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return FromUtf8(text);
}

// The pointer goes into the vector, so it is valid only under the lock and until an entry is added
// or erased. Null means that no registration has this link, reference string included.
Interface* FindLink(std::u16string_view link) {
    const std::u16string key = IoCanonicalName(link);
    for (Interface& i : g_interfaces.all)
        if (SameName(i.link, key)) return &i;
    return nullptr;
}

// Tells whether another enabled entry still needs the symbolic link. The entry being changed is
// passed as except, so its own flag does not affect the answer.
bool LinkBaseInUse(const std::u16string& base, const Interface* except) {
    for (const Interface& i : g_interfaces.all)
        if (&i != except && i.enabled && SameName(i.linkBase, base)) return true;
    return false;
}

// Length leaves out the terminator and MaximumLength counts it: a text of 3 characters takes 8
// bytes and gives 6 and 8. On failure out is left untouched.
NTSTATUS CopyToPool(std::u16string_view text, PUNICODE_STRING out, const void* owner) {
    size_t bytes = (text.size() + 1) * sizeof(WCHAR);
    auto* buffer = static_cast<PWSTR>(PoolAllocateForCaller(PagedPool, bytes, kLinkTag, owner));
    if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    out->Buffer = buffer;
    out->Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    out->MaximumLength = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

void SetLink(const std::u16string& base, PDEVICE_OBJECT pdo, bool create) {
    std::u16string target = IoDeviceName(pdo);
    UNICODE_STRING link{static_cast<USHORT>(base.size() * sizeof(WCHAR)),
                        static_cast<USHORT>(base.size() * sizeof(WCHAR)), const_cast<PWSTR>(base.data())};
    UNICODE_STRING device{static_cast<USHORT>(target.size() * sizeof(WCHAR)),
                          static_cast<USHORT>(target.size() * sizeof(WCHAR)), target.data()};
    if (create)
        IoCreateSymbolicLink(&link, &device);
    else
        IoDeleteSymbolicLink(&link);
}

}  // namespace

std::vector<std::u16string> IoEnabledDeviceInterfaces(const GUID& interfaceClass) {
    std::lock_guard<plat::HostMutex> guard(g_interfaces.lock);
    std::vector<std::u16string> links;
    for (const Interface& i : g_interfaces.all)
        if (i.enabled && i.interfaceClass == interfaceClass) {
            if (links.empty()) links.reserve(g_interfaces.all.size());
            links.push_back(i.link);
        }
    return links;
}

void IoForgetDeviceInterfaces(PDEVICE_OBJECT physicalDeviceObject) {
    std::lock_guard<plat::HostMutex> guard(g_interfaces.lock);
    auto& all = g_interfaces.all;
    for (auto it = all.begin(); it != all.end();) {
        if (it->pdo != physicalDeviceObject) {
            ++it;
            continue;
        }
        // Checked while the entry is still in the table. When two enabled entries share a link
        // base, the first to go finds the other and leaves the link, and the second deletes it.
        if (it->enabled && !LinkBaseInUse(it->linkBase, &*it)) SetLink(it->linkBase, it->pdo, false);
        it = all.erase(it);
    }
}

void IoInterfaceBoot() {
    RegistryCreateKeyPath(kDeviceClasses);
}

void IoInterfaceShutdown() {
    std::lock_guard<plat::HostMutex> guard(g_interfaces.lock);
    g_interfaces.all.clear();
}

}  // namespace plat

using namespace plat;

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT physicalDeviceObject, const GUID* interfaceClassGuid,
                                   PUNICODE_STRING referenceString, PUNICODE_STRING symbolicLinkName) {
    // Taken here and not in CopyToPool, where it would point into this file's code instead of the
    // driver that asked for the string.
    const void* caller = __builtin_return_address(0);
    if (!physicalDeviceObject || !interfaceClassGuid || !symbolicLinkName) return STATUS_INVALID_PARAMETER;
    std::u16string instance = PnpInstancePath(physicalDeviceObject);
    if (instance.empty()) return STATUS_INVALID_DEVICE_REQUEST;  // not a PDO the PnP manager knows
    std::u16string munged = instance;
    // A backslash would split the link into several path parts, so ROOT\MEDIA\0000 becomes
    // ROOT#MEDIA#0000.
    for (char16_t& c : munged)
        if (c == u'\\') c = u'#';
    std::u16string guid = GuidText(*interfaceClassGuid);
    std::u16string reference =
        referenceString && referenceString->Length ? std::u16string(View(*referenceString)) : u"";
    std::u16string base = u"\\??\\" + munged + u"#" + guid;
    std::u16string link = reference.empty() ? base : base + u"\\" + reference;

    std::lock_guard<plat::HostMutex> guard(g_interfaces.lock);
    // The lock is held from this lookup to the push_back, so two callers cannot both add the same
    // link. A repeated registration skips the registry and keeps the enabled state; the caller
    // just gets another copy of the name.
    if (!FindLink(link)) {
        std::string key = std::string(kDeviceClasses) + "\\" + ToUtf8(guid) + "\\##?#" + ToUtf8(munged) +
                          "#" + ToUtf8(guid);
        std::string referenceKey = key + "\\#" + ToUtf8(reference);
        if (!RegistrySetString(key, "DeviceInstance", ToUtf8(instance)) ||
            !RegistrySetString(referenceKey, "SymbolicLink", "\\\\?\\" + ToUtf8(link.substr(4))) ||
            !RegistryCreateKeyPath(referenceKey + "\\Device Parameters"))
            return STATUS_INSUFFICIENT_RESOURCES;
        g_interfaces.all.push_back(Interface{link, base, *interfaceClassGuid, physicalDeviceObject,
                                             referenceKey + "\\Device Parameters"});
    }
    return CopyToPool(link, symbolicLinkName, caller);
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING symbolicLinkName, BOOLEAN enable) {
    if (!symbolicLinkName) return STATUS_INVALID_PARAMETER;
    std::lock_guard<plat::HostMutex> guard(g_interfaces.lock);
    Interface* i = FindLink(View(*symbolicLinkName));
    if (!i) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (static_cast<bool>(enable) == i->enabled)
        return enable ? STATUS_OBJECT_NAME_EXISTS : STATUS_OBJECT_NAME_NOT_FOUND;
    // The link needs a device name as its target, so an unnamed device cannot be enabled.
    if (enable && IoDeviceName(i->pdo).empty()) return STATUS_INVALID_DEVICE_REQUEST;
    // With entries A and B on one base, enabling A makes the link and enabling B changes only its
    // flag; disabling A then keeps the link for B, and disabling B deletes it.
    if (!LinkBaseInUse(i->linkBase, i)) SetLink(i->linkBase, i->pdo, enable);
    i->enabled = enable;
    return STATUS_SUCCESS;
}

NTSTATUS IoOpenDeviceInterfaceRegistryKey(PUNICODE_STRING symbolicLinkName, ACCESS_MASK desiredAccess,
                                          PHANDLE deviceInterfaceKey) {
    if (!symbolicLinkName || !deviceInterfaceKey) return STATUS_INVALID_PARAMETER;
    std::u16string path;
    {
        std::lock_guard<plat::HostMutex> guard(g_interfaces.lock);
        Interface* i = FindLink(View(*symbolicLinkName));
        if (!i) return STATUS_OBJECT_NAME_NOT_FOUND;
        // Copied so that the key can be opened after the lock is released, even if the interface
        // is forgotten meanwhile.
        path = FromUtf8(i->parametersKey);
    }
    UNICODE_STRING name{static_cast<USHORT>(path.size() * sizeof(WCHAR)),
                        static_cast<USHORT>(path.size() * sizeof(WCHAR)), path.data()};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    return ZwOpenKey(deviceInterfaceKey, desiredAccess, &attributes);
}

NTSTATUS IoGetDeviceInterfaces(const GUID* interfaceClassGuid, PDEVICE_OBJECT physicalDeviceObject,
                               ULONG flags, PWSTR* symbolicLinkList) {
    const void* caller = __builtin_return_address(0);
    if (!interfaceClassGuid || !symbolicLinkList) return STATUS_INVALID_PARAMETER;
    std::u16string list;
    {
        std::lock_guard<plat::HostMutex> guard(g_interfaces.lock);
        for (const Interface& i : g_interfaces.all) {
            if (!(i.interfaceClass == *interfaceClassGuid)) continue;
            if (physicalDeviceObject && i.pdo != physicalDeviceObject) continue;
            if (!i.enabled && !(flags & DEVICE_INTERFACE_INCLUDE_NONACTIVE)) continue;
            list += i.link;
            list += u'\0';
        }
    }
    // The extra terminator ends the list: links of 50 and 60 characters give 51 + 61 + 1 = 113
    // units. With no match the list is this one null, and the call still succeeds.
    list += u'\0';
    auto* buffer =
        static_cast<PWSTR>(PoolAllocateForCaller(PagedPool, list.size() * sizeof(WCHAR), kLinkTag, caller));
    if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
    std::copy(list.begin(), list.end(), buffer);
    *symbolicLinkList = buffer;
    return STATUS_SUCCESS;
}
