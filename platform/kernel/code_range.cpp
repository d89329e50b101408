/*
 * Works out how far a module mapped in this process reaches, from the program headers the dynamic
 * linker lists. A symbol is first turned into its module's base address; the walk then picks the
 * object with that base and widens one range over its loadable segments.
 */
#include "platform/kernel/code_range.h"

#include <dlfcn.h>
#include <link.h>

namespace plat {
namespace {

struct RangeQuery {
    uintptr_t base;
    const char* begin;
    const char* end;
};

int FindRange(dl_phdr_info* info, size_t, void* data) {
    auto* query = static_cast<RangeQuery*>(data);
    if (info->dlpi_addr != query->base) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const char* b = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
        const char* e = b + ph.p_memsz;
        // Segments at 0x1000-0x1800 and 0x3000-0x3400 give 0x1000-0x3400, the gap included.
        if (!query->begin || b < query->begin) query->begin = b;
        if (!query->end || e > query->end) query->end = e;
    }
    // Nonzero ends the walk at the match.
    return 1;
}

}  // namespace

bool LoadedObjectRange(const void* symbol, const void** begin, const void** end) {
    Dl_info info;
    if (!dladdr(symbol, &info)) return false;
    return LoadedObjectRangeAt(reinterpret_cast<uintptr_t>(info.dli_fbase), begin, end);
}

bool LoadedObjectRangeAt(uintptr_t loadBase, const void** begin, const void** end) {
    RangeQuery query{loadBase, nullptr, nullptr};
    dl_iterate_phdr(FindRange, &query);
    *begin = query.begin;
    *end = query.end;
    return query.begin != nullptr;
}

}  // namespace plat
