// An ASIO host: a user process that lists the drivers under HKEY_LOCAL_MACHINE\SOFTWARE\ASIO, loads one
// through COM by its CLSID and drives it as hosts do, answering asioMessage as configured and recording
// every call and callback with the device time. Its hostile mode makes the mistakes real hosts make;
// it is the conformance harness of an ASIO driver. Calls run on the caller's thread in the host's
// process; callbacks come on the driver's threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/asio/asio_interface.h"
#include "platform/kernel/host_mutex.h"
#include "platform/win32/user_process.h"

namespace plat::asio {

struct AsioDriverEntry {
    std::string name;  // the subkey's name
    std::string clsid;
    std::string description;
};
// The registered drivers, in name order; subkeys without a CLSID are left out.
std::vector<AsioDriverEntry> ListAsioDrivers();

// What the host answers to asioMessage, by selector; selectors not listed get 0.
struct HostAnswers {
    int32_t selectorSupported = 1;  // kAsioSelectorSupported, for every selector asked about
    int32_t engineVersion = 2;
    int32_t resetRequest = 1;
    int32_t resyncRequest = 1;
    int32_t latenciesChanged = 1;
    int32_t supportsTimeInfo = 1;
    int32_t supportsTimeCode = 0;
    int32_t supportsInputMonitor = 1;
};

// One call of the host into the driver, or one callback of the driver into the host.
struct HostEvent {
    LONGLONG timeMs = 0;  // device time since boot
    bool callback = false;
    std::string what;      // the operation or callback, e.g. "createBuffers" or "asioMessage"
    int64_t argument = 0;  // the selector, buffer index, channel, ... that matters for it
    int64_t result = 0;
    bool timeInfo = false;  // a bufferSwitchTimeInfo: the record as the driver passed it
    ASIOTimeInfo info{};
    uint32_t timeCodeFlags = 0;
};

// The outcome of one mistake of the hostile mode.
struct HostileStep {
    std::string mistake;
    int64_t result = 0;
    bool acceptable = false;  // an ASIO error code, or the call worked
};

class AsioHost {
  public:
    explicit AsioHost(const char* processName = "asiohost.exe");
    ~AsioHost();  // releases a driver still held, then ends the process
    AsioHost(const AsioHost&) = delete;
    AsioHost& operator=(const AsioHost&) = delete;

    plat::win32::UserProcess& Process() { return process_; }
    HostAnswers& Answers() { return answers_; }

    // CoInitialize, then CoCreateInstance of the driver's class with the class as interface.
    HRESULT Load(const AsioDriverEntry& driver);
    HRESULT LoadClass(const CLSID& clsid);
    IASIO* Driver() const { return driver_; }
    // The last reference goes; then COM may unload the module and CoUninitialize ends.
    void Release(bool freeUnusedLibraries = true);

    // The IASIO operations, each recorded, in the host's process.
    ASIOBool Init();
    std::string DriverName();
    int32_t DriverVersion();
    std::string ErrorMessage();
    ASIOError Start();
    ASIOError Stop();
    ASIOError GetChannels(int32_t* inputs, int32_t* outputs);
    ASIOError GetLatencies(int32_t* input, int32_t* output);
    ASIOError GetBufferSize(int32_t* min, int32_t* max, int32_t* preferred, int32_t* granularity);
    ASIOError CanSampleRate(ASIOSampleRate rate);
    ASIOError GetSampleRate(ASIOSampleRate* rate);
    ASIOError SetSampleRate(ASIOSampleRate rate);
    ASIOError GetClockSources(ASIOClockSource* clocks, int32_t* count);
    ASIOError SetClockSource(int32_t reference);
    ASIOError GetSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp);
    ASIOError GetChannelInfo(ASIOChannelInfo* info);
    // Buffers for the input and output channels given, at the driver's preferred size unless one is
    // given; the host's callbacks unless `withCallbacks` is false.
    ASIOError CreateBuffers(const std::vector<int32_t>& inputs, const std::vector<int32_t>& outputs,
                            int32_t bufferSize = 0, bool withCallbacks = true);
    ASIOError CreateBuffersRaw(ASIOBufferInfo* infos, int32_t count, int32_t bufferSize,
                               ASIOCallbacks* callbacks);
    ASIOError DisposeBuffers();
    ASIOError ControlPanel();
    ASIOError Future(int32_t selector, void* opt);
    ASIOError OutputReady();

    // What a well-behaved host asks after init: every query, each recorded.
    void QueryAll();
    // The hostile mode: calls before init, refusals, start twice, dispose while running, out-of-range
    // channels, null pointers, no time info, and at the end a release without dispose.
    std::vector<HostileStep> RunHostile(const std::vector<int32_t>& inputs,
                                        const std::vector<int32_t>& outputs);

    // Called on the driver's thread at every buffer switch, after it is recorded: the host's work on
    // the half of that index. Set it while no stream runs.
    using SwitchWork = std::function<void(int32_t index)>;
    void OnBufferSwitch(SwitchWork work) { switchWork_ = std::move(work); }
    // Recording every switch can be turned off for long streams; the other events are still kept.
    void RecordSwitches(bool on) { recordSwitches_ = on; }
    uint64_t SwitchCount() const { return switchCount_; }

    const std::vector<ASIOBufferInfo>& Buffers() const { return buffers_; }
    ASIOCallbacks* Callbacks() { return &callbacks_; }
    std::vector<HostEvent> Events() const;
    std::vector<HostEvent> Callbacks(const std::string& what) const;

  private:
    template <class Call>
    auto Record(const char* what, int64_t argument, Call&& call);
    void RecordCallback(const char* what, int64_t argument, int64_t result, const ASIOTime* time = nullptr);
    void Switched(const char* what, int32_t index, const ASIOTime* time);
    int32_t Answer(int32_t selector, int32_t value);

    static AsioHost* InCurrentProcess();
    static void BufferSwitch(int32_t index, ASIOBool directProcess);
    static void SampleRateDidChange(ASIOSampleRate rate);
    static int32_t AsioMessage(int32_t selector, int32_t value, void* message, double* opt);
    static ASIOTime* BufferSwitchTimeInfo(ASIOTime* params, int32_t index, ASIOBool directProcess);

    plat::win32::UserProcess process_;
    HostAnswers answers_;
    IASIO* driver_ = nullptr;
    bool comInitialized_ = false;
    ASIOCallbacks callbacks_{};
    std::vector<ASIOBufferInfo> buffers_;
    SwitchWork switchWork_;
    bool recordSwitches_ = true;
    std::atomic<uint64_t> switchCount_{0};
    mutable plat::HostMutex mutex_;
    std::vector<HostEvent> events_;
};

}  // namespace plat::asio
