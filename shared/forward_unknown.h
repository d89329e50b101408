// The first three slots of every port-class-style object of the kernel drivers: each passes the
// call to the outer IUnknown that the object's reference-counting part keeps (the object itself when
// it is not aggregated).
#pragma once

#include "platform/classlib/kernel_unknown.h"

NTSTATUS ForwardQueryInterface(const KernelUnknown& object, REFIID iid, PVOID* interfaceOut);
ULONG ForwardAddRef(const KernelUnknown& object);
ULONG ForwardRelease(const KernelUnknown& object);

// The three slots as overrides, for a class over an IUnknown-derived interface and KernelUnknown.
#define FORWARD_UNKNOWN_SLOTS                                           \
    NTSTATUS QueryInterface(REFIID iid, PVOID* interfaceOut) override { \
        return ::ForwardQueryInterface(*this, iid, interfaceOut);       \
    }                                                                   \
    ULONG AddRef() override {                                           \
        return ::ForwardAddRef(*this);                                  \
    }                                                                   \
    ULONG Release() override {                                          \
        return ::ForwardRelease(*this);                                 \
    }
