#include "platform/portcls/pc_wave_pin.h"

#include <cstddef>
#include <cstring>

#include "platform/kernel/code_accounting.h"
#include "platform/kernel/io_irp.h"
#include "platform/portcls/pc_stream_header.h"

namespace plat::pc {
namespace {

// Code of the module that made the object, for the code accounting: its vtable lies in that module.
const void* ObjectCode(const void* object) {
    return *static_cast<const void* const*>(object);
}
constexpr ULONG kMaxHeaderBytes = 0x100000;

// A waiting stream request: its headers as they were checked, and how far the port got with them.
struct WaveRequest {
    WavePin* pin;
    ULONG current;  // the header being filled or emptied
    ULONG offset;   // bytes of it done
    PcStreamHeaders taken;
};

WaveRequest* RequestOf(PIRP irp) {
    return static_cast<WaveRequest*>(irp->Tail.Overlay.DriverContext[0]);
}

NTSTATUS Complete(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

ULONG HeaderBytes(const KSSTREAM_HEADER& header, bool capture) {
    return capture ? header.FrameExtent : header.DataUsed;
}

// A capture request's headers learn what they got.
void EndRequest(PIRP irp, NTSTATUS status, bool capture) {
    WaveRequest* request = RequestOf(irp);
    const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    if (capture) {
        for (ULONG i = 0; i < request->taken.count; ++i)
            std::memcpy(static_cast<UCHAR*>(irp->UserBuffer) + request->taken.at[i] +
                            offsetof(KSSTREAM_HEADER, DataUsed),
                        &request->taken.headers[i].DataUsed, sizeof(ULONG));
    }
    irp->IoStatus.Information = NT_SUCCESS(status) || capture ? length : 0;
    ExFreePoolWithTag(request, PC_POOL_TAG);
    Complete(irp, status);
}

// Copies between a caller's bytes and the cyclic buffer from an unwrapped offset, wrapping at its end.
void CopyRing(UCHAR* ring, ULONG size, ULONGLONG at, UCHAR* bytes, ULONG count, bool intoRing) {
    ULONG offset = static_cast<ULONG>(at % size);
    while (count) {
        const ULONG piece = count < size - offset ? count : size - offset;
        if (intoRing)
            std::memcpy(ring + offset, bytes, piece);
        else
            std::memcpy(bytes, ring + offset, piece);
        bytes += piece;
        count -= piece;
        offset = 0;
    }
}

}  // namespace

NTSTATUS WavePin::Sink::QueryInterface(REFIID iid, PVOID* object) {
    if (iid == IID_IUnknown || iid == IID_IServiceSink) {
        *object = static_cast<IServiceSink*>(this);
        AddRef();
        return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

WavePin::WavePin(PMINIPORTWAVECYCLICSTREAM stream, PDMACHANNEL dma, PSERVICEGROUP group, BOOLEAN capture)
    : m_stream(stream), m_dma(dma), m_group(group), m_capture(capture != FALSE) {
    KeInitializeSpinLock(&m_lock);
    InitializeListHead(&m_requests);
}

WavePin::~WavePin() {
    if (m_stream) m_stream->Release();
    if (m_dma) m_dma->Release();
    if (m_group) m_group->Release();
}

NTSTATUS WavePin::Init() {
    if (!m_group) return STATUS_SUCCESS;  // no group: the pin has a position but streams nothing
    const NTSTATUS status = m_group->AddMember(&m_sink);
    m_joined = NT_SUCCESS(status);
    return status;
}

NTSTATUS WavePin::SetState(KSSTATE state) {
    KIRQL irql;
    if (state != KSSTATE_RUN) {
        // The service stops taking positions before the stream's count can be reset under it.
        KeAcquireSpinLock(&m_lock, &irql);
        m_running = false;
        if (state == KSSTATE_STOP) m_counting = false;
        KeReleaseSpinLock(&m_lock, irql);
    }
    if (state == KSSTATE_RUN) {
        // What is queued goes in before the device reads the buffer, silence after it.
        KeAcquireSpinLock(&m_lock, &irql);
        m_running = m_counting = true;
        KeReleaseSpinLock(&m_lock, irql);
        Service();
    }
    const NTSTATUS status = m_stream->SetState(state);
    if (state == KSSTATE_STOP) {
        Flush(STATUS_CANCELLED);
        KeAcquireSpinLock(&m_lock, &irql);
        m_device = m_port = m_silent = 0;
        m_lastPosition = 0;
        KeReleaseSpinLock(&m_lock, irql);
    }
    return status;
}

NTSTATUS WavePin::Write(PIRP irp) {
    if (m_capture) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    return Queue(irp);
}

NTSTATUS WavePin::Read(PIRP irp) {
    if (!m_capture) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    return Queue(irp);
}

NTSTATUS WavePin::Queue(PIRP irp) {
    if (InterlockedCompareExchange(&m_closing, 0, 0)) return Complete(irp, STATUS_CANCELLED);
    // Without the stream's group nothing would ever serve the request.
    if (!m_joined) return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    auto* request =
        static_cast<WaveRequest*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(WaveRequest), PC_POOL_TAG));
    if (!request) return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    std::memset(request, 0, sizeof(*request));
    request->pin = this;
    const NTSTATUS status = TakeStreamHeaders(irp, m_capture, kMaxHeaderBytes, &request->taken);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(request, PC_POOL_TAG);
        return Complete(irp, status);
    }
    irp->Tail.Overlay.DriverContext[0] = request;
    IoMarkIrpPending(irp);
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    if (InterlockedCompareExchange(&m_removed, 0, 0)) {
        KeReleaseSpinLock(&m_lock, irql);
        EndRequest(irp, STATUS_DEVICE_REMOVED, m_capture);
        return STATUS_PENDING;
    }
    IoSetCancelRoutine(irp, CancelRequest);
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
        KeReleaseSpinLock(&m_lock, irql);
        EndRequest(irp, STATUS_CANCELLED, m_capture);
        return STATUS_PENDING;
    }
    InsertTailList(&m_requests, &irp->Tail.Overlay.ListEntry);
    // While the stream runs the buffer is touched only from its service, between the device's passes.
    const bool serve = !m_running;
    KeReleaseSpinLock(&m_lock, irql);
    if (serve) Service();  // headers with no bytes end at once
    return STATUS_PENDING;
}

void WavePin::CancelRequest(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    WavePin* pin = RequestOf(irp)->pin;
    KIRQL irql;
    KeAcquireSpinLock(&pin->m_lock, &irql);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&pin->m_lock, irql);
    EndRequest(irp, STATUS_CANCELLED, pin->m_capture);
}

void WavePin::Service() {
    LIST_ENTRY done;
    InitializeListHead(&done);
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    if (!m_stream || !m_dma) {  // closed: a service round that was under way when the pin left its group
        KeReleaseSpinLock(&m_lock, irql);
        return;
    }
    if (m_running) Advance();
    if (m_capture)
        MoveCapture(&done);
    else
        MoveRender(&done);
    KeReleaseSpinLock(&m_lock, irql);
    while (!IsListEmpty(&done))
        EndRequest(CONTAINING_RECORD(RemoveHeadList(&done), IRP, Tail.Overlay.ListEntry), STATUS_SUCCESS,
                   m_capture);
}

void WavePin::Advance() {
    const ULONG size = m_dma->BufferSize();
    ULONG position = 0;
    if (!size) return;
    NTSTATUS status;
    {
        CodeCall call(ObjectCode(m_stream));
        status = m_stream->GetPosition(&position);
    }
    if (!NT_SUCCESS(status)) return;
    position %= size;
    m_device += (position + size - m_lastPosition) % size;
    m_lastPosition = position;
}

// Render: the queued data from where the port stopped up to half the buffer ahead of the device, and
// silence from there on where the data ran short, so the device never plays what it played before.
// A device that overtook the data skipped it: the port goes on from the device's place.
void WavePin::MoveRender(PLIST_ENTRY done) {
    auto* ring = static_cast<UCHAR*>(m_dma->SystemAddress());
    const ULONG size = m_dma->BufferSize();
    const bool canCopy = m_running && ring && size;
    if (canCopy && m_port < m_device) m_port = m_device;
    const ULONGLONG limit = m_device + size / 2;
    while (!IsListEmpty(&m_requests)) {
        PIRP irp = CONTAINING_RECORD(m_requests.Flink, IRP, Tail.Overlay.ListEntry);
        WaveRequest* request = RequestOf(irp);
        while (request->current < request->taken.count) {
            const KSSTREAM_HEADER& header = request->taken.headers[request->current];
            const ULONG left = HeaderBytes(header, false) - request->offset;
            if (left && !canCopy) break;
            const ULONG room = canCopy && limit > m_port ? static_cast<ULONG>(limit - m_port) : 0;
            const ULONG piece = left < room ? left : room;
            if (piece) {
                CopyRing(ring, size, m_port, static_cast<UCHAR*>(header.Data) + request->offset, piece, true);
                m_port += piece;
                request->offset += piece;
            }
            if (piece < left) break;
            ++request->current;
            request->offset = 0;
        }
        if (request->current < request->taken.count) break;
        if (!IoSetCancelRoutine(irp, nullptr)) break;  // its cancel routine takes it off the queue
        RemoveEntryList(&irp->Tail.Overlay.ListEntry);
        InsertTailList(done, &irp->Tail.Overlay.ListEntry);
    }
    if (!canCopy) return;
    ULONGLONG from = m_silent > m_port ? m_silent : m_port;
    while (from < limit) {
        const ULONG offset = static_cast<ULONG>(from % size);
        const ULONGLONG wanted = limit - from;
        const ULONG piece = wanted < size - offset ? static_cast<ULONG>(wanted) : size - offset;
        m_stream->Silence(ring + offset, piece);
        from += piece;
    }
    m_silent = limit;
}

// Capture: what the device wrote since the port's last copy, into the oldest reads; a read ends when it
// is full. What the device wrote over before the port came to it is lost.
void WavePin::MoveCapture(PLIST_ENTRY done) {
    auto* ring = static_cast<UCHAR*>(m_dma->SystemAddress());
    const ULONG size = m_dma->BufferSize();
    const bool canCopy = m_running && ring && size;
    if (canCopy && m_device - m_port > size) m_port = m_device - size;
    while (!IsListEmpty(&m_requests)) {
        PIRP irp = CONTAINING_RECORD(m_requests.Flink, IRP, Tail.Overlay.ListEntry);
        WaveRequest* request = RequestOf(irp);
        while (request->current < request->taken.count) {
            KSSTREAM_HEADER& header = request->taken.headers[request->current];
            const ULONG left = HeaderBytes(header, true) - request->offset;
            if (left && !canCopy) break;
            const ULONGLONG ready = canCopy ? m_device - m_port : 0;
            const ULONG piece = left < ready ? left : static_cast<ULONG>(ready);
            if (piece) {
                CopyRing(ring, size, m_port, static_cast<UCHAR*>(header.Data) + request->offset, piece,
                         false);
                m_port += piece;
                request->offset += piece;
                header.DataUsed = request->offset;
            }
            if (piece < left) break;
            ++request->current;
            request->offset = 0;
        }
        if (request->current < request->taken.count) break;
        if (!IoSetCancelRoutine(irp, nullptr)) break;
        RemoveEntryList(&irp->Tail.Overlay.ListEntry);
        InsertTailList(done, &irp->Tail.Overlay.ListEntry);
    }
}

// Every waiting request ends with what it got so far.
void WavePin::Flush(NTSTATUS status) {
    LIST_ENTRY done;
    InitializeListHead(&done);
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    while (!IsListEmpty(&m_requests)) {
        PIRP irp = CONTAINING_RECORD(RemoveHeadList(&m_requests), IRP, Tail.Overlay.ListEntry);
        if (IoSetCancelRoutine(irp, nullptr))
            InsertTailList(&done, &irp->Tail.Overlay.ListEntry);
        else
            InitializeListHead(&irp->Tail.Overlay.ListEntry);  // its cancel routine ends it
    }
    KeReleaseSpinLock(&m_lock, irql);
    while (!IsListEmpty(&done))
        EndRequest(CONTAINING_RECORD(RemoveHeadList(&done), IRP, Tail.Overlay.ListEntry), status, m_capture);
}

void WavePin::Cleanup() {
    InterlockedExchange(&m_closing, 1);
    Flush(STATUS_CANCELLED);
}

void WavePin::DeviceGone() {
    InterlockedExchange(&m_removed, 1);
    Flush(STATUS_DEVICE_REMOVED);
}

void WavePin::Close() {
    Cleanup();
    if (m_joined) m_group->RemoveMember(&m_sink);
    m_joined = false;
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    PMINIPORTWAVECYCLICSTREAM stream = m_stream;
    PDMACHANNEL dma = m_dma;
    PSERVICEGROUP group = m_group;
    m_stream = nullptr;
    m_dma = nullptr;
    m_group = nullptr;
    KeReleaseSpinLock(&m_lock, irql);
    if (stream) stream->Release();
    if (dma) dma->Release();
    if (group) group->Release();
}

// Property requests come on the pin's handle, which keeps the pin open: no close runs beside them.
// The stream's word is a place in the cyclic buffer; the port's counts make it linear.
NTSTATUS WavePin::Position(KSAUDIO_POSITION* position) {
    KIRQL irql;
    KeAcquireSpinLock(&m_lock, &irql);
    if (!m_stream || !m_dma) {
        KeReleaseSpinLock(&m_lock, irql);
        return STATUS_DELETE_PENDING;
    }
    if (m_counting) Advance();
    position->PlayOffset = m_device;
    position->WriteOffset = m_capture || m_port < m_device ? m_device : m_port;
    KeReleaseSpinLock(&m_lock, irql);
    return STATUS_SUCCESS;
}

NTSTATUS WavePin::SetFormat(const KSDATAFORMAT* format) {
    if (!m_stream) return STATUS_DELETE_PENDING;
    return m_stream->SetFormat(const_cast<PKSDATAFORMAT>(format));
}

}  // namespace plat::pc
