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

inline bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (RtlUpcaseUnicodeChar(a[i]) != RtlUpcaseUnicodeChar(b[i])) return false;
    return true;
}

inline bool NameStartsWith(std::u16string_view name, std::u16string_view prefix) {
    return name.size() >= prefix.size() && SameName(name.substr(0, prefix.size()), prefix);
}

// The order of upper-case names; a table keyed by them is searched with a name as given, uncopied.
struct UpcaseLess {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const {
        const size_t n = a.size() < b.size() ? a.size() : b.size();
        for (size_t i = 0; i < n; ++i) {
            const char16_t x = RtlUpcaseUnicodeChar(a[i]);
            const char16_t y = RtlUpcaseUnicodeChar(b[i]);
            if (x != y) return x < y;
        }
        return a.size() < b.size();
    }
};

}  // namespace plat
