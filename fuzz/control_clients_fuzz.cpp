// The control device's clients as processes hold them: up to four processes, some of them children
// made with inheritance, with handles of the device opened for reading and writing, for one of them or
// for neither, marked for inheritance, copied with DuplicateHandle into any process (with the same,
// less or more access), closed in any order and ending while copies live; events and semaphores with
// or without the right to signal them. Through them, the requests of the panel and the ASIO group with
// their answers checked against a model: a GET shows what the SET before it left, a request the
// handle's access does not allow is refused before the driver, the registered notification event is set
// after a buffer creation and a snapshot recall and no other event ever is, ASIO buffer plans of any shape
// (both counts and the frames over the whole 32-bit range, channels in any order or listed twice) are taken
// exactly when they fit, the reply's halves lie where the plan puts them, and every half the stream
// releases holds the ramp the device records on its channel (zeros in a buffer that a later one on the
// same channel overrides).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "platform/kernel/mdl.h"
#include "platform/win32/windows.h"
#include "shared/asio_records.h"
#include "shared/control_codes.h"
#include "sim/signal_source.h"

namespace {

using namespace dx610::fuzz;
using namespace std::chrono_literals;

constexpr int kProcesses = 4;
constexpr size_t kMaxFiles = 8;
constexpr size_t kMaxObjects = 12;
constexpr DWORD kAccesses[] = {GENERIC_READ | GENERIC_WRITE, GENERIC_READ, GENERIC_WRITE, 0};
constexpr uint32_t kBufferSizes[] = {256, 512, 1024, 2048};
constexpr uint32_t kWriteAccess = 2;  // FILE_WRITE_ACCESS in a control code

struct File {
    HANDLE handle;
    int id;  // the file object, numbered in the run: copies share it
    bool read;
    bool write;
    bool inherit;
};

struct Object {
    HANDLE handle;
    int id;  // the kernel object, shared by copies
    bool event;
    bool signal;  // the handle grants EVENT_MODIFY_STATE / SEMAPHORE_MODIFY_STATE
    bool inherit;
};

struct Client {
    std::unique_ptr<ControlProcess> process;
    std::vector<File> files;
    std::vector<Object> objects;
};

// The blocks of the ASIO channel as the plan that made them lays them out.
struct Blocks {
    int owner = -1;  // the client; -1 when none exist
    int file = -1;
    uint32_t frames = 0;
    uint32_t sampleBytes = 4;
    std::vector<uint32_t> inputs;
    uint64_t firstInput[2] = {0, 0};  // user address of input 0's halves
    bool streaming = false;
    int semaphore = -1;        // the object the stream releases
    uint64_t sharedIndex = 0;  // user address of SharedBufferIndex, 0 when unknown
};

bool IsBufferSize(uint32_t frames) {
    return std::find(std::begin(kBufferSizes), std::end(kBufferSizes), frames) != std::end(kBufferSizes);
}

class Run {
  public:
    explicit Run(FuzzedDataProvider& input) : input_(input) {
        const Dx610DeviceProbe probe = Probe();
        bufferSize_ = probe.asioBufferSize;
        tuningStandard_ = probe.tuningStandard;
        tunerChannel_ = probe.tunerInputChannel;
        inputMode_ = probe.inputMode;
        recall_ = probe.recallAtBoot;
        bootSnapshot_ = probe.bootSnapshot;
        midiOnly_ = PanelValue(IOCTL_PANEL_GET_MIDI_ONLY_MODE);
        for (sim::Input in : {sim::Input::Analog, sim::Input::Digital})
            for (sim::Channel channel : {sim::Channel::A, sim::Channel::B})
                Machine().Device().SetSignal(in, channel, sim::Signal::Ramp());
    }

    void Step() {
        switch (input_.ConsumeIntegralInRange<int>(0, 19)) {
            case 0: Spawn(); break;
            case 1: Open(); break;
            case 2: MarkInherit(); break;
            case 3: Duplicate(); break;
            case 4: CloseFile(); break;
            case 5: EndClient(Index()); break;
            case 6: MakeObject(Get(Index()), input_.ConsumeBool()); break;
            case 7: DuplicateObject(); break;
            case 8: CloseObject(); break;
            case 9: Setting(); break;
            case 10: HandOver(); break;
            case 11: AccessProbe(); break;
            case 12: Notify(); break;
            case 13: MonitorChange(); break;
            case 14:
            case 15: CreateBuffers(); break;
            case 16: Start(); break;
            case 17: StopOrDispose(); break;
            case 18: SetBufferSize(); break;
            default: Stream(); break;
        }
        Check();
    }

    void Finish() {
        for (int index = 0; index < kProcesses; ++index) EndClient(index);
        Check();
        for (sim::Input in : {sim::Input::Analog, sim::Input::Digital})
            for (sim::Channel channel : {sim::Channel::A, sim::Channel::B})
                Machine().Device().SetSignal(in, channel, sim::Signal::Silence());
    }

  private:
    int Index() { return input_.ConsumeIntegralInRange<int>(0, kProcesses - 1); }

    Client& Get(int index) {
        Client& c = clients_[index];
        if (!c.process) {
            c.process = std::make_unique<ControlProcess>(input_.ConsumeBool());
            c.files.push_back({c.process->Device(), nextFile_++, true, true, false});
        }
        return c;
    }

    // A fresh process, or a child of another made with inheritance, in a free slot.
    void Spawn() {
        const int index = Index();
        if (clients_[index].process) return;
        const int parent = Index();
        if (parent == index || !clients_[parent].process || input_.ConsumeBool()) {
            Get(index);
            return;
        }
        Client& p = clients_[parent];
        Client& c = clients_[index];
        c.process = std::make_unique<ControlProcess>(*p.process, input_.ConsumeBool());
        for (const File& f : p.files)
            if (f.inherit) c.files.push_back(f);
        for (const Object& o : p.objects)
            if (o.inherit) c.objects.push_back(o);
        const size_t expected = c.files.size() + c.objects.size();
        if (plat::ObHandleCount(c.process->Process()) != expected)
            Fail("a child holds %zu handles, its parent had %zu to inherit",
                 plat::ObHandleCount(c.process->Process()), expected);
    }

    File* PickFile(Client& c) {
        if (c.files.empty()) return nullptr;
        return &c.files[input_.ConsumeIntegralInRange<size_t>(0, c.files.size() - 1)];
    }

    void Open() {
        Client& c = Get(Index());
        if (c.files.size() >= kMaxFiles) return;
        const DWORD access = input_.PickValueInArray(kAccesses);
        const bool inherit = input_.ConsumeBool();
        HANDLE handle = c.process->OpenDevice(access, inherit);
        if (handle == INVALID_HANDLE_VALUE) Fail("the control device does not open for access 0x%X", access);
        c.files.push_back(
            {handle, nextFile_++, (access & GENERIC_READ) != 0, (access & GENERIC_WRITE) != 0, inherit});
    }

    void MarkInherit() {
        Client& c = Get(Index());
        const bool inherit = input_.ConsumeBool();
        if (input_.ConsumeBool() && !c.objects.empty()) {
            Object& o = c.objects[input_.ConsumeIntegralInRange<size_t>(0, c.objects.size() - 1)];
            if (!c.process->SetInherit(o.handle, inherit)) Fail("an object's handle takes no inheritance");
            o.inherit = inherit;
            return;
        }
        File* f = PickFile(c);
        if (!f) return;
        if (!c.process->SetInherit(f->handle, inherit)) Fail("a device handle takes no inheritance");
        f->inherit = inherit;
    }

    // A copy of a device handle, into the same process or another one, with an access of its own.
    void Duplicate() {
        Client& from = Get(Index());
        Client& to = Get(Index());
        File* f = PickFile(from);
        if (!f || to.files.size() >= kMaxFiles) return;
        const File source = *f;
        const bool same = input_.ConsumeBool();
        const DWORD access = input_.PickValueInArray(kAccesses);
        const bool inherit = input_.ConsumeBool();
        const DWORD specific = (access & GENERIC_READ ? FILE_GENERIC_READ : 0) |
                               (access & GENERIC_WRITE ? FILE_GENERIC_WRITE : 0);
        HANDLE copy = from.process->DuplicateHandleInto(source.handle, *to.process,
                                                        same ? nullptr : &specific, inherit);
        const bool read = same ? source.read : (access & GENERIC_READ) != 0;
        const bool write = same ? source.write : (access & GENERIC_WRITE) != 0;
        const bool allowed = (!read || source.read) && (!write || source.write);
        if ((copy != nullptr) != allowed)
            Fail("a copy of a handle (read %d, write %d) for access 0x%X %s", source.read, source.write,
                 same ? 0u : access, copy ? "was made" : "was refused");
        if (copy) to.files.push_back({copy, source.id, read, write, inherit});
    }

    // The ASIO owner's file handed to another process, perhaps just after a size change that waits
    // for the owner's blocks: a copy there, then the owner lets go of its own handles of it, or ends.
    // The channel goes with the owner's end, or with the copy's close.
    void HandOver() {
        if (blocks_.owner < 0) return;
        const int index = Index();
        Client& owner = clients_[blocks_.owner];
        if (index == blocks_.owner || !owner.process) return;
        Client& to = Get(index);
        if (input_.ConsumeBool()) SetBufferSizeFrom(to);
        const int id = blocks_.file;
        auto held =
            std::find_if(owner.files.begin(), owner.files.end(), [&](const File& f) { return f.id == id; });
        if (held == owner.files.end() || to.files.size() >= kMaxFiles) return;
        HANDLE copy = owner.process->DuplicateHandleInto(held->handle, *to.process, nullptr, false);
        if (!copy) Fail("the owner's handle does not copy");
        to.files.push_back({copy, id, held->read, held->write, false});
        const int how = input_.ConsumeIntegralInRange<int>(0, 2);
        if (how == 0) {
            EndClient(blocks_.owner);
            return;
        }
        CloseAll(owner, id);
        FileClosed(id);
        if (how == 2) {  // and the copy goes too, in its own process: the clean-up runs there
            CloseAll(to, id);
            FileClosed(id);
        }
    }

    void CloseAll(Client& c, int id) {
        for (size_t k = c.files.size(); k-- > 0;) {
            if (c.files[k].id != id) continue;
            if (!c.process->Close(c.files[k].handle)) Fail("a device handle does not close");
            c.files.erase(c.files.begin() + static_cast<ptrdiff_t>(k));
        }
    }

    bool FileOpen(int id) const {
        for (const Client& c : clients_)
            for (const File& f : c.files)
                if (f.id == id) return true;
        return false;
    }

    // The last handle of a file went: its clean-up releases the channel made through it.
    void FileClosed(int id) {
        if (FileOpen(id)) return;
        if (blocks_.owner >= 0 && blocks_.file == id) BlocksGone();
    }

    void CloseFile() {
        Client& c = Get(Index());
        if (c.files.empty()) return;
        const size_t k = input_.ConsumeIntegralInRange<size_t>(0, c.files.size() - 1);
        const File f = c.files[k];
        if (!c.process->Close(f.handle)) Fail("an open device handle does not close");
        c.files.erase(c.files.begin() + static_cast<ptrdiff_t>(k));
        FileClosed(f.id);
    }

    void EndClient(int index) {
        Client& c = clients_[index];
        if (!c.process) return;
        c.process->End();
        std::vector<int> ids;
        for (const File& f : c.files) ids.push_back(f.id);
        c = Client{};
        // The owner's end releases the channel even while a copy of its handle lives on.
        if (blocks_.owner == index) BlocksGone();
        for (int id : ids) FileClosed(id);
    }

    Object* MakeObject(Client& c, bool event) {
        if (c.objects.size() >= kMaxObjects) return nullptr;
        HANDLE handle = event ? c.process->CreateEvent() : c.process->CreateSemaphore();
        if (!handle) Fail("no %s", event ? "event" : "semaphore");
        c.objects.push_back({handle, nextObject_++, event, true, false});
        return &c.objects.back();
    }

    Object* PickObject(Client& c) {
        if (c.objects.empty()) return nullptr;
        return &c.objects[input_.ConsumeIntegralInRange<size_t>(0, c.objects.size() - 1)];
    }

    // A copy of an event or semaphore, perhaps with no more than the right to wait on it.
    void DuplicateObject() {
        Client& from = Get(Index());
        Client& to = Get(Index());
        Object* o = PickObject(from);
        if (!o || to.objects.size() >= kMaxObjects) return;
        const Object source = *o;
        const bool waitOnly = input_.ConsumeBool();
        const DWORD access = SYNCHRONIZE;
        HANDLE copy = from.process->DuplicateHandleInto(source.handle, *to.process,
                                                        waitOnly ? &access : nullptr, false);
        if (!copy) Fail("an object's handle does not copy");
        to.objects.push_back({copy, source.id, source.event, source.signal && !waitOnly, false});
    }

    void CloseObject() {
        Client& c = Get(Index());
        if (c.objects.empty()) return;
        const size_t k = input_.ConsumeIntegralInRange<size_t>(0, c.objects.size() - 1);
        c.process->Close(c.objects[k].handle);
        c.objects.erase(c.objects.begin() + static_cast<ptrdiff_t>(k));
    }

    // What a handle value names in the client's table.
    const Object* Lookup(const Client& c, uint64_t value) const {
        for (const Object& o : c.objects)
            if (reinterpret_cast<uint64_t>(o.handle) == value) return &o;
        return nullptr;
    }

    // A handle value as a request carries one: an event or semaphore of the client, one of another
    // process (its value may name something else here), a device handle, or any value.
    uint64_t HandleValue(Client& c) {
        switch (input_.ConsumeIntegralInRange<int>(0, 4)) {
            case 0:
            case 1:
                if (const Object* o = PickObject(c)) return reinterpret_cast<uint64_t>(o->handle);
                return 0;
            case 2: {
                const Object* o = PickObject(Get(Index()));
                return o ? reinterpret_cast<uint64_t>(o->handle) : 0;
            }
            case 3: {
                const File* f = PickFile(c);
                return f ? reinterpret_cast<uint64_t>(f->handle) : 0;
            }
            default: return input_.ConsumeIntegral<uint64_t>();
        }
    }

    ControlReply Send(Client& c, HANDLE file, uint32_t code, const void* in, uint32_t inLength, void* out,
                      uint32_t outLength) {
        const ControlReply reply =
            c.process->Send(file, code, const_cast<void*>(in), inLength, out, outLength);
        if (reply.bytes > outLength) Fail("0x%08X returned %u bytes into %u", code, reply.bytes, outLength);
        const uint32_t head[] = {code, reply.ok ? 1u : 0u, reply.error, reply.bytes};
        Trace(head, sizeof head);
        return reply;
    }

    static void Expect(const ControlReply& reply, bool ok, DWORD error, const char* what) {
        if (reply.ok != ok || (!ok && error && reply.error != error))
            Fail("%s: ok %d error %u, expected ok %d error %u", what, reply.ok, reply.error, ok, error);
    }

    uint32_t PanelValue(uint32_t code) {
        uint32_t value = 0;
        const ControlReply reply = Panel().Send(code, nullptr, 0, &value, 4);
        if (!reply.ok || reply.bytes != 4) Fail("the panel cannot read 0x%08X", code);
        return value;
    }

    // A SET of the panel's group, then perhaps its GET from another process: the answer is the model's.
    void Setting() {
        const int index = Index();
        Client& c = Get(index);
        File* f = PickFile(c);
        if (!f) return;
        const HANDLE file = f->handle;
        const bool rightLength = input_.ConsumeIntegralInRange<int>(0, 7) != 0;
        uint32_t values[3] = {input_.ConsumeIntegral<uint32_t>(), input_.ConsumeIntegral<uint32_t>(), 0};
        if (input_.ConsumeBool()) {  // values about the ends of what the settings take
            values[0] = input_.ConsumeIntegralInRange<uint32_t>(0, 4);
            values[1] = input_.ConsumeIntegralInRange<uint32_t>(0, 4);
        }
        const int which = input_.ConsumeIntegralInRange<int>(0, 5);
        static constexpr uint32_t kSets[] = {
            IOCTL_PANEL_SET_TUNING_STANDARD, IOCTL_PANEL_SET_TUNER_INPUT_CHANNEL,
            IOCTL_PANEL_SET_INPUT_MODE,      IOCTL_ASIO_SET_CLOCK_SOURCE,
            IOCTL_PANEL_SET_MIDI_ONLY_MODE,  IOCTL_PANEL_SET_STARTUP_RECALL};
        const uint32_t code = kSets[which];
        if (code == IOCTL_PANEL_SET_TUNING_STANDARD && input_.ConsumeBool())
            values[0] = input_.PickValueInArray({100u, 429u, 430u, 440u, 450u, 451u, 500u, 0xFFFFFFFFu});
        const uint32_t length = code == IOCTL_PANEL_SET_STARTUP_RECALL ? 8 : 4;
        const uint32_t sent = rightLength ? length : input_.PickValueInArray({0u, 2u, 4u, 8u, 12u});
        const ControlReply reply = Send(c, file, code, values, sent, nullptr, 0);
        const bool refusesLength =
            code == IOCTL_PANEL_SET_TUNING_STANDARD || code == IOCTL_PANEL_SET_TUNER_INPUT_CHANNEL;
        const bool taken = sent == length;
        Expect(reply, taken || !refusesLength, ERROR_INVALID_PARAMETER, "a setting");
        // A channel, mode or boot slot that the next start would read as its default is ignored.
        if (taken) {
            switch (code) {
                case IOCTL_PANEL_SET_TUNING_STANDARD: {
                    const auto v = static_cast<int32_t>(values[0]);
                    tuningStandard_ = static_cast<uint32_t>(std::clamp(v, 430, 450));
                    break;
                }
                case IOCTL_PANEL_SET_TUNER_INPUT_CHANNEL:
                    if (values[0] > 3) break;
                    tunerChannel_ = values[0];
                    restarted_ = true;  // the engine starts its streams again
                    break;
                case IOCTL_PANEL_SET_INPUT_MODE:
                case IOCTL_ASIO_SET_CLOCK_SOURCE:
                    if (values[0] > 1) break;
                    // The switch of the source ramps the gains: the captured samples are no ramp then.
                    if (values[0] != 0 || inputMode_ != 0) rampBroken_ = true;
                    inputMode_ = values[0];
                    break;
                case IOCTL_PANEL_SET_MIDI_ONLY_MODE: midiOnly_ = values[0] == 1 ? 1 : 0; break;
                default:
                    if ((values[1] & 0xFF) > 3) break;
                    recall_ = values[0] != 0 ? 1 : 0;
                    bootSnapshot_ = values[1] & 0xFF;
                    break;
            }
        }
        ReadBack(Get(Index()));
    }

    // Every GET of the group through some handle of the client, checked against the model.
    void ReadBack(Client& c) {
        File* f = PickFile(c);
        if (!f) return;
        struct Read {
            uint32_t code;
            uint32_t expected;
            const char* name;
        };
        const Read reads[] = {{IOCTL_PANEL_GET_TUNING_STANDARD, tuningStandard_, "tuning standard"},
                              {IOCTL_PANEL_GET_TUNER_INPUT_CHANNEL, tunerChannel_, "tuner channel"},
                              {IOCTL_PANEL_GET_INPUT_MODE, inputMode_, "input mode"},
                              {IOCTL_PANEL_GET_MIDI_ONLY_MODE, midiOnly_, "MIDI-only mode"},
                              {IOCTL_PANEL_GET_ASIO_BUFFER_SIZE, bufferSize_, "ASIO buffer size"}};
        const Read& r = reads[input_.ConsumeIntegralInRange<size_t>(0, std::size(reads) - 1)];
        const uint32_t outLength =
            input_.ConsumeIntegralInRange<int>(0, 7) ? 4 : input_.PickValueInArray({0u, 8u});
        uint32_t value[2] = {0xCDCDCDCD, 0xCDCDCDCD};
        const ControlReply reply = Send(c, f->handle, r.code, nullptr, 0, value, outLength);
        Expect(reply, outLength == 4, ERROR_INVALID_PARAMETER, r.name);
        if (outLength == 4 && (reply.bytes != 4 || value[0] != r.expected))
            Fail("the %s reads %u (%u bytes) after a change to %u", r.name, value[0], reply.bytes,
                 r.expected);
        SurfaceSettings settings{};
        if (!Send(c, f->handle, IOCTL_PANEL_GET_SURFACE_SETTINGS, nullptr, 0, &settings, sizeof settings).ok)
            Fail("the surface settings do not read");
        if (settings.recallAtBoot != recall_ || settings.bootSnapshot != bootSnapshot_)
            Fail("the start-up recall reads %u/%u after a change to %u/%u", settings.recallAtBoot,
                 settings.bootSnapshot, recall_, bootSnapshot_);
    }

    // Codes of read access and of every other access through handles of every access: the I/O manager
    // refuses what the handle does not grant, the driver refuses the access its table does not list.
    void AccessProbe() {
        Client& c = Get(Index());
        File* f = PickFile(c);
        if (!f) return;
        const uint32_t function = input_.PickValueInArray({0x805u, 0x806u, 0x830u, 0x834u, 0x829u});
        const uint32_t access = input_.ConsumeIntegralInRange<uint32_t>(0, 3);
        const uint32_t code = CONTROL_DEVICE_TYPE << 16 | access << 14 | function << 2;
        const uint32_t listed =
            function == 0x805 || function == 0x806 ? CONTROL_READ_ACCESS : CONTROL_ANY_ACCESS;
        const uint32_t outLength = function == 0x829 ? sizeof(DeviceStatus) : 4;
        uint8_t out[sizeof(DeviceStatus)] = {};
        const ControlReply reply = Send(c, f->handle, code, nullptr, 0, out, outLength);
        const bool granted =
            (!(access & CONTROL_READ_ACCESS) || f->read) && (!(access & kWriteAccess) || f->write);
        if (!granted) {
            Expect(reply, false, ERROR_ACCESS_DENIED, "a request the handle does not grant");
            return;
        }
        if (access != listed) {
            Expect(reply, false, ERROR_INVALID_PARAMETER, "a code of an access the table does not list");
            return;
        }
        Expect(reply, true, 0, "a request of the handle's access");
        const uint32_t bytes[] = {0, 1, 4, 4, sizeof(DeviceStatus)};
        const size_t at = function == 0x805   ? 0
                          : function == 0x806 ? 1
                          : function == 0x830 ? 2
                          : function == 0x834 ? 3
                                              : 4;
        if (reply.bytes != bytes[at]) Fail("0x%08X answered %u bytes", code, reply.bytes);
        uint32_t value = 0;
        memcpy(&value, out, 4);
        if ((function == 0x830 && value != bufferSize_) || (function == 0x834 && value != tuningStandard_))
            Fail("0x%08X answered %u", code, value);
    }

    // Registrations of the change notification with any handle, from either width of process.
    void Notify() {
        Client& c = Get(Index());
        File* f = PickFile(c);
        if (!f) return;
        if (input_.ConsumeIntegralInRange<int>(0, 3) == 0) {
            Expect(Send(c, f->handle, IOCTL_PANEL_UNREGISTER_NOTIFY_EVENT, nullptr, 0, nullptr, 0), true, 0,
                   "an unregistration");
            registered_ = -1;
            return;
        }
        if (input_.ConsumeBool()) MakeObject(c, true);
        const uint64_t value = HandleValue(c);
        const uint32_t handleBytes = c.process->Is32Bit() ? 4 : 8;
        const uint32_t length = input_.ConsumeIntegralInRange<int>(0, 5) ? handleBytes : 12 - handleBytes;
        uint64_t in[2] = {value, 0};
        const ControlReply r = Send(c, f->handle, IOCTL_PANEL_REGISTER_NOTIFY_EVENT, in, length, nullptr, 0);
        if (length != handleBytes) {
            Expect(r, true, 0, "a registration of the wrong length");
            return;
        }
        const Object* o = Lookup(c, handleBytes == 4 ? value & 0xFFFFFFFF : value);
        const bool event = o && o->event && o->signal;
        // A handle that names no event the caller may set is refused with the reference's status, and
        // the earlier registration stays.
        Expect(r, event, 0, "a registration");
        if (event) registered_ = o->id;
    }

    // A handle of the object in a live process, null when none is left.
    std::pair<Client*, HANDLE> Holder(int id) {
        for (Client& c : clients_)
            for (const Object& o : c.objects)
                if (o.id == id) return {&c, o.handle};
        return {nullptr, nullptr};
    }

    // Every event is taken, so that a set one tells of what follows.
    void TakeEvents() {
        for (Client& holder : clients_)
            for (const Object& o : holder.objects)
                if (o.event) holder.process->TakeSignal(o.handle);
    }

    // The registered event is set exactly when it must be (set), and no other ever. Per object: one
    // handle's wait takes an auto-reset event's signal for all of them.
    void CheckEvents(bool set, const char* after) {
        std::vector<std::pair<int, bool>> events;
        for (Client& holder : clients_)
            for (const Object& o : holder.objects) {
                if (!o.event) continue;
                const bool signalled = holder.process->TakeSignal(o.handle);
                auto it = std::find_if(events.begin(), events.end(),
                                       [&](const auto& e) { return e.first == o.id; });
                if (it == events.end())
                    events.emplace_back(o.id, signalled);
                else
                    it->second = it->second || signalled;
            }
        for (const auto& [id, signalled] : events) {
            if (id == registered_ && set != signalled)
                Fail("the registered event is %s after %s", set ? "not set" : "set", after);
            if (id != registered_ && signalled)
                Fail("an event that is not registered was set after %s", after);
        }
    }

    // A monitor level, pan or mute of the panel's becomes the live one at the next surface report the
    // driver processes (the levels of channels 0 and 1 only); it tells nobody, the panel knows. A
    // snapshot recall does tell.
    void MonitorChange() {
        Client& c = Get(Index());
        File* f = PickFile(c);
        if (!f) return;
        const uint32_t channel = input_.ConsumeIntegralInRange<uint32_t>(0, 3);
        const int kind = input_.ConsumeIntegralInRange<int>(0, 3);
        const uint8_t value = input_.ConsumeIntegral<uint8_t>();
        TakeEvents();
        if (kind == 3) {
            const uint32_t slot = channel;
            Expect(Send(c, f->handle, IOCTL_PANEL_RECALL_SNAPSHOT, &slot, 4, nullptr, 0), true, 0,
                   "a recall");
            RunReports(kReportsTaken);
            CheckEvents(true, "a snapshot recall");
            return;
        }
        const DeviceStatus before = Panel().Status();
        const uint8_t now = reinterpret_cast<const uint8_t*>(&before)[4 * kind + channel];
        const uint32_t codes[] = {IOCTL_PANEL_SET_MONITOR_LEVEL, IOCTL_PANEL_SET_MONITOR_PAN,
                                  IOCTL_PANEL_SET_MONITOR_MUTE};
        const uint32_t pair[2] = {channel, value};
        Expect(Send(c, f->handle, codes[kind], pair, 8, nullptr, 0), true, 0, "a monitor change");
        RunReports(kReportsTaken);
        const DeviceStatus after = Panel().Status();
        const uint8_t applied = reinterpret_cast<const uint8_t*>(&after)[4 * kind + channel];
        const uint8_t want = kind == 0 && channel > 1 ? now : kind == 2 ? value != 0 : value;
        if (kind == 2 ? (applied != 0) != (want != 0) : applied != want)
            Fail("monitor %d of channel %u reads %u after a change to %u", kind, channel, applied, value);
        CheckEvents(false, "a monitor change");
    }

    // A buffer plan of any shape, in the process's record; refused unless it fits, and then laid out as
    // the plan says.
    void CreateBuffers() {
        const int index = Index();
        Client& c = Get(index);
        File* f = PickFile(c);
        if (!f) return;
        const File file = *f;
        const bool is32 = c.process->Is32Bit();
        uint32_t width = input_.PickValueInArray({16u, 24u, 32u, 0u});
        if (input_.ConsumeIntegralInRange<int>(0, 7) == 0) width = input_.ConsumeIntegral<uint32_t>();
        uint32_t frames = bufferSize_;
        switch (input_.ConsumeIntegralInRange<int>(0, 5)) {
            case 0: frames = pending_ ? pending_ : bufferSize_; break;
            case 1: frames = input_.PickValueInArray(kBufferSizes); break;
            case 2: frames = input_.ConsumeIntegral<uint32_t>(); break;
            case 3: frames = input_.PickValueInArray({0u, 1u, 4096u, 8192u, 0x80000000u, 0xFFFFFFFFu}); break;
            default: break;
        }
        auto count = [&](uint32_t most) {
            switch (input_.ConsumeIntegralInRange<int>(0, 7)) {
                case 0: return input_.ConsumeIntegral<uint32_t>();
                case 1:
                    return input_.PickValueInArray({ASIO_MAX_CHANNELS, ASIO_MAX_CHANNELS + 1, 0xFFFFFFFFu});
                default: return input_.ConsumeIntegralInRange<uint32_t>(0, most + 1);
            }
        };
        const uint32_t outputs = count(2);
        const uint32_t inputs = count(4);
        // Channels of the buffers the counts name, a few more past the limits; the rest stay 0.
        AsioRequestPlan plan;
        plan.sampleWidth = width;
        plan.frames = frames;
        plan.outputCount = outputs;
        plan.inputCount = inputs;
        uint32_t* outChannels = plan.outputChannels;
        uint32_t* inChannels = plan.inputChannels;
        for (uint32_t k = 0; k < std::min(outputs, 4u); ++k)
            outChannels[k] = input_.ConsumeIntegralInRange<int>(0, 3)
                                 ? input_.ConsumeIntegralInRange<uint32_t>(0, 1)
                                 : input_.ConsumeIntegral<uint32_t>();
        for (uint32_t k = 0; k < std::min(inputs, 6u); ++k)
            inChannels[k] = input_.ConsumeIntegralInRange<int>(0, 9)
                                ? input_.ConsumeIntegralInRange<uint32_t>(0, 1)
                                : input_.ConsumeIntegral<uint32_t>();
        std::vector<uint8_t> request(sizeof(AsioBufferRequest));
        const uint32_t length = WriteAsioBufferRequest(plan, is32, request.data());
        const uint32_t replyLength = AsioBufferReplyLength(is32);
        std::vector<uint8_t> reply(replyLength);
        TakeEvents();
        const ControlReply r = Send(c, file.handle, IOCTL_ASIO_CREATE_BUFFERS, request.data(), length,
                                    reply.data(), replyLength);
        const uint64_t bytes = width == ASIO_SAMPLE_WIDTH_16 ? 2 : 4;
        // The capture path copies a period of the driver's size into each half: the halves must have it,
        // the size a change that waits for these blocks gives when there is one.
        bool fits = outputs <= 2 && inputs <= 4 && frames == (pending_ ? pending_ : bufferSize_);
        for (uint32_t k = 0; fits && k < inputs; ++k) fits = inChannels[k] <= 1;
        for (uint32_t k = 0; fits && k < outputs; ++k) fits = outChannels[k] <= 1;
        fits = fits && 2 * uint64_t{outputs} * frames * bytes <= ASIO_PLAYBACK_BUFFER_BYTES &&
               2 * uint64_t{inputs} * frames * bytes <= ASIO_RECORD_BLOCK_BYTES;
        if (!fits) {
            Expect(r, false, ERROR_INVALID_PARAMETER, "a buffer plan that does not fit");
            return;
        }
        if (blocks_.owner >= 0 && blocks_.owner != index) {
            Expect(r, false, 0, "a buffer plan over another process's blocks");
            return;
        }
        if (blocks_.owner >= 0) BlocksGone();  // the owner's earlier blocks go first
        Expect(r, true, 0, "a buffer plan that fits");
        // The word length of the digital output follows the sample width, and tells the panel at once.
        CheckEvents(true, "a buffer creation");
        if (r.bytes != replyLength) Fail("a buffer reply of %u bytes", r.bytes);
        const size_t addressBytes = is32 ? 4 : 8;
        auto address = [&](size_t pair, int half) {
            uint64_t a = 0;
            memcpy(&a, reply.data() + (2 * pair + half) * addressBytes, addressBytes);
            return a;
        };
        auto lay = [&](size_t first, uint32_t n, const char* what) {
            const uint64_t base = n ? address(first, 0) : 0;
            if (n && !base) Fail("the first %s buffer has no address", what);
            for (uint32_t k = 0; k < ASIO_MAX_CHANNELS; ++k)
                for (int half = 0; half < 2; ++half) {
                    const uint64_t want = k < n ? base + (uint64_t{k} + half * n) * frames * bytes : 0;
                    if (address(first + k, half) != want)
                        Fail("%s buffer %u half %d at 0x%llx, the plan puts it at 0x%llx", what, k, half,
                             static_cast<unsigned long long>(address(first + k, half)),
                             static_cast<unsigned long long>(want));
                }
            return base;
        };
        const uint64_t record = lay(0, inputs, "input");
        const uint64_t playback = lay(ASIO_MAX_CHANNELS, outputs, "output");
        blocks_ = Blocks{};
        blocks_.owner = index;
        blocks_.file = file.id;
        blocks_.frames = frames;
        blocks_.sampleBytes = static_cast<uint32_t>(bytes);
        blocks_.inputs.assign(inChannels, inChannels + inputs);
        blocks_.firstInput[0] = record;
        blocks_.firstInput[1] = record + uint64_t{inputs} * frames * bytes;
        blocks_.sharedIndex = outputs ? playback + ASIO_SHARED_INDEX_OFFSET : 0;
    }

    void Start() {
        const int index = Index();
        Client& c = Get(index);
        File* f = PickFile(c);
        if (!f) return;
        if (input_.ConsumeBool()) MakeObject(c, false);
        const uint64_t value = HandleValue(c);
        const uint32_t handleBytes = c.process->Is32Bit() ? 4 : 8;
        const uint32_t length = input_.ConsumeIntegralInRange<int>(0, 7) ? handleBytes : 12 - handleBytes;
        const uint32_t outLength = input_.ConsumeBool() ? 8 : 0;
        uint64_t in[2] = {value, 0};
        uint64_t out = 0;
        const ControlReply r = Send(c, f->handle, IOCTL_ASIO_START, in, length, &out, outLength);
        const Object* o = Lookup(c, handleBytes == 4 ? value & 0xFFFFFFFF : value);
        const bool semaphore = o && !o->event && o->signal;
        const bool ok = length == handleBytes && blocks_.owner == index && semaphore;
        Expect(r, ok, length != handleBytes ? ERROR_INVALID_PARAMETER : 0, "an ASIO start");
        if (!ok) return;
        if (r.bytes != outLength) Fail("an ASIO start answered %u bytes into %u", r.bytes, outLength);
        if (outLength) {
            if (blocks_.sharedIndex && out != blocks_.sharedIndex)
                Fail("SharedBufferIndex at 0x%llx, not after the output halves' block",
                     static_cast<unsigned long long>(out));
            blocks_.sharedIndex = out;
        }
        blocks_.streaming = true;
        blocks_.semaphore = o->id;
        // Releases of an earlier start are not this one's.
        while (c.process->TakeSignal(o->handle)) {
        }
    }

    void StopOrDispose() {
        const int index = Index();
        Client& c = Get(index);
        File* f = PickFile(c);
        if (!f) return;
        const bool dispose = input_.ConsumeBool();
        const ControlReply r = Send(c, f->handle, dispose ? IOCTL_ASIO_DISPOSE_BUFFERS : IOCTL_ASIO_STOP,
                                    nullptr, 0, nullptr, 0);
        const bool other = blocks_.owner >= 0 && blocks_.owner != index;
        Expect(r, !other, ERROR_ACCESS_DENIED, dispose ? "an ASIO dispose" : "an ASIO stop");
        if (other) return;
        if (dispose) {
            if (blocks_.owner >= 0) BlocksGone();
        } else {
            blocks_.streaming = false;
        }
    }

    void SetBufferSize() { SetBufferSizeFrom(Get(Index())); }

    void SetBufferSizeFrom(Client& c) {
        File* f = PickFile(c);
        if (!f) return;
        uint32_t frames = input_.PickValueInArray({256u, 512u, 1024u, 2048u, 300u});
        Send(c, f->handle, IOCTL_PANEL_SET_ASIO_BUFFER_SIZE, &frames, 4, nullptr, 0);
        if (!IsBufferSize(frames)) return;
        if (blocks_.owner >= 0)
            pending_ = frames;  // made when the blocks go
        else
            bufferSize_ = frames;
        ReadBack(c);
    }

    void BlocksGone() {
        blocks_ = Blocks{};
        if (pending_) bufferSize_ = pending_;
        pending_ = 0;
    }

    // Virtual time passes; each half the stream releases meanwhile holds what the device recorded.
    void Stream() {
        const int periods = input_.ConsumeIntegralInRange<int>(1, 12);
        for (int k = 0; k < periods; ++k) {
            RunFor(std::chrono::milliseconds(input_.ConsumeIntegralInRange<int>(1, 8)));
            CheckRelease();
        }
    }

    void CheckRelease() {
        if (!blocks_.streaming || blocks_.semaphore < 0) return;
        Client& owner = clients_[blocks_.owner];
        HANDLE semaphore = nullptr;
        for (const Object& o : owner.objects)
            if (o.id == blocks_.semaphore) semaphore = o.handle;
        if (!semaphore) return;
        int releases = 0;
        while (releases < 2000 && owner.process->TakeSignal(semaphore)) ++releases;
        // With more than one the last half's neighbour may be half-way refilled; only one is exact.
        const bool restarted = restarted_;
        if (releases) restarted_ = false;
        if (releases != 1 || restarted || !blocks_.sharedIndex || rampBroken_ ||
            blocks_.frames != bufferSize_)
            return;
        const uint8_t half = *reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(blocks_.sharedIndex));
        if (half > 1) Fail("SharedBufferIndex is %u", half);
        const uint32_t b = blocks_.sampleBytes;
        for (size_t k = 0; k < blocks_.inputs.size(); ++k) {
            const uint32_t channel = blocks_.inputs[k];
            const bool fed = std::find(blocks_.inputs.begin() + static_cast<ptrdiff_t>(k) + 1,
                                       blocks_.inputs.end(), channel) == blocks_.inputs.end();
            const auto* bytes = reinterpret_cast<const uint8_t*>(
                static_cast<uintptr_t>(blocks_.firstInput[half] + uint64_t{k} * blocks_.frames * b));
            std::vector<int32_t> samples(blocks_.frames);  // as device samples, the 16 bits in the upper ones
            for (uint32_t n = 0; n < blocks_.frames; ++n) {
                int32_t word = 0;
                memcpy(reinterpret_cast<uint8_t*>(&word) + 4 - b, bytes + size_t{n} * b, b);
                if (b == 4 && (word & 0xFF))
                    Fail("a 4-byte sample 0x%08X with a low byte", static_cast<uint32_t>(word));
                samples[n] = word >> 8;
            }
            if (!fed) {
                if (std::any_of(samples.begin(), samples.end(), [](int32_t v) { return v != 0; }))
                    Fail("input buffer %zu, overridden by a later one on channel %u, holds data", k, channel);
                continue;
            }
            // The first counter: a 2-byte sample shows it only where its upper 16 bits step.
            uint32_t first = sim::RampCounter(samples[0]);
            if (b == 2) {
                size_t step = 1;
                while (step < samples.size() && samples[step] == samples[0]) ++step;
                if (step < samples.size())
                    first = (sim::RampCounter(samples[step]) - step) & sim::RAMP_COUNTER_MASK;
            }
            const int32_t mask = b == 2 ? ~0xFF : ~0;
            for (uint32_t n = 0; n < blocks_.frames; ++n) {
                const int32_t want = sim::RampSample(static_cast<sim::Channel>(channel), first + n) & mask;
                if (samples[n] != want)
                    Fail(
                        "frame %u of %u of input buffer %zu (channel %u, half %u, %u-byte) is 0x%06X, the "
                        "ramp 0x%06X",
                        n, blocks_.frames, k, channel, half, b, static_cast<uint32_t>(samples[n]) & 0xFFFFFF,
                        static_cast<uint32_t>(want) & 0xFFFFFF);
            }
        }
    }

    void Check() {
        for (int index = 0; index < kProcesses; ++index) {
            const Client& c = clients_[index];
            if (!c.process) continue;
            const SIZE_T mappings = plat::MmUserMappingCount(c.process->Process());
            const SIZE_T owned = blocks_.owner == index ? 2 : 0;
            if (mappings != owned)
                Fail("process %d has %zu user mappings, its ASIO buffers give %zu", index,
                     static_cast<size_t>(mappings), static_cast<size_t>(owned));
        }
        // A size change that waited is made when the blocks go, by whichever request or clean-up.
        if (const uint32_t size = PanelValue(IOCTL_PANEL_GET_ASIO_BUFFER_SIZE); size != bufferSize_)
            Fail("the ASIO buffer size reads %u, the requests left %u (%u waiting)", size, bufferSize_,
                 pending_);
        const uint32_t clients = Engine().activeClients;
        if (clients != (blocks_.streaming ? 1u : 0u))
            Fail("the engine counts %u active clients, ASIO streaming %d", clients, blocks_.streaming);
    }

    FuzzedDataProvider& input_;
    std::array<Client, kProcesses> clients_;
    Blocks blocks_;
    int nextFile_ = 0;
    int nextObject_ = 0;
    int registered_ = -1;  // the object of the registered event
    uint32_t bufferSize_, pending_ = 0;
    uint32_t tuningStandard_, tunerChannel_, inputMode_, midiOnly_, recall_, bootSnapshot_;
    bool rampBroken_ = false;
    bool restarted_ = false;  // the next release may span a restart of the engine
};

void RunSteps(const uint8_t* data, size_t size) {
    Machine();
    FuzzedDataProvider input(data, size);
    Run run(input);
    for (int steps = 0; steps < 64 && input.remaining_bytes() > 0; ++steps) run.Step();
    run.Finish();
    EndInput(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RunInput(data, size, RunSteps);
}
