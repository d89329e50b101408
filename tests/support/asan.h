// DX610_TEST_ASAN in a build with AddressSanitizer (gcc names it one way, clang another), with the
// sanitizer's interface for asking whether memory is poisoned.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define DX610_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DX610_TEST_ASAN 1
#endif
#endif
#ifdef DX610_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif
