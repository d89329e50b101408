// What a deliverable's module exports. Modules build with hidden visibility, so a name is seen from
// outside only where it is declared with this: the entry points a loader looks up, and in a test
// module its test entries.
#pragma once

#define DX610_EXPORT extern "C" __attribute__((visibility("default")))
