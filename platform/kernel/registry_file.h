// Keeps the simulated machine's registry across runs in a text file a person can read and edit.
//
//   # comment
//   [\Registry\Machine\System\CurrentControlSet\Services\DX610\Parameters]
//   "AsioBufferSize"=dword:00000400
//   "Label"="Studio A"
//   "Snapshot A"=hex:01,02,03,04,05,06,07,08,09,0a
//   "Big"=qword:0000000000000400
//   "List"=hex(7):61,00,00,00,00,00
//
// A key line gives the full path; the values below it belong to it. Strings, dwords and qwords are
// written readably when that loses nothing; any other data is hex(type) bytes. In names and strings
// the bytes %, ", [, ] and control characters are written as %XX. Volatile keys are not saved.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/registry.h"

namespace plat {

// Writes through a symbolic link; on failure says why, leaves the old file and no other behind.
bool RegistrySaveToFile(const std::string& path, std::string* error = nullptr);
// Reads the file without touching the tree; on a file that cannot be read or is malformed anywhere
// (an empty file, a last line cut short) returns false and says why, naming the line.
bool RegistryReadFile(const std::string& path, std::vector<RegistryKeyContents>* keys,
                      std::string* error = nullptr);
// Replaces the tree with the file's; on a malformed file returns false and leaves the tree as it was.
bool RegistryLoadFromFile(const std::string& path, std::string* error = nullptr);

}  // namespace plat
