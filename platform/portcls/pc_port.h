// The part every port shares: the subdevice interface, the miniport it holds and its filter.
#pragma once

#include "platform/portcls/pc_object.h"

namespace plat::pc {

// MiniportInterface is the port's own miniport interface (IMiniportMidi, IMiniportTopology).
template <typename MiniportInterface>
class PortBase : public PcObject, public PcSubdevice {
  public:
    PortBase() { KeInitializeSpinLock(&m_lock); }
    ~PortBase() override { ReleaseChildren(); }

    const PCFILTER_DESCRIPTOR* Descriptor() override { return m_descriptor; }

    PUNKNOWN MiniportUnknown() override { return Miniport(); }

    NTSTATUS Intersect(ULONG pinId, PKSDATARANGE clientRange, PKSDATARANGE pinRange, ULONG outputLength,
                       PVOID result, ULONG* resultLength) override {
        MiniportInterface* miniport = Miniport();
        if (!miniport) return STATUS_DELETE_PENDING;
        const NTSTATUS status =
            miniport->DataRangeIntersection(pinId, clientRange, pinRange, outputLength, result, resultLength);
        miniport->Release();
        return status;
    }

    bool TakeInstance(ULONG pinId, ULONG max) override {
        if (pinId >= kPcMaxPins) return false;
        if (static_cast<ULONG>(InterlockedIncrement(&m_instances[pinId])) <= max) return true;
        InterlockedDecrement(&m_instances[pinId]);
        return false;
    }
    void GiveInstance(ULONG pinId) override {
        if (pinId < kPcMaxPins) InterlockedDecrement(&m_instances[pinId]);
    }
    ULONG Instances(ULONG pinId) override {
        return pinId < kPcMaxPins ? static_cast<ULONG>(InterlockedCompareExchange(&m_instances[pinId], 0, 0))
                                  : 0;
    }

    void ReleaseChildren() override {
        KIRQL irql;
        KeAcquireSpinLock(&m_lock, &irql);
        MiniportInterface* miniport = m_miniport;
        m_miniport = nullptr;
        KeReleaseSpinLock(&m_lock, irql);
        if (miniport) miniport->Release();
    }

  protected:
    // The miniport with a reference for the caller, or null once the port let it go.
    MiniportInterface* Miniport() {
        KIRQL irql;
        KeAcquireSpinLock(&m_lock, &irql);
        MiniportInterface* miniport = m_miniport;
        if (miniport) miniport->AddRef();
        KeReleaseSpinLock(&m_lock, irql);
        return miniport;
    }

    // Takes the miniport's reference; its filter is asked for once.
    NTSTATUS Adopt(MiniportInterface* miniport) {
        PPCFILTER_DESCRIPTOR descriptor = nullptr;
        NTSTATUS status = miniport->GetDescription(&descriptor);
        if (NT_SUCCESS(status) && !descriptor) status = STATUS_INVALID_DEVICE_STATE;
        KIRQL irql;
        KeAcquireSpinLock(&m_lock, &irql);
        m_miniport = miniport;
        m_descriptor = NT_SUCCESS(status) ? descriptor : nullptr;
        KeReleaseSpinLock(&m_lock, irql);
        if (!NT_SUCCESS(status)) ReleaseChildren();
        return status;
    }

    bool Initialised() const { return m_descriptor != nullptr; }

    // What every port's Init shares: the arguments checked, the port's own miniport interface asked
    // for, initialised by init (which gives the miniport's status), then adopted, or released when the
    // miniport failed. ran tells whether init was reached.
    template <typename Initialise>
    NTSTATUS InitMiniport(PDEVICE_OBJECT deviceObject, PUNKNOWN unknownMiniport, REFIID iid, Initialise init,
                          bool* ran = nullptr) {
        if (!deviceObject || !unknownMiniport) return STATUS_INVALID_PARAMETER;
        if (Initialised()) return STATUS_INVALID_DEVICE_REQUEST;
        MiniportInterface* miniport = nullptr;
        NTSTATUS status = unknownMiniport->QueryInterface(iid, reinterpret_cast<PVOID*>(&miniport));
        if (!NT_SUCCESS(status)) return status;
        if (ran) *ran = true;
        status = init(miniport);
        if (!NT_SUCCESS(status)) {
            miniport->Release();
            return status;
        }
        return Adopt(miniport);
    }

  private:
    KSPIN_LOCK m_lock;
    volatile LONG m_instances[kPcMaxPins] = {};
    MiniportInterface* m_miniport = nullptr;
    const PCFILTER_DESCRIPTOR* m_descriptor = nullptr;
};

}  // namespace plat::pc
