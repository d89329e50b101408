// Lock annotations for clang's thread-safety analysis: a lock type is a capability, the data it
// guards and the functions that need it say so, and the clang build fails on a missing lock. Other
// compilers see nothing.
#pragma once

#if defined(__clang__)
#define DX610_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define DX610_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) DX610_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY DX610_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) DX610_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) DX610_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) DX610_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) DX610_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) DX610_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) DX610_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
// For the few functions whose locking the analysis cannot follow; each says why where it is used.
#define NO_THREAD_SAFETY_ANALYSIS DX610_THREAD_ATTRIBUTE(no_thread_safety_analysis)
