/*
 * Keeps device interface lists in a table keyed by handle, the handle being the list's own
 * address. SetupDiGetClassDevsA fills a list, SetupDiEnumDeviceInterfaces writes a member's number
 * into the caller's record, and SetupDiGetDeviceInterfaceDetailA turns that number back into a
 * path. A list stays until SetupDiDestroyDeviceInfoList takes it out. One lock guards the table
 * and is held while a path is copied, so a list cannot be destroyed midway.
 */
#include "platform/win32/setupapi.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/kernel/host_mutex.h"
#include "platform/kernel/io_interface.h"
#include "platform/win32/last_error.h"
#include "platform/win32/win_error.h"

namespace {

constexpr DWORD kKnownFlags =
    DIGCF_DEFAULT | DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_PROFILE | DIGCF_DEVICEINTERFACE;
// Sizes count from where the path starts, byte 4. The struct's sizeof is 8 because of padding
// after the array, so it would overstate the need.
constexpr DWORD kDetailHeader = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);

struct DeviceInfoList {
    GUID interfaceClass;
    std::vector<std::string> paths;  // "\\?\..." in the kernel's order
};

// Live lists by handle, so that a stale or foreign handle is refused rather than followed.
plat::HostMutex g_lock;
std::unordered_map<HDEVINFO, std::unique_ptr<DeviceInfoList>> g_lists;

// The user-mode form of a "\??\" link; the names are ASCII.
std::string DevicePath(const std::u16string& link) {
    std::string path = "\\\\?\\";
    path.reserve(link.size());  // as long as the link: its "\??\" becomes "\\?\"
    // Skips the four-character prefix; the link must be at least that long, as substr throws
    // otherwise.
    for (char16_t c : std::u16string_view(link).substr(4))
        path.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return path;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The path of a member the interface data names, or null with the last error set; under the lock.
const std::string* MemberPath(HDEVINFO set, const SP_DEVICE_INTERFACE_DATA* data) {
    // The pointer returned leads into the list, so it is valid only while the caller keeps g_lock.
    auto it = g_lists.find(set);
    if (it == g_lists.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return nullptr;
    }
    const std::vector<std::string>& paths = it->second->paths;
    // Reserved is the member's index plus one. With three paths 1 to 3 are accepted; 0 marks a
    // record that no enumeration filled in.
    if (data->Reserved == 0 || data->Reserved > paths.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &paths[data->Reserved - 1];
}

}  // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND, DWORD flags) {
    if (flags & ~kKnownFlags) {
        SetLastError(ERROR_INVALID_FLAGS);
        return INVALID_HANDLE_VALUE;
    }
    if (!classGuid && !(flags & DIGCF_ALLCLASSES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // A null classGuid gets this far only with DIGCF_ALLCLASSES, which is refused here, so the
    // dereference below needs no check. DIGCF_PROFILE is not in the mask: it is accepted and
    // changes nothing.
    if ((flags & (DIGCF_DEVICEINTERFACE | DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_DEFAULT)) !=
            (DIGCF_DEVICEINTERFACE | DIGCF_PRESENT) ||
        enumerator) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    try {
        auto list = std::make_unique<DeviceInfoList>();
        list->interfaceClass = *classGuid;
        // The snapshot is built before g_lock is taken, so other lists stay usable meanwhile.
        const std::vector<std::u16string> links = plat::IoEnabledDeviceInterfaces(*classGuid);
        list->paths.reserve(links.size());
        for (const std::u16string& link : links) list->paths.push_back(DevicePath(link));
        // Read before the move below leaves list empty.
        HDEVINFO handle = list.get();
        std::lock_guard<plat::HostMutex> guard(g_lock);
        g_lists.emplace(handle, std::move(list));
        return handle;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA deviceInfoData,
                                 const GUID* interfaceClassGuid, DWORD memberIndex,
                                 PSP_DEVICE_INTERFACE_DATA data) {
    std::lock_guard<plat::HostMutex> guard(g_lock);
    auto it = g_lists.find(set);
    if (it == g_lists.end()) return Fail(ERROR_INVALID_HANDLE);
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    if (!interfaceClassGuid) return Fail(ERROR_INVALID_PARAMETER);
    if (deviceInfoData) return Fail(ERROR_NOT_SUPPORTED);
    const DeviceInfoList& list = *it->second;
    // The list holds one class: asking for another finds no member.
    if (!(*interfaceClassGuid == list.interfaceClass) || memberIndex >= list.paths.size())
        return Fail(ERROR_NO_MORE_ITEMS);
    data->InterfaceClassGuid = list.interfaceClass;
    data->Flags = SPINT_ACTIVE;
    // Index 0 is stored as 1, which is what MemberPath expects.
    data->Reserved = memberIndex + 1;
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA deviceInfoData) {
    std::lock_guard<plat::HostMutex> guard(g_lock);
    const std::string* path = MemberPath(set, data);
    if (!path) return FALSE;
    if (deviceInfoData) return Fail(ERROR_NOT_SUPPORTED);
    // A buffer must have room for the header and a NUL, 5 bytes, and its cbSize must be the
    // struct's fixed size, not the buffer's. Without a buffer the size must be 0.
    if (detail ? detailSize < kDetailHeader + 1 || detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)
               : detailSize != 0)
        return Fail(ERROR_INVALID_USER_BUFFER);
    // A path of 20 characters needs 4 + 20 + 1 = 25 bytes.
    auto needed = static_cast<DWORD>(kDetailHeader + path->size() + 1);
    // Written before the size is checked, so a failed first call still tells the caller how much
    // to allocate.
    if (requiredSize) *requiredSize = needed;
    if (!detail || detailSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(reinterpret_cast<char*>(detail) + kDetailHeader, path->c_str(), path->size() + 1);
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    // Declared before the guard and so destroyed after it: the list's memory is freed once the
    // lock is released.
    std::unique_ptr<DeviceInfoList> list;
    std::lock_guard<plat::HostMutex> guard(g_lock);
    auto it = g_lists.find(set);
    if (it == g_lists.end()) return Fail(ERROR_INVALID_HANDLE);
    list = std::move(it->second);
    g_lists.erase(it);
    return TRUE;
}
