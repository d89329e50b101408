// Symbolic links of the object namespace ("\??\Name" to "\Device\Name") and the lookup of the device
// that a name reaches.
#pragma once

#include <string>
#include <string_view>

#include "platform/kernel/io_types.h"

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName);

namespace plat {

// "\DosDevices\X", "\GLOBAL??\X" and the user-mode forms "\\.\X" and "\\?\X" all name "\??\X".
std::u16string IoCanonicalName(std::u16string_view name);

// The device a name reaches, "\Device\X" or a link, referenced; what follows the device's own name
// (a reference string such as "\ref") goes into rest. Null when nothing answers to the name.
PDEVICE_OBJECT IoResolveDeviceName(std::u16string_view name, std::u16string* rest);

void IoSymbolicLinkBoot();
void IoSymbolicLinkShutdown();

}  // namespace plat
