// The names a module defines and exports, read from its dynamic symbol table (undefined ones are what
// it imports), sorted.
#pragma once

#include <string>
#include <vector>

namespace plat::test {

std::vector<std::string> DynamicExports(const std::string& path);

}  // namespace plat::test
