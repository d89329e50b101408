#include "platform/kernel/io_symlink.h"

#include <map>
#include <mutex>

#include "platform/kernel/host_mutex.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/io_names.h"

namespace plat {
namespace {

struct LinkTable {
    plat::HostMutex lock;
    std::map<std::u16string, std::u16string, std::less<>>
        targets;  // upper-case canonical link -> device name
};

LinkTable g_links;

constexpr std::u16string_view kLinkRoot = u"\\??\\";
constexpr std::u16string_view kDeviceRoot = u"\\Device\\";

// Splits "<root><first>\rest" into "<root><first>" and "\rest".
std::pair<std::u16string_view, std::u16string_view> SplitFirst(std::u16string_view name, size_t rootLength) {
    // Searching from the root's end skips its own backslashes: "\Device\Foo\ref" with length 8
    // stops at 11, giving "\Device\Foo" and "\ref".
    size_t end = name.find(u'\\', rootLength);
    if (end == std::u16string_view::npos) return {name, {}};
    return {name.substr(0, end), name.substr(end)};
}

}  // namespace

namespace {
void Canonical(std::u16string_view name, std::u16string* out) {
    static constexpr std::u16string_view aliases[] = {u"\\DosDevices\\", u"\\GLOBAL??\\", u"\\\\.\\",
                                                      u"\\\\?\\"};
    for (std::u16string_view alias : aliases)
        if (NameStartsWith(name, alias)) {
            out->assign(kLinkRoot);
            out->append(name.substr(alias.size()));
            return;
        }
    out->assign(name);
}
}  // namespace

std::u16string IoCanonicalName(std::u16string_view name) {
    std::u16string canonical;
    Canonical(name, &canonical);
    return canonical;
}

PDEVICE_OBJECT IoResolveDeviceName(std::u16string_view name, std::u16string* rest) {
    // Every open resolves a name: the thread's buffers keep their room from one to the next.
    thread_local std::u16string canonical;
    thread_local std::u16string resolved;
    Canonical(name, &canonical);
    std::u16string_view view = canonical;
    if (NameStartsWith(view, kLinkRoot)) {
        auto [link, tail] = SplitFirst(view, kLinkRoot.size());
        std::lock_guard<plat::HostMutex> guard(g_links.lock);
        auto it = g_links.targets.find(UpcasedName(link).View());
        if (it == g_links.targets.end()) return nullptr;
        resolved.assign(it->second);
        resolved.append(tail);
        view = resolved;
    }
    if (!NameStartsWith(view, kDeviceRoot)) return nullptr;
    auto [device, tail] = SplitFirst(view, kDeviceRoot.size());
    PDEVICE_OBJECT object = IoReferenceDeviceByName(device);
    if (object && rest) rest->assign(tail);
    return object;
}

void IoSymbolicLinkBoot() {}

void IoSymbolicLinkShutdown() {
    std::lock_guard<plat::HostMutex> guard(g_links.lock);
    g_links.targets.clear();
}

}  // namespace plat

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName) {
    if (!symbolicLinkName || !deviceName) return STATUS_INVALID_PARAMETER;
    std::u16string link = plat::UpcaseName(plat::IoCanonicalName(plat::View(*symbolicLinkName)));
    if (!plat::NameStartsWith(link, plat::kLinkRoot) ||
        link.find(u'\\', plat::kLinkRoot.size()) != std::u16string::npos)
        return STATUS_OBJECT_NAME_INVALID;
    std::lock_guard<plat::HostMutex> guard(plat::g_links.lock);
    if (!plat::g_links.targets.emplace(link, std::u16string(plat::View(*deviceName))).second)
        return STATUS_OBJECT_NAME_COLLISION;
    return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName) {
    if (!symbolicLinkName) return STATUS_INVALID_PARAMETER;
    std::u16string link = plat::UpcaseName(plat::IoCanonicalName(plat::View(*symbolicLinkName)));
    std::lock_guard<plat::HostMutex> guard(plat::g_links.lock);
    return plat::g_links.targets.erase(link) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}
