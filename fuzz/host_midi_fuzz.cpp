// What hosts send as MIDI. An input is either a byte stream for the MIDI packet encoder, whose packets
// must be well formed and decode back to the stream's messages, or packets for the shipped driver's
// MIDI-out path, sent as the WDM driver sends them through the transport interface and as an outside
// client sends events through its MIDI output: on the surface's cable they reach the lamp commands
// and never the device, and after the next reports the LEDs the device shows are the lamps those
// commands set, sent as well-formed register writes; on the other cables each accepted packet reaches
// the device, in order. The machine is booted once and kept: an input ends with every host lamp and
// the lamp frames' parser set back as the start left them, which the LEDs then show.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "fuzz/transport_client.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/scheduler.h"
#include "shared/host_interface.h"
#include "shared/midi_packet_encoder.h"
#include "sim/dx610_descriptors.h"
#include "sim/register_file.h"
#include "tests/dx610/host/host_client.h"
#include "usb-driver/surface/host_surface_midi.h"

// The encoder is built as kernel code into a static library that the fuzz programs do not link; its
// source is compiled in here.
#include "shared/midi_packet_encoder.cpp"

namespace {

namespace fuzz = dx610::fuzz;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t SURFACE_CABLE = 2;
constexpr uint8_t SYSEX_START = 0xF0, SYSEX_END = 0xF7, TUNE_REQUEST = 0xF6, REAL_TIME_FIRST = 0xF8;

bool IsData(uint8_t b) {
    return b < 0x80;
}

// ---- The encoder ----

// A stream's meaning: its messages in order (running status written out, a system-exclusive message
// whole: F0, its data, and F7 when that ended it; of one still open at the end, what has left the
// encoder) and its real-time bytes.
struct Meaning {
    std::vector<Bytes> messages;
    Bytes realTime;
    bool operator==(const Meaning&) const = default;
};

// The data bytes of a channel or system common message; 0 for a status that takes none.
size_t DataBytes(uint8_t status) {
    if (status < 0xF0)
        return (status & 0xE0) == 0xC0 ? 1 : 2;  // program change and channel pressure take one
    if (status == 0xF2) return 2;
    return status == 0xF1 || status == 0xF3 ? 1 : 0;
}

// Read from the stream by the rules of MIDI 1.0, not by the encoder's states. A status byte other than
// F7 cuts a system-exclusive message short and then counts as itself.
Meaning StreamMeaning(const Bytes& stream) {
    Meaning m;
    uint8_t status = 0;  // of the message data bytes belong to; 0 when they belong to none
    Bytes message;
    bool sysex = false;
    Bytes sysexBytes;
    for (uint8_t b : stream) {
        if (b >= REAL_TIME_FIRST) {
            m.realTime.push_back(b);
            continue;
        }
        if (IsData(b)) {
            if (sysex) {
                sysexBytes.push_back(b);
            } else if (status) {
                if (message.empty()) message.push_back(status);  // running status
                message.push_back(b);
                if (message.size() == DataBytes(status) + 1) {
                    m.messages.push_back(message);
                    message.clear();
                    if (status >= 0xF0) status = 0;  // no running status for system common messages
                }
            }
            continue;
        }
        if (sysex) {
            sysex = false;
            if (b == SYSEX_END) sysexBytes.push_back(b);
            m.messages.push_back(sysexBytes);
        }
        message.clear();
        status = 0;
        if (b == SYSEX_START) {
            sysex = true;
            sysexBytes = {b};
        } else if (b == TUNE_REQUEST) {
            m.messages.push_back({b});
        } else if (DataBytes(b)) {
            status = b;
        }
    }
    // Whole groups of three have left the encoder; the rest it still holds.
    if (sysex && sysexBytes.size() >= 3)
        m.messages.emplace_back(sysexBytes.begin(),
                                sysexBytes.end() - static_cast<long>(sysexBytes.size() % 3));
    return m;
}

// The packet alone: its code index one the encoder makes, the bytes it carries of the right kind,
// the bytes it does not carry zero.
void CheckPacket(const MidiPacket& p, bool inSysex) {
    const uint8_t cin = p.codeIndex;
    if (cin < 0x2 || cin > 0xF) fuzz::Fail("code index %X", cin);
    const uint8_t carried = CinByteCount[cin];
    for (uint8_t k = carried; k < 3; ++k)
        if (p.midi[k]) fuzz::Fail("code index %X with byte %u set", cin, k);
    const bool tuneRequest = cin == 0x5 && p.midi[0] == TUNE_REQUEST;
    bool ok = true;
    if (cin >= 0x8 && cin <= 0xE) {
        ok = p.midi[0] >> 4 == cin && IsData(p.midi[1]) && IsData(p.midi[2]);
    } else if (cin == 0x2) {
        ok = (p.midi[0] == 0xF1 || p.midi[0] == 0xF3) && IsData(p.midi[1]);
    } else if (cin == 0x3) {
        ok = p.midi[0] == 0xF2 && IsData(p.midi[1]) && IsData(p.midi[2]);
    } else if (cin == 0xF) {
        ok = p.midi[0] >= REAL_TIME_FIRST;
    } else if (!tuneRequest) {  // system exclusive: F0 first when it starts, F7 only last when it ends
        for (uint8_t k = 0; k < carried; ++k) {
            const uint8_t b = p.midi[k];
            const bool start = k == 0 && b == SYSEX_START;
            const bool end = cin != 0x4 && k == carried - 1 && b == SYSEX_END;
            ok = ok && (IsData(b) || start || end);
        }
        ok = ok && (inSysex || p.midi[0] == SYSEX_START);
    }
    if (!ok) fuzz::Fail("malformed packet %X %02X %02X %02X", cin, p.midi[0], p.midi[1], p.midi[2]);
}

// Decodes the packets as a receiver would: a system-exclusive message runs from F0 to its closing
// packet, or to the next packet of another message (a message cut short with no byte held sends no
// closing packet).
class PacketReader {
  public:
    bool InSysex() const { return inSysex_; }

    void Take(const MidiPacket& p) {
        const uint8_t cin = p.codeIndex;
        const Bytes bytes(p.midi, p.midi + CinByteCount[cin]);
        if (cin == 0xF) {
            meaning_.realTime.push_back(p.midi[0]);
            return;
        }
        const bool sysexPart = cin >= 0x4 && cin <= 0x7 && !(cin == 0x5 && p.midi[0] == TUNE_REQUEST);
        if (!sysexPart) {
            CloseSysex();
            meaning_.messages.push_back(bytes);
            return;
        }
        if (p.midi[0] == SYSEX_START) CloseSysex();
        inSysex_ = true;
        sysex_.insert(sysex_.end(), bytes.begin(), bytes.end());
        if (cin != 0x4) CloseSysex();
    }

    Meaning Result() {
        CloseSysex();
        return meaning_;
    }

  private:
    void CloseSysex() {
        if (inSysex_) meaning_.messages.push_back(sysex_);
        inSysex_ = false;
        sysex_.clear();
    }

    Meaning meaning_;
    bool inSysex_ = false;
    Bytes sysex_;
};

void FuzzEncoder(const Bytes& stream) {
    MidiPacketEncoder encoder;
    PacketReader reader;
    for (uint8_t b : stream) {
        const MidiPacketList out = EncodeMidiByte(encoder, b);
        if (out.count > 2 || (out.count == 2 && b != TUNE_REQUEST))
            fuzz::Fail("%u packets for byte %02X", out.count, b);
        for (uint8_t k = 0; k < out.count; ++k) {
            CheckPacket(out.packets[k], reader.InSysex());
            reader.Take(out.packets[k]);
        }
        if (out.count) {
            const MidiPacket& last = out.packets[out.count - 1];
            const MidiPacket& kept = encoder.packet;
            if (kept.codeIndex != last.codeIndex || kept.midi[0] != last.midi[0] ||
                kept.midi[1] != last.midi[1] || kept.midi[2] != last.midi[2])
                fuzz::Fail("the encoder keeps another packet than the last it returned");
        }
    }
    if (!(reader.Result() == StreamMeaning(stream)))
        fuzz::Fail("the packets do not decode to the stream's messages");
}

// ---- The driver's MIDI-out path ----

// The lamps the host's commands set, as the driver's LED commands define them, by the LED each
// lights in the native protocol outside MON mode. Fed every packet of the surface's cable in order.
class LampCommands {
  public:
    LampCommands() { lamps_[36] = true; }  // band LO

    void Take(uint32_t word) {
        const uint8_t cin = word >> 24 & 0xF;
        const uint8_t count = cin == 0x4 || cin == 0x7 ? 3 : cin == 0x6 ? 2 : cin == 0x5 ? 1 : 0;
        for (uint8_t k = 0; k < count; ++k) Byte(static_cast<uint8_t>(word >> (16 - 8 * k)));
    }

    bool Lit(uint8_t led) const { return lamps_[led]; }
    bool operator==(const LampCommands&) const = default;

  private:
    static constexpr uint8_t kHeader[] = {SYSEX_START, SURFACE_SYSEX_MAKER_ID, 0x00, 0x12};
    static constexpr uint8_t kCommandBytes = 6;

    void Byte(uint8_t b) {
        if (index_ < 4) {
            index_ = b == kHeader[index_] ? index_ + 1 : 0;
        } else if (!IsData(b)) {
            Execute();
            index_ = 0;
        } else if (index_ < 4 + kCommandBytes) {
            data_[index_++ - 4] = b;
        } else {
            index_ = 0;  // a seventh data byte abandons the frame
        }
    }

    // Bytes a frame did not supply keep those of an earlier one.
    void Execute() {
        const uint8_t command = data_[0], a = data_[1];
        const bool on = data_[2] != 0;
        switch (command) {
            case 1:
                for (uint8_t k = 0; k < 4; ++k)
                    if (a == kTransportControllers[k]) lamps_[28 + k] = on;
                break;
            case 2: Strip(16, a, on); break;
            case 3: Strip(0, a, on); break;
            case 4: Strip(8, a, on); break;
            case 5: lamps_[34] = a != 0; break;
            case 6: lamps_[24] = a != 0; break;
            case 7: lamps_[26] = a != 0; break;
            case 8: lamps_[27] = a != 0; break;
            case 9:
            case 10:
            case 11:
            case 12: lamps_[39 - (command - 9)] = a != 0; break;
            case 13:
                if (a < 4) lamps_[44 + a] = on;
                break;
            case 14:
                if (a < 3) lamps_[41 + a] = on;
                break;
            case 15: lamps_[40] = a != 0; break;
            default: break;  // 16 asks for the faders again; others do nothing
        }
    }

    void Strip(uint8_t first, uint8_t a, bool on) {
        if (a < 8) lamps_[first + a] = on;
    }

    static constexpr uint8_t kTransportControllers[] = {19, 20, 22, 23};  // REW, FFWD, PLAY, RECORD
    std::array<bool, 56> lamps_{};
    uint8_t index_ = 0;
    uint8_t data_[kCommandBytes] = {};
};

// The LEDs the host's lamps light, the ones never lit, and those that show other states.
constexpr uint8_t kDarkLeds[] = {35, 48, 49, 50, 51, 52, 53, 54, 55};
constexpr uint8_t kOtherLeds[] = {25, 32, 33};
constexpr uint64_t kIgnoredReports = 10;  // after the start
constexpr size_t kMidiOutContexts = 64;   // MIDI-out transfers the driver keeps in flight at most

// Commands that set every host lamp as the start does (band LO lit, the others dark): command, a, b.
struct LampSetting {
    uint8_t command, a, b;
};
constexpr std::array<LampSetting, 44> kStartLamps = [] {
    std::array<LampSetting, 44> settings{};
    size_t n = 0;
    for (uint8_t controller : {19, 20, 22, 23}) settings[n++] = {1, controller, 0};  // transport
    for (uint8_t command = 2; command <= 4; ++command)                               // the strips' rows
        for (uint8_t strip = 0; strip < 8; ++strip) settings[n++] = {command, strip, 0};
    for (uint8_t command = 5; command <= 12; ++command) settings[n++] = {command, command == 12, 0};
    for (uint8_t k = 0; k < 4; ++k) settings[n++] = {13, k, 0};
    for (uint8_t k = 0; k < 3; ++k) settings[n++] = {14, k, 0};
    settings[n++] = {15, 0, 0};
    return settings;
}();

// The machine of the inputs, booted by the first (in MIDI-only mode: the MIDI and surface paths are
// those of audio mode, the start is shorter); true when booted just now.
bool KeptMachine() {
    if (fuzz::Running()) return false;
    fuzz::Boot({{sim::kDx610ParametersPath, "MidiOnlyMode", REG_DWORD, {1, 0, 0, 0}}});
    return true;
}

enum class Op : uint8_t {
    SurfacePacket,
    SurfaceStream,
    LampFrame,
    OtherCable,
    Run,
    OutsideEvents,
    kMaxValue = OutsideEvents
};

// An outside client's event as the driver packs it (a system-exclusive message continues in the port's
// next event), or none.
std::optional<uint8_t> OutsideCodeIndex(const HostMidiEvent& e, bool& sysex) {
    if (sysex) {
        sysex = false;
        if (e.midi[0] == SYSEX_END) return 0x5;
        if (e.midi[1] == SYSEX_END) return 0x6;
        if (e.midi[2] == SYSEX_END) return 0x7;
        sysex = true;
        return 0x4;
    }
    const uint8_t s = e.midi[0];
    if (s >= 0x80 && s <= 0xEF) return s >> 4;
    if (s == 0xF1 || s == 0xF3) return 0x2;
    if (s == 0xF2) return 0x3;
    if (s == TUNE_REQUEST || s >= REAL_TIME_FIRST) return 0x5;
    if (s == SYSEX_START) {
        if (e.midi[1] == SYSEX_END) return 0x6;
        if (e.midi[2] == SYSEX_END) return 0x7;
        sysex = true;
        return 0x4;
    }
    return std::nullopt;
}

class Host {
  public:
    Host()
        : ignoredReports_(KeptMachine() ? kIgnoredReports : 0),
          machine_(fuzz::Machine()),
          model_(machine_.Device()),
          transport_(fuzz::TransportClient().transport) {
        // A kept machine's records are of the inputs before.
        if (!ignoredReports_) model_.ClearRecords();
    }
    ~Host() { outside_.Release(); }

    void Play(FuzzedDataProvider& in) {
        for (int ops = 0; ops < 64 && in.remaining_bytes() > 0; ++ops) Do(in, in.ConsumeEnum<Op>());
    }

    void Check() {
        CheckLeds();
        for (const sim::RegisterTransfer& t : model_.RegisterTransfers())
            if (!t.wellFormed || !t.applied)
                fuzz::Fail("a register transfer of %zu bytes the device could not apply", t.bytes.size());
        std::vector<uint32_t> arrived;
        for (const sim::MidiOutTransfer& t : model_.MidiOutTransfers()) {
            if (t.bytes.size() != 4) fuzz::Fail("a MIDI-out transfer of %zu bytes", t.bytes.size());
            arrived.push_back(uint32_t{t.bytes[0]} << 24 | uint32_t{t.bytes[1]} << 16 |
                              uint32_t{t.bytes[2]} << 8 | t.bytes[3]);
        }
        if (arrived != sentToDevice_) {
            size_t k = 0;
            while (k < arrived.size() && k < sentToDevice_.size() && arrived[k] == sentToDevice_[k]) ++k;
            fuzz::Fail("%zu packets sent to the device, %zu arrived, first apart at %zu",
                       sentToDevice_.size(), arrived.size(), k);
        }
        fuzz::Trace(arrived.data(), arrived.size() * sizeof arrived[0]);
    }

    // A system-exclusive message the outside client left open continues in its port's next event, also
    // a later client's: each is ended, as none is open after the start.
    void EndOutsideSysex() {
        std::vector<HostMidiEvent> ends;
        for (uint8_t p = 0; p < HOST_MIDI_PORTS; ++p)
            if (outsideSysex_[p]) ends.push_back({static_cast<uint8_t>(p << 4), {SYSEX_END, 0, 0}, {}});
        if (!ends.empty()) SendOutside(ends);
    }

    // Every lamp as the start set it and the parser's bytes as the start left them (a short frame
    // reuses what an earlier one left), by lamp frames; the LEDs show it after the next reports.
    void RestoreLamps() {
        outside_.Release();
        Send(static_cast<uint8_t>(SURFACE_CABLE << 4 | 0x5), {SYSEX_END});  // ends any frame begun
        encoder_ = {};
        for (const LampSetting& lamp : kStartLamps)
            Encode(
                {SYSEX_START, SURFACE_SYSEX_MAKER_ID, 0x00, 0x12, lamp.command, lamp.a, lamp.b, SYSEX_END});
        Encode({SYSEX_START, SURFACE_SYSEX_MAKER_ID, 0x00, 0x12, 0, 0, 0, 0, 0, 0, SYSEX_END});
        if (!(lamps_ == LampCommands{}))
            fuzz::Fail("the lamp frames do not set the lamps back to the start's");
        CheckLeds();
    }

  private:
    // The first reports are not processed; after them, the next report refreshes the LEDs; then the
    // register writes land.
    void CheckLeds() {
        const uint64_t due = std::max(ignoredReports_, reportsAtLastLamp_) + 2;
        // Looked at once a report's interval: each look is a turn of every thread.
        if (!plat::RunUntil([&] { return model_.State().surfaceReports >= due; }, 1s,
                            std::chrono::milliseconds(sim::SURFACE_INTERVAL_MS)))
            fuzz::Fail("the surface sent no reports");
        machine_.RunFor(10ms);
        const sim::DeviceState device = model_.State();
        for (uint8_t led = 0; led < sim::LED_COUNT; ++led) {
            if (std::find(std::begin(kOtherLeds), std::end(kOtherLeds), led) != std::end(kOtherLeds))
                continue;
            const bool dark =
                std::find(std::begin(kDarkLeds), std::end(kDarkLeds), led) != std::end(kDarkLeds);
            const bool lit = !dark && lamps_.Lit(led);
            if (device.Led(led) != lit)
                fuzz::Fail("LED %u shows %d, the host's commands make it %d", led, device.Led(led), lit);
        }
        fuzz::Trace(&device.leds, sizeof device.leds);
    }

    void Do(FuzzedDataProvider& in, Op op) {
        switch (op) {
            case Op::SurfacePacket: {  // any code index and bytes
                const uint8_t cin = in.ConsumeIntegralInRange<uint8_t>(0, 0xF);
                const Bytes m = in.ConsumeBytes<uint8_t>(3);
                Send(static_cast<uint8_t>(SURFACE_CABLE << 4 | cin), m);
                break;
            }
            case Op::SurfaceStream:  // bytes as a host's MIDI stream, through the encoder
                Encode(in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 32)));
                break;
            case Op::LampFrame: {  // the frame's header, then what the input gives
                Bytes frame = {SYSEX_START, SURFACE_SYSEX_MAKER_ID, 0x00, 0x12};
                const Bytes rest = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 9));
                frame.insert(frame.end(), rest.begin(), rest.end());
                Encode(frame);
                break;
            }
            case Op::OtherCable: {
                uint8_t header = in.ConsumeIntegral<uint8_t>();
                if (header >> 4 == SURFACE_CABLE) header ^= 0x10;
                Send(header, in.ConsumeBytes<uint8_t>(3));
                break;
            }
            case Op::Run:
                machine_.RunFor(std::chrono::milliseconds(in.ConsumeIntegralInRange<int>(1, 100)));
                break;
            case Op::OutsideEvents: {
                std::vector<HostMidiEvent> events(in.ConsumeIntegralInRange<size_t>(1, 8));
                for (HostMidiEvent& e : events) {
                    e.portByte = in.ConsumeIntegral<uint8_t>();
                    for (uint8_t& b : e.midi) b = in.ConsumeIntegral<uint8_t>();
                }
                SendOutside(events);
                break;
            }
        }
    }

    void Encode(const Bytes& stream) {
        for (uint8_t b : stream) {
            const MidiPacketList out = EncodeMidiByte(encoder_, b);
            for (uint8_t k = 0; k < out.count; ++k) {
                const MidiPacket& p = out.packets[k];
                Send(static_cast<uint8_t>(SURFACE_CABLE << 4 | p.codeIndex), Bytes(p.midi, p.midi + 3));
            }
        }
    }

    // Through the transport, as the WDM driver's MIDI streams send.
    void Send(uint8_t header, Bytes m) {
        m.resize(3);
        const NTSTATUS status = transport_.SendMidiEvent(transport_.Context, header, m[0], m[1], m[2]);
        fuzz::Trace(&status, sizeof status);
        const uint32_t word = uint32_t{header} << 24 | uint32_t{m[0]} << 16 | uint32_t{m[1]} << 8 | m[2];
        if (header >> 4 == SURFACE_CABLE) {
            if (status != STATUS_SUCCESS)
                fuzz::Fail("a packet of the surface's cable was refused: 0x%08X",
                           static_cast<unsigned>(status));
            Lamp(word);
        } else if (NT_SUCCESS(status)) {
            sentToDevice_.push_back(word);
        }
    }

    // Through the outside client's MIDI output, open on every port; its sends are not answered, so
    // enough of the MIDI-out transfers in flight are done first for its packets to find room.
    void SendOutside(const std::vector<HostMidiEvent>& events) {
        if (!outside_.Host()) {
            if (!outside_.Open()) fuzz::Fail("the outside client finds no interface");
            if (outside_.OpenMidi(0, 0xFF) != STATUS_SUCCESS)
                fuzz::Fail("the outside client's MIDI did not open");
        }
        while (sentToDevice_.size() - model_.MidiOutTransfers().size() + events.size() > kMidiOutContexts)
            machine_.RunFor(1ms);
        const ULONG taken = outside_.Send(events);
        ULONG counted = 0;
        for (const HostMidiEvent& e : events) {
            if (e.portByte >> 4 >= HOST_MIDI_PORTS) continue;
            ++counted;
            if ((e.portByte & 0xF) > 1) continue;
            const std::optional<uint8_t> cin = OutsideCodeIndex(e, outsideSysex_[e.portByte >> 4]);
            if (!cin) continue;
            const uint32_t word = uint32_t{static_cast<uint8_t>((e.portByte & 0xF0) | *cin)} << 24 |
                                  uint32_t{e.midi[0]} << 16 | uint32_t{e.midi[1]} << 8 | e.midi[2];
            if (e.portByte >> 4 == SURFACE_CABLE)
                Lamp(word);
            else
                sentToDevice_.push_back(word);
        }
        fuzz::Trace(&taken, sizeof taken);
        if (taken != counted) fuzz::Fail("the outside client's send took %u of %u events", taken, counted);
    }

    void Lamp(uint32_t word) {
        lamps_.Take(word);
        // Reports come only as the machine runs: while neither its time nor its turns moved since the
        // last lamp, the count read then stands.
        const std::pair<plat::VirtualDuration, uint64_t> now(plat::Now(), plat::Scheduler::Get().HandOffs());
        if (now == lampRead_) return;
        lampRead_ = now;
        reportsAtLastLamp_ = model_.State().surfaceReports;
    }

    uint64_t ignoredReports_;  // of a machine booted for this input, the reports its start leaves alone
    sim::Machine& machine_;
    sim::Dx610Model& model_;
    const TransportInterface& transport_;
    dx610::test::HostClient outside_;
    std::array<bool, HOST_MIDI_PORTS> outsideSysex_{};  // each port's system-exclusive message open
    MidiPacketEncoder encoder_;
    LampCommands lamps_;
    uint64_t reportsAtLastLamp_ = 0;
    std::pair<plat::VirtualDuration, uint64_t> lampRead_{-1ns, 0};  // the machine's time and turns then
    std::vector<uint32_t> sentToDevice_;
};

void DriverInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data + 1, size - 1);
    {
        Host host;
        host.Play(in);
        host.EndOutsideSysex();
        host.Check();
        host.RestoreLamps();
    }
    fuzz::EndInput(false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::UseTransportClient();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses: even, the encoder alone; odd, the driver.
    if ((data[0] & 1) == 0) {
        FuzzEncoder(Bytes(data + 1, data + size));
        return 0;
    }
    return fuzz::RunInput(data, size, DriverInput);
}
