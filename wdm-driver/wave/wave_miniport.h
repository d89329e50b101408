// WaveMiniport: the miniport of a wave filter, "Wave1" (capture, stream index 0) or "Wave2" (render,
// stream index 1). It owns the cyclic buffer that the USB driver moves the samples through, validates
// and intersects formats, and opens the filter's one stream.
#pragma once

#include <atomic>

#include "platform/classlib/kernel_unknown.h"
#include "platform/kernel/dispatcher.h"
#include "platform/portcls/portcls.h"
#include "shared/forward_unknown.h"
#include "wdm-driver/adapter/wave_link.h"

class AdapterCommon;
class AdapterDevice;

constexpr ULONG WAVE_DMA_BUFFER_MAX = 0x20000;
constexpr ULONG WAVE_DMA_BUFFER_MIN = 0x1000;

class WaveMiniport final : public IMiniportWaveCyclic, public KernelUnknown {
  public:
    // The mutex is ready from the start: the port may intersect ranges before Init.
    explicit WaveMiniport(PUNKNOWN outer) : KernelUnknown(outer) { KeInitializeMutex(&miniportMutex, 1); }
    ~WaveMiniport() override;

    FORWARD_UNKNOWN_SLOTS
    NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;

    NTSTATUS GetDescription(PPCFILTER_DESCRIPTOR* description) override;
    NTSTATUS DataRangeIntersection(ULONG pinId, PKSDATARANGE dataRange, PKSDATARANGE matchingDataRange,
                                   ULONG outputBufferLength, PVOID resultantFormat,
                                   ULONG* resultantFormatLength) override;
    NTSTATUS Init(PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTWAVECYCLIC port) override;
    NTSTATUS NewStream(PMINIPORTWAVECYCLICSTREAM* stream, PUNKNOWN outerUnknown, POOL_TYPE poolType,
                       ULONG pin, BOOLEAN capture, PKSDATAFORMAT dataFormat, PDMACHANNEL* dmaChannel,
                       PSERVICEGROUP* serviceGroup) override;

    // Set by the creator before Init.
    void Link(ULONG index, AdapterDevice* adapterDevice) {
        streamIndex = static_cast<USHORT>(index);
        device = adapterDevice;
    }

    // The port's Notify with the service group; from the USB driver's notify callback, at up to
    // DISPATCH_LEVEL. Both are set in Init and kept until the miniport goes.
    void Notify();

    AdapterCommon* adapterCommon = nullptr;
    // Read by Notify at DISPATCH_LEVEL, hence published with release stores.
    std::atomic<PPORTWAVECYCLIC> port{nullptr};
    ULONG notificationInterval = 0;
    // The open streams' marks and what they impose, under miniportMutex: the port may open a pin
    // while another thread intersects ranges.
    ULONG sampleRate GUARDED_BY(miniportMutex) = 0;
    ULONG bitsPerSample GUARDED_BY(miniportMutex) = 0;
    bool captureOpen GUARDED_BY(miniportMutex) = false;
    bool renderOpen GUARDED_BY(miniportMutex) = false;
    PDMACHANNEL dmaChannel = nullptr;
    std::atomic<PSERVICEGROUP> serviceGroup{nullptr};
    KMUTEX miniportMutex{};
    AdapterDevice* device = nullptr;
    USHORT streamIndex = 0;

  private:
    void ReleaseResources();
    NTSTATUS AllocateCyclicBuffer();
};

// Holds a kernel mutex for a scope (waits at PASSIVE_LEVEL).
class SCOPED_CAPABILITY WaveMutexHold {
  public:
    explicit WaveMutexHold(KMUTEX& mutex) ACQUIRE(mutex) : m_mutex(mutex) {
        KeWaitForSingleObject(&m_mutex, Executive, KernelMode, FALSE, nullptr);
    }
    ~WaveMutexHold() RELEASE() { KeReleaseMutex(&m_mutex, FALSE); }
    WaveMutexHold(const WaveMutexHold&) = delete;
    WaveMutexHold& operator=(const WaveMutexHold&) = delete;

  private:
    KMUTEX& m_mutex;
};
