// The buffers the USB driver maps into the host's process, and the stream over them.
#include <cstdio>
#include <cstring>

#include "asio/driver/asio_dx830.h"
#include "asio/driver/device_requests.h"
#include "shared/control_codes.h"

namespace {

constexpr LONG kSemaphoreMaximum = 1000;

ASIOError CreateFailure(DWORD error) {
    if (error == ERROR_INVALID_PARAMETER) return ASE_InvalidParameter;
    if (error == ERROR_NO_SYSTEM_RESOURCES || error == ERROR_NOT_ENOUGH_MEMORY) return ASE_NoMemory;
    return ASE_HWMalfunction;
}

void* UserAddress(uint64_t address) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

}  // namespace

ASIOError AsioDX830::createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                   ASIOCallbacks* callbacks) {
    if (!deviceOpen_) return ASE_NotPresent;
    // Without callbacks, a size the driver does not offer or a buffer at all, no stream could run.
    if (!bufferInfos || numChannels <= 0 || !callbacks || bufferSize != bufferSize_)
        return ASE_InvalidParameter;
    int32_t inputs = 0, outputs = 0;
    for (int32_t i = 0; i < numChannels; ++i) {
        const ASIOBufferInfo& info = bufferInfos[i];
        const int32_t channels = info.isInput ? inputChannels_ : outputChannels_;
        if (info.channelNum < 0 || info.channelNum >= channels) return ASE_InvalidParameter;
        ++(info.isInput ? inputs : outputs);
    }
    if (inputs > inputChannels_ || outputs > outputChannels_) return ASE_InvalidParameter;
    return Guarded([&] {
        AsioBufferRequest request{};
        request.sampleWidth = static_cast<uint32_t>(sampleWidth_);
        request.frames = static_cast<uint32_t>(bufferSize);
        for (int32_t i = 0; i < numChannels; ++i) {
            const ASIOBufferInfo& info = bufferInfos[i];
            if (info.isInput)
                request.inputChannels[request.inputCount++] = static_cast<uint32_t>(info.channelNum);
            else
                request.outputChannels[request.outputCount++] = static_cast<uint32_t>(info.channelNum);
        }
        // The reply would hold no valid address: none may reach the host.
        AsioBufferReply reply{};
        DWORD bytes = 0;
        const BOOL ok =
            SendRequest(IOCTL_ASIO_CREATE_BUFFERS, &request, sizeof request, &reply, sizeof reply, &bytes);
        if (!ok || bytes != sizeof reply) {
            const DWORD error = ok ? ERROR_INVALID_DATA : GetLastError();
            for (int32_t i = 0; i < numChannels; ++i)
                bufferInfos[i].buffers[0] = bufferInfos[i].buffers[1] = nullptr;
            throw AsioFailure{CreateFailure(error), "Couldn't create the buffers"};
        }
        request_ = request;
        createdInputs_ = inputs;
        createdOutputs_ = outputs;
        bufferFrames_ = bufferSize;
        uint32_t input = 0, output = 0;
        for (int32_t i = 0; i < numChannels; ++i) {
            ASIOBufferInfo& info = bufferInfos[i];
            const AsioBufferPair& pair =
                info.isInput ? reply.pairs[input++] : reply.pairs[ASIO_MAX_CHANNELS + output++];
            info.buffers[0] = UserAddress(pair.half[0]);
            info.buffers[1] = UserAddress(pair.half[1]);
        }
        std::memset(&timeInfo_, 0, sizeof timeInfo_);
        timeInfo_.timeInfo.sampleRate = 44100.0;
        timeInfo_.timeCode.speed = 1.0;
        hostSupportsTimeInfo_ = FALSE;
        if (callbacks->asioMessage) {
            hostSupportsTimeInfo_ = callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
            callbacks->asioMessage(kAsioSupportsInputMonitor, 0, nullptr, nullptr);
        }
        callbacks_ = callbacks;
        buffersCreated_ = TRUE;
        return ASE_OK;
    });
}

// The USB driver ends a stream before it frees the buffers; so does the object, or it would stay
// running over buffers that are gone.
ASIOError AsioDX830::disposeBuffers() {
    if (!deviceOpen_) return ASE_NotPresent;
    if (!buffersCreated_) return ASE_InvalidMode;
    if (running_) EndStream();
    SendRequest(IOCTL_ASIO_DISPOSE_BUFFERS);
    buffersCreated_ = FALSE;
    callbacks_ = nullptr;  // the host's record need not outlive its buffers
    return ASE_OK;
}

ASIOError AsioDX830::start() {
    if (!deviceOpen_) return ASE_NotPresent;
    if (!buffersCreated_) return ASE_InvalidMode;
    return Guarded([&] {
        char line[128];
        HANDLE process = GetCurrentProcess();
        HANDLE thread = GetCurrentThread();
        std::snprintf(line, sizeof line, "proc=%lx priorityClass=%lx thread=%lx priority=%lx\n",
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(process)),
                      static_cast<unsigned long>(GetPriorityClass(process)),
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(thread)),
                      static_cast<unsigned long>(GetThreadPriority(thread)));
        OutputDebugStringA(line);
        // A second start replaces the first: its thread ends before the new one may switch.
        if (stream_) {
            EndThread(stream_);
            stream_ = nullptr;
        }
        // Only once that thread is gone: a switch it was still making counts its buffer on return.
        sampleCounter_ = 0;
        AsioStatus status{};
        if (ReadRecord(IOCTL_ASIO_GET_STATUS, &status, sizeof status)) {
            if (status.resetRequest) resetPending_ = true;
            if (const ASIOSampleRate rate = NominalRate(status); rate != 0.0) streamRate_ = rate;
        }
        // The time info starts at the stream's rate: a change is one made while it runs.
        timeInfo_.timeInfo.sampleRate = streamRate_;
        auto* stream = new SwitchStream;
        stream->driver = this;
        stream->semaphore = CreateSemaphoreA(nullptr, 0, kSemaphoreMaximum, nullptr);
        if (!stream->semaphore) {
            delete stream;
            throw AsioFailure{ASE_NoMemory, "Couldn't create the buffer switch semaphore"};
        }
        running_ = TRUE;
        stream->thread = CreateThread(nullptr, 0, BufferSwitchThread, stream, 0, &stream->threadId);
        if (!stream->thread) {
            running_ = FALSE;
            CloseHandle(stream->semaphore);
            delete stream;
            throw AsioFailure{ASE_NoMemory, "Couldn't create the buffer switch thread"};
        }
        SetThreadPriority(stream->thread, THREAD_PRIORITY_TIME_CRITICAL);
        const uint64_t handle = reinterpret_cast<uintptr_t>(stream->semaphore);
        if (!SendRequest(IOCTL_ASIO_START, &handle, sizeof handle)) {
            running_ = FALSE;
            EndThread(stream);
            throw AsioFailure{ASE_HWMalfunction, "Couldn't start the stream"};
        }
        stream_ = stream;
        return ASE_OK;
    });
}

ASIOError AsioDX830::stop() {
    if (!deviceOpen_) return ASE_NotPresent;
    if (!buffersCreated_ || !running_) return ASE_InvalidMode;
    EndStream();
    return ASE_OK;
}

void AsioDX830::EndStream() {
    running_ = FALSE;
    // Before the request, which may take a while: releases from now on are no switches.
    if (stream_) stream_->ended = true;
    SendRequest(IOCTL_ASIO_STOP);
    if (stream_) EndThread(stream_);
    stream_ = nullptr;
}

ASIOError AsioDX830::controlPanel() {
    // By its full path: a rundll32.exe found first on the search path is not ours to start.
    char directory[MAX_PATH] = {};
    GetSystemDirectoryA(directory, MAX_PATH);
    char program[MAX_PATH];
    char applet[MAX_PATH];
    lstrcpyA(program, directory);
    lstrcpyA(applet, directory);
    if (!PathAppendA(program, "rundll32.exe") || !PathAppendA(applet, "dx610cp.cpl")) return ASE_OK;
    char commandLine[MAX_PATH + 32];
    lstrcpyA(commandLine, "shell32.dll,Control_RunDLL ");
    lstrcatA(commandLine, applet);
    ShellExecuteA(hostWindow_, "open", program, commandLine, nullptr, SW_SHOWNORMAL);
    return ASE_OK;
}

ASIOError AsioDX830::future(int32_t selector, void* opt) {
    switch (selector) {
        case kAsioEnableTimeCodeRead:
        case kAsioDisableTimeCodeRead:
        case kAsioCanInputMonitor: return ASE_SUCCESS;
        case kAsioCanTimeInfo: OutputDebugStringA("kAsioCanTimeInfo supported\n"); return ASE_SUCCESS;
        case kAsioSetInputMonitor: {
            const auto* monitor = static_cast<const ASIOInputMonitor*>(opt);
            // -1 is every input; any other number must name an input that createBuffers made.
            if (!monitor || monitor->input < -1 || monitor->input >= createdInputs_)
                return ASE_InvalidParameter;
            const int32_t first = monitor->input < 0 ? 0 : monitor->input;
            const int32_t last = monitor->input < 0 ? createdInputs_ : monitor->input + 1;
            for (int32_t k = first; k < last; ++k) {
                AsioInputMonitorRequest request{
                    request_.inputChannels[k],
                    monitor->state == ASIOTrue ? static_cast<uint32_t>(monitor->gain) : 0,
                    static_cast<uint32_t>(monitor->pan)};
                SendRequest(IOCTL_ASIO_SET_INPUT_MONITOR, &request, sizeof request);
            }
            return ASE_SUCCESS;
        }
        default: return ASE_NotPresent;
    }
}
