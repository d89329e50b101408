/*
 * Reads ELF files from disk without loading them, and asks the running loader for its own count.
 * DynamicExports and SegmentTypes both go through ReadImage, which loads the whole file and checks
 * its header, and return an empty list after a recorded failure if that check fails.
 */
#include "tests/support/module_exports.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace plat::test {
namespace {

// The file and its header; false (with a failure) unless it is a 64-bit ELF file whose section and
// program header tables lie inside it.
bool ReadImage(const std::string& path, std::vector<char>& image, Elf64_Ehdr& header) {
    std::ifstream file(path, std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // A file that cannot be opened gives an empty image and ends here too.
    if (image.size() < sizeof header) {
        ADD_FAILURE() << path << " is not an ELF file";
        return false;
    }
    std::memcpy(&header, image.data(), sizeof header);
    // Each table's end is compared with the file size: 3 program headers of 56 bytes at offset 64
    // need at least 232 bytes.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shoff + header.e_shnum * sizeof(Elf64_Shdr) > image.size() ||
        header.e_phoff + header.e_phnum * sizeof(Elf64_Phdr) > image.size()) {
        ADD_FAILURE() << path << " is not a 64-bit ELF file";
        return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> DynamicExports(const std::string& path) {
    std::vector<char> image;
    Elf64_Ehdr header;
    std::vector<std::string> names;
    if (!ReadImage(path, image, header)) return names;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), image.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr& section : sections) {
        // For a symbol table, sh_link is the index of the section that holds its names.
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size()) continue;
        const Elf64_Shdr& strings = sections[section.sh_link];
        // Entry 0 of an ELF symbol table is reserved, so the walk starts at the second and stops
        // before a partial entry. With 24-byte entries and a size of 72, offsets 24 and 48 are
        // read.
        for (size_t offset = sizeof(Elf64_Sym); offset + sizeof(Elf64_Sym) <= section.sh_size;
             offset += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            // Copied out because the entry's place in the buffer need not be aligned for the
            // struct.
            std::memcpy(&symbol, image.data() + section.sh_offset + offset, sizeof symbol);
            const unsigned binding = ELF64_ST_BIND(symbol.st_info);
            // Leaves out imports, local symbols and symbols of hidden, internal or protected
            // visibility.
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK) ||
                ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT || symbol.st_name >= strings.sh_size)
                continue;
            names.emplace_back(image.data() + strings.sh_offset + symbol.st_name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint32_t> SegmentTypes(const std::string& path) {
    std::vector<char> image;
    Elf64_Ehdr header;
    std::vector<uint32_t> types;
    if (!ReadImage(path, image, header)) return types;
    for (size_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        types.push_back(segment.p_type);
    }
    return types;
}

unsigned long long ObjectsMapped() {
    unsigned long long adds = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            *static_cast<unsigned long long*>(data) = info->dlpi_adds;
            // A nonzero return ends the iteration; the first object is enough, as dlpi_adds is a
            // loader-wide count and not one per object.
            return 1;
        },
        &adds);
    return adds;
}

}  // namespace plat::test
