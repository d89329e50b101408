// The wave-cyclic port and its master DMA channel. The simulated buses have no DMA engine: the
// channel's common buffer is non-paged pool, which the device's driver reads and writes directly.
#include <iterator>

#include "platform/kernel/io_irp.h"
#include "platform/portcls/pc_port.h"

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

// A wave pin: the miniport's stream with the channel and group it handed out. Its data moves through
// the channel's buffer, not through stream requests.
class WavePin final : public PcPin {
  public:
    WavePin(PMINIPORTWAVECYCLICSTREAM stream, PDMACHANNEL dma, PSERVICEGROUP group)
        : m_stream(stream), m_dma(dma), m_group(group) {}
    ~WavePin() override { Close(); }

    NTSTATUS SetState(KSSTATE state) override {
        return m_stream ? m_stream->SetState(state) : STATUS_SUCCESS;
    }
    NTSTATUS Write(PIRP irp) override { return Refuse(irp); }
    NTSTATUS Read(PIRP irp) override { return Refuse(irp); }
    void Cleanup() override {}
    void Close() override {
        if (m_stream) m_stream->Release();
        if (m_dma) m_dma->Release();
        if (m_group) m_group->Release();
        m_stream = nullptr;
        m_dma = nullptr;
        m_group = nullptr;
    }
    PUNKNOWN Stream() override { return m_stream; }
    NTSTATUS Position(ULONGLONG* offset) override {
        ULONG position = 0;
        const NTSTATUS status = m_stream ? m_stream->GetPosition(&position) : STATUS_DELETE_PENDING;
        // The stream's word is trusted no further than the channel's buffer.
        const ULONG size = m_dma ? m_dma->BufferSize() : 0;
        *offset = size ? position % size : position;
        return status;
    }

  private:
    static NTSTATUS Refuse(PIRP irp) {
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        IofCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }

    PMINIPORTWAVECYCLICSTREAM m_stream;
    PDMACHANNEL m_dma;
    PSERVICEGROUP m_group;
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
        auto* wave = NT_SUCCESS(status) ? new WavePin(stream, dma, group) : nullptr;
        if (NT_SUCCESS(status) && !wave) status = STATUS_INSUFFICIENT_RESOURCES;
        if (!NT_SUCCESS(status)) {
            if (stream) stream->Release();
            if (dma) dma->Release();
            if (group) group->Release();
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
