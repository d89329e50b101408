// The MIDI port: it runs the miniport's Service whenever the registered service group is notified,
// then reads its running capture pins into their waiting reads.
#include <iterator>

#include "platform/portcls/pc_midi_pin.h"
#include "platform/portcls/pc_port.h"

namespace plat::pc {
namespace {

// The port joins the miniport's service group as a sink, so a notification travels from Notify to
// the group, from there to RequestService, and on to the miniport and the running capture pins.
// NewPin turns miniport streams into pins and lists the capture ones; PinClosing takes them off
// again. The list is guarded by m_pinsLock, and each entry holds a reference on its pin.
// ReleaseChildren leaves the group and lets the miniport go.
constexpr GUID kMidiCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_CAPTURE};
constexpr ULONG kMaxCapturePins = 16;

class MidiPort final : public PortBase<IMiniportMidi>,
                       public IPortMidi,
                       public IServiceSink,
                       public MidiPinOwner {
  public:
    MidiPort() { KeInitializeSpinLock(&m_pinsLock); }
    // The group must be left here: once the base destructor runs, its ReleaseChildren call reaches
    // PortBase's version and no longer the override below.
    ~MidiPort() override { RegisterServiceGroup(nullptr); }

    PC_OBJECT_REFERENCES

    NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {
        // The class inherits IUnknown along several paths, so IID_IUnknown is answered with the
        // same base each time; callers compare that pointer for identity.
        if (iid == IID_IUnknown || iid == IID_IPort || iid == IID_IPortMidi) {
            *object = static_cast<IPortMidi*>(this);
        } else if (iid == IID_IServiceSink) {
            *object = static_cast<IServiceSink*>(this);
        } else if (iid == IID_PcSubdevice) {
            *object = static_cast<PcSubdevice*>(this);
        } else {
            *object = nullptr;
            return STATUS_INVALID_PARAMETER;
        }
        AddRef();
        return STATUS_SUCCESS;
    }

    NTSTATUS Init(PDEVICE_OBJECT deviceObject, PIRP, PUNKNOWN unknownMiniport, PUNKNOWN unknownAdapter,
                  PRESOURCELIST resourceList) override {
        // Stays false when Init is refused before the miniport is tried, as for a second Init on a
        // working port, whose group must then be kept.
        bool ran = false;
        const NTSTATUS status = InitMiniport(
            deviceObject, unknownMiniport, IID_IMiniportMidi,
            [&](IMiniportMidi* miniport) {
                PSERVICEGROUP group = nullptr;
                const NTSTATUS initialised = miniport->Init(unknownAdapter, resourceList, this, &group);
                if (NT_SUCCESS(initialised) && group) RegisterServiceGroup(group);
                // RegisterServiceGroup took its own reference, so the one the miniport handed out
                // is dropped here, whether or not its Init succeeded.
                if (group) group->Release();
                return initialised;
            },
            &ran);
        // A miniport that failed, or whose filter could not be had, leaves no group behind.
        if (!NT_SUCCESS(status) && ran) RegisterServiceGroup(nullptr);
        return status;
    }

    void Notify(PSERVICEGROUP serviceGroup) override {
        if (serviceGroup) serviceGroup->RequestService();
    }

    // One group serves the port; registering it twice keeps one membership.
    void RegisterServiceGroup(PSERVICEGROUP serviceGroup) override {
        if (serviceGroup == m_group) return;
        // The new group is joined before the old one is left, so a failed AddMember leaves the
        // port in its present group.
        if (serviceGroup && !NT_SUCCESS(serviceGroup->AddMember(static_cast<IServiceSink*>(this)))) return;
        if (serviceGroup) serviceGroup->AddRef();
        PSERVICEGROUP old = m_group;
        m_group = serviceGroup;
        if (old) {
            old->RemoveMember(static_cast<IServiceSink*>(this));
            old->Release();
        }
    }

    void RequestService() override {
        if (IMiniportMidi* miniport = Miniport()) {
            miniport->Service();
            miniport->Release();
        }
        // Pins are copied out with a reference each and serviced after the lock is dropped.
        // PinClosing takes the same lock, so calling a pin while holding it could deadlock, and
        // the reference keeps a pin alive if it closes meanwhile. The array is as large as the
        // list, so it cannot overflow.
        MidiPin* pins[kMaxCapturePins];
        ULONG count = 0;
        KIRQL irql;
        KeAcquireSpinLock(&m_pinsLock, &irql);
        for (ULONG i = 0; i < m_captureCount; ++i) {
            pins[count] = m_capturePins[i];
            pins[count++]->AddRef();
        }
        KeReleaseSpinLock(&m_pinsLock, irql);
        for (ULONG i = 0; i < count; ++i) {
            if (pins[i]->Running()) pins[i]->ServiceReads();
            pins[i]->Release();
        }
    }

    NTSTATUS NewPin(PDEVICE_OBJECT fdo, ULONG pinId, BOOLEAN capture, PKSDATAFORMAT format,
                    PcPin** pin) override {
        *pin = nullptr;
        IMiniportMidi* miniport = Miniport();
        if (!miniport) return STATUS_DELETE_PENDING;
        PMINIPORTMIDISTREAM stream = nullptr;
        PSERVICEGROUP group = nullptr;
        NTSTATUS status = miniport->NewStream(&stream, nullptr, NonPagedPool, pinId, capture, format, &group);
        miniport->Release();
        // Success without a stream counts as a failure, since the pin has nothing to work on.
        if (NT_SUCCESS(status) && !stream) status = STATUS_UNSUCCESSFUL;
        if (!NT_SUCCESS(status)) {
            if (stream) stream->Release();
            if (group) group->Release();
            return status;
        }
        // The pin takes over the stream and group references. If the allocation returns null the
        // constructor does not run, so both are still ours to release.
        auto* midiPin = new MidiPin(this, fdo, stream, group, capture);
        if (!midiPin) {
            stream->Release();
            if (group) group->Release();
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        status = midiPin->Init();
        // Listing comes last, so the service never meets a pin whose Init has not succeeded.
        if (NT_SUCCESS(status) && capture) status = AddCapturePin(midiPin);
        if (!NT_SUCCESS(status)) {
            midiPin->Close();
            midiPin->Release();
            return status;
        }
        *pin = midiPin;
        return STATUS_SUCCESS;
    }

    void PinClosing(MidiPin* pin) override {
        MidiPin* removed = nullptr;
        KIRQL irql;
        KeAcquireSpinLock(&m_pinsLock, &irql);
        for (ULONG i = 0; i < m_captureCount; ++i) {
            if (m_capturePins[i] != pin) continue;
            removed = pin;
            // The last entry fills the gap: closing A in A, B, C leaves C, B with a count of 2.
            // Order carries no meaning here.
            m_capturePins[i] = m_capturePins[--m_captureCount];
            break;
        }
        KeReleaseSpinLock(&m_pinsLock, irql);
        // Drops the list's reference outside the lock, because it may be the last one and run the
        // pin's destructor. A pin that was not listed has none to drop.
        if (removed) removed->Release();
    }

    PSERVICESINK Sink() override { return static_cast<IServiceSink*>(this); }

    ULONG DefaultCategories(const GUID** categories) override {
        *categories = kMidiCategories;
        return static_cast<ULONG>(std::size(kMidiCategories));
    }

    void ReleaseChildren() override {
        // Leaving the group first stops new service calls through it before the miniport is
        // released.
        RegisterServiceGroup(nullptr);
        PortBase::ReleaseChildren();
    }

  private:
    NTSTATUS AddCapturePin(MidiPin* pin) {
        NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
        KIRQL irql;
        KeAcquireSpinLock(&m_pinsLock, &irql);
        // With 16 pins listed, a seventeenth gets STATUS_INSUFFICIENT_RESOURCES and NewPin closes
        // it again.
        if (m_captureCount < kMaxCapturePins) {
            pin->AddRef();
            m_capturePins[m_captureCount++] = pin;
            status = STATUS_SUCCESS;
        }
        KeReleaseSpinLock(&m_pinsLock, irql);
        return status;
    }

    PSERVICEGROUP m_group = nullptr;  // changed at PASSIVE_LEVEL only, by Init and removal
    KSPIN_LOCK m_pinsLock;            // the capture pins, which the service reads
    // Only the first m_captureCount entries are valid; later slots may still hold old pointers.
    MidiPin* m_capturePins[kMaxCapturePins] = {};
    ULONG m_captureCount = 0;
};

}  // namespace

// The caller receives the port's initial reference, or a null port together with the error.
NTSTATUS NewMidiPort(PPORT* port) {
    auto* midi = new MidiPort();
    *port = midi;
    return midi ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

}  // namespace plat::pc
