#include "wdm-driver/wave/wave_stream.h"

#include <cstring>

#include "wdm-driver/adapter/adapter_common.h"
#include "wdm-driver/adapter/adapter_device.h"
#include "wdm-driver/wave/wave_format.h"
#include "wdm-driver/wave/wave_miniport.h"

WaveStream::~WaveStream() {
    if (miniport) {
        // The USB driver writes into the buffer while the stream runs: stop it before the buffer can go.
        if (state != KSSTATE_STOP) SendState(KSSTATE_STOP);
        {
            WaveMutexHold hold(miniport->miniportMutex);
            (capture ? miniport->captureOpen : miniport->renderOpen) = false;
        }
    }
    if (dmaChannel) dmaChannel->Release();
    if (miniport) miniport->Release();
}

NTSTATUS WaveStream::NonDelegatingQueryInterface(REFIID iid, PVOID* object) {
    if (!object) return STATUS_INVALID_PARAMETER;
    if (iid == IID_IUnknown || iid == IID_IMiniportWaveCyclicStream) {
        *object = static_cast<IMiniportWaveCyclicStream*>(this);
        NonDelegatingAddRef();
        return STATUS_SUCCESS;
    }
    *object = nullptr;
    return STATUS_INVALID_PARAMETER;
}

NTSTATUS WaveStream::Initialize(WaveMiniport* owner, ULONG pin, ULONG index, BOOLEAN isCapture,
                                PKSDATAFORMAT dataFormat, PDMACHANNEL channel) {
    owner->AddRef();
    miniport = owner;
    channel->AddRef();
    dmaChannel = channel;
    pinId = pin;
    capture = isCapture != FALSE;
    streamIndex = index;
    const WAVEFORMATEX& wave = WaveFormatOf(dataFormat);
    stereo = wave.nChannels == 2;
    SendState(KSSTATE_STOP);
    state = KSSTATE_STOP;
    {
        WaveMutexHold hold(miniport->miniportMutex);
        miniport->bitsPerSample = wave.wBitsPerSample;
        miniport->sampleRate = wave.nSamplesPerSec;
    }
    SetFormat(dataFormat);
    return STATUS_SUCCESS;
}

// State changes of all wave streams reach the USB driver one at a time.
void WaveStream::SendState(KSSTATE transportState) {
    WaveMutexHold hold(miniport->adapterCommon->AdapterMutex);
    miniport->device->TransportSetStreamState(streamIndex, capture, transportState);
}

NTSTATUS WaveStream::SetFormat(PKSDATAFORMAT dataFormat) {
    if (state == KSSTATE_RUN) return STATUS_INVALID_DEVICE_REQUEST;
    NTSTATUS status = ValidateWaveFormat(dataFormat);
    if (!NT_SUCCESS(status)) return status;
    const WAVEFORMATEX& wave = WaveFormatOf(dataFormat);
    WaveMutexHold hold(miniport->miniportMutex);
    // The transport was told the layout the stream opened with; only the rate can change.
    if (wave.wBitsPerSample != miniport->bitsPerSample || (wave.nChannels == 2) != stereo) {
        return STATUS_INVALID_PARAMETER;
    }
    if (miniport->captureOpen && miniport->renderOpen && wave.nSamplesPerSec != miniport->sampleRate) {
        return STATUS_INVALID_PARAMETER;
    }
    miniport->sampleRate = wave.nSamplesPerSec;
    miniport->device->TransportSetSampleRate(wave.nSamplesPerSec);
    return STATUS_SUCCESS;
}

ULONG WaveStream::BytesPerFrame() {
    WaveMutexHold hold(miniport->miniportMutex);
    return WaveBytesPerFrame(miniport->bitsPerSample, stereo);
}

ULONG WaveStream::SetNotificationFreq(ULONG interval, ULONG* framingSize) {
    miniport->notificationInterval = interval;
    ULONG frames = 0;
    miniport->device->TransportGetBlockSize(&frames);
    if (framingSize) *framingSize = frames * BytesPerFrame();
    return interval;
}

NTSTATUS WaveStream::SetState(KSSTATE newState) {
    if (newState == KSSTATE_ACQUIRE) newState = KSSTATE_PAUSE;
    if (newState == state) return STATUS_SUCCESS;
    if (newState == KSSTATE_RUN) {
        ULONG bits = 0;
        {
            WaveMutexHold hold(miniport->miniportMutex);
            bits = miniport->bitsPerSample;
        }
        miniport->device->TransportSetStreamFormat(streamIndex, WaveStreamFormatFlags(bits, stereo));
    }
    if (newState == KSSTATE_STOP || newState == KSSTATE_PAUSE || newState == KSSTATE_RUN) {
        SendState(newState);
        state = newState;
    }
    return STATUS_SUCCESS;
}

NTSTATUS WaveStream::GetPosition(ULONG* position) {
    if (!position) return STATUS_INVALID_PARAMETER;
    const ULONG size = dmaChannel->BufferSize();
    const ULONG moved = miniport->device->TransportGetStreamPosition(streamIndex);
    *position = size ? moved & (size - 1) : 0;
    return STATUS_SUCCESS;
}

NTSTATUS WaveStream::NormalizePhysicalPosition(LONGLONG* physicalPosition) {
    if (!physicalPosition) return STATUS_INVALID_PARAMETER;
    const ULONG perByte = 10000000u / BytesPerFrame();
    ULONG rate = 0;
    {
        WaveMutexHold hold(miniport->miniportMutex);
        rate = miniport->sampleRate;
    }
    if (rate)
        *physicalPosition = static_cast<LONGLONG>(perByte) * *physicalPosition / static_cast<LONGLONG>(rate);
    return STATUS_SUCCESS;
}

void WaveStream::Silence(PVOID buffer, ULONG byteCount) {
    if (buffer) std::memset(buffer, 0, byteCount);
}
