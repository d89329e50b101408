// What the driver is known by: its class (also the identifier of its IASIO interface), the name hosts
// list it under, its version.
#pragma once

#include "platform/com/com_types.h"

// {E979D5BF-C8AC-42F2-AF70-D5A63621E739}
inline constexpr CLSID CLSID_AsioDriver = {
    0xE979D5BF, 0xC8AC, 0x42F2, {0xAF, 0x70, 0xD5, 0xA6, 0x36, 0x21, 0xE7, 0x39}};

inline constexpr char kAsioDriverName[] = "DX610 24-bit";
inline constexpr int32_t kAsioDriverVersion = 2;
inline constexpr wchar_t kAsioClassName[] = L"Velmor USB Audio";
// The module file, as the installer names it.
inline constexpr char kAsioModuleName[] = "AsioDX610.dll";
