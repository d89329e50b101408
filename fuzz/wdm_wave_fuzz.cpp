// What an application of the audio stack asks of DX610Wdm's wave filters, "Wave1" (capture) and
// "Wave2" (render), and of the topology filter: a sequence of requests from a user process, with pins
// opened with formats of any shape, formats set on open pins, state walks in any order, the position
// and other properties with buffers of any size, data intersections with client ranges of any shape,
// stream requests with headers of any shape that fill or empty the cyclic buffer while time runs, and
// handles closed in any order, running or not. Checked: every reply lies within its buffer; a format
// is taken exactly when the rules of the wave filters take it, and one refused is never taken later;
// a proposed format is one the filter takes; the position is the USB driver's byte count, the write
// offset not behind it, and never goes back while the stream is not stopped; and when the process
// ends, the drivers are as the boot left them (the reset compares them, and port-class's pool).
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "fuzz/wdm_fuzz_property.h"
#include "platform/kernel/io_file.h"
#include "platform/kernel/io_request.h"
#include "platform/kernel/pool.h"
#include "platform/portcls/client/ks_client.h"
#include "platform/portcls/ks_audio.h"
#include "platform/win32/handle_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/user_process.h"
#include "platform/win32/win_error.h"

namespace {

using namespace dx610::fuzz;
using namespace std::chrono_literals;

constexpr size_t kSlots = 4;
constexpr size_t kMaxSteps = 48;
constexpr size_t kDataBytes = 0x10000;

enum FilterKind : uint8_t { kCapture, kRender, kTopology, kNone };
const char* const kFilterNames[] = {"Wave1", "Wave2", "Topology"};

struct Filter {
    HANDLE handle = nullptr;
    FilterKind kind = kNone;
};

struct Pin {
    HANDLE handle = nullptr;
    FilterKind kind = kNone;
    KSSTATE state = KSSTATE_STOP;  // as the pin last reported it
    bool counting = false;         // a position was seen since the stream last stopped
    ULONG count = 0;               // the USB driver's byte count then
};

struct Client {
    std::array<Filter, kSlots> filters{};
    std::array<Pin, kSlots> pins{};
    std::set<std::vector<uint8_t>> refused;  // formats an open refused by their shape
    std::vector<uint8_t> data = std::vector<uint8_t>(kDataBytes);
};

void TraceResult(uint8_t step, DWORD result) {
    Trace(&step, 1);
    Trace(&result, sizeof(result));
}

template <class T>
T Load(const std::vector<uint8_t>& bytes, size_t at) {
    T value{};
    if (at + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof(T));
    return value;
}

// Whether the wave filters' streaming pin takes the format (its FormatSize bytes, given whole): the
// port's match with the pin's range, then the miniport's rules for what the device carries.
bool TakesFormat(const std::vector<uint8_t>& format) {
    const auto size = Load<ULONG>(format, 0);
    if (size != format.size() || size < 82) return false;
    if (Load<GUID>(format, 16) != KSDATAFORMAT_TYPE_AUDIO ||
        Load<GUID>(format, 32) != KSDATAFORMAT_SUBTYPE_PCM ||
        Load<GUID>(format, 48) != KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)
        return false;
    const auto tag = Load<USHORT>(format, 64);
    const auto channels = Load<USHORT>(format, 66);
    const auto rate = Load<ULONG>(format, 68);
    const auto bits = Load<USHORT>(format, 78);
    if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_EXTENSIBLE) return false;
    if (bits != 16 && bits != 24 && bits != 32) return false;
    if ((channels != 1 && channels != 2) || (rate != 44100 && rate != 48000)) return false;
    if (tag == WAVE_FORMAT_PCM) return true;
    return size >= 104 && Load<GUID>(format, 88) == KSDATAFORMAT_SUBTYPE_PCM &&
           Load<USHORT>(format, 80) >= 22 && Load<ULONG>(format, 84) == (channels == 1 ? 4u : 3u);
}

const GUID* const kOtherGuids[] = {&KSDATAFORMAT_TYPE_MUSIC, &KSDATAFORMAT_SUBTYPE_ANALOG,
                                   &KSDATAFORMAT_SPECIFIER_NONE, &KSDATAFORMAT_TYPE_WILDCARD,
                                   &KSDATAFORMAT_SUBTYPE_MIDI};

// A wave format from the input: mostly one the device could carry with a field or two changed.
std::vector<uint8_t> MakeFormat(FuzzedDataProvider& in) {
    static constexpr USHORT kBits[] = {16, 24, 32, 8, 20, 0};
    static constexpr ULONG kRates[] = {48000, 44100, 96000, 0};
    const uint8_t shape = in.ConsumeIntegral<uint8_t>();
    plat::ks::WaveShape wave;
    wave.channels = shape & 0x01 ? in.ConsumeIntegralInRange<USHORT>(0, 4) : (in.ConsumeBool() ? 2 : 1);
    wave.bits = kBits[in.ConsumeIntegralInRange<size_t>(0, shape & 0x02 ? 5 : 2)];
    wave.rate = kRates[in.ConsumeIntegralInRange<size_t>(0, shape & 0x04 ? 3 : 1)];
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE f = plat::ks::WaveFormat(wave);
    ULONG size = sizeof(f);
    if (shape & 0x08) {  // a plain WAVEFORMATEX
        f.WaveFormatExt.Format.wFormatTag = WAVE_FORMAT_PCM;
        f.WaveFormatExt.Format.cbSize = 0;
        size = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
    }
    if (shape & 0x10) f.WaveFormatExt.dwChannelMask = in.ConsumeIntegralInRange<ULONG>(0, 7);
    if (shape & 0x20) f.WaveFormatExt.Format.cbSize = in.ConsumeIntegralInRange<USHORT>(0, 30);
    if (shape & 0x40) {
        const GUID& other = *kOtherGuids[in.ConsumeIntegralInRange<size_t>(0, std::size(kOtherGuids) - 1)];
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
            case 0: f.DataFormat.MajorFormat = other; break;
            case 1: f.DataFormat.SubFormat = other; break;
            case 2: f.DataFormat.Specifier = other; break;
            default: f.WaveFormatExt.SubFormat = other; break;
        }
    }
    if (shape & 0x80) size = in.ConsumeIntegralInRange<ULONG>(60, 120);
    f.DataFormat.FormatSize = size;
    std::vector<uint8_t> bytes(size);
    std::memcpy(bytes.data(), &f, std::min<size_t>(size, sizeof(f)));
    return bytes;
}

bool PinOpenOn(const Client& c, FilterKind kind) {
    for (const Pin& pin : c.pins)
        if (pin.handle && pin.kind == kind) return true;
    return false;
}

void OpenFilter(Client& c, FuzzedDataProvider& in) {
    Filter& slot = c.filters[in.ConsumeIntegralInRange<size_t>(0, kSlots - 1)];
    if (slot.handle) return;
    const auto kind = static_cast<FilterKind>(in.ConsumeIntegralInRange<uint8_t>(0, 2));
    const std::string path =
        plat::ks::FindFilter(kind == kTopology ? KSCATEGORY_TOPOLOGY : KSCATEGORY_AUDIO, kFilterNames[kind]);
    if (path.empty()) Fail("filter %s is missing", kFilterNames[kind]);
    const HANDLE h = plat::ks::OpenFilter(path);
    TraceResult(1, h == INVALID_HANDLE_VALUE ? GetLastError() : 0);
    if (h != INVALID_HANDLE_VALUE) slot = {h, kind};
}

// The published connect request, mostly for the streaming pin; a record changed or cut short is not
// judged, only survived.
void OpenPin(Client& c, FuzzedDataProvider& in) {
    const Filter& filter = c.filters[in.ConsumeIntegralInRange<size_t>(0, kSlots - 1)];
    Pin& slot = c.pins[in.ConsumeIntegralInRange<size_t>(0, kSlots - 1)];
    if (!filter.handle || slot.handle) return;
    const uint8_t shape = in.ConsumeIntegral<uint8_t>();
    KSPIN_CONNECT connect{{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0},
                          {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0},
                          shape & 0x01 ? in.ConsumeIntegralInRange<ULONG>(0, 2) : 0,
                          nullptr,
                          {KSPRIORITY_NORMAL, 1}};
    if (shape & 0x02) connect.Interface.Id = in.ConsumeIntegral<ULONG>();
    const std::vector<uint8_t> format = MakeFormat(in);
    std::vector<uint8_t> bytes(sizeof(connect));
    std::memcpy(bytes.data(), &connect, sizeof(connect));
    bytes.insert(bytes.end(), format.begin(), format.end());
    const bool reshaped = (shape & 0x04) != 0;
    if (reshaped) bytes.resize(in.ConsumeIntegralInRange<size_t>(0, bytes.size() + 16));
    std::u16string name(KSSTRING_Pin);
    name.push_back(u'\\');
    const size_t at = name.size();
    name.resize(at + (bytes.size() + 1) / 2);
    if (!bytes.empty()) std::memcpy(name.data() + at, bytes.data(), bytes.size());
    const bool judged = filter.kind != kTopology && connect.PinId == 0 && !(shape & 0x02) && !reshaped &&
                        !PinOpenOn(c, filter.kind) && bytes.size() % 2 == 0;
    HANDLE h = nullptr;
    const NTSTATUS status = plat::IoOpenRelative(plat::CurrentProcess(), filter.handle, name,
                                                 GENERIC_READ | GENERIC_WRITE, UserMode, &h);
    TraceResult(2, static_cast<DWORD>(status));
    if (judged) {
        const bool takes = TakesFormat(format);
        if (NT_SUCCESS(status) != takes)
            Fail("%s %s a format it should %s (0x%08X)", kFilterNames[filter.kind],
                 NT_SUCCESS(status) ? "took" : "refused", takes ? "take" : "refuse",
                 static_cast<unsigned>(status));
        if (!takes) c.refused.insert(format);
    }
    if (NT_SUCCESS(status) && c.refused.contains(format) && !reshaped && !(shape & 0x02) &&
        connect.PinId == 0)
        Fail("%s took a format it refused before", kFilterNames[filter.kind]);
    if (NT_SUCCESS(status)) slot = {h, filter.kind, KSSTATE_STOP, false, 0};
}

void CheckReply(DWORD result, DWORD bytes, size_t room, const char* what) {
    // A size query (ERROR_MORE_DATA) tells the size it needs; anything else fits the buffer.
    if (result != ERROR_MORE_DATA && bytes > room)
        Fail("%s returned %lu bytes into %zu (error %lu)", what, static_cast<unsigned long>(bytes), room,
             static_cast<unsigned long>(result));
}

void RefreshState(Pin& pin) {
    KSSTATE now = KSSTATE_STOP;
    if (plat::ks::GetState(pin.handle, &now) != ERROR_SUCCESS) now = KSSTATE_STOP;
    pin.state = now;
    if (now == KSSTATE_STOP) pin.counting = false;
}

HANDLE AnyObject(Client& c, FuzzedDataProvider& in, Pin** pin) {
    const uint8_t which = in.ConsumeIntegral<uint8_t>();
    *pin = nullptr;
    if (!(which & 1)) return c.filters[(which >> 1) % kSlots].handle;
    *pin = &c.pins[(which >> 1) % kSlots];
    return (*pin)->handle;
}

void Property(Client& c, FuzzedDataProvider& in) {
    Pin* pin = nullptr;
    const HANDLE object = AnyObject(c, in, &pin);
    if (!object) return;
    FuzzedProperty(object, in);
    if (pin) RefreshState(*pin);  // a raw connection-state set changes the pin's state as well
}

ULONG DriverCount(FilterKind kind) {
    Dx610StreamCall call{Dx610StreamOperation::GetPosition, kind == kCapture ? 0u : 1u, 0, nullptr};
    auto entry = reinterpret_cast<Dx610StreamCallFunction>(Entry(DX610_STREAM_CALL_EXPORT));
    if (!entry || !NT_SUCCESS(entry(Fdo(), &call))) Fail("the stream position cannot be read");
    return call.value;
}

// The position with a buffer of any size; a whole answer is checked against the USB driver's count.
void Position(Client& c, FuzzedDataProvider& in) {
    Pin& pin = c.pins[in.ConsumeIntegralInRange<size_t>(0, kSlots - 1)];
    if (!pin.handle) return;
    const KSPROPERTY property{KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION,
                              in.ConsumeBool() ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_BASICSUPPORT};
    ULONGLONG position[3] = {~0ULL, ~0ULL, ~0ULL};
    const ULONG size = in.ConsumeIntegralInRange<ULONG>(0, sizeof(position));
    DWORD bytes = 0;
    // Packets may complete while the request runs (whenever the schedule hands the turn over), so the
    // answer is the count at some moment between these two reads.
    const ULONG before = DriverCount(pin.kind);
    const DWORD result =
        plat::ks::Property(pin.handle, &property, sizeof(property), size ? position : nullptr, size, &bytes);
    CheckReply(result, bytes, size, "the position");
    TraceResult(4, result);
    if (result != ERROR_SUCCESS || bytes < 16) return;
    const ULONG count = DriverCount(pin.kind);
    if (count < before || position[0] < before || position[0] > count || position[1] < position[0])
        Fail(
            "%s's position is 0x%llx (write 0x%llx), the USB driver's count 0x%x before the request and "
            "0x%x after",
            kFilterNames[pin.kind], static_cast<unsigned long long>(position[0]),
            static_cast<unsigned long long>(position[1]), before, count);
    if (pin.counting && count < pin.count)
        Fail("%s's position went back from 0x%x to 0x%x", kFilterNames[pin.kind], pin.count, count);
    pin.counting = pin.state != KSSTATE_STOP;
    pin.count = count;
}

void SetFormat(Client& c, FuzzedDataProvider& in) {
    Pin& pin = c.pins[in.ConsumeIntegralInRange<size_t>(0, kSlots - 1)];
    if (!pin.handle) return;
    const std::vector<uint8_t> format = MakeFormat(in);
    const KSPROPERTY property{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, KSPROPERTY_TYPE_SET};
    std::vector<uint8_t> value = format;
    const DWORD result = plat::ks::Property(pin.handle, &property, sizeof(property), value.data(),
                                            static_cast<ULONG>(value.size()), nullptr);
    TraceResult(5, result);
    if (result == ERROR_SUCCESS && (c.refused.contains(format) || !TakesFormat(format)))
        Fail("%s took a format it refuses", kFilterNames[pin.kind]);
}

// KSPROPERTY_PIN_DATAINTERSECTION with client ranges of any shape: what is proposed is taken.
void Intersect(Client& c, FuzzedDataProvider& in) {
    const Filter& filter = c.filters[in.ConsumeIntegralInRange<size_t>(0, kSlots - 1)];
    if (!filter.handle) return;
    const ULONG pinId = in.ConsumeIntegralInRange<ULONG>(0, 2);
    std::vector<uint8_t> input(sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM));
    const KSP_PIN pin{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET}, pinId, 0};
    std::memcpy(input.data(), &pin, sizeof(pin));
    const size_t ranges = in.ConsumeIntegralInRange<size_t>(0, 3);
    for (size_t i = 0; i < ranges; ++i) {
        const uint8_t shape = in.ConsumeIntegral<uint8_t>();
        KSDATARANGE_AUDIO range{{sizeof(KSDATARANGE_AUDIO), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO,
                                 KSDATAFORMAT_SUBTYPE_PCM, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX},
                                in.ConsumeIntegralInRange<ULONG>(0, 3),
                                in.ConsumeIntegralInRange<ULONG>(0, 33),
                                in.ConsumeIntegralInRange<ULONG>(0, 33),
                                in.ConsumeIntegralInRange<ULONG>(0, 100000),
                                in.ConsumeIntegralInRange<ULONG>(0, 100000)};
        if (shape & 0x01) range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
        if (shape & 0x02) range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
        if (shape & 0x04) range.DataRange.FormatSize = in.ConsumeIntegralInRange<ULONG>(56, sizeof(range));
        const size_t at = input.size();
        input.resize(at + ((range.DataRange.FormatSize + 7) & ~7u));
        std::memcpy(input.data() + at, &range, std::min<size_t>(sizeof(range), input.size() - at));
    }
    const KSMULTIPLE_ITEM items{static_cast<ULONG>(input.size() - sizeof(KSP_PIN)),
                                static_cast<ULONG>(ranges)};
    std::memcpy(input.data() + sizeof(KSP_PIN), &items, sizeof(items));
    std::vector<uint8_t> result(in.ConsumeIntegralInRange<size_t>(0, 120));
    DWORD bytes = 0;
    const DWORD error = plat::ks::Property(filter.handle, input.data(), static_cast<ULONG>(input.size()),
                                           result.empty() ? nullptr : result.data(),
                                           static_cast<ULONG>(result.size()), &bytes);
    CheckReply(error, bytes, result.size(), "an intersection");
    TraceResult(6, error);
    if (error != ERROR_SUCCESS || filter.kind == kTopology || pinId != 0) return;
    result.resize(bytes);
    if (Load<GUID>(result, 48) == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX && !TakesFormat(result))
        Fail("%s proposed a format it refuses", kFilterNames[filter.kind]);
}

// Topology nodes: volume and CPU resources with any channel, value size and verb.
void NodeProperty(Client& c, FuzzedDataProvider& in) {
    const Filter& filter = c.filters[in.ConsumeIntegralInRange<size_t>(0, kSlots - 1)];
    if (!filter.handle) return;
    static constexpr ULONG kVerbs[] = {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET,
                                       KSPROPERTY_TYPE_BASICSUPPORT};
    const ULONG id = in.ConsumeBool() ? KSPROPERTY_AUDIO_VOLUMELEVEL : KSPROPERTY_AUDIO_CPU_RESOURCES;
    const ULONG verb = kVerbs[in.ConsumeIntegralInRange<size_t>(0, 2)];
    const ULONG node = in.ConsumeIntegralInRange<ULONG>(0, 3);
    const LONG channel = in.ConsumeIntegralInRange<LONG>(-2, 2);
    const ULONG instanceSize = in.ConsumeIntegralInRange<ULONG>(0, sizeof(channel));
    std::vector<uint8_t> value = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 80));
    DWORD bytes = 0;
    const DWORD result = plat::ks::NodeProperty(filter.handle, KSPROPSETID_Audio, id, verb, node, &channel,
                                                instanceSize, value.empty() ? nullptr : value.data(),
                                                static_cast<ULONG>(value.size()), &bytes);
    CheckReply(result, bytes, value.size(), "a node property");
    TraceResult(7, result);
    Trace(&bytes, sizeof(bytes));
}

void SetState(Client& c, FuzzedDataProvider& in) {
    Pin& pin = c.pins[in.ConsumeIntegralInRange<size_t>(0, kSlots - 1)];
    if (!pin.handle) return;
    TraceResult(8,
                plat::ks::SetState(pin.handle, static_cast<KSSTATE>(in.ConsumeIntegralInRange<ULONG>(0, 4))));
    RefreshState(pin);
}

// A read or write with headers of any shape, each in the client's data; it may wait until its time-out.
void Stream(Client& c, FuzzedDataProvider& in) {
    Pin* pin = nullptr;
    const HANDLE object = AnyObject(c, in, &pin);
    if (!object) return;
    const bool read = in.ConsumeBool();
    const size_t count = in.ConsumeIntegralInRange<size_t>(0, 18);
    std::vector<KSSTREAM_HEADER> headers(count ? count : 1);
    for (size_t i = 0; i < count; ++i) {
        KSSTREAM_HEADER& h = headers[i];
        const uint8_t shape = in.ConsumeIntegral<uint8_t>();
        const size_t at = in.ConsumeIntegralInRange<size_t>(0, kDataBytes);
        h.Size = shape & 0x01 ? in.ConsumeIntegralInRange<ULONG>(0, 2 * sizeof(h)) : sizeof(h);
        h.FrameExtent = static_cast<ULONG>(in.ConsumeIntegralInRange<size_t>(0, kDataBytes - at));
        h.DataUsed = shape & 0x02 ? in.ConsumeIntegral<ULONG>() : (read ? 0 : h.FrameExtent);
        h.Data = shape & 0x04 ? nullptr : c.data.data() + at;
    }
    ULONG length = static_cast<ULONG>(count * sizeof(KSSTREAM_HEADER));
    if (in.ConsumeBool()) length = in.ConsumeIntegralInRange<ULONG>(0, length);
    LARGE_INTEGER timeout;
    timeout.QuadPart = -10'000LL * in.ConsumeIntegralInRange<int>(0, 30);
    const std::vector<KSSTREAM_HEADER> sent = headers;
    ULONG_PTR returned = 0;
    const NTSTATUS status = plat::IoDeviceControlWithTimeout(
        plat::CurrentProcess(), object, read ? IOCTL_KS_READ_STREAM : IOCTL_KS_WRITE_STREAM, nullptr, 0,
        headers.data(), length, &returned, &timeout, UserMode);
    if (returned > length)
        Fail("a stream request returned %zu bytes of %lu", size_t{returned},
             static_cast<unsigned long>(length));
    for (size_t i = 0; i < count; ++i)
        if (headers[i].DataUsed > sent[i].FrameExtent && headers[i].DataUsed != sent[i].DataUsed)
            Fail("a read filled %lu bytes into a header of %lu",
                 static_cast<unsigned long>(headers[i].DataUsed),
                 static_cast<unsigned long>(sent[i].FrameExtent));
    // When a request waits, its time-out decides: only that it ended is traced.
    TraceResult(9, status == STATUS_CANCELLED || status == STATUS_TIMEOUT ? 0 : static_cast<DWORD>(status));
}

void Close(Client& c, FuzzedDataProvider& in) {
    Pin* pin = nullptr;
    const HANDLE object = AnyObject(c, in, &pin);
    if (!object) return;
    TraceResult(10, pin && in.ConsumeBool() ? plat::ks::ClosePin(object)
                                            : (CloseHandle(object) ? 0 : GetLastError()));
    if (pin) {
        *pin = {};
        return;
    }
    for (Filter& filter : c.filters)
        if (filter.handle == object) filter = {};
}

void Body(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Machine();
    const SIZE_T portClass = plat::PoolOutstandingCount(plat::PoolTag("PcCl"));
    {
        plat::win32::UserProcess process("wave fuzz client");
        Client client;
        {
            auto inside = process.Enter();
            for (size_t step = 0; step < kMaxSteps && in.remaining_bytes() > 0; ++step) {
                switch (in.ConsumeIntegralInRange<uint8_t>(0, 11)) {
                    case 0: OpenFilter(client, in); break;
                    case 1: OpenPin(client, in); break;
                    case 2: Property(client, in); break;
                    case 3: Position(client, in); break;
                    case 4: SetFormat(client, in); break;
                    case 5: Intersect(client, in); break;
                    case 6: NodeProperty(client, in); break;
                    case 7: SetState(client, in); break;
                    case 8: Stream(client, in); break;
                    case 9: Close(client, in); break;
                    default: RunFor(std::chrono::milliseconds(in.ConsumeIntegralInRange<int>(0, 30))); break;
                }
            }
        }
        process.End();  // whatever is still open closes with the process, running or not
    }
    // The closes' last work runs after the process's end; the pool must be back within 20 ms.
    Machine().RunUntil([&] { return plat::PoolOutstandingCount(plat::PoolTag("PcCl")) == portClass; }, 20ms);
    const SIZE_T left = plat::PoolOutstandingCount(plat::PoolTag("PcCl"));
    if (left != portClass) Fail("port-class holds %zu blocks after the process, %zu before", left, portClass);
    CheckInvariants();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UseWdmDriver(WdmFilters::WaveToo);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RunInput(data, size, Body);
}
