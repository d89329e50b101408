// WaveStream: the one open streaming pin of a wave miniport. It passes format, sample rate, state and
// position on to the USB driver, which moves the samples through the miniport's cyclic buffer.
#pragma once

#include "platform/classlib/kernel_unknown.h"
#include "platform/portcls/portcls.h"
#include "shared/forward_unknown.h"

class WaveMiniport;

class WaveStream final : public IMiniportWaveCyclicStream, public KernelUnknown {
  public:
    explicit WaveStream(PUNKNOWN outer) : KernelUnknown(outer) {}
    ~WaveStream() override;

    FORWARD_UNKNOWN_SLOTS
    NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;

    // Only NewStream calls it, with a format it validated.
    NTSTATUS Initialize(WaveMiniport* owner, ULONG pin, ULONG index, BOOLEAN isCapture,
                        PKSDATAFORMAT dataFormat, PDMACHANNEL channel);

    NTSTATUS SetFormat(PKSDATAFORMAT dataFormat) override;
    ULONG SetNotificationFreq(ULONG interval, ULONG* framingSize) override;
    NTSTATUS SetState(KSSTATE newState) override;
    NTSTATUS GetPosition(ULONG* position) override;
    NTSTATUS NormalizePhysicalPosition(LONGLONG* physicalPosition) override;
    void Silence(PVOID buffer, ULONG byteCount) override;

  private:
    ULONG BytesPerFrame();
    void SendState(KSSTATE transportState);

    WaveMiniport* miniport = nullptr;
    ULONG pinId = 0;
    bool capture = false;
    ULONG streamIndex = 0;
    bool stereo = false;
    KSSTATE state = KSSTATE_STOP;
    PDMACHANNEL dmaChannel = nullptr;
};
