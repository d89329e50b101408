#include "platform/kernel/driver_image.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "platform/kernel/host_mutex.h"

namespace plat {
namespace {

struct Span {
    uintptr_t begin;
    uintptr_t end;
};

struct Piece {
    uintptr_t at;
    std::vector<unsigned char> initial;
};

struct Image {
    void* handle = nullptr;
    int users = 0;
    std::vector<Piece> data;
    std::vector<Span> code;  // page-aligned; inaccessible while no load holds the image
};

struct Images {
    plat::HostMutex lock;
    std::map<std::string, Image> byPath;
};

Images g_images;

uintptr_t PageDown(uintptr_t address) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return address & ~(page - 1);
}

struct SegmentQuery {
    uintptr_t base;
    std::vector<Span> writable;
    std::vector<Span> code;
};

// The writable load segments, less what the loader made read-only after relocating (RELRO).
int FindWritable(dl_phdr_info* info, size_t, void* data) {
    auto* query = static_cast<SegmentQuery*>(data);
    if (info->dlpi_addr != query->base) return 0;
    uintptr_t relroEnd = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_GNU_RELRO) relroEnd = PageDown(info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
    }
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) && !(ph.p_flags & PF_W)) {
            const uintptr_t begin = PageDown(info->dlpi_addr + ph.p_vaddr);
            const uintptr_t end = PageDown(info->dlpi_addr + ph.p_vaddr + ph.p_memsz + page - 1);
            query->code.push_back({begin, end});
        }
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_W)) continue;
        uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
        const uintptr_t end = begin + ph.p_memsz;
        if (relroEnd > begin && relroEnd <= end) begin = relroEnd;
        if (begin < end) query->writable.push_back({begin, end});
    }
    return 1;
}

// The coverage counters of an instrumented image belong to the fuzzer's run, not to the driver: a
// new load must not set them back.
std::vector<Span> CounterSections(const std::string& path, uintptr_t base) {
    std::ifstream file(path, std::ios::binary);
    ElfW(Ehdr) header{};
    if (!file.read(reinterpret_cast<char*>(&header), sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_shentsize != sizeof(ElfW(Shdr)))
        return {};
    std::vector<ElfW(Shdr)> sections(header.e_shnum);
    file.seekg(static_cast<std::streamoff>(header.e_shoff));
    if (!file.read(reinterpret_cast<char*>(sections.data()),
                   static_cast<std::streamsize>(sections.size() * sizeof(ElfW(Shdr)))) ||
        header.e_shstrndx >= sections.size())
        return {};
    const ElfW(Shdr)& namesSection = sections[header.e_shstrndx];
    std::vector<char> names(namesSection.sh_size + 1, '\0');
    file.seekg(static_cast<std::streamoff>(namesSection.sh_offset));
    if (!file.read(names.data(), static_cast<std::streamsize>(namesSection.sh_size))) return {};
    std::vector<Span> counters;
    for (const ElfW(Shdr) & section : sections) {
        if (section.sh_name >= namesSection.sh_size || !section.sh_addr) continue;
        const char* name = names.data() + section.sh_name;
        if (std::strcmp(name, "__sancov_cntrs") == 0 || std::strcmp(name, "__sancov_bool_flag") == 0)
            counters.push_back({base + section.sh_addr, base + section.sh_addr + section.sh_size});
    }
    return counters;
}

std::vector<Span> Without(std::vector<Span> spans, const std::vector<Span>& holes) {
    for (const Span& hole : holes) {
        std::vector<Span> left;
        for (const Span& s : spans) {
            if (hole.end <= s.begin || hole.begin >= s.end) {
                left.push_back(s);
                continue;
            }
            if (s.begin < hole.begin) left.push_back({s.begin, hole.begin});
            if (hole.end < s.end) left.push_back({hole.end, s.end});
        }
        spans = std::move(left);
    }
    return spans;
}

// The driver's globals lie between the sanitizer's poisoned red zones, so the bytes are copied by
// hand rather than by an intercepted memcpy.
__attribute__((no_sanitize("address"))) void CopyBytes(uintptr_t to, const uintptr_t from, size_t size) {
    auto* destination = reinterpret_cast<volatile unsigned char*>(to);
    const auto* source = reinterpret_cast<const volatile unsigned char*>(from);
    for (size_t i = 0; i < size; ++i) destination[i] = source[i];
}

std::vector<Piece> CaptureData(void* handle, const std::string& path, std::vector<Span>* code) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return {};
    SegmentQuery query{map->l_addr, {}, {}};
    dl_iterate_phdr(FindWritable, &query);
    *code = query.code;
    std::vector<Piece> pieces;
    for (const Span& span : Without(query.writable, CounterSections(path, map->l_addr))) {
        Piece piece{span.begin, std::vector<unsigned char>(span.end - span.begin)};
        CopyBytes(reinterpret_cast<uintptr_t>(piece.initial.data()), span.begin, piece.initial.size());
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

// A call into a driver that is not loaded faults, as it would once the file were unmapped.
void ProtectCode(const Image& image, int protection) {
    for (const Span& span : image.code)
        mprotect(reinterpret_cast<void*>(span.begin), span.end - span.begin, protection);
}

// The host runs a module's static destructors at exit, loaded or not: its code is in reach again for them.
void OpenAllCode() {
    std::lock_guard<plat::HostMutex> guard(g_images.lock);
    for (const auto& [path, image] : g_images.byPath) ProtectCode(image, PROT_READ | PROT_EXEC);
}

}  // namespace

void* DriverImageAcquire(const std::string& path, std::string* error) {
    std::lock_guard<plat::HostMutex> guard(g_images.lock);
    auto it = g_images.byPath.find(path);
    if (it != g_images.byPath.end()) {
        Image& image = it->second;
        if (image.users++ == 0) {
            ProtectCode(image, PROT_READ | PROT_EXEC);
            for (const Piece& piece : image.data)
                CopyBytes(piece.at, reinterpret_cast<uintptr_t>(piece.initial.data()), piece.initial.size());
        }
        return image.handle;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): glibc keeps the dlerror text per thread
        *error = dlerror();
        return nullptr;
    }
    Image& image = g_images.byPath[path];
    image.handle = handle;
    image.users = 1;
    image.data = CaptureData(handle, path, &image.code);
    // Registered after the module's own destructors, so it runs before them.
    std::atexit(OpenAllCode);
    return handle;
}

void DriverImageRelease(void* handle) {
    std::lock_guard<plat::HostMutex> guard(g_images.lock);
    for (auto& [path, image] : g_images.byPath)
        if (image.handle == handle && image.users > 0) {
            if (--image.users == 0) ProtectCode(image, PROT_NONE);
            return;
        }
}

}  // namespace plat
