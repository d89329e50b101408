// A failure inside the driver object: the ASIO error the host gets and the text getErrorMessage then
// returns. Thrown inside, turned into the error at the one boundary of each IASIO operation.
#pragma once

#include "platform/asio/asio_interface.h"

struct AsioFailure {
    ASIOError error;
    const char* text;
};
