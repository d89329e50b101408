// The address range of a loaded object: from the lowest to the highest byte of its loaded segments.
#pragma once

#include <cstdint>

namespace plat {

// The object that holds the symbol; false when the symbol is in none.
bool LoadedObjectRange(const void* symbol, const void** begin, const void** end);
// The object loaded at that base (a link map's l_addr).
bool LoadedObjectRangeAt(uintptr_t loadBase, const void** begin, const void** end);

}  // namespace plat
