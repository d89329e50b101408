// The MIDI port: it runs the miniport's Service whenever the registered service group is notified.
#include <iterator>

#include "platform/portcls/pc_port.h"

namespace plat::pc {
namespace {

constexpr GUID kMidiCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_CAPTURE};

class MidiPort final : public PortBase<IMiniportMidi>, public IPortMidi, public IServiceSink {
  public:
    ~MidiPort() override { RegisterServiceGroup(nullptr); }

    PC_OBJECT_REFERENCES

    NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {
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
        bool ran = false;
        const NTSTATUS status = InitMiniport(
            deviceObject, unknownMiniport, IID_IMiniportMidi,
            [&](IMiniportMidi* miniport) {
                PSERVICEGROUP group = nullptr;
                const NTSTATUS initialised = miniport->Init(unknownAdapter, resourceList, this, &group);
                if (NT_SUCCESS(initialised) && group) RegisterServiceGroup(group);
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
    }

    ULONG DefaultCategories(const GUID** categories) override {
        *categories = kMidiCategories;
        return static_cast<ULONG>(std::size(kMidiCategories));
    }

    void ReleaseChildren() override {
        RegisterServiceGroup(nullptr);
        PortBase::ReleaseChildren();
    }

  private:
    PSERVICEGROUP m_group = nullptr;  // changed at PASSIVE_LEVEL only, by Init and removal
};

}  // namespace

NTSTATUS NewMidiPort(PPORT* port) {
    auto* midi = new MidiPort();
    *port = midi;
    return midi ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

}  // namespace plat::pc
