// AsioDX830: the ASIO driver object over the USB driver's control device. It finds the device when it
// is made, asks the USB driver for the buffer size, status, rate and clock, lets it map the buffers into
// the host's process and hands their addresses to the host unchanged, and starts and stops the stream
// with the semaphore the USB driver releases once per buffer half.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>

#include "asio/com/unknown.h"
#include "asio/driver/asio_failure.h"
#include "platform/asio/asio_interface.h"
#include "platform/win32/windows.h"
#include "shared/asio_records.h"

// The time-critical thread of one start: one host buffer switch per release of its semaphore, until
// stop; it closes the semaphore and returns 0.
DWORD WINAPI BufferSwitchThread(LPVOID parameter);

class AsioDX830 : public IASIO, public CUnknown {
  public:
    // The class table's create function: null (E_OUTOFMEMORY in *hr) without memory. A device that
    // cannot be opened does not fail it.
    static INonDelegatingUnknown* CreateInstance(IUnknown* outer, HRESULT* hr);

    AsioDX830(IUnknown* outer, HRESULT* hr);
    ~AsioDX830() override;

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        return Owner()->QueryInterface(iid, object);
    }
    ULONG AddRef() override { return Owner()->AddRef(); }
    ULONG Release() override { return Owner()->Release(); }

    ASIOBool init(void* sysHandle) override;
    void getDriverName(char* name) override;
    int32_t getDriverVersion() override;
    void getErrorMessage(char* string) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) override;
    ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) override;
    ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                            int32_t* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate(ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate(ASIOSampleRate sampleRate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, int32_t* numSources) override;
    ASIOError setClockSource(int32_t reference) override;
    ASIOError getSamplePosition(ASIOSamples* samplePosition, ASIOTimeStamp* timeStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(int32_t selector, void* opt) override;
    ASIOError outputReady() override;

    // One host buffer switch; the flag is 1 for buffer index 0 and 0 for index 1.
    void DispatchBufferSwitch(int32_t alternation);

  private:
    friend DWORD WINAPI BufferSwitchThread(LPVOID parameter);

    // What one start's thread works on: its own object and semaphore, so a later start or another
    // object never redirects it. `ended` is set by stop and tested after every wake.
    struct SwitchStream {
        AsioDX830* driver = nullptr;
        HANDLE semaphore = nullptr;
        HANDLE thread = nullptr;
        DWORD threadId = 0;
        std::atomic<bool> ended{false};
        bool detached = false;  // stopped from its own thread: the thread frees the record
    };

    // The one place an operation's failure becomes its ASIO error and the error text.
    template <class Operation>
    ASIOError Guarded(Operation&& operation);
    void SetErrorText(const char* text);

    // The status, or a failure when the USB driver did not fill it. A reset request it carries is
    // kept until the host is told.
    AsioStatus ReadStatus();
    bool TakeResetRequest() { return resetPending_.exchange(false); }
    void TellHostReset();
    void EndStream();  // stop's work: the flag, the request, the thread
    // Ends the thread and waits for it, so no switch reaches the host once this has returned.
    static void EndThread(SwitchStream* stream);
    // The rate the device runs at, as getSampleRate reports it; 0 when the status names none.
    static ASIOSampleRate NominalRate(const AsioStatus& status);
    void PollStatus();

    ASIOCallbacks* callbacks_ = nullptr;
    uint32_t sampleCounter_ = 0;
    int32_t clockSourceCount_ = 2;
    std::atomic<uint32_t> switchPosition_{0};  // read by getSamplePosition on the host's threads
    std::atomic<uint32_t> switchTime_{0};
    int32_t bufferFrames_ = 0;
    int32_t createdInputs_ = 0;
    int32_t createdOutputs_ = 0;
    BOOL deviceOpen_ = FALSE;
    std::atomic<BOOL> running_{FALSE};
    BOOL buffersCreated_ = FALSE;
    int32_t bufferSize_ = 256;
    int32_t inputChannels_ = 2;
    int32_t outputChannels_ = 2;
    int32_t sampleWidth_ = 24;
    HWND hostWindow_ = nullptr;
    char errorText_[128] = {};
    ASIOTime timeInfo_{};
    BOOL hostSupportsTimeInfo_ = FALSE;
    AsioBufferRequest request_{};

    SwitchStream* stream_ = nullptr;       // of the running stream
    ASIOSampleRate streamRate_ = 44100.0;  // for the time info: read at start and at each status poll
    std::atomic<bool> resetPending_{false};
};

// The object whose constructor last opened the control device.
extern AsioDX830* g_pAsioDriver;
// Switches of this process since its last status poll, 0 to ASIO_STATUS_POLL_INTERVAL - 1; start
// leaves it as it is.
extern int32_t g_statusPollCount;

constexpr int32_t ASIO_DEFAULT_BUFFER_SIZE = 256;
constexpr int32_t ASIO_STATUS_POLL_INTERVAL = 50;

template <class Operation>
ASIOError AsioDX830::Guarded(Operation&& operation) {
    try {
        return operation();
    } catch (const AsioFailure& failure) {
        SetErrorText(failure.text);
        return failure.error;
    } catch (const std::bad_alloc&) {
        SetErrorText("Out of memory");
        return ASE_NoMemory;
    } catch (...) {
        SetErrorText("Internal driver error");
        return ASE_HWMalfunction;
    }
}
