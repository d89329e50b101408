// The registry's text file: written from RegistryExport, read back into RegistryImport.
#include "platform/kernel/registry_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/kernel/registry.h"

namespace {

using plat::RegistryKeyContents;
using plat::RegistryValue;

// Turns the registry tree into lines of text and back. Saving walks the exported keys, escapes
// paths and names, lets FormatData pick a notation for each value, then puts the finished text on
// disk through a temporary file. Reading splits the file into lines and hands each to ParseLine,
// which adds a key or appends a value to the last key, with ParseData undoing the notation. The
// two directions must stay in step: whatever Escape and FormatData emit, Unescape and ParseData
// have to accept. The tree itself is replaced only once every line has parsed.
bool NeedsEscape(unsigned char c) {
    return c < 0x20 || c == 0x7F || c == '%' || c == '"' || c == '[' || c == ']';
}

// Returns -1 for anything that is not a hex digit, so callers test the sign before using the
// result.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// For example, 50%" becomes 50%25%22. Bytes from 0x80 up pass unchanged, so UTF-8 text stays
// readable.
std::string Escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (!NeedsEscape(static_cast<unsigned char>(c))) {
            out += c;
            continue;
        }
        // Room for the percent sign, two digits and the terminator.
        char code[4];
        std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
        out += code;
    }
    return out;
}

// Accepts any %XX, not just the ones Escape writes, but refuses a bare quote or bracket, since
// those delimit names and paths.
bool Unescape(std::string_view text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"' || text[i] == '[' || text[i] == ']') return false;
        if (text[i] != '%') {
            *out += text[i];
            continue;
        }
        // Both digits must lie inside the text: in "a%4" the sign is at 1 and the size is 3, so 1
        // + 2 >= 3 refuses it.
        if (i + 2 >= text.size() || HexDigit(text[i + 1]) < 0 || HexDigit(text[i + 2]) < 0) return false;
        *out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
        i += 2;
    }
    return true;
}

// A REG_SZ's text, when writing it as text loses nothing.
bool AsText(const RegistryValue& value, std::string* text) {
    size_t size = value.data.size();
    if (value.type != REG_SZ || size < sizeof(WCHAR) || size % sizeof(WCHAR) != 0) return false;
    std::u16string chars(size / sizeof(WCHAR), u'\0');
    std::memcpy(chars.data(), value.data.data(), size);
    // ParseData puts exactly one terminator back, so data without one, or with a null further in,
    // has to be written as hex to survive.
    if (chars.back() != 0) return false;
    chars.pop_back();
    if (chars.find(u'\0') != std::u16string::npos) return false;
    *text = plat::ToUtf8(chars);
    // An unpaired surrogate turns into U+FFFD in UTF-8 and no longer compares equal, which sends
    // the value to the hex form.
    return plat::FromUtf8(*text) == chars;
}

// Tries the readable forms first and falls back to bytes. A REG_DWORD holding 3 bytes fails the
// size test and comes out as hex(4): with its bytes, so type and length are both kept.
std::string FormatData(const RegistryValue& value) {
    std::string text;
    if (AsText(value, &text)) return "\"" + Escape(text) + "\"";
    char number[32];
    if (value.type == REG_DWORD && value.data.size() == sizeof(DWORD)) {
        DWORD d;
        std::memcpy(&d, value.data.data(), sizeof d);
        std::snprintf(number, sizeof number, "dword:%08x", d);
        return number;
    }
    if (value.type == REG_QWORD && value.data.size() == sizeof(ULONG64)) {
        ULONG64 q;
        std::memcpy(&q, value.data.data(), sizeof q);
        std::snprintf(number, sizeof number, "qword:%016llx", static_cast<unsigned long long>(q));
        return number;
    }
    std::snprintf(number, sizeof number, "hex(%x):", value.type);
    text = value.type == REG_BINARY ? "hex:" : number;
    // Empty data leaves just the prefix, which ParseBytes reads back as no bytes.
    for (size_t i = 0; i < value.data.size(); ++i) {
        std::snprintf(number, sizeof number, i ? ",%02x" : "%02x", value.data[i]);
        text += number;
    }
    return text;
}

// Fewer digits than the maximum are fine: "400" gives 0x400. Callers pass at most 16 digits, so
// the shifts cannot push anything out of the 64 bits.
bool ParseNumber(std::string_view digits, size_t maxDigits, ULONG64* value) {
    if (digits.empty() || digits.size() > maxDigits) return false;
    *value = 0;
    for (char c : digits) {
        if (HexDigit(c) < 0) return false;
        *value = *value << 4 | static_cast<ULONG64>(HexDigit(c));
    }
    return true;
}

// Steps three characters per byte. With "01,02" the second round starts at 3 and ends exactly at
// size 5; a trailing comma starts another round that finds no digits and fails.
bool ParseBytes(std::string_view text, std::vector<UCHAR>* data) {
    data->clear();
    if (text.empty()) return true;
    for (size_t i = 0;; i += 3) {
        if (i + 2 > text.size() || HexDigit(text[i]) < 0 || HexDigit(text[i + 1]) < 0) return false;
        data->push_back(static_cast<UCHAR>(HexDigit(text[i]) * 16 + HexDigit(text[i + 1])));
        if (i + 2 == text.size()) return true;
        if (text[i + 2] != ',') return false;
    }
}

// Lowest byte first: 0x400 in 4 bytes becomes 00 04 00 00.
void PutLittleEndian(std::vector<UCHAR>* data, ULONG64 value, size_t size) {
    data->clear();
    for (size_t i = 0; i < size; ++i) data->push_back(static_cast<UCHAR>(value >> (8 * i)));
}

bool ParseData(std::string_view text, RegistryValue* value) {
    ULONG64 number;
    // The size test keeps a lone quote from serving as both the opening and the closing one.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        std::string utf8;
        if (!Unescape(text.substr(1, text.size() - 2), &utf8)) return false;
        std::u16string chars = plat::FromUtf8(utf8);
        const auto* bytes = reinterpret_cast<const UCHAR*>(chars.c_str());
        value->type = REG_SZ;
        // The extra character is the terminator that AsText removed, so "AB" is stored as 6 bytes.
        value->data.assign(bytes, bytes + (chars.size() + 1) * sizeof(WCHAR));
        return true;
    }
    if (text.substr(0, 6) == "dword:" || text.substr(0, 6) == "qword:") {
        // Two digits per byte: up to 8 for a dword, 16 for a qword.
        size_t size = text[0] == 'd' ? sizeof(DWORD) : sizeof(ULONG64);
        if (!ParseNumber(text.substr(6), size * 2, &number)) return false;
        value->type = size == sizeof(DWORD) ? REG_DWORD : REG_QWORD;
        PutLittleEndian(&value->data, number, size);
        return true;
    }
    if (text.substr(0, 4) == "hex:") {
        value->type = REG_BINARY;
        return ParseBytes(text.substr(4), &value->data);
    }
    // The type between the parentheses is itself hex, as FormatData prints it; an empty one is
    // refused by ParseNumber.
    size_t close = text.find("):");
    if (text.substr(0, 4) != "hex(" || close == std::string_view::npos) return false;
    if (!ParseNumber(text.substr(4, close - 4), 8, &number)) return false;
    value->type = static_cast<ULONG>(number);
    return ParseBytes(text.substr(close + 2), &value->data);
}

// Blank lines and comments succeed without adding anything. A value line needs a key line before
// it, because values go to the last key in the list.
bool ParseLine(std::string_view line, std::vector<RegistryKeyContents>* keys) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#' || line.front() == ';') return true;
    if (line.front() == '[') {
        std::string path;
        if (line.back() != ']' || !Unescape(line.substr(1, line.size() - 2), &path)) return false;
        keys->push_back({path, {}});
        return true;
    }
    // A quote inside a name is written as %22, so the first quote after the opening one ends the
    // name.
    size_t close = line.find('"', 1);
    if (line.front() != '"' || close == std::string_view::npos || keys->empty()) return false;
    if (close + 1 >= line.size() || line[close + 1] != '=') return false;
    RegistryValue value;
    if (!Unescape(line.substr(1, close - 1), &value.name) || !ParseData(line.substr(close + 2), &value))
        return false;
    keys->back().values.push_back(std::move(value));
    return true;
}

}  // namespace

namespace plat {

bool RegistrySaveToFile(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    std::string text = "# Registry of the simulated machine\n";
    for (const RegistryKeyContents& key : RegistryExport()) {
        text += "\n[" + Escape(key.path) + "]\n";
        for (const RegistryValue& value : key.values)
            text += "\"" + Escape(value.name) + "\"=" + FormatData(value) + "\n";
    }
    // A link is written through, so the file it points to keeps its place.
    std::error_code ec;
    std::filesystem::path target = path;
    // A relative link is resolved against the folder of the link, not the working directory. The
    // limit ends a chain that loops.
    for (int links = 0; std::filesystem::is_symlink(target, ec); ++links) {
        if (links == 40) return fail("too many levels of symbolic links");
        const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
        if (ec) return fail(ec.message());
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    if (std::filesystem::is_directory(target, ec)) return fail("it is a folder");
    // Written beside and renamed, so an interrupted save leaves the old file.
    const std::string temporary = target.string() + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(std::generic_category().message(errno));
    size_t written = 0;
    // A write may take only part of the text or be interrupted by a signal, so it continues from
    // what was accepted.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    const int writeError = written == text.size() ? 0 : errno ? errno : EIO;
    // The data is forced to disk before the rename, so the final name does not come to refer to
    // contents still unwritten.
    const bool synced = writeError == 0 && ::fsync(fd) == 0;
    const int syncError = synced ? 0 : writeError ? writeError : errno;
    // The order matters: close runs whatever happened before, while the rename runs only after a
    // complete, synced write and a clean close.
    if (::close(fd) != 0 || !synced || std::rename(temporary.c_str(), target.c_str()) != 0) {
        // Picked before the unlink below, which could overwrite errno.
        const int why = syncError ? syncError : errno;
        ::unlink(temporary.c_str());
        return fail(std::generic_category().message(why));
    }
    return true;
}

// On a bad line, keys still holds what was parsed before it, so callers use the list only when the
// result is true.
bool RegistryReadFile(const std::string& path, std::vector<RegistryKeyContents>* keys, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return fail("it is a folder");
    std::ifstream file(path, std::ios::binary);
    if (!file) return fail(std::generic_category().message(errno));
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return fail("it cannot be read");
    // The writer ends every line, so a file without a last line end was cut short.
    if (text.empty()) return fail("it is empty");
    keys->clear();
    size_t number = 1;
    for (size_t start = 0; start < text.size(); ++number) {
        const size_t end = text.find('\n', start);
        const std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Tested before parsing, because a shortened value can still look valid: dword:00000400
        // cut to dword:000 would read as 0.
        if (end == std::string::npos) return fail("line " + std::to_string(number) + " is cut short");
        if (!ParseLine(line, keys))
            return fail("line " + std::to_string(number) + " is not a key, value or comment");
        start = end + 1;
    }
    return true;
}

// Parses into a local list first, so a malformed file is rejected before RegistryImport is called.
bool RegistryLoadFromFile(const std::string& path, std::string* error) {
    std::vector<RegistryKeyContents> keys;
    if (!RegistryReadFile(path, &keys, error)) return false;
    if (RegistryImport(keys)) return true;
    if (error) *error = "a key path is not under \\Registry";
    return false;
}

}  // namespace plat
