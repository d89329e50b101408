// Inside port-class: what a filter's or a pin's file object carries, and the kernel-streaming requests
// on them (pin creation and close, properties).
#pragma once

#include "platform/kernel/dispatcher.h"
#include "platform/portcls/pc_object.h"

namespace plat::pc {

struct PcFile {
    static void* operator new(size_t size) noexcept {
        return ExAllocatePoolWithTag(NonPagedPool, size, PC_POOL_TAG);
    }
    static void operator delete(void* object) noexcept {
        if (object) ExFreePoolWithTag(object, PC_POOL_TAG);
    }

    enum class Kind { Filter, Pin };
    PcFile(Kind kind, PcSubdevice* port) : kind(kind), port(port) {
        KeInitializeEvent(&stateLock, SynchronizationEvent, TRUE);
    }
    ~PcFile() { port->Release(); }
    PcFile(const PcFile&) = delete;
    PcFile& operator=(const PcFile&) = delete;

    const Kind kind;
    PcSubdevice* const port;                   // referenced
    volatile LONG instances[kPcMaxPins] = {};  // a filter's pin instances
    // A pin's: its filter (held through the file's RelatedFileObject), id, stream and state.
    PcFile* filter = nullptr;
    ULONG pinId = 0;
    PcPin* pin = nullptr;
    KEVENT stateLock;  // serialises the state walks and the close
    KSSTATE state = KSSTATE_STOP;
};

// IRP_MJ_CREATE below an open filter: the KSPIN_CONNECT and data format after KSSTRING_Pin in the name.
NTSTATUS CreatePin(PDEVICE_OBJECT fdo, PcFile* filter, PFILE_OBJECT file, PcFile** made);
// The walk down to STOP, the stream's release and the instances given back; deletes the file's record.
void ClosePin(PcFile* pin);
// The pin's state, walked one state at a time towards target; stops at the first step refused.
NTSTATUS WalkPinState(PcFile* pin, KSSTATE target);
KSSTATE PinState(PcFile* pin);
// IOCTL_KS_PROPERTY; the caller completes with the status and *information.
NTSTATUS HandleProperty(PcFile* file, PIRP irp, ULONG_PTR* information);

}  // namespace plat::pc
