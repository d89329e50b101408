// Names of the object namespace are compared without case.
#pragma once

#include <string>
#include <string_view>

#include "platform/kernel/rtl_string.h"

namespace plat {

inline std::u16string UpcaseName(std::u16string_view name) {
    std::u16string upper(name);
    for (char16_t& c : upper) c = RtlUpcaseUnicodeChar(c);
    return upper;
}

inline bool NameStartsWith(std::u16string_view name, std::u16string_view prefix) {
    return name.size() >= prefix.size() && UpcaseName(name.substr(0, prefix.size())) == UpcaseName(prefix);
}

}  // namespace plat
