// The buffer switch thread: each release of the semaphore by the USB driver is one completed half,
// turned here into one host buffer switch with its time info, and every 50th switch a status poll.
#include <cstdio>

#include "asio/driver/asio_dx830.h"
#include "asio/driver/device_requests.h"
#include "shared/control_codes.h"

DWORD WINAPI BufferSwitchThread(LPVOID parameter) {
    auto* stream = static_cast<AsioDX830::SwitchStream*>(parameter);
    char line[48];
    std::snprintf(line, sizeof line, "usrmode: eventHandle=%x\n",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(stream->semaphore)));
    OutputDebugStringA(line);
    AsioDX830& driver = *stream->driver;
    int32_t alternation = 1;
    // Nothing a host callback throws may leave the thread.
    try {
        while (!stream->ended) {
            WaitForSingleObject(stream->semaphore, INFINITE);
            // A release still pending when stop came is not a switch the host may see.
            if (stream->ended) break;
            driver.switchPosition_ = driver.sampleCounter_;
            driver.switchTime_ = timeGetTime();
            driver.DispatchBufferSwitch(alternation);
            alternation = 1 - alternation;
        }
    } catch (...) {
    }
    CloseHandle(stream->semaphore);
    if (stream->detached) delete stream;
    return 0;
}

void AsioDX830::DispatchBufferSwitch(int32_t alternation) {
    const int32_t index = alternation == 1 ? 0 : 1;
    // The host's record may lack the callback it said it wanted.
    if (hostSupportsTimeInfo_ && callbacks_->bufferSwitchTimeInfo) {
        ASIOTimeInfo& info = timeInfo_.timeInfo;
        info.samplePosition = {0, switchPosition_};
        info.flags = kSystemTimeValid | kSamplePositionValid;
        const double nanoseconds = static_cast<double>(timeGetTime()) * 1000000.0;
        info.systemTime.hi = static_cast<uint32_t>(nanoseconds / 4294967296.0);
        info.systemTime.lo = static_cast<uint32_t>(static_cast<int64_t>(nanoseconds));
        if (running_) {
            info.flags |= kSampleRateValid;
            if (info.sampleRate != streamRate_) info.flags |= kSampleRateChanged;
            info.sampleRate = streamRate_;
        }
        timeInfo_.timeCode.flags = 0;
        callbacks_->bufferSwitchTimeInfo(&timeInfo_, index, ASIOTrue);
    } else if (callbacks_->bufferSwitch) {
        callbacks_->bufferSwitch(index, ASIOTrue);
    }
    sampleCounter_ += static_cast<uint32_t>(bufferFrames_);
    if (++g_statusPollCount >= ASIO_STATUS_POLL_INTERVAL) {
        g_statusPollCount = 0;
        PollStatus();
    }
}

// The poll also passes on a reset request that another operation's status read took in passing.
void AsioDX830::PollStatus() {
    AsioStatus status{};
    if (ReadRecord(IOCTL_ASIO_GET_STATUS, &status, sizeof status)) {
        if (status.resetRequest) resetPending_ = true;
        if (const ASIOSampleRate rate = NominalRate(status); rate != 0.0) streamRate_ = rate;
    }
    TellHostReset();
}

void AsioDX830::EndThread(SwitchStream* stream) {
    stream->ended = true;
    // The USB driver no longer releases the semaphore: the thread's last wake comes from here.
    ReleaseSemaphore(stream->semaphore, 1, nullptr);
    if (GetCurrentThreadId() == stream->threadId) {
        // Stopped from a host callback on the thread itself: it ends when the callback returns.
        stream->detached = true;
        CloseHandle(stream->thread);
        return;
    }
    WaitForSingleObject(stream->thread, INFINITE);
    CloseHandle(stream->thread);
    delete stream;
}
