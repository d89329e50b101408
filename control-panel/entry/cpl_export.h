// The one export macro of the module: the module is built with hidden visibility.
#pragma once

#define CPL_EXPORT extern "C" __attribute__((visibility("default")))
