// What a module's ELF image tells the loader: the names it defines and exports, read from its dynamic
// symbol table (undefined ones are what it imports), sorted; and the kinds of its program segments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat::test {

std::vector<std::string> DynamicExports(const std::string& path);
// The p_type of each program header, in order (PT_TLS for thread-local storage, say).
std::vector<uint32_t> SegmentTypes(const std::string& path);

// The objects the host's loader has mapped so far, in the process's life: a load that maps nothing
// anew leaves it as it was.
unsigned long long ObjectsMapped();

}  // namespace plat::test
