#include "tests/modules/transport_client/transport_client.h"

#include "platform/classlib/driver_base.h"
#include "platform/classlib/pnp_device_base.h"
#include "platform/kernel/dma.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/io_irp.h"
#include "platform/kernel/spinlock.h"
#include "shared/module_export.h"

namespace {

constexpr ULONG BUFFER_LARGEST = 128 * 1024;
constexpr ULONG BUFFER_SMALLEST = 4 * 1024;

TransportClientView g_view;
KSPIN_LOCK g_midiLock;
MidiEventWord g_midi[TRANSPORT_CLIENT_MIDI_LOG];
uint32_t g_midiFirst = 0;
uint32_t g_midiCount = 0;

NTSTATUS OnMidiIn(PVOID, const MidiEventWord* event) {
    KIRQL irql;
    KeAcquireSpinLock(&g_midiLock, &irql);
    if (g_midiCount == TRANSPORT_CLIENT_MIDI_LOG) {
        g_midiFirst = (g_midiFirst + 1) % TRANSPORT_CLIENT_MIDI_LOG;
        --g_midiCount;
    }
    g_midi[(g_midiFirst + g_midiCount++) % TRANSPORT_CLIENT_MIDI_LOG] = *event;
    KeReleaseSpinLock(&g_midiLock, irql);
    return STATUS_SUCCESS;
}

NTSTATUS OnStreamNotify(PVOID, ULONG index) {
    if (index < 2) g_view.notifies[index].fetch_add(1);
    return STATUS_SUCCESS;
}

NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

class ClientDevice : public PnpDeviceBase {
  public:
    explicit ClientDevice(PDEVICE_OBJECT pdo) : PnpDeviceBase(pdo) {
        if (NT_SUCCESS(ConstructionStatus()) && !NT_SUCCESS(AttachBelow()))
            SetConstructionStatus(STATUS_NO_SUCH_DEVICE);
    }

  protected:
    NTSTATUS StartDeviceHandler(PIRP) override { return Bind(); }
    NTSTATUS SurpriseRemovalHandler(PIRP) override {
        g_view.surprised = 1;
        StopStreams();
        return STATUS_SUCCESS;
    }
    NTSTATUS RemoveDeviceHandler(PIRP) override {
        Unbind();
        return STATUS_SUCCESS;
    }

  private:
    // As the WDM driver asks: down its own stack, from the device above the child.
    NTSTATUS QueryTransport() {
        PDEVICE_OBJECT top = IoGetAttachedDeviceReference(DeviceObject());
        PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
        if (!irp) {
            ObDereferenceObject(top);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(irp);
        s->MajorFunction = IRP_MJ_PNP;
        s->MinorFunction = IRP_MN_QUERY_INTERFACE;
        s->Parameters.QueryInterface.InterfaceType = &TransportInterfaceGuid;
        s->Parameters.QueryInterface.Size = TRANSPORT_INTERFACE_SIZE;
        s->Parameters.QueryInterface.Version = TRANSPORT_INTERFACE_VERSION;
        s->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&g_view.transport);
        IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
        IoCallDriver(top, irp);
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        const NTSTATUS status = irp->IoStatus.Status;
        IoFreeIrp(irp);
        ObDereferenceObject(top);
        return status;
    }

    NTSTATUS Bind() {
        g_view.pdo = Pdo();
        g_view.queryStatus = QueryTransport();
        if (!NT_SUCCESS(g_view.queryStatus)) return g_view.queryStatus;
        const TransportInterface& t = g_view.transport;
        PVOID reserved[2] = {};
        t.QueryReserved(t.Context, Pdo(), &reserved[0], &reserved[1]);
        t.GetAudioMode(t.Context, nullptr, &g_view.audioMode);
        t.RegisterClientCallbacks(t.Context, this, OnMidiIn, OnStreamNotify);
        if (g_view.audioMode != AUDIO_MODE_MIDI_ONLY) GiveBuffers();
        g_view.bound = 1;
        return STATUS_SUCCESS;
    }

    // Each stream's buffer from the DMA adapter, halved until it can be had.
    void GiveBuffers() {
        DEVICE_DESCRIPTION description{};
        description.Version = DEVICE_DESCRIPTION_VERSION1;
        description.Master = TRUE;
        description.MaximumLength = BUFFER_LARGEST;
        ULONG mapRegisters = 0;
        m_adapter = IoGetDmaAdapter(Pdo(), &description, &mapRegisters);
        if (!m_adapter) return;
        for (ULONG index = 0; index < 2; ++index) {
            for (ULONG size = BUFFER_LARGEST; size >= BUFFER_SMALLEST; size /= 2) {
                PHYSICAL_ADDRESS logical{};
                auto* buffer = static_cast<UCHAR*>(
                    m_adapter->DmaOperations->AllocateCommonBuffer(m_adapter, size, &logical, FALSE));
                if (!buffer) continue;
                RtlZeroMemory(buffer, size);
                g_view.buffers[index] = buffer;
                g_view.sizes[index] = size;
                g_view.transport.SetStreamBuffer(g_view.transport.Context, index, buffer, size);
                break;
            }
        }
    }

    void StopStreams() {
        if (!g_view.bound) return;
        const TransportInterface& t = g_view.transport;
        for (ULONG index = 0; index < 2; ++index)
            t.SetStreamState(t.Context, index, FALSE, TRANSPORT_STATE_STOP);
    }

    void Unbind() {
        if (!g_view.bound) return;
        StopStreams();
        const TransportInterface& t = g_view.transport;
        t.RegisterClientCallbacks(t.Context, nullptr, nullptr, nullptr);
        for (ULONG index = 0; index < 2; ++index) {
            if (!g_view.buffers[index]) continue;
            PHYSICAL_ADDRESS logical{};
            m_adapter->DmaOperations->FreeCommonBuffer(m_adapter, g_view.sizes[index], logical,
                                                       g_view.buffers[index], FALSE);
            g_view.buffers[index] = nullptr;
        }
        if (m_adapter) m_adapter->DmaOperations->PutDmaAdapter(m_adapter);
        m_adapter = nullptr;
        g_view.bound = 0;
        g_view.unbound = 1;
    }

    PDMA_ADAPTER m_adapter = nullptr;
};

}  // namespace

class TransportClientDriver : public DriverBase {
  protected:
    NTSTATUS DriverEntry(PUNICODE_STRING) override {
        KeInitializeSpinLock(&g_midiLock);
        return STATUS_SUCCESS;
    }

    NTSTATUS AddDevice(PDEVICE_OBJECT pdo) override {
        auto* device = new (nullptr, FILE_DEVICE_UNKNOWN, 0, DO_POWER_PAGABLE) ClientDevice(pdo);
        if (!device) return STATUS_INSUFFICIENT_RESOURCES;
        const NTSTATUS status = device->ConstructionStatus();
        if (!NT_SUCCESS(status)) delete device;
        return status;
    }
};

DX610_EXPORT NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
DECLARE_DRIVER_CLASS(TransportClientDriver)

DX610_EXPORT TransportClientView* TransportClientGetView() {
    return &g_view;
}

DX610_EXPORT uint32_t TransportClientTakeMidi(MidiEventWord* events, uint32_t capacity) {
    uint32_t taken = 0;
    KIRQL irql;
    KeAcquireSpinLock(&g_midiLock, &irql);
    while (g_midiCount && taken < capacity) {
        events[taken++] = g_midi[g_midiFirst];
        g_midiFirst = (g_midiFirst + 1) % TRANSPORT_CLIENT_MIDI_LOG;
        --g_midiCount;
    }
    KeReleaseSpinLock(&g_midiLock, irql);
    return taken;
}
