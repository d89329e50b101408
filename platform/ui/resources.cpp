#include "platform/ui/resources.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/ui/gdi_internal.h"
#include "platform/ui/window_internal.h"
#include "platform/win32/resource_failure.h"

namespace {

std::mutex g_lock;
std::map<HINSTANCE, const plat::ui::ResourceTable*>& Tables() {
    static std::map<HINSTANCE, const plat::ui::ResourceTable*> tables;
    return tables;
}
// Icons are shared resources, as LoadIconA's are: one handle per resource, never freed.
std::map<std::pair<const plat::ui::ResourceTable*, WORD>, HICON>& Icons() {
    static std::map<std::pair<const plat::ui::ResourceTable*, WORD>, HICON> icons;
    return icons;
}
std::map<HICON, const plat::ui::IconResource*>& IconRecords() {
    static std::map<HICON, const plat::ui::IconResource*> records;
    return records;
}

bool IdOf(LPCSTR name, WORD& id) {
    if (!name || !IS_INTRESOURCE(name)) return false;  // only numbered resources exist here
    id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
    return true;
}

}  // namespace

namespace plat::ui {

void RegisterResources(HINSTANCE instance, const ResourceTable* table) {
    std::lock_guard guard(g_lock);
    if (table) Tables()[instance] = table;
}

void UnregisterResources(HINSTANCE instance) {
    std::lock_guard guard(g_lock);
    auto it = Tables().find(instance);
    if (it == Tables().end()) return;
    for (auto i = Icons().begin(); i != Icons().end();) {
        if (i->first.first == it->second) {
            IconRecords().erase(i->second);
            i = Icons().erase(i);
        } else {
            ++i;
        }
    }
    Tables().erase(it);
}

const ResourceTable* FindResources(HINSTANCE instance) {
    std::lock_guard guard(g_lock);
    auto it = Tables().find(instance);
    return it == Tables().end() ? nullptr : it->second;
}

const IconResource* IconOf(HICON icon) {
    std::lock_guard guard(g_lock);
    auto it = IconRecords().find(icon);
    return it == IconRecords().end() ? nullptr : it->second;
}

namespace detail {
const DialogTemplate* FindDialog(HINSTANCE instance, LPCSTR name) {
    WORD id;
    const ResourceTable* table = FindResources(instance);
    if (!table || !IdOf(name, id)) return nullptr;
    for (const auto& d : table->dialogs)
        if (d.id == id) return &d;
    return nullptr;
}
}  // namespace detail

}  // namespace plat::ui

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
    const auto* table = plat::ui::FindResources(instance);
    if (!table || !buffer || size <= 0) return 0;
    for (const auto& s : table->strings) {
        if (s.id != id) continue;
        int n = std::min<int>(static_cast<int>(s.text.size()), size - 1);
        std::memcpy(buffer, s.text.data(), static_cast<size_t>(n));
        buffer[n] = 0;
        return n;
    }
    buffer[0] = 0;
    return 0;
}

HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name) {
    const auto* table = plat::ui::FindResources(instance);
    WORD id;
    if (!table || !IdOf(name, id)) return nullptr;
    for (const auto& b : table->bitmaps) {
        if (b.id != id) continue;
        // Each load is a bitmap of the caller's own, which it deletes.
        return plat::ui::detail::BitmapOf(b.image);
    }
    return nullptr;
}

HICON LoadIconA(HINSTANCE instance, LPCSTR name) {
    const auto* table = plat::ui::FindResources(instance);
    WORD id;
    if (!table || !IdOf(name, id)) return nullptr;
    for (const auto& icon : table->icons) {
        if (icon.id != id || icon.images.empty()) continue;
        std::lock_guard guard(g_lock);
        auto& handle = Icons()[{table, id}];
        if (!handle) {
            static ULONG_PTR next = 0x70000;
            next += 4;
            handle = reinterpret_cast<HICON>(next);
            IconRecords()[handle] = &icon;
        }
        return handle;
    }
    return nullptr;
}

BOOL DestroyIcon(HICON icon) {
    return plat::ui::IconOf(icon) ? TRUE : FALSE;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
    const auto* record = plat::ui::IconOf(icon);
    if (!record) return FALSE;
    // The 32x32 image, as DrawIcon takes the system's large size.
    const plat::ui::Image* best = &record->images.front();
    for (const auto& image : record->images)
        if (image.width == 32) best = &image;
    const plat::win32::UserInjectionPause system;
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, best->width, best->height);
    if (auto bits = plat::ui::detail::BitmapBits(bitmap)) *bits = *best;
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(dc, x, y, best->width, best->height, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
    return TRUE;
}
