// The outside client's commands and its audio: buffers, start and stop as an engine client.
#include "usb-driver/audio/host_port.h"

#include "usb-driver/audio/transport_stream.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/transfer/allocation.h"

namespace {

constexpr char HOST_DEVICE_NAME[] = "DX-610";
constexpr char HOST_DEVICE_NAME_2[] = "DX-610 [Card 2]";

// The size passed in includes the terminating zero of the name.
void CopyName(char* target, const char* name, size_t size) {
    RtlCopyMemory(target, name, size);
}

// The full size is allocated whatever ring size the client asked for, so every size that
// BufferSizeFits accepts stays inside it. Clearing it makes the ring begin as silence.
UCHAR* AllocateHostBuffer() {
    auto* buffer = static_cast<UCHAR*>(AllocateNonPaged(HOST_AUDIO_BUFFER_BYTES));
    if (buffer) RtlZeroMemory(buffer, HOST_AUDIO_BUFFER_BYTES);
    return buffer;
}

// A ring the playback path can wrap with its size minus 1, that holds a block and fits its buffer.
bool BufferSizeFits(const FunctionDevice& device, ULONG bytes, ULONG sampleBytes) {
    // Zero needs its own test because it would pass the power-of-two one. With blocks of 512
    // frames and 4-byte samples the least size is 2048; 3072 is refused, since 3072 & 3071 leaves
    // 2048.
    return bytes != 0 && (bytes & (bytes - 1)) == 0 && bytes >= device.blockSize * sampleBytes &&
           bytes <= HOST_AUDIO_BUFFER_BYTES;
}

NTSTATUS OpenHostAudio(HostPort& port, HostAudioOpenRecord& record) {
    FunctionDevice& device = *port.device;
    // A second open would overwrite the buffer pointers and lose the first set, so the client has
    // to close before it opens with other settings. Both checks come before anything is changed.
    if (port.buffersOpen) return STATUS_DEVICE_BUSY;
    const ULONG sampleBytes = (record.flags & HOST_AUDIO_16BIT) ? 2 : 4;
    if (!BufferSizeFits(device, record.bufferBytes, sampleBytes)) return STATUS_INVALID_PARAMETER;
    HostClientAudio& audio = port.audio;
    audio.sampleBytes = sampleBytes;
    if (device.surface) SetWordLength24(*device.surface, sampleBytes == 4 ? 1 : 0);
    SetSampleRate(device, (record.flags & HOST_AUDIO_44K) ? 44100 : 48000);
    audio.bufferBytes = record.bufferBytes;
    // The masks stay empty until StartHostAudio fills them from the buffers that exist.
    audio.inputMask = 0;
    audio.outputMask = 0;
    for (ULONG c = 0; c < 2; ++c) {
        if (!(record.outputEnable[c] & 1)) continue;
        // A failed allocation shows as address 0 in the record while the open still succeeds;
        // StartHostAudio then leaves that channel out of its mask.
        audio.output[c] = AllocateHostBuffer();
        record.outputBuffer[c] = reinterpret_cast<uint64_t>(audio.output[c]);
    }
    for (ULONG c = 0; c < 2; ++c) {
        if (!(record.inputEnable[c] & 1)) continue;
        audio.input[c] = AllocateHostBuffer();
        record.inputBuffer[c] = reinterpret_cast<uint64_t>(audio.input[c]);
    }
    port.buffersOpen = 1;
    return STATUS_SUCCESS;
}

// After this the playback builder sees the audio off and no longer holds the buffers.
void WaitForPathsToLeave(HostPort& port) {
    // The empty hold is the wait itself: a builder pass that still saw the audio on holds this
    // lock until it is done with the buffers. It works only after hostAudioOn has been cleared, as
    // later passes would otherwise enter again.
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&port.audioLock);
    KeReleaseSpinLock(&port.audioLock, irql);
}

void StopHostAudioRun(HostPort& port) {
    // Audio that is already off makes no client change, so a repeated stop leaves the engine
    // alone.
    if (!port.hostAudioOn.Acquire()) return;
    // The engine stops here only if this was its last client. With another one active it runs on,
    // which is why the wait below is needed before the masks or buffers are touched.
    ClearHostAudioActive(*port.device);
    WaitForPathsToLeave(port);
    port.audio.inputMask = 0;
    port.audio.outputMask = 0;
}

NTSTATUS StartHostAudio(HostPort& port, const ULONG* flags) {
    // A call without flags means audio alone; the MIDI input then keeps its state.
    const ULONG run = flags ? *flags : HOST_RUN_AUDIO;
    HostClientAudio& audio = port.audio;
    // The playback path would call a block callback that was never given.
    if ((run & HOST_RUN_AUDIO) && !audio.blockCallback) return STATUS_INVALID_DEVICE_STATE;
    // A start while the audio runs skips this block, so the ring positions of the running client
    // are not reset.
    if ((run & HOST_RUN_AUDIO) && !port.hostAudioOn.Acquire()) {
        for (ULONG c = 0; c < 2; ++c) {
            // With both outputs but only the first input open, outputMask becomes 3 and inputMask
            // 1.
            if (audio.output[c]) audio.outputMask |= 1u << c;
            if (audio.input[c]) audio.inputMask |= 1u << c;
        }
        // Positions and counters are reset before the client is made active, because the audio
        // paths may use them as soon as hostAudioOn is up.
        ResetHostClientAudio(audio);
        port.captureBytes = 0;
        port.playbackCredit = 0;
        port.positionSynced = 0;
        SetHostAudioActive(*port.device);
    }
    if (run & HOST_RUN_MIDI_INPUT) SetHostMidiInput(port, 1);
    return STATUS_SUCCESS;
}

NTSTATUS StopHostAudio(HostPort& port, const ULONG* flags) {
    const ULONG run = flags ? *flags : HOST_RUN_AUDIO;
    if (run & HOST_RUN_AUDIO) StopHostAudioRun(port);
    if (run & HOST_RUN_MIDI_INPUT) SetHostMidiInput(port, 0);
    return STATUS_SUCCESS;
}

// Clearing each pointer keeps a later call from freeing the buffer twice and StartHostAudio from
// setting a mask bit for it.
void FreeBuffers(HostClientAudio& audio) {
    for (UCHAR*& buffer : audio.output) {
        FreeNonPaged(buffer);
        buffer = nullptr;
    }
    for (UCHAR*& buffer : audio.input) {
        FreeNonPaged(buffer);
        buffer = nullptr;
    }
}

// The run is stopped first, so the playback builder has let go of the buffers when they are freed.
// Clearing buffersOpen then admits the next open.
NTSTATUS FreeHostAudioBuffers(HostPort& port) {
    StopHostAudioRun(port);
    FreeBuffers(port.audio);
    port.buffersOpen = 0;
    return STATUS_SUCCESS;
}

void GetHostDeviceInfo(HostDeviceRecord& record, ULONG argument) {
    RtlZeroMemory(&record, sizeof(record));
    if (argument)
        CopyName(record.name, HOST_DEVICE_NAME_2, sizeof(HOST_DEVICE_NAME_2));
    else
        CopyName(record.name, HOST_DEVICE_NAME, sizeof(HOST_DEVICE_NAME));
    record.outputChannels = 2;
    record.inputChannels = 2;
    record.six = 6;
    record.blockMax = 1024;
    record.one = 1;
}

}  // namespace

// HostInterfaceCommand asks this before each command, so a command runs only on a started device
// that is awake.
bool HostPortUsable(HostPort& port) {
    FunctionDevice& device = *port.device;
    return device.State() == PnpDeviceState::Started && !device.sleeping.Acquire();
}

// The code alone decides how record is read, and no length comes with it, so the client must
// supply the whole structure. A null record, like an unknown code, does nothing and still returns
// success.
NTSTATUS RunHostCommand(HostPort& port, ULONG code, ULONG argument, PVOID record) {
    auto* words = static_cast<ULONG*>(record);
    switch (code) {
        case HOST_CMD_GET_CAPS:
            if (words) {
                // Words 2 and 3 are left as the client had them; the record has to span at least
                // five words.
                words[0] = 2;
                words[1] = 0;
                words[4] = 0x20000;
            }
            return STATUS_SUCCESS;
        case HOST_CMD_GET_DEVICE_INFO:
            if (record) GetHostDeviceInfo(*static_cast<HostDeviceRecord*>(record), argument);
            return STATUS_SUCCESS;
        case HOST_CMD_OPEN_AUDIO:
            return record ? OpenHostAudio(port, *static_cast<HostAudioOpenRecord*>(record)) : STATUS_SUCCESS;
        case HOST_CMD_CLOSE_AUDIO: return FreeHostAudioBuffers(port);
        case HOST_CMD_START: return StartHostAudio(port, words);
        case HOST_CMD_STOP: return StopHostAudio(port, words);
        case HOST_CMD_GET_BLOCK_SIZE:
            // The size goes into the second word, and the first is not written.
            if (words) words[1] = port.device->blockSize;
            return STATUS_SUCCESS;
        case HOST_CMD_GET_MIDI_PORTS:
            if (record) GetHostMidiPorts(*static_cast<HostMidiPortRecord*>(record));
            return STATUS_SUCCESS;
        case HOST_CMD_OPEN_MIDI:
            if (record) OpenHostMidi(port, *static_cast<HostMidiOpenRecord*>(record));
            return STATUS_SUCCESS;
        default: return STATUS_SUCCESS;
    }
}

// Changing the callbacks under the running audio would race the playback path's calls.
NTSTATUS SetHostPortNotify(HostPort& port, HostNotifyCallback notify, HostBlockCallback block,
                           PVOID context) {
    if (port.hostAudioOn.Acquire()) return STATUS_DEVICE_BUSY;
    // Null is accepted for either callback, but without a block callback StartHostAudio refuses to
    // run audio. The one context is stored twice, beside each callback.
    port.notifyCallback = notify;
    port.audio.blockCallback = block;
    port.audio.context = context;
    port.callbackContext = context;
    return STATUS_SUCCESS;
}

void ReleaseHostPort(HostPort& port) {
    // The flag is cleared directly and not through ChangeEngineClient, so this neither stops nor
    // restarts the engine. The order still matters: flag down, wait for the builder, then free.
    port.hostAudioOn.Publish(0);
    WaitForPathsToLeave(port);
    FreeBuffers(port.audio);
    port.buffersOpen = 0;
    SetHostMidiInput(port, 0);
}

void NotifyHostBlockSize(FunctionDevice& device) {
    HostPort& port = device.hostPort;
    if (!port.hostAudioOn.Acquire() || !port.notifyCallback || !port.hostInterface) return;
    // The callback gets the address of this local, which is valid only until the call returns.
    ULONG zero = 0;
    port.notifyCallback(HOST_NOTIFY_BLOCK_SIZE, 0, &zero, port.hostInterface);
}

// The count is taken before the flag goes up, so it grows and UpdateEngine restarts the engine,
// even when another client was already running: 1 before, 2 after. In MIDI-only mode the flag is
// set and the engine is left alone.
void SetHostAudioActive(FunctionDevice& device) {
    ChangeEngineClient(device, false, [&] { device.hostPort.hostAudioOn.Publish(1); });
}

// Going from 2 clients to 1 leaves the engine running without a gap; going from 1 to 0 stops it
// before this returns.
void ClearHostAudioActive(FunctionDevice& device) {
    ChangeEngineClient(device, false, [&] { device.hostPort.hostAudioOn.Publish(0); });
}

// The caller keeps the returned level for UnlockHostAudio and must not wait in between, as it runs
// at DISPATCH_LEVEL.
KIRQL LockHostAudio(FunctionDevice& device) {
    return KeAcquireSpinLockRaiseToDpc(&device.hostPort.audioLock);
}

void UnlockHostAudio(FunctionDevice& device, KIRQL irql) {
    KeReleaseSpinLock(&device.hostPort.audioLock, irql);
}
