// A direct way in for tests to the audio engine, exported by the module beside the other test
// entries: engine clients changed as their request handlers will change them, an ASIO client with
// buffers of the test's own, the transport's stream entries, the engine's FIFOs and its state. The
// records are plain data, so that a test can use them without the driver's headers behind it.
#pragma once

#include <cstdint>

#include "platform/kernel/io_types.h"

enum Dx610EngineClient : uint32_t {
    DX610_CLIENT_TUNER = 0,       // on: the engine restarts whenever a client is then active
    DX610_CLIENT_HOST_AUDIO = 1,  // the outside client's audio
    DX610_CLIENT_ASIO = 2,        // streaming without buffers: no period is signalled
};

// An ASIO client as its start leaves the channel: the halves of its input buffers (asioBufferSize
// samples of sampleBytes each) by channel A and B, the index byte and a kernel handle to its semaphore.
struct Dx610AsioTestClient {
    uint32_t sampleBytes;  // 2 or 4
    uint32_t inputMask;    // bit 0 A, bit 1 B: the channels with an input buffer
    void* inputHalves[2][2];
    uint8_t* sharedBufferIndex;
    HANDLE semaphore;
};

enum class Dx610StreamOperation : uint32_t { SetBuffer, SetFormat, SetState, GetPosition };

struct Dx610StreamCall {
    Dx610StreamOperation operation;
    uint32_t index;
    uint32_t value;  // format flags, KSSTATE, buffer size; the position on return
    void* buffer;
};

enum Dx610EngineFifo : uint32_t {
    DX610_FIFO_PACKET_SIZES = 0,  // u32 byte counts of the good capture packets
    DX610_FIFO_HOST_CAPTURE = 1,  // 1 to 4: host capture FIFOs 0 to 3, u32 samples
};

struct Dx610EngineProbe {
    uint32_t activeClients;
    uint32_t engineBusy;
    uint32_t engineRuns;
    uint32_t engineStarts;
    uint32_t captureRunning;
    uint32_t capturePending;
    uint32_t captureStartCount;
    uint32_t frameRingValid;
    uint32_t frameRingSum;
    uint32_t blockCounter;
    uint32_t nextCaptureFrame;
    uint32_t playbackArmed;
    uint32_t nextPlaybackFrame;
    uint32_t lastMeasuredRate;
    uint32_t sampleRate;  // as the surface state reports it
    uint32_t asioHalf;
    uint32_t contextStartFrame[2];  // of each capture transfer's last submission
    uint32_t contextPackets[2];
    uint32_t hasCaptureResources;
};

// All fail with STATUS_INVALID_PARAMETER when fdo is not a function device of this driver. The client
// and stream entries run at PASSIVE_LEVEL and may wait for an engine run.
using Dx610SetEngineClientFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, uint32_t client, uint32_t active);
// Null ends streaming and takes the buffers away again.
using Dx610SetAsioClientFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, const Dx610AsioTestClient* client);
using Dx610StreamCallFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, Dx610StreamCall* call);
using Dx610ReadEngineFifoFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, uint32_t fifo, void* items,
                                                 uint32_t count, uint32_t* read);
using Dx610ProbeEngineFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, Dx610EngineProbe* probe);
// As a completion routine asks for a restart; queued is 1 when this call queued the run.
using Dx610QueueEngineRestartFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, uint32_t* queued);

inline constexpr char DX610_SET_ENGINE_CLIENT_EXPORT[] = "DX610TestSetEngineClient";
inline constexpr char DX610_SET_ASIO_CLIENT_EXPORT[] = "DX610TestSetAsioClient";
inline constexpr char DX610_STREAM_CALL_EXPORT[] = "DX610TestStreamCall";
inline constexpr char DX610_READ_ENGINE_FIFO_EXPORT[] = "DX610TestReadEngineFifo";
inline constexpr char DX610_PROBE_ENGINE_EXPORT[] = "DX610TestProbeEngine";
inline constexpr char DX610_QUEUE_ENGINE_RESTART_EXPORT[] = "DX610TestQueueEngineRestart";

// The ASIO host's output buffers as its buffer creation leaves them: halves by output buffer 0 (left)
// and 1 (right), null for a buffer that does not exist; a mask of 0 takes them away again.
struct Dx610AsioTestOutput {
    uint32_t outputMask;
    void* outputHalves[2][2];
    uint32_t sampleBytes;  // 2 or 4; before the ASIO client streams
};

// One call of the playback builder as a capture completion makes it, on an engine without clients:
// the packet sizes and the ASIO output bytes are added to what waits, the path is armed with its next
// transfer at startFrame, and the ASIO output is mixed as while ASIO streams when asioStreaming is 1.
struct Dx610PlaybackFeed {
    uint32_t sizes[64];
    uint32_t sizeCount;
    const uint8_t* asioBytes[2];  // left, right; null adds nothing
    uint32_t asioByteCount;
    uint32_t startFrame;
    uint32_t asioStreaming;
};

struct Dx610PlaybackProbe {
    uint32_t playbackArmed;
    uint32_t nextPlaybackFrame;
    uint32_t playbackPending;
    uint32_t playbackTransfers;   // submitted since construction
    uint32_t packetSizesWaiting;  // in the packet-size FIFO and held back
    uint32_t asioPlaybackBytes[2];
    uint32_t freeContexts;
    uint32_t renderPosition;
};

using Dx610SetAsioOutputFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, const Dx610AsioTestOutput* output);
using Dx610ProbePlaybackFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, Dx610PlaybackProbe* probe);
// STATUS_INVALID_DEVICE_STATE while the engine runs.
using Dx610FeedPlaybackFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, const Dx610PlaybackFeed* feed);

inline constexpr char DX610_SET_ASIO_OUTPUT_EXPORT[] = "DX610TestSetAsioOutput";
inline constexpr char DX610_PROBE_PLAYBACK_EXPORT[] = "DX610TestProbePlayback";
inline constexpr char DX610_FEED_PLAYBACK_EXPORT[] = "DX610TestFeedPlayback";

// The outside client's audio as its interface will set it up: its rings (bufferBytes each, a power of
// two, samples of sampleBytes), the channels it uses and its block callback; the client's audio starts
// with it. Null stops the client's audio.
using Dx610HostBlockCallback = uint32_t (*)(uint32_t captureOffset, void* context);

struct Dx610HostTestClient {
    uint32_t sampleBytes;
    uint32_t bufferBytes;
    uint32_t inputMask;
    uint32_t outputMask;
    void* input[2];
    void* output[2];
    Dx610HostBlockCallback callback;
    void* context;
};

using Dx610SetHostClientFunction = NTSTATUS (*)(PDEVICE_OBJECT fdo, const Dx610HostTestClient* client);

inline constexpr char DX610_SET_HOST_CLIENT_EXPORT[] = "DX610TestSetHostClient";
