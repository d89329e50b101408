// A small port-class adapter driver: at start it makes a MIDI, a topology and a wave subdevice over
// miniports of its own, connects them and notifies the MIDI service group once. Its trace lines begin with
// "Adapter : ".
#include "platform/classlib/kernel_unknown.h"
#include "platform/classlib/trace_channel.h"
#include "platform/kernel/irql.h"
#include "platform/portcls/portcls.h"

namespace {

TraceChannel g_adapterTrace("Adapter ");
constexpr ULONG kTag = plat::PoolTag("SmpA");

const KSDATARANGE_MUSIC kStreamRange = {{sizeof(KSDATARANGE_MUSIC), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC,
                                         KSDATAFORMAT_SUBTYPE_MIDI, KSDATAFORMAT_SPECIFIER_NONE},
                                        KSMUSIC_TECHNOLOGY_PORT,
                                        0,
                                        0,
                                        0xFFFF};
const PKSDATARANGE kStreamRanges[] = {const_cast<PKSDATARANGE>(&kStreamRange.DataRange)};

constexpr PCPIN_DESCRIPTOR Pin(KSPIN_DATAFLOW flow, KSPIN_COMMUNICATION communication) {
    return {1,
            1,
            0,
            nullptr,
            {0, nullptr, 0, nullptr, 1, kStreamRanges, flow, communication, &KSCATEGORY_AUDIO, nullptr, {}}};
}

const PCPIN_DESCRIPTOR kMidiPins[] = {
    Pin(KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK), Pin(KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE),
    Pin(KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK), Pin(KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE)};
PCFILTER_DESCRIPTOR g_midiFilter = {
    0, nullptr, sizeof(PCPIN_DESCRIPTOR), 4, kMidiPins, sizeof(PCNODE_DESCRIPTOR), 0, nullptr, 0, nullptr,
    0, nullptr};
const PCPIN_DESCRIPTOR kTopologyPins[] = {Pin(KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE),
                                          Pin(KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE)};
PCFILTER_DESCRIPTOR g_topologyFilter = {
    0, nullptr, sizeof(PCPIN_DESCRIPTOR), 2, kTopologyPins, sizeof(PCNODE_DESCRIPTOR), 0, nullptr, 0, nullptr,
    0, nullptr};

// The outer IUnknown's methods, the first three slots of every miniport here.
#define FORWARD_UNKNOWN                                                                                \
    NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {                                      \
        return OuterUnknown()->QueryInterface(iid, object);                                            \
    }                                                                                                  \
    ULONG AddRef() override {                                                                          \
        return OuterUnknown()->AddRef();                                                               \
    }                                                                                                  \
    ULONG Release() override {                                                                         \
        return OuterUnknown()->Release();                                                              \
    }                                                                                                  \
    NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, ULONG*) override { \
        return STATUS_NOT_IMPLEMENTED;                                                                 \
    }

class MidiMiniport final : public IMiniportMidi, public KernelUnknown {
  public:
    MidiMiniport() : KernelUnknown(nullptr) {}
    ~MidiMiniport() override {
        if (m_group) m_group->Release();
        if (m_port) m_port->Release();
        g_adapterTrace.Trace(0, "midi miniport released\n");
    }

    FORWARD_UNKNOWN

    NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override {
        if (iid == IID_IUnknown || iid == IID_IMiniport || iid == IID_IMiniportMidi) {
            *object = static_cast<IMiniportMidi*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }

    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* description) override {
        *description = &g_midiFilter;
        return STATUS_SUCCESS;
    }

    NTSTATUS Init(PUNKNOWN, PRESOURCELIST resources, PPORTMIDI port, PSERVICEGROUP* serviceGroup) override {
        g_adapterTrace.Trace(0, "midi miniport init, %u resources\n", resources->NumberOfEntries());
        NTSTATUS status = PcNewServiceGroup(&m_group, nullptr);
        if (!NT_SUCCESS(status)) return status;
        m_port = port;
        m_port->AddRef();
        m_port->RegisterServiceGroup(m_group);  // and handed out as well: the port keeps one membership
        m_group->AddRef();
        *serviceGroup = m_group;
        return STATUS_SUCCESS;
    }

    void Service() override { g_adapterTrace.Trace(0, "midi service at irql %u\n", KeGetCurrentIrql()); }

    NTSTATUS NewStream(PMINIPORTMIDISTREAM* stream, PUNKNOWN, POOL_TYPE, ULONG, BOOLEAN, PKSDATAFORMAT,
                       PSERVICEGROUP* serviceGroup) override {
        *stream = nullptr;
        *serviceGroup = nullptr;
        return STATUS_NOT_SUPPORTED;
    }

    void Kick() { m_port->Notify(m_group); }

  private:
    PPORTMIDI m_port = nullptr;
    PSERVICEGROUP m_group = nullptr;
};

class TopologyMiniport final : public IMiniportTopology, public KernelUnknown {
  public:
    TopologyMiniport() : KernelUnknown(nullptr) {}
    ~TopologyMiniport() override { g_adapterTrace.Trace(0, "topology miniport released\n"); }

    FORWARD_UNKNOWN

    NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override {
        if (iid == IID_IUnknown || iid == IID_IMiniport || iid == IID_IMiniportTopology) {
            *object = static_cast<IMiniportTopology*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* description) override {
        *description = &g_topologyFilter;
        return STATUS_SUCCESS;
    }
    NTSTATUS Init(PUNKNOWN, PRESOURCELIST, PPORTTOPOLOGY) override {
        g_adapterTrace.Trace(0, "topology miniport init\n");
        return STATUS_SUCCESS;
    }
};

class WaveMiniport final : public IMiniportWaveCyclic, public KernelUnknown {
  public:
    WaveMiniport() : KernelUnknown(nullptr) {}
    ~WaveMiniport() override {
        if (m_dma) m_dma->Release();
        if (m_port) m_port->Release();
        g_adapterTrace.Trace(0, "wave miniport released\n");
    }

    FORWARD_UNKNOWN

    NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override {
        if (iid == IID_IUnknown || iid == IID_IMiniport || iid == IID_IMiniportWaveCyclic) {
            *object = static_cast<IMiniportWaveCyclic*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }
    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* description) override {
        *description = &g_topologyFilter;
        return STATUS_SUCCESS;
    }

    // The largest cyclic buffer the pool gives, from 128 KiB down to 4 KiB.
    NTSTATUS Init(PUNKNOWN, PRESOURCELIST resources, PPORTWAVECYCLIC port) override {
        m_port = port;
        m_port->AddRef();
        NTSTATUS status = port->NewMasterDmaChannel(&m_dma, nullptr, resources, 0x20000, TRUE, FALSE,
                                                    Width32Bits, MaximumDmaSpeed);
        if (!NT_SUCCESS(status)) return status;
        for (ULONG size = 0x20000; size >= 0x1000; size /= 2) {
            status = m_dma->AllocateBuffer(size, nullptr);
            if (NT_SUCCESS(status)) break;
        }
        g_adapterTrace.Trace(0, "wave buffer %u bytes%s\n", m_dma->BufferSize(),
                             m_dma->SystemAddress() ? "" : " none");
        return status;
    }

    NTSTATUS NewStream(PMINIPORTWAVECYCLICSTREAM* stream, PUNKNOWN, POOL_TYPE, ULONG, BOOLEAN, PKSDATAFORMAT,
                       PDMACHANNEL* dmaChannel, PSERVICEGROUP* serviceGroup) override {
        *stream = nullptr;
        *dmaChannel = nullptr;
        *serviceGroup = nullptr;
        return STATUS_NOT_SUPPORTED;
    }

  private:
    PPORTWAVECYCLIC m_port = nullptr;
    PDMACHANNEL m_dma = nullptr;
};

// A port of the class over the miniport, registered as the named subdevice; the port is returned
// with a reference.
template <typename Miniport>
NTSTATUS MakeSubdevice(PDEVICE_OBJECT fdo, PIRP irp, PRESOURCELIST resources, REFGUID portClass, PCWSTR name,
                       Miniport** made, PPORT* port) {
    NTSTATUS status = PcNewPort(port, portClass);
    if (!NT_SUCCESS(status)) return status;
    auto* miniport = new (NonPagedPool, kTag) Miniport();
    if (!miniport) return STATUS_INSUFFICIENT_RESOURCES;
    miniport->AddRef();
    status = (*port)->Init(fdo, irp, miniport, nullptr, resources);
    if (NT_SUCCESS(status)) status = PcRegisterSubdevice(fdo, name, *port);
    if (made) *made = miniport;
    miniport->Release();
    return status;
}

NTSTATUS StartDevice(PDEVICE_OBJECT fdo, PIRP irp, PRESOURCELIST resources) {
    g_adapterTrace.Trace(0, "start\n");
    MidiMiniport* midiMiniport = nullptr;
    PPORT midi = nullptr;
    PPORT topology = nullptr;
    NTSTATUS status = MakeSubdevice(fdo, irp, resources, CLSID_PortMidi, u"Midi1", &midiMiniport, &midi);
    if (NT_SUCCESS(status))
        status = MakeSubdevice<TopologyMiniport>(fdo, irp, resources, CLSID_PortTopology, u"Topology",
                                                 nullptr, &topology);
    PPORT wave = nullptr;
    if (NT_SUCCESS(status))
        status =
            MakeSubdevice<WaveMiniport>(fdo, irp, resources, CLSID_PortWaveCyclic, u"Wave1", nullptr, &wave);
    if (NT_SUCCESS(status)) {
        NTSTATUS connected = PcRegisterPhysicalConnection(fdo, topology, 1, midi, 3);
        g_adapterTrace.Trace(0, "connection %s\n", NT_SUCCESS(connected) ? "made" : "refused");
        // Registered, the miniport lives as long as the subdevice.
        midiMiniport->Kick();
    }
    if (wave) wave->Release();
    if (topology) topology->Release();
    if (midi) midi->Release();
    return status;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    return PcAddAdapterDevice(driver, pdo, StartDevice, 4, PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

void Unload(PDRIVER_OBJECT) {
    g_adapterTrace.Trace(0, "unload\n");
}

}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    driver->DriverUnload = Unload;
    return PcInitializeAdapterDriver(driver, registryPath, AddDevice);
}
