// The FPGA configuration download on endpoint 0x02: a zero preamble, then the image, then a settle
// time. Sent synchronously at every start and after every return to D0; it never fails its caller.
#pragma once

#include "platform/kernel/ntdef.h"

class FunctionDevice;

constexpr ULONG FPGA_PREAMBLE_BYTES = 70;
constexpr ULONG FPGA_PREAMBLE_CHUNK = 64;
constexpr ULONG FPGA_SETTLE_US = 5000;

// PASSIVE_LEVEL: it waits for every transfer and then stalls for the settle time.
void DownloadFpgaConfiguration(FunctionDevice& device);
