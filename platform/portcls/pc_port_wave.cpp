// The wave-cyclic port and its master DMA channel. The simulated buses have no DMA engine: the
// channel's common buffer is non-paged pool, which the device's driver reads and writes directly.
#include <iterator>

#include "platform/portcls/pc_port.h"
#include "platform/portcls/pc_wave_pin.h"

namespace plat::pc {
namespace {

constexpr GUID kWaveCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_CAPTURE};
constexpr ULONG PC_DMA_POOL_TAG = PoolTag("PcDm");

class DmaChannel final : public PcObject, public IDmaChannel {
  public:
    explicit DmaChannel(ULONG maximumLength) : m_maximumLength(maximumLength) {}
    ~DmaChannel() override { FreeBuffer(); }

    PC_OBJECT_REFERENCES

    NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {
        if (iid == IID_IUnknown || iid == IID_IDmaChannel) {
            *object = static_cast<IDmaChannel*>(this);
            AddRef();
            return STATUS_SUCCESS;
        }
        *object = nullptr;
        return STATUS_INVALID_PARAMETER;
    }

    // One buffer at a time, no longer than the channel's maximum.
    NTSTATUS AllocateBuffer(ULONG bufferSize, PHYSICAL_ADDRESS*) override {
        if (m_buffer) return STATUS_UNSUCCESSFUL;
        if (bufferSize == 0 || bufferSize > m_maximumLength) return STATUS_INVALID_PARAMETER;
        m_buffer = ExAllocatePoolWithTag(NonPagedPool, bufferSize, PC_DMA_POOL_TAG);
        if (!m_buffer) return STATUS_INSUFFICIENT_RESOURCES;
        RtlZeroMemory(m_buffer, bufferSize);
        m_size = bufferSize;
        return STATUS_SUCCESS;
    }
    void FreeBuffer() override {
        if (m_buffer) ExFreePoolWithTag(m_buffer, PC_DMA_POOL_TAG);
        m_buffer = nullptr;
        m_size = 0;
    }
    ULONG AllocatedBufferSize() override { return m_size; }
    ULONG BufferSize() override { return m_size; }
    PVOID SystemAddress() override { return m_buffer; }

  private:
    ULONG m_maximumLength;
    PVOID m_buffer = nullptr;
    ULONG m_size = 0;
};

class WaveCyclicPort final : public PortBase<IMiniportWaveCyclic>, public IPortWaveCyclic {
  public:
    PC_OBJECT_REFERENCES

    NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {
        if (iid == IID_IUnknown || iid == IID_IPort || iid == IID_IPortWaveCyclic) {
            *object = static_cast<IPortWaveCyclic*>(this);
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
        return InitMiniport(deviceObject, unknownMiniport, IID_IMiniportWaveCyclic,
                            [&](IMiniportWaveCyclic* miniport) {
                                return miniport->Init(unknownAdapter, resourceList, this);
                            });
    }

    void Notify(PSERVICEGROUP serviceGroup) override {
        if (serviceGroup) serviceGroup->RequestService();
    }

    NTSTATUS NewMasterDmaChannel(PDMACHANNEL* dmaChannel, PUNKNOWN outerUnknown, PRESOURCELIST,
                                 ULONG maximumLength, BOOLEAN, BOOLEAN, DMA_WIDTH, DMA_SPEED) override {
        if (!dmaChannel) return STATUS_INVALID_PARAMETER;
        *dmaChannel = nullptr;
        if (outerUnknown || maximumLength == 0) return STATUS_INVALID_PARAMETER;
        auto* channel = new DmaChannel(maximumLength);
        if (!channel) return STATUS_INSUFFICIENT_RESOURCES;
        *dmaChannel = channel;
        return STATUS_SUCCESS;
    }

    NTSTATUS NewPin(PDEVICE_OBJECT, ULONG pinId, BOOLEAN capture, PKSDATAFORMAT format,
                    PcPin** pin) override {
        *pin = nullptr;
        IMiniportWaveCyclic* miniport = Miniport();
        if (!miniport) return STATUS_DELETE_PENDING;
        PMINIPORTWAVECYCLICSTREAM stream = nullptr;
        PDMACHANNEL dma = nullptr;
        PSERVICEGROUP group = nullptr;
        NTSTATUS status =
            miniport->NewStream(&stream, nullptr, NonPagedPool, pinId, capture, format, &dma, &group);
        miniport->Release();
        if (NT_SUCCESS(status) && !stream) status = STATUS_UNSUCCESSFUL;
        // The pin copies through the channel's buffer: a stream without one cannot be served.
        if (NT_SUCCESS(status) && (!dma || !dma->SystemAddress() || !dma->BufferSize()))
            status = STATUS_INVALID_DEVICE_STATE;
        auto* wave = NT_SUCCESS(status) ? new WavePin(stream, dma, group, capture) : nullptr;
        if (NT_SUCCESS(status) && !wave) status = STATUS_INSUFFICIENT_RESOURCES;
        if (!NT_SUCCESS(status)) {
            if (stream) stream->Release();
            if (dma) dma->Release();
            if (group) group->Release();
            return status;
        }
        status = wave->Init();
        if (!NT_SUCCESS(status)) {
            wave->Close();
            wave->Release();
            return status;
        }
        *pin = wave;
        return STATUS_SUCCESS;
    }

    ULONG DefaultCategories(const GUID** categories) override {
        *categories = kWaveCategories;
        return static_cast<ULONG>(std::size(kWaveCategories));
    }
};

}  // namespace

NTSTATUS NewWaveCyclicPort(PPORT* port) {
    auto* wave = new WaveCyclicPort();
    *port = wave;
    return wave ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

}  // namespace plat::pc
