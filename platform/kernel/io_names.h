// Names of the object namespace are compared without case.
#pragma once

#include <array>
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

// A name in upper case for a lookup in a table of upper-case names (ordered by std::less<>): kept in
// place for the usual lengths, so that a lookup allocates nothing.
class UpcasedName {
  public:
    explicit UpcasedName(std::u16string_view name) {
        if (name.size() > kInPlace) {
            long_ = UpcaseName(name);
            view_ = long_;
            return;
        }
        for (size_t i = 0; i < name.size(); ++i) inPlace_[i] = RtlUpcaseUnicodeChar(name[i]);
        view_ = std::u16string_view(inPlace_.data(), name.size());
    }
    UpcasedName(const UpcasedName&) = delete;
    UpcasedName& operator=(const UpcasedName&) = delete;
    std::u16string_view View() const { return view_; }

  private:
    static constexpr size_t kInPlace = 128;
    std::array<char16_t, kInPlace> inPlace_;
    std::u16string long_;
    std::u16string_view view_;
};

}  // namespace plat
