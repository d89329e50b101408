// What an application of the audio stack asks of DX610Wdm's MIDI and topology filters: a sequence of
// requests from a user process, with filters and pins opened with any connect record and format,
// properties of any set, id, verb, record and buffer size on filters and pins, state changes in any
// order, MIDI written and read, handles closed in any order, and MIDI arriving at the device's jack
// meanwhile. Every request ends with a status, writes reach the device, and when the process ends
// the driver is back where the boot left it (the reset compares it).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "fuzz/wdm_fuzz_property.h"
#include "platform/kernel/io_file.h"
#include "platform/kernel/io_request.h"
#include "platform/portcls/client/ks_client.h"
#include "platform/portcls/ks_audio.h"
#include "platform/win32/handle_api.h"
#include "platform/win32/last_error.h"
#include "platform/win32/user_process.h"
#include "platform/win32/win_error.h"

namespace {

using namespace dx610::fuzz;
using namespace std::chrono_literals;

constexpr size_t kSlots = 6;  // filters and pins the input has open at once, each
constexpr size_t kMaxSteps = 48;

struct Pin {
    HANDLE handle = nullptr;
    KSSTATE state = KSSTATE_STOP;  // as the pin last reported it
};

struct Client {
    std::array<HANDLE, kSlots> filters{};
    std::array<Pin, kSlots> pins{};
};

const char* const kFilters[] = {"Midi1", "MidiC", "Topology"};
const GUID* const kMajor[] = {&KSDATAFORMAT_TYPE_MUSIC, &KSDATAFORMAT_TYPE_AUDIO,
                              &KSDATAFORMAT_TYPE_WILDCARD};
const GUID* const kSub[] = {&KSDATAFORMAT_SUBTYPE_MIDI, &KSDATAFORMAT_SUBTYPE_MIDI_BUS,
                            &KSDATAFORMAT_SUBTYPE_ANALOG, &KSDATAFORMAT_SUBTYPE_WILDCARD};

void TraceResult(uint8_t step, DWORD result) {
    Trace(&step, 1);
    Trace(&result, sizeof(result));
}

HANDLE& AnyObject(Client& c, FuzzedDataProvider& in) {
    const uint8_t which = in.ConsumeIntegral<uint8_t>();
    return which & 1 ? c.pins[(which >> 1) % kSlots].handle : c.filters[(which >> 1) % kSlots];
}

void OpenFilter(Client& c, FuzzedDataProvider& in) {
    HANDLE& slot = c.filters[in.ConsumeIntegralInRange<size_t>(0, kSlots - 1)];
    if (slot) return;
    const uint8_t which = in.ConsumeIntegralInRange<uint8_t>(0, 3);
    const GUID& category = which == 2 ? KSCATEGORY_TOPOLOGY : KSCATEGORY_AUDIO;
    const std::string path = which < 3 ? plat::ks::FindFilter(category, kFilters[which]) : "\\\\?\\nothing";
    if (path.empty()) Fail("filter %s is missing", kFilters[which]);
    const HANDLE h = plat::ks::OpenFilter(path);
    TraceResult(1, h == INVALID_HANDLE_VALUE ? GetLastError() : 0);
    if (h != INVALID_HANDLE_VALUE) slot = h;
}

// The connect record and the format as the client lays them out, from the input's bytes: mostly a
// well-formed MIDI connect with a field or two changed, sometimes raw bytes.
void OpenPin(Client& c, FuzzedDataProvider& in) {
    const HANDLE filter = c.filters[in.ConsumeIntegralInRange<size_t>(0, kSlots - 1)];
    Pin& slot = c.pins[in.ConsumeIntegralInRange<size_t>(0, kSlots - 1)];
    if (!filter || slot.handle) return;
    const uint8_t shape = in.ConsumeIntegral<uint8_t>();
    KSPIN_CONNECT connect{{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0},
                          {KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0},
                          in.ConsumeIntegralInRange<ULONG>(0, 6),
                          nullptr,
                          {KSPRIORITY_NORMAL, 1}};
    if (shape & 0x01) connect.PinId = in.ConsumeIntegral<ULONG>();
    if (shape & 0x02) connect.Interface.Id = in.ConsumeIntegral<ULONG>();
    if (shape & 0x04) connect.Medium.Set.Data1 = in.ConsumeIntegral<uint32_t>();
    KSDATAFORMAT format = plat::ks::MidiFormat();
    if (shape & 0x08)
        format.MajorFormat = *kMajor[in.ConsumeIntegralInRange<size_t>(0, std::size(kMajor) - 1)];
    if (shape & 0x10) format.SubFormat = *kSub[in.ConsumeIntegralInRange<size_t>(0, std::size(kSub) - 1)];
    if (shape & 0x20) format.FormatSize = in.ConsumeIntegralInRange<ULONG>(0, 160);
    if (shape & 0x40) format.Flags = in.ConsumeIntegral<ULONG>();
    std::vector<uint8_t> bytes(sizeof(connect) + sizeof(format));
    std::memcpy(bytes.data(), &connect, sizeof(connect));
    std::memcpy(bytes.data() + sizeof(connect), &format, sizeof(format));
    // What follows the header, and a record cut short or longer than its sizes say.
    const std::vector<uint8_t> more = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));
    bytes.insert(bytes.end(), more.begin(), more.end());
    if (shape & 0x80) bytes.resize(in.ConsumeIntegralInRange<size_t>(0, bytes.size()));
    std::u16string name(KSSTRING_Pin);
    name.push_back(u'\\');
    const size_t at = name.size();
    name.resize(at + (bytes.size() + 1) / 2);
    if (!bytes.empty()) std::memcpy(name.data() + at, bytes.data(), bytes.size());
    HANDLE h = nullptr;
    const NTSTATUS status = plat::IoOpenRelative(plat::CurrentProcess(), filter, name,
                                                 GENERIC_READ | GENERIC_WRITE, UserMode, &h);
    TraceResult(2, static_cast<DWORD>(status));
    if (NT_SUCCESS(status)) slot = {h, KSSTATE_STOP};
}

void Property(Client& c, FuzzedDataProvider& in) {
    const HANDLE object = AnyObject(c, in);
    if (!object) return;
    FuzzedProperty(object, in);
    // A raw connection-state set changes a pin's state as well.
    for (Pin& pin : c.pins)
        if (pin.handle == object && plat::ks::GetState(pin.handle, &pin.state) != ERROR_SUCCESS)
            pin.state = KSSTATE_STOP;
}

void SetState(Client& c, FuzzedDataProvider& in) {
    Pin& pin = c.pins[in.ConsumeIntegralInRange<size_t>(0, kSlots - 1)];
    if (!pin.handle) return;
    const auto state = static_cast<KSSTATE>(in.ConsumeIntegralInRange<ULONG>(0, 4));
    TraceResult(4, plat::ks::SetState(pin.handle, state));
    KSSTATE now = KSSTATE_STOP;
    const DWORD got = plat::ks::GetState(pin.handle, &now);
    TraceResult(5, got);
    pin.state = got == ERROR_SUCCESS ? now : KSSTATE_STOP;
}

// Only to a running pin (or to none at all): a stopped render pin keeps a write until it runs.
void Write(Client& c, FuzzedDataProvider& in) {
    const size_t index = in.ConsumeIntegralInRange<size_t>(0, kSlots - 1);
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64));
    Pin& pin = c.pins[index];
    const HANDLE target = pin.handle ? pin.handle : c.filters[index];
    if (!target || (pin.handle && pin.state != KSSTATE_RUN)) return;
    TraceResult(6, plat::ks::WriteMidi(target, bytes.data(), static_cast<ULONG>(bytes.size())));
}

// Its bytes depend on when the device's input arrived: only that it ended is traced.
void Read(Client& c, FuzzedDataProvider& in) {
    const HANDLE object = AnyObject(c, in);
    uint8_t buffer[80];
    const ULONG size = in.ConsumeIntegralInRange<ULONG>(0, sizeof(buffer));
    const DWORD timeout = in.ConsumeIntegralInRange<DWORD>(0, 20);
    if (!object) return;
    ULONG got = 0;
    plat::ks::ReadMidi(object, buffer, size, &got, timeout);
    if (got > size)
        Fail("a read got %lu bytes into %lu", static_cast<unsigned long>(got),
             static_cast<unsigned long>(size));
    TraceResult(7, 0);
}

void Close(Client& c, FuzzedDataProvider& in) {
    HANDLE& object = AnyObject(c, in);
    if (!object) return;
    const bool pin =
        std::any_of(c.pins.begin(), c.pins.end(), [&](const Pin& p) { return &p.handle == &object; });
    TraceResult(
        8, pin && in.ConsumeBool() ? plat::ks::ClosePin(object) : (CloseHandle(object) ? 0 : GetLastError()));
    object = nullptr;
}

void Body(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Machine();
    const size_t jackBefore = Machine().Device().MidiOutBytes().size();
    {
        plat::win32::UserProcess process("midi fuzz client");
        Client client;
        {
            auto inside = process.Enter();
            for (size_t step = 0; step < kMaxSteps && in.remaining_bytes() > 0; ++step) {
                switch (in.ConsumeIntegralInRange<uint8_t>(0, 9)) {
                    case 0: OpenFilter(client, in); break;
                    case 1: OpenPin(client, in); break;
                    case 2:
                    case 3: Property(client, in); break;
                    case 4: SetState(client, in); break;
                    case 5: Write(client, in); break;
                    case 6: Read(client, in); break;
                    case 7: Close(client, in); break;
                    case 8: {
                        const std::vector<uint8_t> bytes =
                            in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 32));
                        Machine().Device().MidiIn(bytes);
                        break;
                    }
                    default: RunFor(std::chrono::milliseconds(in.ConsumeIntegralInRange<int>(0, 20))); break;
                }
            }
        }
        process.End();  // whatever is still open closes with the process
    }
    RunFor(20ms);
    const size_t jack = Machine().Device().MidiOutBytes().size() - jackBefore;
    Trace(&jack, sizeof(jack));
    CheckInvariants();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UseWdmDriver();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RunInput(data, size, Body);
}
