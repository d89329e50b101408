// What the module exports: the names given with ASIO_EXPORT, nothing else (it builds with hidden
// visibility).
#pragma once

#define ASIO_EXPORT extern "C" __attribute__((visibility("default")))
