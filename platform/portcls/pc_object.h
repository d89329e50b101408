// Inside port-class: the reference-counted base of its objects, and the subdevice interface through
// which registration reaches a port's filter.
#pragma once

#include "platform/kernel/spinlock.h"
#include "platform/portcls/ks_audio.h"
#include "platform/portcls/portcls.h"

namespace plat::pc {

inline constexpr ULONG PC_POOL_TAG = PoolTag("PcCl");

// Objects start with one reference, held by their creator, and go at the last Release.
class PcObject {
  public:
    static void* operator new(size_t size) noexcept {
        return ExAllocatePoolWithTag(NonPagedPool, size, PC_POOL_TAG);
    }
    static void operator delete(void* object) noexcept {
        if (object) ExFreePoolWithTag(object, PC_POOL_TAG);
    }

    PcObject() = default;
    PcObject(const PcObject&) = delete;
    PcObject& operator=(const PcObject&) = delete;
    virtual ~PcObject() = default;

  protected:
    ULONG Retain() { return static_cast<ULONG>(InterlockedIncrement(&m_references)); }
    ULONG Drop() {
        LONG left = InterlockedDecrement(&m_references);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

  private:
    volatile LONG m_references = 1;
};

#define PC_OBJECT_REFERENCES   \
    ULONG AddRef() override {  \
        return Retain();       \
    }                          \
    ULONG Release() override { \
        return Drop();         \
    }

// {0D3F8B1E-6A40-4C7B-9E51-2B7A4C0E3D11}: a port that can be registered as a subdevice.
inline constexpr IID IID_PcSubdevice = {
    0x0D3F8B1E, 0x6A40, 0x4C7B, {0x9E, 0x51, 0x2B, 0x7A, 0x4C, 0x0E, 0x3D, 0x11}};

// Pins beyond this id cannot be instanced: the instance counts are fixed arrays.
inline constexpr ULONG kPcMaxPins = 32;

// A pin instance: the port's side of one miniport stream, owned by the pin's file.
class PcPin : public PcObject {
  public:
    // One step of the state machine (STOP, ACQUIRE, PAUSE, RUN); the caller walks and serialises.
    virtual NTSTATUS SetState(KSSTATE state) = 0;
    // IOCTL_KS_WRITE_STREAM and IOCTL_KS_READ_STREAM: completed here or pended.
    virtual NTSTATUS Write(PIRP irp) = 0;
    virtual NTSTATUS Read(PIRP irp) = 0;
    // The pin's last handle closed: requests still waiting end.
    virtual void Cleanup() = 0;
    // Before the last release, at STOP: the stream goes.
    virtual void Close() = 0;
    // The device was surprise-removed: the requests the pin holds end with STATUS_DEVICE_REMOVED, and
    // so do those that reach it later. Told once or more, also after Close.
    virtual void DeviceGone() = 0;
    // The miniport stream, the MinorTarget of the pin's property requests; not referenced.
    virtual PUNKNOWN Stream() = 0;
    // The stream's KSAUDIO_POSITION; pins that stream through requests have none.
    virtual NTSTATUS Position(KSAUDIO_POSITION*) { return STATUS_NOT_FOUND; }
    // A new data format for the stream (KSPROPERTY_CONNECTION_DATAFORMAT); pins without one have none.
    virtual NTSTATUS SetFormat(const KSDATAFORMAT*) { return STATUS_NOT_FOUND; }
    ULONG AddRef() { return Retain(); }
    ULONG Release() { return Drop(); }
};

struct PcSubdevice : IUnknown {
    // The miniport's filter; null until the port's Init succeeded.
    virtual const PCFILTER_DESCRIPTOR* Descriptor() = 0;
    // The miniport with a reference (the MajorTarget of property requests); null once let go.
    virtual PUNKNOWN MiniportUnknown() = 0;
    // The miniport's own intersection of a client range with one of the pin's.
    virtual NTSTATUS Intersect(ULONG pinId, PKSDATARANGE clientRange, PKSDATARANGE pinRange,
                               ULONG outputLength, PVOID result, ULONG* resultLength) = 0;
    // The stream of a new pin instance (capture when the pin's data flows out), on the FDO.
    virtual NTSTATUS NewPin(PDEVICE_OBJECT fdo, ULONG pinId, BOOLEAN capture, PKSDATAFORMAT format,
                            PcPin** pin) = 0;
    // Instances of a pin across every filter of the port: taken up to max, given back at close.
    virtual bool TakeInstance(ULONG pinId, ULONG max) = 0;
    virtual void GiveInstance(ULONG pinId) = 0;
    virtual ULONG Instances(ULONG pinId) = 0;
    // The categories of a filter whose descriptor names none.
    virtual ULONG DefaultCategories(const GUID** categories) = 0;
    // At the device's removal: let the miniport go, which breaks the cycle through its port reference.
    virtual void ReleaseChildren() = 0;
};

// The port behind an IUnknown that registration was given, referenced; null when it is none.
PcSubdevice* QuerySubdevice(PUNKNOWN unknown);

NTSTATUS NewMidiPort(PPORT* port);
NTSTATUS NewTopologyPort(PPORT* port);
NTSTATUS NewWaveCyclicPort(PPORT* port);
PRESOURCELIST NewResourceList();

}  // namespace plat::pc
