// Device types and I/O control codes for user mode: the same definitions the kernel's drivers use.
#pragma once

#include "platform/kernel/io_control_code.h"
