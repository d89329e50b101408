/*
 * Plays the part of an ASIO application against the driver: requests go out through Send from
 * inside the simulated process, and each Start adds a Run with its own semaphore, quit event and
 * switch thread. CreateBuffers keeps the layout and the addresses of the buffer halves, so it has
 * to succeed before a started thread finds anything to copy. Each release of the semaphore wakes
 * SwitchThread, and TakeHalf then reads the inputs, writes the echoed outputs and records the
 * switch. The recorded results are shared with the test's thread under mutex_, while the shared
 * index address is atomic because a thread may read it during Start.
 */
#include "tests/support/asio_host.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/kernel/clock.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/io_interface.h"
#include "platform/kernel/object.h"
#include "platform/kernel/scheduler.h"
#include "shared/control_codes.h"
#include "shared/control_interface.h"

namespace dx610::test {

namespace {

// A member of the control device's interface class (the first unless asked), by the path that SetupAPI
// gives for it, opened for reading and writing.
HANDLE OpenControlDevice(size_t member) {
    const std::vector<std::u16string> links = plat::IoEnabledDeviceInterfaces(ControlInterfaceClassGuid);
    // member counts from 0, so a list of one link admits only member 0. A larger number gives an
    // invalid handle, which DeviceOpen reports.
    if (links.size() <= member) return INVALID_HANDLE_VALUE;
    std::string path = "\\\\?\\";  // the link begins "\??\" instead
    for (char16_t c : std::u16string_view(links[member]).substr(4)) path.push_back(static_cast<char>(c));
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The wait list is the kernel's, kept under the scheduler's lock.
bool Waited(void* semaphore) {
    std::lock_guard<std::mutex> lock(plat::Scheduler::Get().Lock());
    return !IsListEmpty(&static_cast<PKSEMAPHORE>(semaphore)->Header.WaitListHead);
}

// A 4-byte sample carries the device's sample in its upper 24 bits, a 2-byte one its upper 16.
int32_t DeviceSample(const uint8_t* p, uint32_t sampleBytes) {
    // The cast to int16_t brings in the sign before scaling: bytes 00 80 are -32768, which becomes
    // -8388608.
    if (sampleBytes == 2) return static_cast<int16_t>(p[0] | p[1] << 8) * 256;
    // The top byte is widened to unsigned first, as shifting it as an int could reach the sign
    // bit.
    const uint32_t word = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    // The shift of the signed value drops the lowest byte and keeps the sign: 0xFFFFFF00 becomes
    // -1.
    return static_cast<int32_t>(word) >> 8;
}

// A template because the 32-bit and 64-bit requests are different types with the same field names.
// The counts are sent as the layout has them, while the copies stop at ASIO_MAX_CHANNELS, so an
// oversized layout reaches the driver with its true count and without overrunning the arrays.
template <class Request>
void FillRequest(Request& request, const AsioLayout& layout) {
    request.sampleWidth = layout.sampleWidth;
    request.frames = layout.frames;
    request.outputCount = static_cast<uint32_t>(layout.outputs.size());
    request.inputCount = static_cast<uint32_t>(layout.inputs.size());
    std::copy_n(layout.outputs.begin(), std::min<size_t>(layout.outputs.size(), ASIO_MAX_CHANNELS),
                request.outputChannels);
    std::copy_n(layout.inputs.begin(), std::min<size_t>(layout.inputs.size(), ASIO_MAX_CHANNELS),
                request.inputChannels);
}

}  // namespace

// What one Start made. Each Run is allocated on its own because its thread holds a pointer to it,
// which must stay valid as runs_ grows. An ended Run stays in the list with a null thread, so
// start numbers keep their meaning.
struct AsioHost::Run {
    AsioHost* host = nullptr;
    size_t number = 0;
    HANDLE semaphore = nullptr;
    HANDLE quit = nullptr;
    HANDLE thread = nullptr;
    size_t releases = 0;
    uint8_t ownIndex = 0;  // the alternation a host keeps when it has no SharedBufferIndex
};

AsioHost::AsioHost(bool is32Bit, const char* name, size_t member) : process_(name, is32Bit) {
    auto in = process_.Enter();
    device_ = OpenControlDevice(member);
}

// The switch threads use this object's members, so they must have ended before any member is
// destroyed.
AsioHost::~AsioHost() {
    EndRuns();
}

AsioResult AsioHost::Send(uint32_t code, const void* input, DWORD inputLength, DWORD outputLength) {
    auto in = process_.Enter();
    AsioResult r;
    r.output.assign(outputLength, 0);
    // The request works on a copy, so the caller's const input can't be changed through the
    // non-const pointer that DeviceIoControl takes. A null input must come with length 0.
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(input),
                              static_cast<const uint8_t*>(input) + inputLength);
    r.ok =
        DeviceIoControl(device_, code, input ? copy.data() : nullptr, inputLength,
                        outputLength ? r.output.data() : nullptr, outputLength, &r.bytes, nullptr) != FALSE;
    r.error = r.ok ? ERROR_SUCCESS : GetLastError();
    // Cut to what was returned, and at most what was asked for; callers compare this size to
    // detect a short reply.
    r.output.resize(std::min<size_t>(r.bytes, outputLength));
    return r;
}

AsioInitReply AsioHost::Open(std::optional<uint32_t> width) {
    AsioInitReply reply{};
    // The 0 is only a placeholder: without a width the request carries a null pointer and length
    // 0, which differs from sending a width of 0.
    const uint32_t value = width.value_or(0);
    const AsioResult r =
        Send(IOCTL_ASIO_OPEN, width ? &value : nullptr, width ? sizeof value : 0, sizeof reply);
    if (r.ok && r.output.size() == sizeof reply) std::memcpy(&reply, r.output.data(), sizeof reply);
    return reply;
}

AsioResult AsioHost::CreateBuffers(const AsioLayout& layout) {
    AsioResult r;
    if (Is32Bit()) {
        AsioBufferRequest32 request{};
        FillRequest(request, layout);
        r = Send(IOCTL_ASIO_CREATE_BUFFERS, &request, sizeof request, sizeof(AsioBufferReply32));
    } else {
        AsioBufferRequest request{};
        FillRequest(request, layout);
        r = Send(IOCTL_ASIO_CREATE_BUFFERS, &request, sizeof request, sizeof(AsioBufferReply));
    }
    // A refused request leaves the previous layout, addresses and recordings as they were.
    if (!r.ok) return r;
    sharedIndex_ = 0;  // of blocks the create replaced
    layout_ = layout;
    const size_t width = Is32Bit() ? 4 : 8;
    // The reply is read as a table of address pairs, half 0 before half 1, with inputs first and
    // outputs from pair ASIO_MAX_CHANNELS on. In a 32-bit process, pair 3 half 1 lies at (2 * 3 +
    // 1) * 4 = 28. A 4-byte address fills the low half of the zeroed value, and one beyond the
    // returned bytes stays 0.
    const auto address = [&](size_t pair, int half) {
        uint64_t value = 0;
        const size_t at = (2 * pair + half) * width;
        if (at + width <= r.output.size()) std::memcpy(&value, &r.output[at], width);
        return value;
    };
    for (int h = 0; h < 2; ++h) {
        // Buffers beyond ASIO_MAX_CHANNELS keep address 0.
        inputs_[h].assign(layout.inputs.size(), 0);
        outputs_[h].assign(layout.outputs.size(), 0);
        for (size_t k = 0; k < layout.inputs.size() && k < ASIO_MAX_CHANNELS; ++k)
            inputs_[h][k] = address(k, h);
        for (size_t k = 0; k < layout.outputs.size() && k < ASIO_MAX_CHANNELS; ++k)
            outputs_[h][k] = address(ASIO_MAX_CHANNELS + k, h);
    }
    // -1 means no echo. Earlier Echo calls are forgotten here, so a test has to set them after the
    // buffers are created.
    echo_.assign(layout.outputs.size(), -1);
    std::lock_guard lock(mutex_);
    // Recordings begin anew with each set of buffers, while switches_ keeps growing.
    recorded_.assign(layout.inputs.size(), {});
    return r;
}

AsioResult AsioHost::Start() {
    auto run = std::make_unique<Run>();
    run->host = this;
    // Equals the Run's index in runs_ once it is pushed below; Releases and ReferenceSemaphore
    // look it up by that index.
    run->number = runs_.size();
    {
        auto in = process_.Enter();
        run->semaphore = CreateSemaphoreA(nullptr, 0, 1000, nullptr);
        // Manual reset, so the quit signal stays set once given.
        run->quit = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        run->thread = CreateThread(nullptr, 0, &AsioHost::SwitchThread, run.get(), 0, nullptr);
        SetThreadPriority(run->thread, THREAD_PRIORITY_TIME_CRITICAL);
    }
    runs_.push_back(std::move(run));
    Run& started = *runs_.back();
    // The thread waits on its semaphore before the driver may release it.
    if (void* body = ReferenceSemaphore(started.number)) {
        // The wait is bounded at 100 ms and its outcome isn't checked; the start request follows
        // either way.
        plat::RunUntil([&] { return Waited(body); }, std::chrono::milliseconds(100));
        ObDereferenceObject(body);
    }
    // The handle is sent in the process's own width: a 32-bit host passes only the low 4 bytes of
    // this value.
    const uint64_t handle = reinterpret_cast<uintptr_t>(started.semaphore);
    const AsioResult r = Send(IOCTL_ASIO_START, &handle, Is32Bit() ? 4 : 8, sizeof(uint64_t));
    if (r.ok && r.output.size() == sizeof(uint64_t)) {
        uint64_t address = 0;
        std::memcpy(&address, r.output.data(), sizeof address);
        sharedIndex_ = address;
    }
    // With no driver to release the semaphore, the thread is ended at once. The Run itself stays,
    // so Starts() counts failed starts too.
    if (!r.ok) {
        auto in = process_.Enter();
        SetEvent(started.quit);
        WaitForSingleObject(started.thread, INFINITE);
        CloseHandle(started.thread);
        started.thread = nullptr;
    }
    return r;
}

AsioResult AsioHost::Stop() {
    // The request goes first, while the threads can still take releases; they are ended even if it
    // fails.
    const AsioResult r = Send(IOCTL_ASIO_STOP, nullptr, 0, 0);
    EndThreads();
    return r;
}

// The index lies in the blocks: once they go, a later start's first halves (which may come before its
// reply) must not read the old address.
AsioResult AsioHost::Dispose() {
    const AsioResult r = Send(IOCTL_ASIO_DISPOSE_BUFFERS, nullptr, 0, 0);
    if (r.ok) sharedIndex_ = 0;
    return r;
}
AsioResult AsioHost::Close() {
    return Send(IOCTL_ASIO_CLOSE, nullptr, 0, 0);
}

void AsioHost::EndThreads() {
    EndRuns();
}

void AsioHost::EndRuns() {
    // The handles below belong to the process, so nothing can be done with them after it has
    // ended.
    if (process_.Ended()) return;
    auto in = process_.Enter();
    for (auto& run : runs_) {
        // A null thread marks a Run already ended, by a failed start or an earlier call, as when
        // the destructor follows Stop.
        if (!run->thread) continue;
        SetEvent(run->quit);
        // Waiting before closing makes sure that no thread is still inside TakeHalf when this
        // returns.
        WaitForSingleObject(run->thread, INFINITE);
        CloseHandle(run->thread);
        run->thread = nullptr;
    }
}

void AsioHost::CloseDevice() {
    auto in = process_.Enter();
    CloseHandle(device_);
    device_ = INVALID_HANDLE_VALUE;
}

void AsioHost::End() {
    // This has to come before the process ends, because EndRuns returns at once afterwards.
    EndRuns();
    process_.End();
    device_ = INVALID_HANDLE_VALUE;
}

HANDLE AsioHost::DuplicateDeviceInto(AsioHost& other) {
    void* file = nullptr;
    OBJECT_HANDLE_INFORMATION info{};
    {
        auto in = process_.Enter();
        if (!NT_SUCCESS(ObReferenceObjectByHandle(device_, 0, *IoFileObjectType, KernelMode, &file, &info)))
            return nullptr;
    }
    HANDLE handle = nullptr;
    // The new handle gets the same access as the original. It refers to the same file object, so
    // the device file stays open until both handles are closed.
    if (!NT_SUCCESS(plat::ObInsertHandle(other.process_.Process(), file, info.GrantedAccess, false, &handle)))
        handle = nullptr;
    // Drops the reference taken above whether or not the insertion worked; on success the new
    // handle holds its own.
    ObDereferenceObject(file);
    return handle;
}

void AsioHost::CloseInProcess(HANDLE handle) {
    auto in = process_.Enter();
    CloseHandle(handle);
}

uint64_t AsioHost::InputAddress(size_t buffer, int half) const {
    return buffer < inputs_[half].size() ? inputs_[half][buffer] : 0;
}

uint64_t AsioHost::OutputAddress(size_t buffer, int half) const {
    return buffer < outputs_[half].size() ? outputs_[half][buffer] : 0;
}

void AsioHost::Echo(size_t output, size_t input) {
    // An output outside the current layout is ignored. The input isn't checked here; TakeHalf
    // skips one that is out of range.
    if (output < echo_.size()) echo_[output] = static_cast<int>(input);
}

std::vector<AsioSwitch> AsioHost::Switches() const {
    std::lock_guard lock(mutex_);
    return switches_;
}

size_t AsioHost::Releases(size_t start) const {
    std::lock_guard lock(mutex_);
    return start < runs_.size() ? runs_[start]->releases : 0;
}

std::vector<int32_t> AsioHost::Recorded(size_t input) const {
    std::lock_guard lock(mutex_);
    return input < recorded_.size() ? recorded_[input] : std::vector<int32_t>{};
}

size_t AsioHost::StatusPolls() const {
    std::lock_guard lock(mutex_);
    return polls_;
}

size_t AsioHost::ResetRequestsPolled() const {
    std::lock_guard lock(mutex_);
    return resetsPolled_;
}

bool AsioHost::LowBytesZero() const {
    std::lock_guard lock(mutex_);
    return lowBytesZero_;
}

void* AsioHost::ReferenceSemaphore(size_t start) {
    if (start >= runs_.size() || process_.Ended()) return nullptr;
    auto in = process_.Enter();
    void* body = nullptr;
    // Each non-null result has to be given back with ObDereferenceObject, or later counts from
    // SemaphoreReferences come out too high.
    if (!NT_SUCCESS(ObReferenceObjectByHandle(runs_[start]->semaphore, 0, *ExSemaphoreObjectType, KernelMode,
                                              &body, nullptr)))
        return nullptr;
    return body;
}

// Besides ours: the handle's, and the one a switch thread holds while it waits.
LONG AsioHost::SemaphoreReferences(size_t start) {
    void* body = ReferenceSemaphore(start);
    if (!body) return -1;
    // A count of 4 while the thread waits gives 4 - 2 - 1 = 1, the driver's.
    const LONG references = plat::ObGetReferenceCount(body) - 2 - (Waited(body) ? 1 : 0);
    ObDereferenceObject(body);
    return references;
}

DWORD AsioHost::SwitchThread(LPVOID parameter) {
    auto* run = static_cast<Run*>(parameter);
    // The quit event is first because the wait reports the lowest signalled index: once it is set,
    // the thread ends even if releases are still pending.
    HANDLE objects[] = {run->quit, run->semaphore};
    for (;;) {
        // Any result other than the semaphore's, a failed wait included, ends the thread.
        if (WaitForMultipleObjects(2, objects, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return 0;
        run->host->TakeHalf(*run);
    }
}

// What a host's buffer switch does with the half the driver has just filled: takes the inputs and
// writes the outputs of the same index, which the driver plays after the next half.
void AsioHost::TakeHalf(Run& run) {
    AsioSwitch s;
    s.start = run.number;
    // Read once, so the test for 0 and the access use the same address even if another thread
    // changes it in between.
    const uint64_t index = sharedIndex_;
    s.index = index ? *At(index) : run.ownIndex;
    // Flipped on every wake, even when the shared index was used, so it gives 0, 1, 0, 1 by the
    // count of wakes.
    run.ownIndex ^= 1;
    // The mask keeps the value within the two halves whatever byte was read.
    const int half = s.index & 1;
    const uint32_t bytes = SampleBytes();
    const uint32_t frames = layout_.frames;
    {
        std::lock_guard lock(mutex_);
        for (size_t k = 0; k < layout_.inputs.size() && k < ASIO_MAX_CHANNELS; ++k) {
            const uint8_t* p = At(inputs_[half][k]);
            if (!p) continue;
            for (uint32_t i = 0; i < frames; ++i) {
                const uint8_t* sample = p + size_t{i} * bytes;
                // Once cleared, the flag stays cleared: one sample with a nonzero low byte decides
                // it for the host's lifetime.
                if (bytes == 4 && sample[0] != 0) lowBytesZero_ = false;
                if (recording_) recorded_[k].push_back(DeviceSample(sample, bytes));
            }
            // Taken whether or not recording is on, so a test can follow the signal without
            // keeping every sample.
            if (k == 0 && frames) s.lastSample = DeviceSample(p + size_t{frames - 1} * bytes, bytes);
        }
        for (size_t k = 0; k < echo_.size(); ++k) {
            uint8_t* out = At(outputs_[half][k]);
            const int from = echo_[k];
            if (!out || from < 0 || static_cast<size_t>(from) >= layout_.inputs.size()) continue;
            const uint8_t* in = At(inputs_[half][static_cast<size_t>(from)]);
            if (in) std::memcpy(out, in, size_t{frames} * bytes);
        }
        ++run.releases;
        switches_.push_back(s);
    }
    // Runs after the lock is released, so readers of the results aren't held up by a device
    // request. With 50, the 50th and 100th switches poll, counted across starts.
    if (pollEvery_ && ++sincePoll_ == pollEvery_) {
        sincePoll_ = 0;
        const AsioStatus status = Status();
        std::lock_guard lock(mutex_);
        ++polls_;
        if (status.resetRequest) ++resetsPolled_;
    }
    // Called without the lock because the callback may use Switches() or Recorded(), which lock
    // the same non-recursive mutex.
    if (onSwitch_) onSwitch_(s);
}

}  // namespace dx610::test
