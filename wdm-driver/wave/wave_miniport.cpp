#include "wdm-driver/wave/wave_miniport.h"

#include <algorithm>
#include <cstring>

#include "wdm-driver/adapter/adapter_common.h"
#include "wdm-driver/adapter/adapter_device.h"
#include "wdm-driver/wave/wave_filters.h"
#include "wdm-driver/wave/wave_format.h"
#include "wdm-driver/wave/wave_stream.h"

namespace {

// The highest of the values the streams take that lies in both ranges; 0 when there is none.
template <size_t N>
ULONG HighestCommon(const ULONG (&accepted)[N], ULONG clientMin, ULONG clientMax, ULONG ownMin,
                    ULONG ownMax) {
    for (ULONG value : accepted) {
        if (value >= clientMin && value <= clientMax && value >= ownMin && value <= ownMax) return value;
    }
    return 0;
}

constexpr ULONG kRatesHighFirst[] = {48000, 44100};
constexpr ULONG kBitsHighFirst[] = {32, 24, 16};

}  // namespace

NTSTATUS CreateWaveMiniport(PUNKNOWN* unknown, REFCLSID, PUNKNOWN outer, POOL_TYPE pool) {
    if (!unknown) return STATUS_INVALID_PARAMETER;
    *unknown = nullptr;
    auto* miniport = new (pool, AUDIO_POOL_TAG) WaveMiniport(outer);
    if (!miniport) return STATUS_INSUFFICIENT_RESOURCES;
    miniport->NonDelegatingAddRef();
    *unknown = static_cast<IMiniportWaveCyclic*>(miniport);
    return STATUS_SUCCESS;
}

WaveMiniport* LinkWaveMiniport(PUNKNOWN unknown, ULONG streamIndex, AdapterDevice* device) {
    if (!unknown) return nullptr;
    auto* miniport = static_cast<WaveMiniport*>(static_cast<IMiniportWaveCyclic*>(unknown));
    miniport->Link(streamIndex, device);
    return miniport;
}

void NotifyWaveMiniport(WaveMiniport* miniport) {
    if (miniport) miniport->Notify();
}

WaveMiniport::~WaveMiniport() {
    // Out of the adapter's table first: no stream notification may reach a miniport being destroyed.
    UnlinkWaveMiniport(device, this);
    ReleaseResources();
}

NTSTATUS WaveMiniport::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (!object) return STATUS_INVALID_PARAMETER;
    if (iid == IID_IUnknown || iid == IID_IMiniport || iid == IID_IMiniportWaveCyclic) {
        *object = static_cast<IMiniportWaveCyclic*>(this);
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS WaveMiniport::GetDescription(PPCFILTER_DESCRIPTOR* description) {
    if (!description) return STATUS_INVALID_PARAMETER;
    *description = const_cast<PPCFILTER_DESCRIPTOR>(
        streamIndex == TRANSPORT_STREAM_CAPTURE ? &CaptureFilterDescriptor : &RenderFilterDescriptor);
    return STATUS_SUCCESS;
}

void WaveMiniport::ReleaseResources() {
    if (PPORTWAVECYCLIC held = port.exchange(nullptr)) held->Release();
    if (dmaChannel) dmaChannel->Release();
    dmaChannel = nullptr;
    if (PSERVICEGROUP group = serviceGroup.exchange(nullptr)) group->Release();
    // Last: the adapter common object's last reference tears the adapter device down.
    if (adapterCommon) adapterCommon->Release();
    adapterCommon = nullptr;
}

NTSTATUS WaveMiniport::Init(PUNKNOWN unknownAdapter, PRESOURCELIST resourceList, PPORTWAVECYCLIC wavePort) {
    if (!unknownAdapter || !wavePort || !device) return STATUS_INVALID_PARAMETER;
    {
        WaveMutexHold hold(miniportMutex);
        captureOpen = false;
        renderOpen = false;
    }
    wavePort->AddRef();
    port.store(wavePort, std::memory_order_release);

    NTSTATUS status =
        unknownAdapter->QueryInterface(IID_AdapterCommon, reinterpret_cast<PVOID*>(&adapterCommon));
    PSERVICEGROUP group = nullptr;
    if (NT_SUCCESS(status)) status = PcNewServiceGroup(&group, nullptr);
    if (NT_SUCCESS(status)) {
        serviceGroup.store(group, std::memory_order_release);
        status = wavePort->NewMasterDmaChannel(&dmaChannel, nullptr, resourceList, WAVE_DMA_BUFFER_MAX, TRUE,
                                               FALSE, Width32Bits, MaximumDmaSpeed);
    }
    if (NT_SUCCESS(status)) status = AllocateCyclicBuffer();
    if (!NT_SUCCESS(status)) {
        ReleaseResources();
        return status;
    }
    device->TransportSetStreamBuffer(streamIndex, dmaChannel->SystemAddress(), dmaChannel->BufferSize());
    return STATUS_SUCCESS;
}

// 128 KiB, halved after each failure down to 4 KiB: start-up survives memory pressure.
NTSTATUS WaveMiniport::AllocateCyclicBuffer() {
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    for (ULONG size = WAVE_DMA_BUFFER_MAX; size >= WAVE_DMA_BUFFER_MIN; size /= 2) {
        status = dmaChannel->AllocateBuffer(size, nullptr);
        if (NT_SUCCESS(status)) break;
    }
    return status;
}

void WaveMiniport::Notify() {
    PPORTWAVECYCLIC held = port.load(std::memory_order_acquire);
    PSERVICEGROUP group = serviceGroup.load(std::memory_order_acquire);
    if (held && group) held->Notify(group);
}

NTSTATUS WaveMiniport::DataRangeIntersection(ULONG pinId, PKSDATARANGE dataRange,
                                             PKSDATARANGE matchingDataRange, ULONG outputBufferLength,
                                             PVOID resultantFormat, ULONG* resultantFormatLength) {
    if (!dataRange || !matchingDataRange || !resultantFormatLength) return STATUS_INVALID_PARAMETER;
    if (dataRange->FormatSize < sizeof(KSDATARANGE)) return STATUS_INVALID_PARAMETER;
    const bool headerOnly = dataRange->Specifier == KSDATAFORMAT_SPECIFIER_NONE;
    if (!headerOnly) {
        if (dataRange->MajorFormat != KSDATAFORMAT_TYPE_AUDIO ||
            dataRange->SubFormat != KSDATAFORMAT_SUBTYPE_PCM) {
            return STATUS_INVALID_PARAMETER;
        }
        // The limits below are read from the range: it must hold them.
        if (dataRange->FormatSize < sizeof(KSDATARANGE_AUDIO)) return STATUS_INVALID_PARAMETER;
    }
    const ULONG size = headerOnly ? sizeof(KSDATARANGE) : sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE);
    if (outputBufferLength == 0) {
        *resultantFormatLength = size;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (outputBufferLength < size) return STATUS_BUFFER_TOO_SMALL;
    if (!resultantFormat) return STATUS_INVALID_PARAMETER;
    if (headerOnly) {
        std::memcpy(resultantFormat, dataRange, sizeof(KSDATARANGE));
        *resultantFormatLength = sizeof(KSDATARANGE);
        return STATUS_SUCCESS;
    }
    if (matchingDataRange->FormatSize < sizeof(KSDATARANGE_AUDIO)) return STATUS_NO_MATCH;

    const auto& client = *reinterpret_cast<const KSDATARANGE_AUDIO*>(dataRange);
    const auto& own = *reinterpret_cast<const KSDATARANGE_AUDIO*>(matchingDataRange);
    const ULONG channels = std::min(client.MaximumChannels, own.MaximumChannels);
    if (channels == 0 || channels > 2) return STATUS_NO_MATCH;

    ULONG rate = 0;
    ULONG bits = 0;
    {
        WaveMutexHold hold(miniportMutex);
        const bool blocking = pinId == WAVE_STREAMING_PIN ? captureOpen : renderOpen;
        const bool imposing = pinId == WAVE_STREAMING_PIN ? renderOpen : captureOpen;
        if (blocking) return STATUS_NO_MATCH;
        if (imposing) {
            rate = sampleRate;
            if (rate < client.MinimumSampleFrequency || rate > client.MaximumSampleFrequency)
                return STATUS_NO_MATCH;
            bits = bitsPerSample;
            if (bits < client.MinimumBitsPerSample || bits > client.MaximumBitsPerSample)
                return STATUS_NO_MATCH;
        } else {
            // The highest rate and sample size that both ranges and the streams take.
            rate =
                HighestCommon(kRatesHighFirst, client.MinimumSampleFrequency, client.MaximumSampleFrequency,
                              own.MinimumSampleFrequency, own.MaximumSampleFrequency);
            bits = HighestCommon(kBitsHighFirst, client.MinimumBitsPerSample, client.MaximumBitsPerSample,
                                 own.MinimumBitsPerSample, own.MaximumBitsPerSample);
            if (rate == 0 || bits == 0) return STATUS_NO_MATCH;
        }
    }

    KSDATAFORMAT_WAVEFORMATEXTENSIBLE result{};
    std::memcpy(&result.DataFormat, dataRange, sizeof(KSDATARANGE));
    result.DataFormat.FormatSize = sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE);
    result.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    WAVEFORMATEXTENSIBLE& wave = result.WaveFormatExt;
    wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.Format.nChannels = static_cast<USHORT>(channels);
    wave.Format.nSamplesPerSec = rate;
    wave.Format.wBitsPerSample = static_cast<USHORT>(bits);
    wave.Format.nBlockAlign = static_cast<USHORT>(channels * bits / 8);
    wave.Format.nAvgBytesPerSec = wave.Format.nBlockAlign * rate;
    wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wave.Samples.wValidBitsPerSample = static_cast<USHORT>(bits);
    wave.dwChannelMask = channels == 1 ? SPEAKER_FRONT_CENTER : SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    result.DataFormat.SampleSize = wave.Format.nBlockAlign;
    std::memcpy(resultantFormat, &result, sizeof(result));
    *resultantFormatLength = sizeof(result);
    return STATUS_SUCCESS;
}

NTSTATUS WaveMiniport::NewStream(PMINIPORTWAVECYCLICSTREAM* stream, PUNKNOWN outerUnknown, POOL_TYPE poolType,
                                 ULONG pin, BOOLEAN capture, PKSDATAFORMAT dataFormat,
                                 PDMACHANNEL* outDmaChannel, PSERVICEGROUP* outServiceGroup) {
    if (!stream || !outDmaChannel || !outServiceGroup) return STATUS_INVALID_PARAMETER;
    *stream = nullptr;
    *outDmaChannel = nullptr;
    *outServiceGroup = nullptr;
    if (!NT_SUCCESS(ValidateWaveFormat(dataFormat)) || !dmaChannel) return STATUS_INVALID_DEVICE_REQUEST;
    const ULONG rate = WaveFormatOf(dataFormat).nSamplesPerSec;
    {
        // The direction is taken here, before the stream exists, so that two opens cannot both pass.
        WaveMutexHold hold(miniportMutex);
        bool& mine = capture ? captureOpen : renderOpen;
        const bool other = capture ? renderOpen : captureOpen;
        if (mine || (other && rate != sampleRate)) return STATUS_INVALID_DEVICE_REQUEST;
        mine = true;
    }
    auto* created = new (poolType, AUDIO_POOL_TAG) WaveStream(outerUnknown);
    if (!created) {
        WaveMutexHold hold(miniportMutex);
        (capture ? captureOpen : renderOpen) = false;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    created->NonDelegatingAddRef();
    created->Initialize(this, pin, streamIndex, capture, dataFormat, dmaChannel);

    created->NonDelegatingAddRef();
    *stream = created;
    dmaChannel->AddRef();
    *outDmaChannel = dmaChannel;
    PSERVICEGROUP group = serviceGroup.load(std::memory_order_acquire);
    if (group) group->AddRef();
    *outServiceGroup = group;
    created->NonDelegatingRelease();
    return STATUS_SUCCESS;
}
