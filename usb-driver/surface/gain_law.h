// The monitor and output gain law: the fader law maps a fader position or level (0-255) to an
// amplitude factor in which 65535 stands for unity, and the constant-power pan law gives the left gain
// of pan p at entry p and the right gain at entry 255 - p (32768 = unity).
#pragma once

#include "platform/kernel/ntdef.h"

constexpr ULONG GAIN_LAW_ENTRIES = 256;
constexpr ULONG FADER_UNITY = 65536;

extern const USHORT FaderLawTable[GAIN_LAW_ENTRIES];
extern const USHORT PanLawTable[GAIN_LAW_ENTRIES];

// The fader-law entry with 65535 read as 65536, so that unity scales exactly.
ULONG FaderGain(UCHAR index);
ULONG PanGain(UCHAR index);
