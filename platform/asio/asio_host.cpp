/*
 * Lists the ASIO drivers in the registry, loads one through COM and drives it inside a simulated
 * user process. Host calls go through Record, which enters that process, runs the call and then
 * logs it; driver callbacks come in through static functions that find their host by the current
 * process and log to the same event list. That list is guarded by mutex_, and the process-to-host
 * map by a lock of its own. A driver has to be loaded before any IASIO operation is called, and
 * Release must run before the process ends. On top of the single calls sit two scripted sequences,
 * one of ordinary queries and one of deliberate mistakes.
 */
#include "platform/asio/asio_host.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "platform/com/com_api.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/code_accounting.h"
#include "platform/kernel/host_mutex.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/rtl_string.h"

namespace plat::asio {
namespace {

// Callbacks carry no context: the host is found by the process they run in.
plat::HostMutex g_hostsLock;
// Pointers are not owned: the constructor enters the host and the destructor takes it out, both
// under g_hostsLock.
std::map<PEPROCESS, AsioHost*> g_hosts;

// The size test comes first because std::equal reads prefix.size() characters of text without
// checking where text ends.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               // tolower is undefined for negative values, and a char of a UTF-8 name can be
               // negative, hence the casts.
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// Gives the first string value of that name as UTF-8, or an empty string if there is none.
// REG_EXPAND_SZ text comes back as stored, its variables not expanded.
std::string StringValue(const std::vector<RegistryValue>& values, const char* name) {
    for (const RegistryValue& v : values) {
        if (v.name != name || (v.type != REG_SZ && v.type != REG_EXPAND_SZ)) continue;
        // The size is in bytes, so half of it is the count of UTF-16 units, and an odd last byte
        // is dropped. Registry strings may or may not include their NUL, so the loop trims it:
        // "AB" stored in 6 bytes gives 3 units, then 2.
        std::u16string text(reinterpret_cast<const char16_t*>(v.data.data()), v.data.size() / 2);
        while (!text.empty() && text.back() == 0) text.pop_back();
        // Only the first match counts; later values of the same name are not looked at.
        return ToUtf8(text);
    }
    return {};
}

// Accepts both success codes and the range -1000 to -994. So -996 passes, while -1 or an ASIOTrue
// of 1 does not.
bool IsAsioError(int64_t result) {
    return result == ASE_OK || result == ASE_SUCCESS || (result >= ASE_NotPresent && result <= ASE_NoMemory);
}

// A rate as the event's argument: a host may pass any double, and a NaN or one out of range has no
// integer value (the cast would be undefined).
int64_t RateArgument(ASIOSampleRate rate) {
    // Written as a negated test because a NaN fails both comparisons and so ends up here as well.
    // The bounds lie just inside the int64_t range of about 9.22e18.
    if (!(rate > -9.2e18 && rate < 9.2e18)) return 0;
    // The fraction is cut off: 44100.5 is recorded as 44100.
    return static_cast<int64_t>(rate);
}

}  // namespace

// Walks the exported keys, keeps the direct subkeys of the drivers' key and reads two values from
// each. A missing Description leaves an empty string, but a missing or empty CLSID drops the
// entry, as nothing could be loaded from it.
std::vector<AsioDriverEntry> ListAsioDrivers() {
    std::vector<AsioDriverEntry> drivers;
    // The trailing backslash keeps out the drivers' key itself and siblings whose names merely
    // begin the same way.
    const std::string prefix = std::string(kAsioDriversKey) + "\\";
    // The drivers' key alone: the whole registry would be copied for it.
    for (const RegistryKeyContents& key : RegistryExportKey(kAsioDriversKey)) {
        if (!StartsWithNoCase(key.path, prefix)) continue;
        const std::string name = key.path.substr(prefix.size());
        // A remaining backslash means a deeper key: "Foo" is a driver, "Foo\Bar" is something
        // below it.
        if (name.empty() || name.find('\\') != std::string::npos) continue;
        AsioDriverEntry entry{name, StringValue(key.values, "CLSID"), StringValue(key.values, "Description")};
        if (!entry.clsid.empty()) drivers.push_back(entry);
    }
    // The comparison is by bytes, so upper case sorts ahead of lower case: "Zed" comes before
    // "alpha".
    std::sort(drivers.begin(), drivers.end(),
              [](const AsioDriverEntry& a, const AsioDriverEntry& b) { return a.name < b.name; });
    return drivers;
}

AsioHost::AsioHost(const char* processName) : process_(processName) {
    // Filled by position, so the order must match the members of ASIOCallbacks.
    callbacks_ = {BufferSwitch, SampleRateDidChange, AsioMessage, BufferSwitchTimeInfo};
    // Room for a session's calls at once: grown a doubling at a time, the record was copied over and over.
    events_.reserve(64);
    std::lock_guard<plat::HostMutex> guard(g_hostsLock);
    // Entered last, once the callback table is set, so a lookup can't find a half-built host.
    g_hosts[process_.Process()] = this;
}

// Release comes first because it has to enter the process and does nothing once that has ended.
// The map entry goes last, so callbacks made during the release still find their host.
AsioHost::~AsioHost() {
    Release();
    process_.End();
    std::lock_guard<plat::HostMutex> guard(g_hostsLock);
    g_hosts.erase(process_.Process());
}

// Runs one driver call in the host's process, logs it and hands its result back. The return type
// is deduced, so this definition has to stay above its first use. `what` and `argument` are fixed
// before the call; the time is taken after it.
template <class Call>
auto AsioHost::Record(const char* what, int64_t argument, Call&& call) {
    auto in = process_.Enter();
    // Runs before mutex_ is taken. A driver may call asioMessage from within createBuffers, and
    // RecordCallback needs the same mutex, so holding it here could deadlock. It also means such
    // callbacks are logged ahead of the call that caused them.
    auto result = call();
    std::lock_guard<plat::HostMutex> guard(mutex_);
    // Ticks of 100 ns become milliseconds: 25,000,000 ticks are 2500 ms.
    events_.push_back({plat::NowTicks() / 10000, false, what, argument, static_cast<int64_t>(result)});
    return result;
}

// The event is built before the lock is taken, so the driver's thread holds the mutex only for the
// append.
void AsioHost::RecordCallback(const char* what, int64_t argument, int64_t result, const ASIOTime* time) {
    HostEvent event{plat::NowTicks() / 10000, true, what, argument, result};
    if (time) {
        // Set only if the driver passed a record. Its contents are copied, as the pointer is the
        // driver's and is not kept.
        event.timeInfo = true;
        event.info = time->timeInfo;
        event.timeCodeFlags = time->timeCode.flags;
    }
    std::lock_guard<plat::HostMutex> guard(mutex_);
    events_.push_back(event);
}

// Common path of both switch callbacks. The count goes up even when recording is off, and the work
// runs without mutex_ held, so it may call Events() or the recorded operations.
void AsioHost::Switched(const char* what, int32_t index, const ASIOTime* time) {
    ++switchCount_;
    if (recordSwitches_) RecordCallback(what, index, 0, time);
    if (switchWork_) switchWork_(index);
}

// Returns a copy made under the lock, since a callback on another thread can append and move the
// vector's storage at any moment.
std::vector<HostEvent> AsioHost::Events() const {
    std::lock_guard<plat::HostMutex> guard(mutex_);
    return events_;
}

// Matches callbacks only; a host call of the same name is passed over.
std::vector<HostEvent> AsioHost::Callbacks(const std::string& what) const {
    std::lock_guard<plat::HostMutex> guard(mutex_);
    std::vector<HostEvent> found;
    for (const HostEvent& e : events_)
        if (e.callback && e.what == what) found.push_back(e);
    return found;
}

// A CLSID string that doesn't parse returns its error here, before any driver is asked for and
// with no event logged.
HRESULT AsioHost::Load(const AsioDriverEntry& driver) {
    std::u16string text = FromUtf8(driver.clsid);
    CLSID clsid{};
    HRESULT hr = CLSIDFromString(reinterpret_cast<LPCOLESTR>(text.c_str()), &clsid);
    if (FAILED(hr)) return hr;
    return LoadClass(clsid);
}

HRESULT AsioHost::LoadClass(const CLSID& clsid) {
    return Record("CoCreateInstance", 0, [&] {
        // Done inside the recorded call so that it runs in the host's process. The flag makes it
        // happen once and tells Release whether a CoUninitialize is owed; after a failure it stays
        // false and the next load tries again.
        if (!comInitialized_) comInitialized_ = SUCCEEDED(CoInitialize(nullptr));
        // ASIO drivers answer their class identifier as the interface's.
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, clsid,
                                reinterpret_cast<void**>(&driver_));
    });
}

// May be called repeatedly: the pointer and the flag are cleared, so a second call, such as the
// destructor's after RunHostile, finds nothing left to do.
void AsioHost::Release(bool freeUnusedLibraries) {
    if (process_.Ended()) return;
    // Record enters the process again for the driver's Release; this outer entry is for the COM
    // calls after it.
    auto in = process_.Enter();
    if (driver_) {
        Record("Release", 0, [&] { return driver_->Release(); });
        driver_ = nullptr;
    }
    // Must follow the driver's Release, since COM unloads only modules that report no objects in
    // use, and must come before CoUninitialize closes COM.
    if (freeUnusedLibraries && comInitialized_) CoFreeUnusedLibraries();
    if (comInitialized_) CoUninitialize();
    comInitialized_ = false;
}

// Passes no system handle. The result is an ASIOBool, so 1 means success here, where the ASIOError
// calls use 0. Like the other operations, it uses driver_ unchecked and needs a successful load
// first.
ASIOBool AsioHost::Init() {
    return Record("init", 0, [&] { return driver_->init(nullptr); });
}

std::string AsioHost::DriverName() {
    // Sized to the interface's limit of 32 with the NUL, and zeroed so that a driver that writes
    // nothing yields an empty name.
    char name[32] = {};
    Record("getDriverName", 0, [&] {
        driver_->getDriverName(name);
        // getDriverName returns void, but Record needs a value to log, hence the 0.
        return 0;
    });
    return name;
}

int32_t AsioHost::DriverVersion() {
    return Record("getDriverVersion", 0, [&] { return driver_->getDriverVersion(); });
}

std::string AsioHost::ErrorMessage() {
    // The interface allows 124 characters here, NUL included.
    char text[124] = {};
    Record("getErrorMessage", 0, [&] {
        driver_->getErrorMessage(text);
        return 0;
    });
    return text;
}

ASIOError AsioHost::Start() {
    return Record("start", 0, [&] { return driver_->start(); });
}
ASIOError AsioHost::Stop() {
    return Record("stop", 0, [&] { return driver_->stop(); });
}

ASIOError AsioHost::GetChannels(int32_t* inputs, int32_t* outputs) {
    return Record("getChannels", 0, [&] { return driver_->getChannels(inputs, outputs); });
}

ASIOError AsioHost::GetLatencies(int32_t* input, int32_t* output) {
    return Record("getLatencies", 0, [&] { return driver_->getLatencies(input, output); });
}

ASIOError AsioHost::GetBufferSize(int32_t* min, int32_t* max, int32_t* preferred, int32_t* granularity) {
    return Record("getBufferSize", 0,
                  [&] { return driver_->getBufferSize(min, max, preferred, granularity); });
}

ASIOError AsioHost::CanSampleRate(ASIOSampleRate rate) {
    return Record("canSampleRate", RateArgument(rate), [&] { return driver_->canSampleRate(rate); });
}

ASIOError AsioHost::GetSampleRate(ASIOSampleRate* rate) {
    return Record("getSampleRate", 0, [&] { return driver_->getSampleRate(rate); });
}

ASIOError AsioHost::SetSampleRate(ASIOSampleRate rate) {
    return Record("setSampleRate", RateArgument(rate), [&] { return driver_->setSampleRate(rate); });
}

ASIOError AsioHost::GetClockSources(ASIOClockSource* clocks, int32_t* count) {
    // The argument is read before the call, so the event holds the room offered, not the number of
    // clocks returned. A null count is logged as -1.
    return Record("getClockSources", count ? *count : -1,
                  [&] { return driver_->getClockSources(clocks, count); });
}

ASIOError AsioHost::SetClockSource(int32_t reference) {
    return Record("setClockSource", reference, [&] { return driver_->setClockSource(reference); });
}

ASIOError AsioHost::GetSamplePosition(ASIOSamples* position, ASIOTimeStamp* stamp) {
    return Record("getSamplePosition", 0, [&] { return driver_->getSamplePosition(position, stamp); });
}

ASIOError AsioHost::GetChannelInfo(ASIOChannelInfo* info) {
    // Only the channel is logged, not its direction; -1 stands for a null record as well as for a
    // channel of -1.
    return Record("getChannelInfo", info ? info->channel : -1, [&] { return driver_->getChannelInfo(info); });
}

// Builds the buffer list, inputs first, and passes it to CreateBuffersRaw. Inputs {0, 1} with
// output {0} make three entries.
ASIOError AsioHost::CreateBuffers(const std::vector<int32_t>& inputs, const std::vector<int32_t>& outputs,
                                  int32_t bufferSize, bool withCallbacks) {
    if (bufferSize == 0) {
        int32_t min = 0, max = 0, granularity = 0;
        // The preferred size lands straight in bufferSize, and the query is logged as an event of
        // its own. If the driver writes nothing, 0 is passed on.
        GetBufferSize(&min, &max, &bufferSize, &granularity);
    }
    // The list is a member because the driver writes the buffer addresses into it and Buffers()
    // hands them out later. Each call starts afresh, so addresses from an earlier one are gone.
    buffers_.clear();
    for (int32_t channel : inputs) buffers_.push_back({ASIOTrue, channel, {nullptr, nullptr}});
    for (int32_t channel : outputs) buffers_.push_back({ASIOFalse, channel, {nullptr, nullptr}});
    // callbacks_ is a member too, so the table stays valid after this call for as long as the host
    // exists.
    return CreateBuffersRaw(buffers_.data(), static_cast<int32_t>(buffers_.size()), bufferSize,
                            withCallbacks ? &callbacks_ : nullptr);
}

// Passes the caller's array on as it is and leaves buffers_ alone, which lets RunHostile hand over
// a null array.
ASIOError AsioHost::CreateBuffersRaw(ASIOBufferInfo* infos, int32_t count, int32_t bufferSize,
                                     ASIOCallbacks* callbacks) {
    return Record("createBuffers", count,
                  [&] { return driver_->createBuffers(infos, count, bufferSize, callbacks); });
}

ASIOError AsioHost::DisposeBuffers() {
    return Record("disposeBuffers", 0, [&] { return driver_->disposeBuffers(); });
}
ASIOError AsioHost::ControlPanel() {
    return Record("controlPanel", 0, [&] { return driver_->controlPanel(); });
}

ASIOError AsioHost::Future(int32_t selector, void* opt) {
    return Record("future", selector, [&] { return driver_->future(selector, opt); });
}

ASIOError AsioHost::OutputReady() {
    return Record("outputReady", 0, [&] { return driver_->outputReady(); });
}

// The answers serve only to steer the later queries; what remains of the run is the event list.
void AsioHost::QueryAll() {
    DriverName();
    DriverVersion();
    // Zeroed so that the channel loops below do nothing if the driver leaves the counts unset.
    int32_t inputs = 0, outputs = 0;
    GetChannels(&inputs, &outputs);
    int32_t min = 0, max = 0, preferred = 0, granularity = 0;
    GetBufferSize(&min, &max, &preferred, &granularity);
    for (ASIOSampleRate rate : {44100.0, 48000.0, 96000.0}) CanSampleRate(rate);
    ASIOSampleRate rate = 0;
    GetSampleRate(&rate);
    ASIOClockSource clocks[4] = {};
    // In: the room in the array. Out: the number the driver reports.
    int32_t count = 4;
    GetClockSources(clocks, &count);
    // direction doubles as isInput, so outputs come first. With 2 inputs and 4 outputs this asks
    // for outputs 0 to 3, then inputs 0 and 1.
    for (int32_t direction = 0; direction < 2; ++direction)
        for (int32_t channel = 0; channel < (direction ? inputs : outputs); ++channel) {
            ASIOChannelInfo info{};
            info.channel = channel;
            info.isInput = direction;
            GetChannelInfo(&info);
        }
    int32_t in = 0, out = 0;
    GetLatencies(&in, &out);
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    GetSamplePosition(&position, &stamp);
    // These selectors only ask about abilities, so no record goes with them.
    for (int32_t selector : {kAsioCanTimeInfo, kAsioCanTimeCode, kAsioCanInputMonitor})
        Future(selector, nullptr);
}

// Needs a driver that is loaded but not yet initialized, as the first steps test just that state.
// The order matters throughout: each step starts from what the ones before it left behind.
std::vector<HostileStep> AsioHost::RunHostile(const std::vector<int32_t>& inputs,
                                              const std::vector<int32_t>& outputs) {
    std::vector<HostileStep> steps;
    auto step = [&](const char* mistake, int64_t result) {
        // Success counts as acceptable too, so a step fails only on a value that is no ASIO code
        // at all.
        steps.push_back({mistake, result, IsAsioError(result)});
    };
    int32_t a = 0, b = 0, c = 0, d = 0;
    ASIOSampleRate rate = 0;
    // Before init.
    step("getChannels before init", GetChannels(&a, &b));
    step("createBuffers before init", CreateBuffers(inputs, outputs));
    step("start before init", Start());
    step("stop before init", Stop());
    step("disposeBuffers before init", DisposeBuffers());
    // init answers 1 for success, which IsAsioError would reject, so it is turned into an
    // ASIOError first.
    step("init", Init() == ASIOTrue ? ASE_OK : ASE_NotPresent);
    step("init again", Init() == ASIOTrue ? ASE_OK : ASE_NotPresent);
    // Null pointers and out-of-range values.
    step("getChannels with null pointers", GetChannels(nullptr, nullptr));
    step("getBufferSize with null pointers", GetBufferSize(nullptr, nullptr, nullptr, nullptr));
    step("getLatencies with null pointers", GetLatencies(nullptr, nullptr));
    step("getSampleRate with a null pointer", GetSampleRate(nullptr));
    step("getClockSources with null pointers", GetClockSources(nullptr, nullptr));
    // Claims room for 8 clocks while the array is null, unlike the step before, where both
    // pointers are null.
    int32_t many = 8;
    step("getClockSources into no array", GetClockSources(nullptr, &many));
    step("getSamplePosition with null pointers", GetSamplePosition(nullptr, nullptr));
    step("getChannelInfo with a null pointer", GetChannelInfo(nullptr));
    // Each number is tried as an input and as an output, giving eight steps.
    for (int32_t channel : {-1, 2, 34, 1 << 30}) {
        ASIOChannelInfo info{};
        info.channel = channel;
        info.isInput = ASIOTrue;
        step("getChannelInfo of an input out of range", GetChannelInfo(&info));
        info.isInput = ASIOFalse;
        step("getChannelInfo of an output out of range", GetChannelInfo(&info));
    }
    step("setClockSource 2", SetClockSource(2));
    step("setSampleRate 96000", SetSampleRate(96000.0));
    step("setSampleRate 0", SetSampleRate(0.0));
    step("future with an unknown selector", Future(0x7FFF, nullptr));
    step("future kAsioSetInputMonitor without a record", Future(kAsioSetInputMonitor, nullptr));
    // Gain, state and pan hold ordinary values (0 dB, on, centre), so the input number is what
    // gets tested.
    ASIOInputMonitor monitor{40, 0, 0x20000000, ASIOTrue, 0x3FFFFFFF};
    step("future kAsioSetInputMonitor of input 40", Future(kAsioSetInputMonitor, &monitor));
    // Not -1, which would mean all inputs.
    monitor.input = -7;
    step("future kAsioSetInputMonitor of input -7", Future(kAsioSetInputMonitor, &monitor));
    // Refused buffers.
    step("start without buffers", Start());
    step("stop without buffers", Stop());
    step("disposeBuffers without buffers", DisposeBuffers());
    step("createBuffers without callbacks", CreateBuffers(inputs, outputs, 0, false));
    // Leaves the preferred size in c: with 512, the next step asks for 513. The null-array step
    // further down uses c itself, so that only its array is wrong.
    GetBufferSize(&a, &b, &c, &d);
    step("createBuffers of a size not offered", CreateBuffers(inputs, outputs, c + 1));
    step("createBuffers of size -1", CreateBuffers(inputs, outputs, -1));
    step("createBuffers of no channel", CreateBuffers({}, {}));
    step("createBuffers of a null array", CreateBuffersRaw(nullptr, 2, c, &callbacks_));
    step("createBuffers of input 2", CreateBuffers({2}, outputs));
    step("createBuffers of output -1", CreateBuffers(inputs, {-1}));
    step("createBuffers of output 5", CreateBuffers(inputs, {5}));
    // Input 0 appears twice in the list.
    step("createBuffers of three inputs", CreateBuffers({0, 1, 0}, outputs));
    // Streams without time info, started twice, disposed while running.
    const int32_t timeInfo = answers_.supportsTimeInfo;
    // A driver that asks through asioMessage is now told there is no time info. The configured
    // answer is put back before the last stream.
    answers_.supportsTimeInfo = 0;
    step("createBuffers without time info", CreateBuffers(inputs, outputs));
    step("createBuffers again over the first", CreateBuffers(inputs, outputs));
    step("start", Start());
    step("start twice", Start());
    step("getSampleRate while running", GetSampleRate(&rate));
    step("setSampleRate while running", SetSampleRate(48000.0));
    step("disposeBuffers while running", DisposeBuffers());
    step("stop after the dispose", Stop());
    answers_.supportsTimeInfo = timeInfo;
    step("createBuffers once more", CreateBuffers(inputs, outputs));
    step("start once more", Start());
    // And gone without a stop or a dispose.
    Release();
    // There is no code to check here: getting this far means Release returned. driver_ is now
    // null, so the host needs another load before any further operation.
    step("release while running", ASE_OK);
    return steps;
}

// Null if no host is registered for the process; the callbacks then do nothing. The lock covers
// the lookup, not the use of the host afterwards.
AsioHost* AsioHost::InCurrentProcess() {
    std::lock_guard<plat::HostMutex> guard(g_hostsLock);
    auto it = g_hosts.find(plat::CurrentProcess());
    return it == g_hosts.end() ? nullptr : it->second;
}

int32_t AsioHost::Answer(int32_t selector, int32_t value) {
    switch (selector) {
        case kAsioSelectorSupported:
            // Here value is the selector being asked about. Any from 1 to 15 gets the same answer,
            // even one whose own answer is 0: with the defaults, asking about
            // kAsioSupportsTimeCode gives 1, while kAsioSupportsTimeCode itself gives 0.
            return value >= kAsioSelectorSupported && value <= kAsioOverload ? answers_.selectorSupported : 0;
        case kAsioEngineVersion: return answers_.engineVersion;
        case kAsioResetRequest: return answers_.resetRequest;
        case kAsioResyncRequest: return answers_.resyncRequest;
        case kAsioLatenciesChanged: return answers_.latenciesChanged;
        case kAsioSupportsTimeInfo: return answers_.supportsTimeInfo;
        case kAsioSupportsTimeCode: return answers_.supportsTimeCode;
        case kAsioSupportsInputMonitor: return answers_.supportsInputMonitor;
        default: return 0;
    }
}

// The callbacks are the host's code, whichever driver thread runs them.
void AsioHost::BufferSwitch(int32_t index, ASIOBool) {
    CodeCall call(kHostAccount);
    if (AsioHost* host = InCurrentProcess()) host->Switched("bufferSwitch", index, nullptr);
}

void AsioHost::SampleRateDidChange(ASIOSampleRate rate) {
    CodeCall call(kHostAccount);
    if (AsioHost* host = InCurrentProcess())
        host->RecordCallback("sampleRateDidChange", RateArgument(rate), 0);
}

int32_t AsioHost::AsioMessage(int32_t selector, int32_t value, void*, double*) {
    CodeCall call(kHostAccount);
    AsioHost* host = InCurrentProcess();
    // The same 0 that an unknown selector gets.
    if (!host) return 0;
    // Worked out before logging, so that the event carries the answer the driver receives.
    const int32_t answer = host->Answer(selector, value);
    host->RecordCallback("asioMessage", selector, answer);
    return answer;
}

ASIOTime* AsioHost::BufferSwitchTimeInfo(ASIOTime* params, int32_t index, ASIOBool) {
    CodeCall call(kHostAccount);
    if (AsioHost* host = InCurrentProcess()) host->Switched("bufferSwitchTimeInfo", index, params);
    // The driver gets its own record back, unchanged, even if no host was found.
    return params;
}

}  // namespace plat::asio
