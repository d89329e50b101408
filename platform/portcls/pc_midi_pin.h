// Inside port-class: a MIDI pin. Writes wait in order until the stream took every byte, offered again
// from where the stream's count stopped at the next write or after a short delay; reads wait until the
// port's service finds input for them.
#pragma once

#include "platform/kernel/io_workitem.h"
#include "platform/portcls/pc_object.h"

namespace plat::pc {

class MidiPin;

// The MIDI port, as its pins see it.
struct MidiPinOwner {
    virtual void PinClosing(MidiPin* pin) = 0;
    virtual PSERVICESINK Sink() = 0;
};

class MidiPin final : public PcPin {
  public:
    // Takes the references on stream and group.
    MidiPin(MidiPinOwner* owner, PDEVICE_OBJECT fdo, PMINIPORTMIDISTREAM stream, PSERVICEGROUP group,
            BOOLEAN capture);
    ~MidiPin() override;
    NTSTATUS Init();

    NTSTATUS SetState(KSSTATE state) override;
    NTSTATUS Write(PIRP irp) override;
    NTSTATUS Read(PIRP irp) override;
    void Cleanup() override;
    void Close() override;
    void DeviceGone() override;
    PUNKNOWN Stream() override { return m_stream; }

    bool Capture() const { return m_capture; }
    bool Running() const { return InterlockedCompareExchange(&m_state, 0, 0) == KSSTATE_RUN; }
    // From the port's service, at DISPATCH_LEVEL, or below: the stream's input into the waiting reads.
    void ServiceReads();

  private:
    static void RetryRoutine(PDEVICE_OBJECT, PVOID context);
    static void CancelRead(PDEVICE_OBJECT, PIRP irp);
    void Pump();
    void ScheduleRetry();
    void FlushWrites(NTSTATUS status = STATUS_CANCELLED);
    void FlushReads(NTSTATUS status = STATUS_CANCELLED);
    void LockWrites();
    void UnlockWrites();

    MidiPinOwner* m_owner;
    PDEVICE_OBJECT m_fdo;
    PMINIPORTMIDISTREAM m_stream;
    PSERVICEGROUP m_group;  // the stream's, when it gave one
    bool m_joinedGroup = false;
    const bool m_capture;
    mutable volatile LONG m_state = KSSTATE_STOP;
    volatile LONG m_closing = 0;
    volatile LONG m_removed = 0;  // read under the queue's lock as each request is queued

    KEVENT m_writeLock;  // the write queue and every offer to the stream
    LIST_ENTRY m_writes;
    PIO_WORKITEM m_retry = nullptr;
    volatile LONG m_retryQueued = 0;
    volatile LONG m_retryOutstanding = 0;
    KEVENT m_retryIdle;

    KSPIN_LOCK m_readLock;  // the read queue and every read of the stream
    LIST_ENTRY m_reads;
};

}  // namespace plat::pc
