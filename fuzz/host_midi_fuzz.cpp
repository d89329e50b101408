// What hosts send as MIDI. An input is either a byte stream for the MIDI packet encoder, whose packets
// must be well formed and decode back to the stream's messages, or packets for the driver's MIDI-out
// path: on the surface's cable they reach the lamp parser and never the device, and after the next
// reports the LEDs the device shows are the lamps the parser holds, sent as well-formed register
// writes; on the other cables each accepted packet reaches the device.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_machine.h"
#include "shared/midi_packet_encoder.h"
#include "sim/register_file.h"
#include "usb-driver/surface/host_surface_midi.h"
#include "usb-driver/surface/surface_state.h"
#include "usb-driver/test/midi_test_entry.h"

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

template <class Function, class... Args>
NTSTATUS Call(const char* name, Args... args) {
    auto entry = reinterpret_cast<Function>(fuzz::Entry(name));
    if (!entry) fuzz::Fail("the DX610 module does not export %s", name);
    return entry(fuzz::Fdo(), args...);
}

// Every lamp the host's commands set, as the LED it lights in the native protocol outside MON mode.
struct HostLamp {
    uint8_t led;
    const SharedByte* flag;
};

std::vector<HostLamp> HostLamps(const SurfaceState& s) {
    std::vector<HostLamp> lamps;
    for (uint8_t k = 0; k < 8; ++k) {
        lamps.push_back({static_cast<uint8_t>(k), &s.hostSelLamp[k]});
        lamps.push_back({static_cast<uint8_t>(8 + k), &s.hostRow2Lamp[k]});
        lamps.push_back({static_cast<uint8_t>(16 + k), &s.hostMuteLamp[k]});
    }
    for (uint8_t k = 0; k < 4; ++k) {
        lamps.push_back({static_cast<uint8_t>(28 + k), &s.hostTransportLamp[k]});
        lamps.push_back({static_cast<uint8_t>(39 - k), &s.hostBandLamp[k]});
        lamps.push_back({static_cast<uint8_t>(44 + k), &s.hostLamp44[k]});
    }
    for (uint8_t k = 0; k < 3; ++k) lamps.push_back({static_cast<uint8_t>(41 + k), &s.hostLamp41[k]});
    lamps.push_back({24, &s.hostLamp24});
    lamps.push_back({26, &s.hostLamp26});
    lamps.push_back({27, &s.hostLamp27});
    lamps.push_back({34, &s.hostNullLamp});
    lamps.push_back({40, &s.hostLamp40});
    return lamps;
}

// LED 35 is never computed and 48-55 are never lit.
constexpr uint8_t kDarkLeds[] = {35, 48, 49, 50, 51, 52, 53, 54, 55};
constexpr uint8_t kLastHeaderIndex = 10;  // six data bytes taken

enum class Op : uint8_t { SurfacePacket, SurfaceStream, LampFrame, OtherCable, Run, kMaxValue = Run };

class Host {
  public:
    Host() : machine_(fuzz::Boot()), model_(machine_.Device()) {
        if (Call<Dx610SurfaceRecordFunction>(DX610_SURFACE_RECORD_EXPORT, &state_) != STATUS_SUCCESS ||
            !state_)
            fuzz::Fail("the device has no surface state");
    }

    void Play(FuzzedDataProvider& in) {
        for (int ops = 0; ops < 64 && in.remaining_bytes() > 0; ++ops) Do(in, in.ConsumeEnum<Op>());
    }

    void Check() {
        // The next processed report refreshes the LEDs; then the register writes land.
        if (!machine_.RunUntil([&] { return state_->startupCountdown == 0 && !state_->ledRefresh; }, 1s))
            fuzz::Fail("no report took the LED refresh");
        machine_.RunFor(30ms);
        const sim::DeviceState device = model_.State();
        for (const HostLamp& lamp : HostLamps(*state_)) {
            if (*lamp.flag > 1)
                fuzz::Fail("lamp of LED %u holds %u", lamp.led, static_cast<unsigned>(*lamp.flag));
            if (device.Led(lamp.led) != (*lamp.flag != 0))
                fuzz::Fail("LED %u shows %d, its lamp is %u", lamp.led, device.Led(lamp.led),
                           static_cast<unsigned>(*lamp.flag));
        }
        for (uint8_t led : kDarkLeds)
            if (device.Led(led)) fuzz::Fail("LED %u is lit", led);
        KIRQL irql;
        KeAcquireSpinLock(&state_->hostSysexLock, &irql);
        const unsigned sysexIndex = state_->hostSysexIndex;
        KeReleaseSpinLock(&state_->hostSysexLock, irql);
        if (sysexIndex > kLastHeaderIndex) fuzz::Fail("parser index %u", sysexIndex);
        for (const sim::RegisterTransfer& t : model_.RegisterTransfers())
            if (!t.wellFormed || !t.applied)
                fuzz::Fail("a register transfer of %zu bytes the device could not apply", t.bytes.size());
        size_t outPackets = 0;
        for (const sim::MidiOutTransfer& t : model_.MidiOutTransfers()) {
            if (t.bytes.size() != 4) fuzz::Fail("a MIDI-out transfer of %zu bytes", t.bytes.size());
            if (t.bytes[0] >> 4 == SURFACE_CABLE)
                fuzz::Fail("a packet of the surface's cable reached the device");
            ++outPackets;
        }
        if (outPackets != sentToDevice_)
            fuzz::Fail("%zu packets sent to the device, %zu arrived", sentToDevice_, outPackets);
    }

  private:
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

    void Send(uint8_t header, Bytes m) {
        m.resize(3);
        const NTSTATUS status =
            Call<Dx610SendMidiPacketFunction>(DX610_SEND_MIDI_PACKET_EXPORT, header, m[0], m[1], m[2]);
        if (header >> 4 == SURFACE_CABLE) {
            if (status != STATUS_SUCCESS)
                fuzz::Fail("a packet of the surface's cable was refused: 0x%08X",
                           static_cast<unsigned>(status));
        } else if (NT_SUCCESS(status)) {
            ++sentToDevice_;
        }
    }

    sim::Machine& machine_;
    sim::Dx610Model& model_;
    SurfaceState* state_ = nullptr;
    MidiPacketEncoder encoder_;
    size_t sentToDevice_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses: even, the encoder alone; odd, the driver.
    if ((data[0] & 1) == 0) {
        FuzzEncoder(Bytes(data + 1, data + size));
        return 0;
    }
    fuzz::InputScope scope(data, size);
    FuzzedDataProvider in(data + 1, size - 1);
    {
        Host host;
        host.Play(in);
        host.Check();
    }
    fuzz::CheckInvariants();
    fuzz::ShutDown();
    return 0;
}
