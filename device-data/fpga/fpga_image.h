// The FPGA configuration image that the driver sends to the device at every start and power-up.
#pragma once

#include <cstddef>

constexpr size_t FPGA_IMAGE_SIZE = 42096;

extern const unsigned char FpgaBitstream[FPGA_IMAGE_SIZE];
