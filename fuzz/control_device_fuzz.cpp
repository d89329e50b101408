// The control device from user mode: request codes in and around both groups and wholly random
// ones, any input and output lengths and contents, from a 64-bit and a 32-bit process, with valid and
// invalid handles where a request carries one; interleaved with the ASIO driver's own requests in
// their valid forms, handle closes, copies of a handle in the other process, process ends (an owner's
// also while a copy of its handle lives on), status reads from either process and machine time, now
// and then a request that meets a failed allocation or user mapping, and the device pulled out under it
// all. After every step the engine has exactly the clients the requests turned on, only the ASIO owner
// has the driver's blocks mapped, and a status read reports the reset request that is due, which only
// the owner's read takes.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "platform/kernel/mdl.h"
#include "platform/kernel/pool.h"
#include "shared/asio_records.h"
#include "shared/control_codes.h"

namespace {

using namespace dx610::fuzz;
using namespace std::chrono_literals;

constexpr uint32_t kFirstFunction = 0x7F0;
constexpr uint32_t kLastFunction = 0x840;
constexpr uint32_t kFunctions[] = {
    0x800, 0x801, 0x802, 0x803, 0x804, 0x805, 0x806, 0x807, 0x808, 0x809, 0x80A, 0x80B, 0x80C, 0x80D,
    0x80E, 0x80F, 0x810, 0x820, 0x821, 0x822, 0x823, 0x824, 0x825, 0x826, 0x827, 0x828, 0x829, 0x82A,
    0x82B, 0x82C, 0x82D, 0x82E, 0x82F, 0x830, 0x831, 0x832, 0x833, 0x834, 0x835, 0x836, 0x837, 0x838};
// The sizes of the records the requests carry, beside random and huge lengths.
constexpr uint32_t kRecordLengths[] = {1, 2, 4, 8, 12, 16, 18, 20, 292, 296, 544, 1088};
constexpr uint32_t kHugeLengths[] = {4096, 65536, 1u << 20};
constexpr uint32_t kMaxLength = 1u << 20;
constexpr uint32_t kAsioBlocks = 2;  // mapped into the owner while its buffers exist

struct Client {
    std::unique_ptr<ControlProcess> process;
    std::vector<HANDLE> files;    // open handles of the control device
    std::vector<int> fileIds;     // the file each of them names, numbered in the run
    std::vector<HANDLE> objects;  // events and semaphores
    std::vector<HANDLE> closed;   // handles it closed
};

// What the input turned on, as the driver must count it.
struct Expected {
    bool tunerOn = false;
    int tunerFile = -1;  // the file whose request turned it on: its clean-up turns it off
    bool asioStreaming = false;
    int asioOwner = -1;         // the client whose buffers exist
    int asioFile = -1;          // the file they were made through
    bool resetRequest = false;  // a size change waits for the owner's blocks to go
    bool resetUnknown = false;  // requests in flight together left it to the schedule
    // The buffer size the last accepted change asked for (0 before one, or read back); a GET while no
    // blocks exist must show it, since a change that waited is made when the blocks go.
    uint32_t bufferSize = 0;
};

class Run {
  public:
    // The buffers outlive the input, so that no input pays for a megabyte's pages; what the last one
    // wrote is cleared, so that an input's run does not depend on the one before.
    explicit Run(FuzzedDataProvider& input) : input_(input), in_(Buffer(0)), out_(Buffer(1)) {
        memset(in_.data(), 0, Dirty());
        memset(out_.data(), 0, Dirty());
        Dirty() = sizeof(AsioBufferRequest);  // the records copied in before they are sent
    }

    void Step() {
        switch (input_.ConsumeIntegralInRange<int>(0, 14)) {
            case 0:
            case 1:
            case 2: RandomRequest(); break;
            case 3:
            case 4: AsioRequest(); break;
            case 11: ArmFault(); break;
            case 13: PullOut(); break;
            case 5: OpenFile(); break;
            case 6: CloseFile(); break;
            case 7: MakeObject(); break;
            case 8: CloseObject(); break;
            case 9: EndClient(input_.ConsumeBool()); break;
            case 14: DuplicateFile(); break;
            case 12: InFlight(); break;
            default: RunFor(std::chrono::milliseconds(input_.ConsumeIntegralInRange<int>(0, 8))); break;
        }
        Check();
    }

    bool Removed() const { return removed_; }

    // Both processes end; then the driver has no ASIO client and nothing of it is mapped.
    void Finish() {
        EndClient(0);
        EndClient(1);
        Check();
    }

  private:
    Client& Get(int index) {
        Client& c = clients_[index];
        if (!c.process) {
            c.process = std::make_unique<ControlProcess>(index == 1, !removed_);
            if (c.process->Device() != INVALID_HANDLE_VALUE) AddFile(c, c.process->Device(), nextFileId_++);
        }
        return c;
    }

    static void AddFile(Client& c, HANDLE handle, int id) {
        c.files.push_back(handle);
        c.fileIds.push_back(id);
    }

    // The file an open handle of the client names; -1 for any other handle.
    int FileId(int index, HANDLE handle) const {
        const Client& c = clients_[index];
        for (size_t k = 0; k < c.files.size(); ++k)
            if (c.files[k] == handle) return c.fileIds[k];
        return -1;
    }

    // Whether any process still has a handle of the file: its clean-up comes with the last one.
    bool FileOpen(int id) const {
        for (const Client& c : clients_)
            for (int open : c.fileIds)
                if (open == id) return true;
        return false;
    }

    HANDLE Pick(const std::vector<HANDLE>& handles) {
        if (handles.empty()) return nullptr;
        return handles[input_.ConsumeIntegralInRange<size_t>(0, handles.size() - 1)];
    }

    uint32_t Code() {
        switch (input_.ConsumeIntegralInRange<int>(0, 3)) {
            case 0: {
                const uint32_t function =
                    input_.ConsumeIntegralInRange<uint32_t>(kFirstFunction, kLastFunction);
                const uint32_t access = input_.ConsumeIntegralInRange<uint32_t>(0, 3);
                const uint32_t method = input_.ConsumeIntegralInRange<uint32_t>(0, 3);
                return CONTROL_DEVICE_TYPE << 16 | access << 14 | function << 2 | method;
            }
            case 1: return input_.ConsumeIntegral<uint32_t>();
            default: {
                const uint32_t function = input_.PickValueInArray(kFunctions);
                return ControlCode(function, function == 0x805 || function == 0x806 ? CONTROL_READ_ACCESS
                                                                                    : CONTROL_ANY_ACCESS);
            }
        }
    }

    uint32_t Length() {
        switch (input_.ConsumeIntegralInRange<int>(0, 7)) {
            case 0: return 0;
            case 1: return input_.PickValueInArray(kHugeLengths);
            case 2:
            case 3:
            case 4: return input_.PickValueInArray(kRecordLengths);
            default: return input_.ConsumeIntegralInRange<uint32_t>(0, 1200);
        }
    }

    // A handle as the requests carry one: valid of its kind or not, of the process or not.
    uint64_t HandleValue(int index) {
        Client& c = Get(index);
        switch (input_.ConsumeIntegralInRange<int>(0, 6)) {
            case 0: return reinterpret_cast<uint64_t>(MakeObjectOf(c, true));
            case 1: return reinterpret_cast<uint64_t>(MakeObjectOf(c, false));
            case 2: return reinterpret_cast<uint64_t>(Pick(c.files));
            case 3: return reinterpret_cast<uint64_t>(Pick(c.closed));
            case 4: {
                Client& other = Get(1 - index);
                return reinterpret_cast<uint64_t>(Pick(input_.ConsumeBool() ? other.objects : other.files));
            }
            case 5: return reinterpret_cast<uint64_t>(Pick(c.objects));
            default: return input_.ConsumeIntegral<uint64_t>();
        }
    }

    void RandomRequest() {
        const int index = input_.ConsumeIntegralInRange<int>(0, 1);
        Client& c = Get(index);
        const uint32_t code = Code();
        const uint32_t inLength = Length();
        const uint32_t outLength = Length();
        const std::vector<uint8_t> bytes =
            input_.ConsumeBytes<uint8_t>(input_.ConsumeIntegralInRange<size_t>(0, 64));
        FillRepeating(bytes, inLength);
        const uint32_t function = (code >> 2) & 0xFFF;
        if ((function == 0x808 || function == 0x82A) && input_.ConsumeBool()) {
            const uint64_t handle = HandleValue(index);
            memcpy(in_.data(), &handle, std::min<uint32_t>(inLength, 8));
        }
        HANDLE file = input_.ConsumeIntegralInRange<int>(0, 9) ? Pick(c.files) : Pick(c.closed);
        Send(index, file, code, inLength, outLength);
    }

    // The ASIO driver's requests as it sends them.
    void AsioRequest() {
        const int index = input_.ConsumeIntegralInRange<int>(0, 1);
        Client& c = Get(index);
        HANDLE file = Pick(c.files);
        switch (input_.ConsumeIntegralInRange<int>(0, 8)) {
            case 6: Send(index, file, IOCTL_ASIO_GET_STATUS, 0, sizeof(AsioStatus)); break;
            case 8: Send(index, file, IOCTL_PANEL_GET_ASIO_BUFFER_SIZE, 0, 4); break;
            case 7: {
                const uint32_t frames = input_.PickValueInArray({256u, 512u, 1024u, 2048u});
                memcpy(in_.data(), &frames, 4);
                Send(index, file, IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, 4, 0);
                break;
            }
            case 0: {
                const uint32_t width = input_.PickValueInArray({16u, 24u, 32u});
                memcpy(in_.data(), &width, 4);
                Send(index, file, IOCTL_ASIO_OPEN, 4, sizeof(AsioInitReply));
                break;
            }
            case 1: CreateBuffers(index, file); break;
            case 2: {
                const uint64_t semaphore = reinterpret_cast<uint64_t>(MakeObjectOf(c, false));
                memcpy(in_.data(), &semaphore, 8);
                Send(index, file, IOCTL_ASIO_START, c.process->Is32Bit() ? 4 : 8,
                     input_.ConsumeBool() ? 8 : 0);
                break;
            }
            case 3: Send(index, file, IOCTL_ASIO_STOP, 0, 0); break;
            case 4: Send(index, file, IOCTL_ASIO_DISPOSE_BUFFERS, 0, 0); break;
            default: Send(index, file, IOCTL_ASIO_CLOSE, 0, 0); break;
        }
    }

    void CreateBuffers(int index, HANDLE file) {
        const uint32_t length = BufferRequest(index, file, in_.data());
        Send(index, file, IOCTL_ASIO_CREATE_BUFFERS, length,
             AsioBufferReplyLength(clients_[index].process->Is32Bit()));
    }

    // The ASIO driver's buffer request at the size the driver reports, in the process's form, written
    // into into; returns its length.
    uint32_t BufferRequest(int index, HANDLE file, uint8_t* into) {
        Client& c = clients_[index];
        uint32_t frames = 0;
        c.process->Send(file, IOCTL_PANEL_GET_ASIO_BUFFER_SIZE, nullptr, 0, &frames, 4);
        const uint32_t width = input_.ConsumeBool() ? ASIO_SAMPLE_WIDTH_16 : 32;
        const uint32_t outputs = input_.ConsumeIntegralInRange<uint32_t>(0, 2);
        const uint32_t inputs = input_.ConsumeIntegralInRange<uint32_t>(0, 2);
        return WriteAsioBufferRequest(DriverAsioPlan(width, frames, outputs, inputs), c.process->Is32Bit(),
                                      into);
    }

    // The device goes while the processes hold it open, perhaps with buffers mapped and streaming; the
    // requests that follow must fail cleanly, and each handle's close still releases what it held.
    void PullOut() {
        if (removed_) return;
        Machine().Unplug();
        removed_ = true;
        RunFor(std::chrono::milliseconds(input_.ConsumeIntegralInRange<int>(0, 8)));
    }

    // The next request meets a failed pool allocation (after so many that succeed) or user mapping.
    void ArmFault() {
        faultAfter_ = input_.ConsumeIntegralInRange<int>(0, 15);
        failMapping_ = input_.ConsumeBool();
    }

    static std::vector<uint8_t>& Buffer(int which) {
        static std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(kMaxLength),
                                                  std::vector<uint8_t>(kMaxLength)};
        return buffers[which];
    }
    static size_t& Dirty() {
        static size_t dirty = kMaxLength;
        return dirty;
    }

    // in_ holds the bytes over and over for length bytes (zeros when there are none).
    void FillRepeating(const std::vector<uint8_t>& bytes, uint32_t length) {
        Dirty() = std::max<size_t>(Dirty(), length);
        if (bytes.empty()) {
            memset(in_.data(), 0, length);
            return;
        }
        size_t filled = std::min<size_t>(bytes.size(), length);
        memcpy(in_.data(), bytes.data(), filled);
        while (filled < length) {  // each copy is a whole number of periods
            const size_t more = std::min<size_t>(filled, length - filled);
            memcpy(in_.data() + filled, in_.data(), more);
            filled += more;
        }
    }

    void Send(int index, HANDLE file, uint32_t code, uint32_t inLength, uint32_t outLength) {
        Dirty() = std::max<size_t>({Dirty(), inLength, outLength});
        if (faultAfter_ >= 0) plat::PoolFailAfter(static_cast<ULONG>(faultAfter_));
        if (failMapping_) plat::MmFailUserMappings(1);
        const ULONG64 attempts = plat::PoolAllocationCount();
        const ControlReply reply =
            clients_[index].process->Send(file, code, inLength ? in_.data() : nullptr, inLength,
                                          outLength ? out_.data() : nullptr, outLength);
        if (faultAfter_ >= 0 || failMapping_) {
            // A request that failed half-way may leave the driver short of something no probe shows.
            const bool failed = (faultAfter_ >= 0 && plat::PoolAllocationCount() - attempts >
                                                         static_cast<ULONG64>(faultAfter_)) ||
                                (failMapping_ && code == IOCTL_ASIO_CREATE_BUFFERS);
            if (failed) NeedsNewDevice();
            plat::PoolClearFailures();
            plat::MmFailUserMappings(0);
            faultAfter_ = -1;
            failMapping_ = false;
        }
        if (reply.bytes > outLength) Fail("0x%08X returned %u bytes into %u", code, reply.bytes, outLength);
        TraceReply(code, reply);
        Follow(index, file, code, inLength, outLength, reply);
    }

    // The reply as a reset machine and a fresh one must both give it; user addresses only as present
    // or not, since each process maps the blocks where it finds room.
    void TraceReply(uint32_t code, const ControlReply& reply) { TraceReply(code, reply, out_.data()); }
    static void TraceReply(uint32_t code, const ControlReply& reply, const uint8_t* out) {
        const uint32_t head[] = {code, reply.ok ? 1u : 0u, reply.error, reply.bytes};
        Trace(head, sizeof head);
        if (code == IOCTL_ASIO_CREATE_BUFFERS || code == IOCTL_ASIO_START) {
            for (DWORD at = 0; at + 4 <= reply.bytes; at += 4) {
                uint32_t word = 0;
                memcpy(&word, out + at, 4);
                const uint8_t present = word != 0;
                Trace(&present, 1);
            }
        } else {
            Trace(out, reply.bytes);
        }
    }

    // What the driver must have done with the clients.
    void Follow(int index, HANDLE file, uint32_t code, uint32_t inLength, uint32_t outLength,
                const ControlReply& reply) {
        switch (code) {
            case IOCTL_PANEL_SET_ASIO_BUFFER_SIZE: {
                uint32_t frames = 0;
                memcpy(&frames, in_.data(), 4);
                const bool size = frames == 256 || frames == 512 || frames == 1024 || frames == 2048;
                if (reply.ok && inLength == 4 && size && expected_.asioOwner >= 0)
                    expected_.resetRequest = true;
                if (reply.ok && inLength == 4 && size) expected_.bufferSize = frames;
                break;
            }
            case IOCTL_PANEL_GET_ASIO_BUFFER_SIZE: {
                if (!reply.ok || outLength != 4 || removed_ || expected_.asioOwner >= 0) break;
                uint32_t frames = 0;
                memcpy(&frames, out_.data(), 4);
                if (expected_.bufferSize == 0) expected_.bufferSize = frames;
                if (frames != expected_.bufferSize)
                    Fail("process %d read a buffer size of %u frames after a change to %u", index, frames,
                         expected_.bufferSize);
                break;
            }
            case IOCTL_ASIO_GET_STATUS: {
                if (!reply.ok || outLength != sizeof(AsioStatus) || removed_) break;
                AsioStatus status;
                memcpy(&status, out_.data(), sizeof status);
                if (expected_.resetUnknown) expected_.resetRequest = status.resetRequest != 0;
                expected_.resetUnknown = false;
                if (status.resetRequest != (expected_.resetRequest ? 1u : 0u))
                    Fail("process %d read the reset request as %u, %d was due (owner %d)", index,
                         status.resetRequest, expected_.resetRequest, expected_.asioOwner);
                if (index == expected_.asioOwner) expected_.resetRequest = false;
                break;
            }
            case IOCTL_PANEL_TUNER_START:
                if (reply.ok) {
                    expected_.tunerOn = true;
                    expected_.tunerFile = FileId(index, file);
                }
                break;
            case IOCTL_PANEL_TUNER_STOP:
                if (reply.ok) TunerGone();
                break;
            case IOCTL_ASIO_START:
                if (reply.ok) expected_.asioStreaming = true;
                break;
            case IOCTL_ASIO_STOP:
                if (reply.ok) expected_.asioStreaming = false;
                break;
            case IOCTL_ASIO_DISPOSE_BUFFERS:
                if (reply.ok) ReleaseAsio();
                break;
            case IOCTL_ASIO_CREATE_BUFFERS:
                if (reply.ok) {
                    ReleaseAsio();
                    expected_.asioOwner = index;
                    expected_.asioFile = FileId(index, file);
                } else if (index == expected_.asioOwner &&
                           plat::MmUserMappingCount(clients_[index].process->Process()) == 0) {
                    // A creation that failed for want of memory may have disposed of the earlier buffers
                    // first, or failed before it reached the driver.
                    ReleaseAsio();
                }
                break;
            default: break;
        }
    }

    // The blocks go, and with them a size change that waited for them.
    void ReleaseAsio() {
        expected_.asioStreaming = false;
        expected_.asioOwner = -1;
        expected_.asioFile = -1;
        expected_.resetRequest = false;
        expected_.resetUnknown = false;
    }

    // Requests in flight together, each on a thread of its own in its process, in the order the
    // machine's seed gives them turns: buffer-size changes against creates and starts, creates from
    // both processes, a handle closed while a request runs on its file, notification registrations
    // against each other and against the close of their event. Afterwards the driver's state must be
    // one that some order of them gives: one owner at most with both blocks mapped, made through a
    // handle still open, and the engine counting the owner's stream.
    struct Flight {
        int index = 0;
        HANDLE file = nullptr;
        int fileId = -1;
        uint32_t code = 0;
        uint32_t inLength = 0;
        uint32_t outLength = 0;
        HANDLE closes = nullptr;  // a handle the thread closes instead of sending a request
        std::vector<uint8_t> in = std::vector<uint8_t>(sizeof(AsioBufferRequest));
        std::vector<uint8_t> out = std::vector<uint8_t>(sizeof(AsioBufferReply));
        ControlReply reply{};
    };

    void InFlight() {
        std::vector<Flight> flights;
        bool created[2] = {false, false};
        bool sized = false;
        const int count = input_.ConsumeIntegralInRange<int>(2, 4);
        for (int k = 0; k < count; ++k) {
            const int index = input_.ConsumeIntegralInRange<int>(0, 1);
            Client& c = Get(index);
            if (c.files.empty()) continue;
            const size_t fileIndex = input_.ConsumeIntegralInRange<size_t>(0, c.files.size() - 1);
            Flight f;
            f.index = index;
            f.file = c.files[fileIndex];
            f.fileId = c.fileIds[fileIndex];
            const bool is32Bit = c.process->Is32Bit();
            switch (input_.ConsumeIntegralInRange<int>(0, 8)) {
                case 0: {
                    if (sized) continue;
                    sized = true;
                    const uint32_t frames = input_.PickValueInArray({256u, 512u, 1024u, 2048u});
                    memcpy(f.in.data(), &frames, 4);
                    f.code = IOCTL_PANEL_SET_ASIO_BUFFER_SIZE;
                    f.inLength = 4;
                    break;
                }
                case 1: {
                    if (created[index]) continue;
                    created[index] = true;
                    f.code = IOCTL_ASIO_CREATE_BUFFERS;
                    f.inLength = BufferRequest(index, f.file, f.in.data());
                    f.outLength = is32Bit ? sizeof(AsioBufferReply32) : sizeof(AsioBufferReply);
                    break;
                }
                case 2: {
                    const uint64_t semaphore = reinterpret_cast<uint64_t>(MakeObjectOf(c, false));
                    memcpy(f.in.data(), &semaphore, 8);
                    f.code = IOCTL_ASIO_START;
                    f.inLength = is32Bit ? 4 : 8;
                    f.outLength = 8;
                    break;
                }
                case 3: f.code = IOCTL_ASIO_STOP; break;
                case 4: f.code = IOCTL_ASIO_DISPOSE_BUFFERS; break;
                case 5: {
                    const uint64_t event = reinterpret_cast<uint64_t>(
                        input_.ConsumeBool() || c.objects.empty() ? MakeObjectOf(c, true) : Pick(c.objects));
                    memcpy(f.in.data(), &event, 8);
                    f.code = IOCTL_PANEL_REGISTER_NOTIFY_EVENT;
                    f.inLength = is32Bit ? 4 : 8;
                    break;
                }
                case 6: f.code = IOCTL_PANEL_UNREGISTER_NOTIFY_EVENT; break;
                case 7: f.closes = f.file; break;
                default:
                    if (c.objects.empty()) continue;
                    f.closes = c.objects.back();
                    break;
            }
            if (f.closes && std::any_of(flights.begin(), flights.end(), [&](const Flight& o) {
                    return o.closes == f.closes && o.index == index;
                }))
                continue;
            flights.push_back(std::move(f));
        }
        std::vector<HANDLE> threads;
        for (Flight& f : flights) {
            ControlProcess& process = *clients_[f.index].process;
            threads.push_back(process.Start([&f, &process] {
                if (f.closes) {
                    f.reply.ok = process.Close(f.closes);
                    return;
                }
                f.reply = process.Send(f.file, f.code, f.inLength ? f.in.data() : nullptr, f.inLength,
                                       f.outLength ? f.out.data() : nullptr, f.outLength);
            }));
        }
        for (size_t k = 0; k < flights.size(); ++k) clients_[flights[k].index].process->Join(threads[k]);
        for (const Flight& f : flights) {
            if (!f.closes) TraceReply(f.code, f.reply, f.out.data());
            if (f.closes) Forget(f.index, f.closes);
        }
        Resync(flights);
    }

    // A closed handle leaves the client's lists.
    void Forget(int index, HANDLE handle) {
        Client& c = clients_[index];
        for (size_t k = 0; k < c.files.size(); ++k)
            if (c.files[k] == handle) {
                c.files.erase(c.files.begin() + static_cast<ptrdiff_t>(k));
                c.fileIds.erase(c.fileIds.begin() + static_cast<ptrdiff_t>(k));
                break;
            }
        c.objects.erase(std::remove(c.objects.begin(), c.objects.end(), handle), c.objects.end());
        c.closed.push_back(handle);
        TunerFileClosed();
    }

    void Resync(const std::vector<Flight>& flights) {
        int owner = -1;
        for (int index = 0; index < 2; ++index) {
            if (!clients_[index].process) continue;
            const SIZE_T mappings = plat::MmUserMappingCount(clients_[index].process->Process());
            if (mappings != 0 && mappings != kAsioBlocks)
                Fail("process %d has %zu user mappings after requests in flight together", index,
                     static_cast<size_t>(mappings));
            if (mappings == 0) continue;
            if (owner >= 0) Fail("both processes have ASIO blocks mapped after requests in flight together");
            owner = index;
        }
        int file = owner == expected_.asioOwner ? expected_.asioFile : -1;
        for (const Flight& f : flights)
            if (f.code == IOCTL_ASIO_CREATE_BUFFERS && f.reply.ok && f.index == owner) file = f.fileId;
        for (const Flight& f : flights)
            if (f.code == IOCTL_PANEL_SET_ASIO_BUFFER_SIZE && f.reply.ok)
                memcpy(&expected_.bufferSize, f.in.data(), 4);
        if (owner < 0) {
            ReleaseAsio();
        } else {
            if (file < 0) Fail("process %d has ASIO blocks that no creation of its made", owner);
            // A creation that the close of its handle overtook must have been refused.
            if (!FileOpen(file))
                Fail("process %d keeps ASIO blocks made through a handle it closed while they were made",
                     owner);
            expected_.asioOwner = owner;
            expected_.asioFile = file;
            // Whether a size change came before or after the stream's start is the schedule's: the next
            // status read tells.
            expected_.resetUnknown = true;
        }
        if (removed_) return;
        const uint32_t clients = Engine().activeClients - (expected_.tunerOn ? 1u : 0u);
        if (clients > 1 || (owner < 0 && clients != 0))
            Fail("the engine counts %u ASIO clients after requests in flight together (owner %d)", clients,
                 owner);
        expected_.asioStreaming = clients == 1;
    }

    void TunerGone() {
        expected_.tunerOn = false;
        expected_.tunerFile = -1;
    }

    // The clean-up of the tuner's file, with the last handle of it in either process.
    void TunerFileClosed() {
        if (expected_.tunerFile >= 0 && !FileOpen(expected_.tunerFile)) TunerGone();
    }

    void OpenFile() {
        Client& c = Get(input_.ConsumeIntegralInRange<int>(0, 1));
        if (c.files.size() >= 8) return;
        HANDLE file = c.process->OpenDevice();
        if (file == INVALID_HANDLE_VALUE && removed_) return;
        if (file == INVALID_HANDLE_VALUE) Fail("the control device does not open again");
        AddFile(c, file, nextFileId_++);
    }

    // A copy of a device handle in the other process: the file's clean-up waits for the last of them,
    // and requests through the copy come from the other process.
    void DuplicateFile() {
        const int index = input_.ConsumeIntegralInRange<int>(0, 1);
        Client& from = Get(index);
        Client& to = Get(1 - index);
        if (from.files.empty() || to.files.size() >= 8) return;
        const size_t k = input_.ConsumeIntegralInRange<size_t>(0, from.files.size() - 1);
        HANDLE copy = from.process->DuplicateInto(from.files[k], *to.process);
        if (!copy) Fail("a handle of the control device does not duplicate");
        AddFile(to, copy, from.fileIds[k]);
    }

    void CloseFile() {
        const int index = input_.ConsumeIntegralInRange<int>(0, 1);
        Client& c = Get(index);
        if (c.files.empty()) return;
        const size_t k = input_.ConsumeIntegralInRange<size_t>(0, c.files.size() - 1);
        HANDLE file = c.files[k];
        const int id = c.fileIds[k];
        if (!c.process->Close(file)) Fail("an open handle of the control device does not close");
        c.files.erase(c.files.begin() + static_cast<ptrdiff_t>(k));
        c.fileIds.erase(c.fileIds.begin() + static_cast<ptrdiff_t>(k));
        c.closed.push_back(file);
        if (expected_.asioFile == id && !FileOpen(id)) ReleaseAsio();
        TunerFileClosed();
    }

    HANDLE MakeObjectOf(Client& c, bool event) {
        if (c.objects.size() >= 16) return c.objects.back();
        HANDLE handle = event ? c.process->CreateEvent() : c.process->CreateSemaphore();
        if (!handle) Fail("no %s", event ? "event" : "semaphore");
        c.objects.push_back(handle);
        return handle;
    }

    void MakeObject() { MakeObjectOf(Get(input_.ConsumeIntegralInRange<int>(0, 1)), input_.ConsumeBool()); }

    void CloseObject() {
        Client& c = Get(input_.ConsumeIntegralInRange<int>(0, 1));
        if (c.objects.empty()) return;
        const size_t k = input_.ConsumeIntegralInRange<size_t>(0, c.objects.size() - 1);
        c.process->Close(c.objects[k]);
        c.closed.push_back(c.objects[k]);
        c.objects.erase(c.objects.begin() + static_cast<ptrdiff_t>(k));
    }

    void EndClient(int index) {
        Client& c = clients_[index];
        if (!c.process) return;
        c.process->End();  // fails when a user mapping is left
        c.process.reset();
        c = Client{};
        // The owner's end releases its channel even while a copy of its handle lives on; another
        // process's end does when it closed the last handle of the owner's file.
        if (expected_.asioOwner == index || (expected_.asioOwner >= 0 && !FileOpen(expected_.asioFile)))
            ReleaseAsio();
        TunerFileClosed();
    }

    void Check() {
        CheckMappings();
        if (removed_) return;  // the engine went with the device
        const Dx610EngineProbe engine = Engine();
        const uint32_t expected = (expected_.tunerOn ? 1u : 0u) + (expected_.asioStreaming ? 1u : 0u);
        if (engine.activeClients != expected)
            Fail("the engine counts %u active clients, the requests turned on %u (tuner %d, ASIO %d)",
                 engine.activeClients, expected, expected_.tunerOn, expected_.asioStreaming);
    }

    void CheckMappings() {
        for (int index = 0; index < 2; ++index) {
            const Client& c = clients_[index];
            if (!c.process) continue;
            const SIZE_T mappings = plat::MmUserMappingCount(c.process->Process());
            const SIZE_T owned = expected_.asioOwner == index ? kAsioBlocks : 0;
            if (mappings != owned)
                Fail("process %d has %zu user mappings, its ASIO buffers give %zu", index,
                     static_cast<size_t>(mappings), static_cast<size_t>(owned));
        }
    }

    FuzzedDataProvider& input_;
    std::vector<uint8_t>& in_;
    std::vector<uint8_t>& out_;
    std::array<Client, 2> clients_;
    Expected expected_;
    int nextFileId_ = 0;
    int faultAfter_ = -1;
    bool failMapping_ = false;
    bool removed_ = false;
};

// The input's processes have ended, and with their files the tuner: no engine client is left for the
// next input.
void NoEngineClient() {
    if (Engine().activeClients != 0) Fail("an engine client is left after the input");
}

void RunSteps(const uint8_t* data, size_t size) {
    Machine();
    FuzzedDataProvider input(data, size);
    Run run(input);
    for (int steps = 0; steps < 64 && input.remaining_bytes() > 0; ++steps) run.Step();
    run.Finish();
    EndInput(run.Removed());
    if (!run.Removed()) NoEngineClient();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RunInput(data, size, RunSteps);
}
