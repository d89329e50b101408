#include "platform/kernel/image_snapshot.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace plat {
namespace {

// A run of addresses [begin, end).
struct Range {
    uintptr_t begin;
    uintptr_t end;
};

uintptr_t PageDown(uintptr_t address) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return address & ~(page - 1);
}

struct SegmentQuery {
    uintptr_t base;
    std::vector<Range> writable;
    std::vector<Range> code;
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

// The coverage counters of an instrumented image belong to the fuzzer's run, not to the module: a
// restore must not set them back.
std::vector<Range> CounterSections(const std::string& path, uintptr_t base) {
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
    std::vector<Range> counters;
    for (const ElfW(Shdr) & section : sections) {
        if (section.sh_name >= namesSection.sh_size || !section.sh_addr) continue;
        const char* name = names.data() + section.sh_name;
        if (std::strcmp(name, "__sancov_cntrs") == 0 || std::strcmp(name, "__sancov_bool_flag") == 0)
            counters.push_back({base + section.sh_addr, base + section.sh_addr + section.sh_size});
    }
    return counters;
}

std::vector<Range> Without(std::vector<Range> spans, const std::vector<Range>& holes) {
    for (const Range& hole : holes) {
        std::vector<Range> left;
        for (const Range& s : spans) {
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

// The module's globals lie between the sanitizer's poisoned red zones, so the bytes are copied by
// hand rather than by an intercepted memcpy: a word at a time where the destination is aligned (a
// restore copies the whole writable data at every load).
__attribute__((no_sanitize("address"))) void CopyBytes(uintptr_t to, const uintptr_t from, size_t size) {
    size_t i = 0;
    for (; i < size && (to + i) % sizeof(uint64_t) != 0; ++i)
        *reinterpret_cast<volatile unsigned char*>(to + i) =
            *reinterpret_cast<const volatile unsigned char*>(from + i);
    for (; i + sizeof(uint64_t) <= size; i += sizeof(uint64_t)) {
        uint64_t word = 0;
        __builtin_memcpy(&word, reinterpret_cast<const void*>(from + i), sizeof word);
        *reinterpret_cast<volatile uint64_t*>(to + i) = word;
    }
    for (; i < size; ++i)
        *reinterpret_cast<volatile unsigned char*>(to + i) =
            *reinterpret_cast<const volatile unsigned char*>(from + i);
}

}  // namespace

ImageSnapshot::ImageSnapshot(void* handle, const std::string& path) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return;
    SegmentQuery query{map->l_addr, {}, {}};
    dl_iterate_phdr(FindWritable, &query);
    for (const Range& span : query.code) code_.push_back({span.begin, span.end});
    for (const Range& span : Without(query.writable, CounterSections(path, map->l_addr))) {
        Piece piece{span.begin, std::vector<unsigned char>(span.end - span.begin)};
        CopyBytes(reinterpret_cast<uintptr_t>(piece.initial.data()), span.begin, piece.initial.size());
        data_.push_back(std::move(piece));
    }
}

void ImageSnapshot::Restore() const {
    for (const Piece& piece : data_)
        CopyBytes(piece.at, reinterpret_cast<uintptr_t>(piece.initial.data()), piece.initial.size());
}

void ImageSnapshot::SetCodeReachable(bool reachable) const {
    for (const Span& span : code_)
        mprotect(reinterpret_cast<void*>(span.begin), span.end - span.begin,
                 reachable ? PROT_READ | PROT_EXEC : PROT_NONE);
}

}  // namespace plat
