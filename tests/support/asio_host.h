// An ASIO host for tests and benchmarks: a user process (64- or 32-bit) that opens the first device of
// the control interface class, as the ASIO driver does, and sends the ASIO group's requests with the
// records of its own width; per start, a semaphore (initial count 0, maximum 1000) and a buffer-switch
// thread that takes each release, reads SharedBufferIndex, copies the filled input halves out and
// writes the output halves. Everything runs in the machine's virtual time; the host never sleeps.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/win32/user_process.h"
#include "platform/win32/windows.h"
#include "shared/asio_records.h"
#include "shared/control_codes.h"

namespace dx610::test {

// What a buffer request asks for; the host sends it in the record of its process's width.
struct AsioLayout {
    uint32_t sampleWidth = 32;      // bits; 16 gives 2-byte samples
    uint32_t frames = 0;            // F
    std::vector<uint32_t> outputs;  // channel numbers, in request order
    std::vector<uint32_t> inputs;
};

// A synchronous request as DeviceIoControl ended it.
struct AsioResult {
    bool ok = false;
    DWORD error = ERROR_SUCCESS;  // GetLastError after a failure
    DWORD bytes = 0;
    std::vector<uint8_t> output;  // the bytes returned
};

// One wake of a buffer-switch thread for a release of its semaphore.
struct AsioSwitch {
    size_t start = 0;        // which start's semaphore it was
    uint8_t index = 0;       // SharedBufferIndex as the thread read it
    int32_t lastSample = 0;  // of input buffer 0's half, as a device sample; 0 without inputs
};

class AsioHost {
  public:
    // member: which device of the control interface class it opens.
    explicit AsioHost(bool is32Bit = false, const char* name = "asiohost.exe", size_t member = 0);
    ~AsioHost();  // ends the switch threads and the process, without requests
    AsioHost(const AsioHost&) = delete;
    AsioHost& operator=(const AsioHost&) = delete;

    plat::win32::UserProcess& Process() { return process_; }
    bool Is32Bit() const { return process_.Is32Bit(); }
    bool DeviceOpen() const { return device_ != INVALID_HANDLE_VALUE; }

    // Any request on the device handle, in the host's process.
    AsioResult Send(uint32_t code, const void* input, DWORD inputLength, DWORD outputLength);
    AsioResult SendValue(uint32_t code, uint32_t value) { return Send(code, &value, sizeof value, 0); }
    template <class Record>
    Record Get(uint32_t code) {
        Record record{};
        const AsioResult r = Send(code, nullptr, 0, sizeof record);
        if (r.ok && r.output.size() == sizeof record) std::memcpy(&record, r.output.data(), sizeof record);
        return record;
    }

    // The ASIO driver's requests. Open sends the width as its 4-byte input, or no input at all.
    AsioInitReply Open(std::optional<uint32_t> width = 24);
    AsioStatus Status() { return Get<AsioStatus>(IOCTL_ASIO_GET_STATUS); }
    // On success the reply's addresses are kept; the output halves are zeroed by the driver.
    AsioResult CreateBuffers(const AsioLayout& layout);
    // A new semaphore and switch thread, then the start with the semaphore's handle and an 8-byte
    // output for the address of SharedBufferIndex. A failed start's thread is ended again.
    AsioResult Start();
    AsioResult Stop();  // the stop, then every switch thread ends
    AsioResult Dispose();
    AsioResult Close();

    // As a host that goes away without a stop: the switch threads end, then the handle or the process.
    void EndThreads();
    void CloseDevice();
    void End();
    // A second handle to the host's device file in the other host's process.
    HANDLE DuplicateDeviceInto(AsioHost& other);
    // Closes a handle of this host's process (one that DuplicateDeviceInto made, say).
    void CloseInProcess(HANDLE handle);

    // The reply's addresses (0 where it gave none) and what they point to.
    uint64_t InputAddress(size_t buffer, int half) const;
    uint64_t OutputAddress(size_t buffer, int half) const;
    uint8_t* InputHalf(size_t buffer, int half) const { return At(InputAddress(buffer, half)); }
    uint8_t* OutputHalf(size_t buffer, int half) const { return At(OutputAddress(buffer, half)); }
    // From the last successful start; 0 again once the blocks are gone.
    uint64_t SharedIndexAddress() const { return sharedIndex_; }
    uint32_t SampleBytes() const { return layout_.sampleWidth == ASIO_SAMPLE_WIDTH_16 ? 2 : 4; }
    const AsioLayout& Layout() const { return layout_; }

    // Output buffer k plays what input buffer `input` has just delivered (the default is silence).
    void Echo(size_t output, size_t input);
    // Keep every input sample (the default), or only the switches.
    void SetRecording(bool on) { recording_ = on; }
    // Every nth switch the switch thread reads the status, as the ASIO driver polls every 50th; 0 never.
    void PollStatusEvery(uint32_t switches) { pollEvery_ = switches; }
    size_t StatusPolls() const;
    size_t ResetRequestsPolled() const;  // polls that found the reset request set
    // Called on the switch thread after each half is handled.
    void OnSwitch(std::function<void(const AsioSwitch&)> callback) { onSwitch_ = std::move(callback); }

    // What the switch threads saw, over every start.
    std::vector<AsioSwitch> Switches() const;
    size_t Releases(size_t start) const;  // wakes of that start's thread
    size_t Starts() const { return runs_.size(); }
    // Input buffer k's samples as device samples (the 16 bits of a 2-byte sample in the upper bits).
    std::vector<int32_t> Recorded(size_t input) const;
    // Whether every 4-byte sample read had its lowest byte 0.
    bool LowBytesZero() const;
    // References to a start's semaphore besides the host's handle and its waits: the driver's; -1 once
    // the handle is gone.
    LONG SemaphoreReferences(size_t start);
    // The semaphore object of a start with a reference of the caller's; null once the handle is gone.
    void* ReferenceSemaphore(size_t start);

    static uint8_t* At(uint64_t address) {
        return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
    }

  private:
    struct Run;
    static DWORD SwitchThread(LPVOID parameter);
    void TakeHalf(Run& run);
    void EndRuns();

    plat::win32::UserProcess process_;
    HANDLE device_ = INVALID_HANDLE_VALUE;
    AsioLayout layout_;
    std::vector<uint64_t> inputs_[2], outputs_[2];  // by half, then buffer
    // A switch thread reads it while the start that sets it is still under way.
    std::atomic<uint64_t> sharedIndex_{0};
    std::vector<std::unique_ptr<Run>> runs_;
    std::vector<int> echo_;
    bool recording_ = true;
    std::function<void(const AsioSwitch&)> onSwitch_;

    mutable std::mutex mutex_;  // what the switch threads record
    std::vector<AsioSwitch> switches_;
    std::vector<std::vector<int32_t>> recorded_;
    bool lowBytesZero_ = true;
    uint32_t pollEvery_ = 0;
    uint32_t sincePoll_ = 0;
    size_t polls_ = 0;
    size_t resetsPolled_ = 0;
};

}  // namespace dx610::test
