// Engine runs: the work item that stops and starts the streams, and the client changes that decide
// on a run.
#include "usb-driver/audio/engine.h"

#include "usb-driver/audio/capture.h"
#include "usb-driver/audio/engine_restart.h"
#include "usb-driver/audio/playback.h"
#include "usb-driver/audio/transport_stream.h"
#include "usb-driver/device/function_device.h"
#include "usb-driver/pipes/usb_layout.h"
#include "usb-driver/support/delay.h"
#include "usb-driver/support/diagnostics.h"

namespace {

constexpr LONGLONG ENGINE_POLL_100NS = 5 * DELAY_1MS;

// A run of the work item that the caller waits for; it returns with the streams stopped and the busy
// word still taken, for the caller to start the streams and release it.
void RunEngineAndWait(FunctionDevice& device, EngineReason reason) {
    device.engineChangeWaits.Increment();
    while (!TakeEngine(device)) Delay(ENGINE_POLL_100NS);
    device.engineChangeWaits.Decrement();
    device.engineCallerWaits = 1;
    KeClearEvent(&device.engineRunDone);
    if (!QueueEngineRun(device, reason)) EngineWork(device.engineWorkItem, device);
    KeWaitForSingleObject(&device.engineRunDone, Executive, KernelMode, FALSE, nullptr);
}

}  // namespace

EngineMembers::EngineMembers() {
    KeInitializeMutex(&clientChangeMutex, 0);
    KeInitializeEvent(&engineRunDone, SynchronizationEvent, FALSE);
}

ULONG CountActiveClients(FunctionDevice& device) {
    ULONG n =
        (device.asioStreaming ? 1 : 0) + (device.tunerOn ? 1 : 0) + (device.hostPort.hostAudioOn ? 1 : 0);
    for (ULONG index = 0; index < TRANSPORT_STREAMS; ++index) n += StreamIsRunning(device, index) ? 1 : 0;
    return n;
}

// The kernel's wait and release take and give up the mutex, which the analysis does not see.
void LockClientChange(FunctionDevice& device) NO_THREAD_SAFETY_ANALYSIS {
    KeWaitForSingleObject(&device.clientChangeMutex, Executive, KernelMode, FALSE, nullptr);
}

void UnlockClientChange(FunctionDevice& device) NO_THREAD_SAFETY_ANALYSIS {
    KeReleaseMutex(&device.clientChangeMutex, FALSE);
}

// Every newly active client begins with flushed FIFOs and a fresh block count, so a growing count
// restarts a running engine too: the clients already active hear a gap.
void UpdateEngine(FunctionDevice& device, ULONG prev) {
    if (device.audioMode == AUDIO_MODE_MIDI_ONLY) return;
    const ULONG n = CountActiveClients(device);
    if (n > prev) {
        // The busy word stays taken until the start has submitted: no run overlaps it.
        RunEngineAndWait(device, ENGINE_STOP);
        if (DeviceIsRunning(device)) StartEngine(device);
        ReleaseEngine(device);
    } else if (n == 0) {
        StopEngine(device);
    }
}

void StopEngine(FunctionDevice& device) {
    RunEngineAndWait(device, ENGINE_STOP);
    ReleaseEngine(device);
}

void EngineWork(DeviceWorkItem&, FunctionDevice& device) {
    device.engineRuns.Increment();
    StopCapture(device);
    StopPlayback(device);
    // What the stopping streams asked for meanwhile is answered by this run.
    device.engineRestartPending.Exchange(0);
    if (device.engineReason == ENGINE_RESTART) {
        g_trace.Trace(1, "unit %u: engine restart\n", device.Unit());
        if (DeviceIsRunning(device)) StartEngine(device);
    }
    device.engineReason = ENGINE_RESTART;
    if (device.engineCallerWaits) {
        device.engineCallerWaits = 0;
        KeSetEvent(&device.engineRunDone, IO_NO_INCREMENT, FALSE);  // the caller releases the engine
        return;
    }
    ReleaseEngine(device);
}
