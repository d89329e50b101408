// A small port-class adapter driver: at start it makes a MIDI, a topology and a wave subdevice over
// miniports of its own, connects them and notifies the MIDI service group once. Its MIDI render stream
// takes at most 4 bytes a call and nothing at every third, and loops what it takes back to its input;
// its topology filter has one node with a level per channel. Its trace lines begin with "Adapter : ".
#include "platform/classlib/kernel_unknown.h"
#include "platform/classlib/trace_channel.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/spinlock.h"
#include "platform/portcls/portcls.h"

namespace {

// DebugLines() in the test fixture keeps a line when it starts with "Adapter : " and cuts those 10
// characters, so a change to this name would leave its Trace() empty.
TraceChannel g_adapterTrace("Adapter ");
constexpr ULONG kTag = plat::PoolTag("SmpA");

// The size covers the whole KSDATARANGE_MUSIC although the pins point at the leading KSDATARANGE,
// as the size tells a reader that the music fields follow.
const KSDATARANGE_MUSIC kStreamRange = {{sizeof(KSDATARANGE_MUSIC), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC,
                                         KSDATAFORMAT_SUBTYPE_MIDI, KSDATAFORMAT_SPECIFIER_NONE},
                                        KSMUSIC_TECHNOLOGY_PORT,
                                        0,
                                        0,
                                        0xFFFF};
const PKSDATARANGE kStreamRanges[] = {const_cast<PKSDATARANGE>(&kStreamRange.DataRange)};

// Streaming pins have instances and a name; bridges neither.
constexpr PCPIN_DESCRIPTOR Pin(KSPIN_DATAFLOW flow, KSPIN_COMMUNICATION communication, ULONG instances = 1,
                               const GUID* name = nullptr) {
    // One count fills both the global and the per-filter maximum, and the minimum stays 0. The
    // data range is fixed to the MIDI one, so a pin with another format has to be written out, as
    // the wave pin is.
    return {instances,
            instances,
            0,
            nullptr,
            {0, nullptr, 0, nullptr, 1, kStreamRanges, flow, communication, &KSCATEGORY_AUDIO, name, {}}};
}

// The position in the array is the pin number: 0 takes render streams and 2 capture streams, while
// 1 and 3 are their bridges. StartDevice connects to pin 3 by number, so reordering these moves
// the connection.
const PCPIN_DESCRIPTOR kMidiPins[] = {Pin(KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, 2, &KSAUDFNAME_MIDI),
                                      Pin(KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE),
                                      Pin(KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, 2, &KSAUDFNAME_MIDI),
                                      Pin(KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE)};
// The 4 is the length of kMidiPins and has to change with it. The descriptor is not const because
// GetDescription hands out a plain pointer to it.
PCFILTER_DESCRIPTOR g_midiFilter = {
    0, nullptr, sizeof(PCPIN_DESCRIPTOR), 4, kMidiPins, sizeof(PCNODE_DESCRIPTOR), 0, nullptr, 0, nullptr,
    0, nullptr};
// Pin 1, the output, is the end that StartDevice connects to the MIDI filter.
const PCPIN_DESCRIPTOR kTopologyPins[] = {Pin(KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE),
                                          Pin(KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE)};

// {5E1B6C2A-3F0D-4A8E-9C71-0B2D4E6F8A13}: the sample's own property set for its node's level.
constexpr GUID kLevelSet = {0x5E1B6C2A, 0x3F0D, 0x4A8E, {0x9C, 0x71, 0x0B, 0x2D, 0x4E, 0x6F, 0x8A, 0x13}};
constexpr ULONG kLevelId = 1;
// One value per channel for the whole driver, not per device: a second device would share them,
// and a removed and restarted one finds the old levels while the driver stays loaded.
LONG g_levels[2];

// Channel 0 or 1 as the instance; a get answers the size protocol itself.
NTSTATUS LevelHandler(PPCPROPERTY_REQUEST request) {
    // Stays -1 when the instance is absent or shorter than a LONG, which the range check below
    // then refuses.
    LONG channel = -1;
    if (request->InstanceSize >= sizeof(LONG) && request->Instance)
        channel = *static_cast<const LONG*>(request->Instance);
    // Traced ahead of the checks, so refused requests show up too, with the value size as the
    // caller gave it.
    g_adapterTrace.Trace(0, "level node %u verb %u channel %d value size %u\n", request->Node, request->Verb,
                         static_cast<int>(channel), request->ValueSize);
    if (request->Node != 0) return STATUS_INVALID_PARAMETER;
    // Answered before the channel is checked, because support is the same for both channels and
    // may be asked without an instance.
    if (request->Verb == PCPROPERTY_ITEM_FLAG_BASICSUPPORT) {
        if (request->ValueSize < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
        *static_cast<ULONG*>(request->Value) = 0x203;
        request->ValueSize = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    if (channel < 0 || channel > 1) return STATUS_INVALID_PARAMETER;
    if (request->Verb == PCPROPERTY_ITEM_FLAG_SET) {
        // A set must bring exactly 4 bytes; a longer value is refused, whereas a get accepts a
        // larger buffer.
        if (request->ValueSize != sizeof(LONG)) return STATUS_INVALID_PARAMETER;
        g_levels[channel] = *static_cast<const LONG*>(request->Value);
        return STATUS_SUCCESS;
    }
    // An empty buffer asks for the size: the caller gets 4 in ValueSize with the overflow status,
    // then calls again with room for the value. Sizes 1 to 3 fail as too small instead.
    if (request->ValueSize == 0) {
        request->ValueSize = sizeof(LONG);
        return STATUS_BUFFER_OVERFLOW;
    }
    if (request->ValueSize < sizeof(LONG)) return STATUS_BUFFER_TOO_SMALL;
    *static_cast<LONG*>(request->Value) = g_levels[channel];
    // Reports what was written, not what was offered: a get with a 16-byte buffer comes back with
    // 4.
    request->ValueSize = sizeof(LONG);
    return STATUS_SUCCESS;
}

// Both channels go through this one item and are told apart by the instance, not by the property
// id.
const PCPROPERTY_ITEM kLevelItems[] = {
    {&kLevelSet, kLevelId,
     PCPROPERTY_ITEM_FLAG_GET | PCPROPERTY_ITEM_FLAG_SET | PCPROPERTY_ITEM_FLAG_BASICSUPPORT, LevelHandler}};
const PCAUTOMATION_TABLE kLevelAutomation = {
    sizeof(PCPROPERTY_ITEM), 1, kLevelItems, 0, 0, nullptr, 0, 0, nullptr, 0};
// The single entry makes the level's node number 0, the one number LevelHandler accepts.
const PCNODE_DESCRIPTOR kTopologyNodes[] = {{0, &kLevelAutomation, &KSCATEGORY_AUDIO, nullptr}};
PCFILTER_DESCRIPTOR g_topologyFilter = {0,
                                        nullptr,
                                        sizeof(PCPIN_DESCRIPTOR),
                                        2,
                                        kTopologyPins,
                                        sizeof(PCNODE_DESCRIPTOR),
                                        1,
                                        kTopologyNodes,
                                        0,
                                        nullptr,
                                        0,
                                        nullptr};

// The wave filter: one render pin that streams PCM through the cyclic buffer, and its bridge.
constexpr GUID kTypeAudio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kSpecifierWaveFormatEx = {
    0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
// A bare KSDATARANGE, without the channel, bit and rate limits a KSDATARANGE_AUDIO would add; the
// size says so.
const KSDATARANGE kPcmRange = {sizeof(KSDATARANGE), 0, 0, 0, kTypeAudio, kSubtypePcm, kSpecifierWaveFormatEx};
const PKSDATARANGE kPcmRanges[] = {const_cast<PKSDATARANGE>(&kPcmRange)};
// The first pin is spelled out because Pin() would give it the MIDI range. Its maximum of one
// instance suits the single DMA channel that WaveMiniport hands to its streams.
const PCPIN_DESCRIPTOR kWavePins[] = {{1,
                                       1,
                                       0,
                                       nullptr,
                                       {0,
                                        nullptr,
                                        0,
                                        nullptr,
                                        1,
                                        kPcmRanges,
                                        KSPIN_DATAFLOW_IN,
                                        KSPIN_COMMUNICATION_SINK,
                                        &KSCATEGORY_AUDIO,
                                        nullptr,
                                        {}}},
                                      Pin(KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE)};
PCFILTER_DESCRIPTOR g_waveFilter = {
    0, nullptr, sizeof(PCPIN_DESCRIPTOR), 2, kWavePins, sizeof(PCNODE_DESCRIPTOR), 0, nullptr, 0, nullptr,
    0, nullptr};

// The outer IUnknown's methods, the first three slots of every miniport and stream here.
#define FORWARD_IUNKNOWN                                          \
    NTSTATUS QueryInterface(REFIID iid, PVOID* object) override { \
        return OuterUnknown()->QueryInterface(iid, object);       \
    }                                                             \
    ULONG AddRef() override {                                     \
        return OuterUnknown()->AddRef();                          \
    }                                                             \
    ULONG Release() override {                                    \
        return OuterUnknown()->Release();                         \
    }

// A miniport also leaves the data intersection to its port.
#define FORWARD_UNKNOWN                                                                                \
    FORWARD_IUNKNOWN                                                                                   \
    NTSTATUS DataRangeIntersection(ULONG, PKSDATARANGE, PKSDATARANGE, ULONG, PVOID, ULONG*) override { \
        return STATUS_NOT_IMPLEMENTED;                                                                 \
    }

class MidiMiniport;

class MidiStream final : public IMiniportMidiStream, public KernelUnknown {
  public:
    MidiStream(MidiMiniport* miniport, bool capture);
    ~MidiStream() override;

    FORWARD_IUNKNOWN

    NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override {
        // The cast picks the interface base before the pointer turns into a PVOID. With two bases,
        // the address of the object need not be that of the interface the caller will use.
        if (iid == IID_IUnknown || iid == IID_IMiniportMidiStream) {
            *object = static_cast<IMiniportMidiStream*>(this);
            // The caller owns this reference and has to release it.
            AddRef();
            return STATUS_SUCCESS;
        }
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }

    NTSTATUS SetFormat(PKSDATAFORMAT) override { return STATUS_SUCCESS; }
    // The state is traced but not kept, so Read and Write behave the same in each state.
    NTSTATUS SetState(KSSTATE state) override {
        g_adapterTrace.Trace(0, "midi %s state %u\n", m_capture ? "capture" : "render", state);
        return STATUS_SUCCESS;
    }
    NTSTATUS Read(PVOID buffer, ULONG length, ULONG* bytesRead) override;
    NTSTATUS Write(PVOID buffer, ULONG length, ULONG* bytesWritten) override;

  private:
    MidiMiniport* m_miniport;
    bool m_capture;
    // Counts the Write calls of this one stream, so two render streams skip their third calls
    // independently.
    ULONG m_writes = 0;
};

class MidiMiniport final : public IMiniportMidi, public KernelUnknown {
  public:
    MidiMiniport() : KernelUnknown(nullptr) { KeInitializeSpinLock(&m_inputLock); }
    // Either pointer may be null here: both are if Init did not run or could not make the service
    // group.
    ~MidiMiniport() override {
        if (m_group) m_group->Release();
        if (m_port) m_port->Release();
        g_adapterTrace.Trace(0, "midi miniport released\n");
    }

    FORWARD_UNKNOWN

    NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override {
        // One pointer serves the three ids, as IMiniportMidi extends IMiniport, which extends
        // IUnknown.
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
        // The reference that comes with the new group belongs to m_group and is dropped in the
        // destructor. On failure m_port is still null and the caller's serviceGroup is left alone.
        NTSTATUS status = PcNewServiceGroup(&m_group, nullptr);
        if (!NT_SUCCESS(status)) return status;
        m_port = port;
        // Kept for Kick and Loop, which notify through the port long after Init has returned.
        m_port->AddRef();
        m_port->RegisterServiceGroup(m_group);  // and handed out as well: the port keeps one membership
        // A second reference, for the caller; m_group keeps its own.
        m_group->AddRef();
        *serviceGroup = m_group;
        return STATUS_SUCCESS;
    }

    // Moves no data: looped bytes wait in m_input until a capture stream reads them.
    void Service() override { g_adapterTrace.Trace(0, "midi service at irql %u\n", KeGetCurrentIrql()); }

    // Both results are cleared first, so a failed allocation leaves nulls and not stale pointers.
    // A capture stream also gets the miniport's service group, with a reference of its own; a
    // render stream gets none.
    NTSTATUS NewStream(PMINIPORTMIDISTREAM* stream, PUNKNOWN, POOL_TYPE, ULONG pin, BOOLEAN capture,
                       PKSDATAFORMAT, PSERVICEGROUP* serviceGroup) override {
        *stream = nullptr;
        *serviceGroup = nullptr;
        auto* made = new (NonPagedPool, kTag) MidiStream(this, capture);
        if (!made) return STATUS_INSUFFICIENT_RESOURCES;
        // This reference goes to the caller along with the pointer.
        made->AddRef();
        *stream = made;
        g_adapterTrace.Trace(0, "midi stream pin %u %s\n", pin, capture ? "capture" : "render");
        if (capture) {
            m_group->AddRef();
            *serviceGroup = m_group;
        }
        return STATUS_SUCCESS;
    }

    // Needs a successful Init, since neither pointer is checked.
    void Kick() { m_port->Notify(m_group); }

    // What the render stream took comes back as input, and the port hears of it.
    void Loop(const UCHAR* bytes, ULONG count) {
        KIRQL irql;
        KeAcquireSpinLock(&m_inputLock, &irql);
        // When the queue is full the newest bytes are dropped: with 254 queued and 4 arriving, two
        // are stored and two are lost, though Write still reports 4 as taken.
        for (ULONG i = 0; i < count && m_queued < sizeof(m_input); ++i) m_input[m_queued++] = bytes[i];
        KeReleaseSpinLock(&m_inputLock, irql);
        // The lock is released first, because whatever the notification sets off may reach
        // TakeInput, and a spin lock cannot be taken twice by the same holder.
        m_port->Notify(m_group);
    }
    // Hands out the oldest bytes first and moves the rest to the front. With 6 queued and room for
    // 4, bytes 0 to 3 are copied, 4 and 5 move to 0 and 1, and 2 stay queued. An empty queue gives
    // 0.
    ULONG TakeInput(UCHAR* buffer, ULONG length) {
        KIRQL irql;
        KeAcquireSpinLock(&m_inputLock, &irql);
        const ULONG count = length < m_queued ? length : m_queued;
        for (ULONG i = 0; i < count; ++i) buffer[i] = m_input[i];
        // Going upwards is what makes the overlapping move work: each byte lands below its source,
        // in a place that has already been copied out or moved.
        for (ULONG i = count; i < m_queued; ++i) m_input[i - count] = m_input[i];
        m_queued -= count;
        KeReleaseSpinLock(&m_inputLock, irql);
        return count;
    }

  private:
    PPORTMIDI m_port = nullptr;
    PSERVICEGROUP m_group = nullptr;
    // Guards m_input and m_queued, which the render side fills and the capture side drains.
    KSPIN_LOCK m_inputLock;
    // One queue for the whole miniport: with two capture streams open, a byte goes to whichever
    // reads first and the other does not see it.
    UCHAR m_input[256] = {};
    ULONG m_queued = 0;
};

MidiStream::MidiStream(MidiMiniport* miniport, bool capture)
    : KernelUnknown(nullptr), m_miniport(miniport), m_capture(capture) {
    // Streams call into the miniport through a raw pointer, so each holds a reference until its
    // destructor.
    m_miniport->AddRef();
}

MidiStream::~MidiStream() {
    g_adapterTrace.Trace(0, "midi %s stream released\n", m_capture ? "capture" : "render");
    // Comes last because it may be the final reference and destroy the miniport; the trace then
    // shows the stream going before the miniport.
    m_miniport->Release();
}

NTSTATUS MidiStream::Read(PVOID buffer, ULONG length, ULONG* bytesRead) {
    // Input comes out of capture streams; on a render stream the call fails and bytesRead is not
    // written.
    if (!m_capture) return STATUS_INVALID_DEVICE_REQUEST;
    *bytesRead = m_miniport->TakeInput(static_cast<UCHAR*>(buffer), length);
    return STATUS_SUCCESS;
}

NTSTATUS MidiStream::Write(PVOID buffer, ULONG length, ULONG* bytesWritten) {
    if (m_capture) return STATUS_INVALID_DEVICE_REQUEST;
    // The counter goes up before the test, so calls 3, 6, 9 and so on take nothing and still
    // succeed. A caller with 10 bytes that offers the remainder each time sees 4, 4, 0 and 2
    // taken.
    const ULONG taken = ++m_writes % 3 == 0 ? 0 : (length < 4 ? length : 4);
    const auto* bytes = static_cast<const UCHAR*>(buffer);
    // Three characters for each of at most 4 bytes, plus the terminator that the zero fill
    // provides. A higher limit per call needs a larger buffer here. Bytes 0x90 0x3C become " 90
    // 3C".
    char text[3 * 4 + 1] = {};
    for (ULONG i = 0; i < taken; ++i) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        text[3 * i] = ' ';
        text[3 * i + 1] = kHex[bytes[i] >> 4];
        text[3 * i + 2] = kHex[bytes[i] & 0xF];
    }
    // Traced before the loop back, so this line precedes any that the notification causes.
    g_adapterTrace.Trace(0, "midi write %u took %u:%s\n", length, taken, text);
    *bytesWritten = taken;
    // A call that took nothing queues nothing and does not notify the port.
    if (taken) m_miniport->Loop(bytes, taken);
    return STATUS_SUCCESS;
}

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
    // The port is not kept, as this miniport has no later call to make on it.
    NTSTATUS Init(PUNKNOWN, PRESOURCELIST, PPORTTOPOLOGY) override {
        g_adapterTrace.Trace(0, "topology miniport init\n");
        return STATUS_SUCCESS;
    }
};

// Plays 48 kHz 16-bit stereo: 192 bytes a millisecond of virtual time from RUN on.
class WaveStream final : public IMiniportWaveCyclicStream, public KernelUnknown {
  public:
    WaveStream() : KernelUnknown(nullptr) {}
    ~WaveStream() override { g_adapterTrace.Trace(0, "wave stream released\n"); }

    FORWARD_IUNKNOWN

    NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override {
        if (iid == IID_IUnknown || iid == IID_IMiniportWaveCyclicStream) {
            *object = static_cast<IMiniportWaveCyclicStream*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }

    NTSTATUS SetFormat(PKSDATAFORMAT) override { return STATUS_SUCCESS; }
    // Accepts the interval as asked and gives the frame in bytes: 10 ms makes 1920.
    ULONG SetNotificationFreq(ULONG interval, ULONG* framingSize) override {
        *framingSize = 192 * interval;
        return interval;
    }
    NTSTATUS SetState(KSSTATE state) override {
        g_adapterTrace.Trace(0, "wave state %u\n", state);
        // Each change to RUN starts the count again at zero; the start time is stored before
        // m_running makes GetPosition use it.
        if (state == KSSTATE_RUN) m_start = KeQueryInterruptTime();
        m_running = state == KSSTATE_RUN;
        return STATUS_SUCCESS;
    }
    NTSTATUS GetPosition(ULONG* position) override {
        *position = m_running ? static_cast<ULONG>((KeQueryInterruptTime() - m_start) / 10'000 * 192) : 0;
        return STATUS_SUCCESS;
    }
    NTSTATUS NormalizePhysicalPosition(LONGLONG*) override { return STATUS_SUCCESS; }
    void Silence(PVOID buffer, ULONG byteCount) override {
        // Zero is the silent level of signed 16-bit samples.
        for (ULONG i = 0; i < byteCount; ++i) static_cast<UCHAR*>(buffer)[i] = 0;
    }

  private:
    ULONGLONG m_start = 0;
    bool m_running = false;
};

class WaveMiniport final : public IMiniportWaveCyclic, public KernelUnknown {
  public:
    WaveMiniport() : KernelUnknown(nullptr) {}
    // Init may have stopped before it had a DMA channel, hence the null checks.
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
        *description = &g_waveFilter;
        return STATUS_SUCCESS;
    }

    // The largest cyclic buffer the pool gives, from 128 KiB down to 4 KiB.
    NTSTATUS Init(PUNKNOWN, PRESOURCELIST resources, PPORTWAVECYCLIC port) override {
        m_port = port;
        // Taken before anything can fail, so the destructor's release is matched on the error
        // paths too.
        m_port->AddRef();
        // 0x20000 is the longest transfer the channel is made for and also the first size tried
        // below; the two belong together.
        NTSTATUS status = port->NewMasterDmaChannel(&m_dma, nullptr, resources, 0x20000, TRUE, FALSE,
                                                    Width32Bits, MaximumDmaSpeed);
        if (!NT_SUCCESS(status)) return status;
        // Halves from 0x20000 to 0x1000, six sizes at most, and stops at the first that succeeds.
        // If none does, status keeps the last error, the trace ends in " none" and Init fails.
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
        auto* made = new (NonPagedPool, kTag) WaveStream();
        if (!made) return STATUS_INSUFFICIENT_RESOURCES;
        made->AddRef();
        *stream = made;
        // The caller gets its own reference to the miniport's one channel; m_dma keeps the other
        // until the destructor.
        m_dma->AddRef();
        *dmaChannel = m_dma;
        return STATUS_SUCCESS;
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
    // Non-paged memory is required for the MIDI miniport, whose spin lock and input queue are used
    // at raised IRQL.
    auto* miniport = new (NonPagedPool, kTag) Miniport();
    // The port made above stays in *port on this and later failures; StartDevice releases it.
    if (!miniport) return STATUS_INSUFFICIENT_RESOURCES;
    // Keeps the miniport alive through Init and the registration, whatever the port does with its
    // own references.
    miniport->AddRef();
    // The port is initialised before it is registered, so a subdevice is not published without a
    // working miniport.
    status = (*port)->Init(fdo, irp, miniport, nullptr, resources);
    if (NT_SUCCESS(status)) status = PcRegisterSubdevice(fdo, name, *port);
    // Passed on without a reference and even after a failure, when the release below may destroy
    // the miniport. The caller may use it on success alone.
    if (made) *made = miniport;
    miniport->Release();
    return status;
}

// Builds the subdevices in turn, each one only if those before it succeeded, and connects them
// once the three exist. The first failure becomes the result of the start.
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
        // Joins the topology filter's output bridge, pin 1, to the MIDI filter's capture bridge,
        // pin 3. A refusal is traced but kept out of status, so the device starts regardless.
        NTSTATUS connected = PcRegisterPhysicalConnection(fdo, topology, 1, midi, 3);
        g_adapterTrace.Trace(0, "connection %s\n", NT_SUCCESS(connected) ? "made" : "refused");
        // Registered, the miniport lives as long as the subdevice.
        midiMiniport->Kick();
    }
    // Runs after success and failure alike. The pointers start as null, so a port that was not
    // reached is skipped; a registered one lives on through its subdevice.
    if (wave) wave->Release();
    if (topology) topology->Release();
    if (midi) midi->Release();
    return status;
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    // Room for 4 subdevices, of which StartDevice registers 3; a fifth would need a higher number.
    // The extension has the size the port class itself needs, with nothing added for the adapter.
    return PcAddAdapterDevice(driver, pdo, StartDevice, 4, PORT_CLASS_DEVICE_EXTENSION_SIZE);
}

void Unload(PDRIVER_OBJECT) {
    g_adapterTrace.Trace(0, "unload\n");
}

}  // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    driver->DriverUnload = Unload;
    // The port class takes over from here: it calls AddDevice for a new device, which in turn
    // names StartDevice as the routine to run when that device starts.
    return PcInitializeAdapterDriver(driver, registryPath, AddDevice);
}
