// The outside client's MIDI: incoming packets through one encoder per cable to its callback, and
// its events to the device with their code index.
#include "usb-driver/audio/host_port.h"

#include "usb-driver/device/function_device.h"
#include "usb-driver/pipes/midi_pipes.h"

namespace {

constexpr char HOST_MIDI_IN_NAME[] = "DX-610 In";
constexpr char HOST_MIDI_OUT_NAME[] = "DX-610 Out";
// Code indexes take four bits, so this value cannot collide with a real one.
constexpr UCHAR NO_CODE_INDEX = 0xFF;

NTSTATUS HostPortSend(HostPort& port, MidiEventWord word) {
    if (!port.device) return STATUS_DEVICE_NOT_READY;
    return SendMidiPacket(*port.device, MidiEventHeader(word), MidiEventByte(word, 0), MidiEventByte(word, 1),
                          MidiEventByte(word, 2));
}

// The code index of one event, and the port's SysEx flag after it.
UCHAR CodeIndex(const HostMidiEvent& event, UCHAR& sysex) {
    // Inside a SysEx the three bytes count as its continuation, and the place of 0xF7 gives the
    // code index. For example F0 01 02 returns 4 and sets the flag; 03 F7 00 then finds it set,
    // returns 6 and leaves it cleared.
    const UCHAR* m = event.midi;
    if (sysex) {
        sysex = 0;
        if (m[0] == 0xF7) return 5;
        if (m[1] == 0xF7) return 6;
        if (m[2] == 0xF7) return 7;
        sysex = 1;
        return 4;
    }
    const UCHAR status = m[0];
    // Channel messages use their upper four bits as the code index: a note-on 0x90 gives 9.
    if (status >= 0x80 && status <= 0xEF) return status >> 4;
    switch (status) {
        case 0xF1:
        case 0xF3: return 2;
        case 0xF2: return 3;
        case 0xF6: return 5;
        // A SysEx that also ends within this event never sets the flag: F0 F7 gives 6, and F0 01
        // F7 gives 7.
        case 0xF0:
            if (m[1] == 0xF7) return 6;
            if (m[2] == 0xF7) return 7;
            sysex = 1;
            return 4;
        // Real-time bytes travel as single bytes. What remains, such as a data byte or 0xF7 with
        // no SysEx open, has no code index, and SendHostMidi drops it.
        default: return status >= 0xF8 ? 5 : NO_CODE_INDEX;
    }
}

}  // namespace

void GetHostMidiPorts(HostMidiPortRecord& record) {
    RtlZeroMemory(&record, sizeof(record));
    record.inputPorts = 1;
    record.outputPorts = 1;
    RtlCopyMemory(record.inputName, HOST_MIDI_IN_NAME, sizeof(HOST_MIDI_IN_NAME));
    RtlCopyMemory(record.outputName, HOST_MIDI_OUT_NAME, sizeof(HOST_MIDI_OUT_NAME));
}

// Bit 0 of each enable entry becomes bit p of a mask, built before the locks are taken so that
// they cover the stores alone. Opening does not turn the input on; SetHostMidiInput does that.
void OpenHostMidi(HostPort& port, HostMidiOpenRecord& record) {
    ULONG in = 0;
    ULONG out = 0;
    for (ULONG p = 0; p < HOST_MIDI_PORTS; ++p) {
        if (record.inputEnable[p] & 1) in |= 1u << p;
        if (record.outputEnable[p] & 1) out |= 1u << p;
    }
    KIRQL irql;
    KeAcquireSpinLock(&port.midiInLock, &irql);
    port.inputPortMask = in;
    port.midiInCallback = reinterpret_cast<HostMidiInCallback>(record.midiInCallback);
    port.midiInContext = reinterpret_cast<PVOID>(record.midiInContext);
    KeReleaseSpinLock(&port.midiInLock, irql);
    KeAcquireSpinLock(&port.midiOutLock, &irql);
    port.outputPortMask = out;
    KeReleaseSpinLock(&port.midiOutLock, irql);
    // The client calls this address directly and passes the port value below as the third
    // argument.
    record.sendHostMidi = reinterpret_cast<uint64_t>(&SendHostMidi);
    record.port = reinterpret_cast<uint64_t>(&port);
}

void SetHostMidiInput(HostPort& port, UCHAR on) {
    KIRQL irql;
    KeAcquireSpinLock(&port.midiInLock, &irql);
    port.midiInputOn = on;
    KeReleaseSpinLock(&port.midiInLock, irql);
}

// The client is called outside the lock, so that it may send from its callback.
void HostPortReceive(HostPort& port, MidiEventWord word) {
    const ULONG cable = MidiEventCable(word);
    if (cable >= HOST_MIDI_PORTS) return;
    const UCHAR n = CinByteCount[MidiEventCodeIndex(word)];
    // Six slots allow two packets for each of the three bytes at most that one incoming word
    // carries.
    HostMidiEvent events[6] = {};
    ULONG made = 0;
    KIRQL irql;
    KeAcquireSpinLock(&port.midiInLock, &irql);
    for (UCHAR i = 0; i < n && i < 3; ++i) {
        // The encoder is fed even when nothing will be delivered, so its state follows the stream
        // and is right when the input is turned on in the middle of it.
        const MidiPacketList list = EncodeMidiByte(port.encoders[cable], MidiEventByte(word, i));
        for (UCHAR k = 0; k < list.count; ++k) {
            HostMidiEvent& event = events[made++];
            event.portByte = static_cast<uint8_t>(cable << 4);
            for (ULONG b = 0; b < 3; ++b) event.midi[b] = list.packets[k].midi[b];
        }
    }
    // The decision, the callback and its context are read under one hold of the lock, so a
    // concurrent OpenHostMidi cannot pair a new callback with an old context.
    const bool deliver = port.midiInputOn && (port.inputPortMask & (1u << cable)) && port.midiInCallback;
    const HostMidiInCallback callback = port.midiInCallback;
    const PVOID context = port.midiInContext;
    KeReleaseSpinLock(&port.midiInLock, irql);
    if (!deliver) return;
    for (ULONG e = 0; e < made; ++e) callback(1, &events[e], context);
}

// An event whose packet the device could not take ends the call uncounted, its SysEx flag unchanged.
ULONG SendHostMidi(ULONG count, const HostMidiEvent* events, PVOID portValue) {
    auto* port = static_cast<HostPort*>(portValue);
    if (!port || !events) return 0;
    ULONG taken = 0;
    KIRQL irql;
    // The lock stays held across the whole batch, sends included, so events of two callers do not
    // mix and a SysEx flag matches the order in which packets were sent.
    KeAcquireSpinLock(&port->midiOutLock, &irql);
    for (ULONG e = 0; e < count; ++e) {
        const HostMidiEvent& event = events[e];
        const ULONG p = event.portByte >> 4;
        // Mask bits are set only for ports below HOST_MIDI_PORTS, so this test also keeps p, which
        // can be up to 15, inside sysexFlags.
        if (!(port->outputPortMask & (1u << p))) continue;
        // Events with a low half above 1 are not sent but count as taken, so the client does not
        // offer them again.
        if ((event.portByte & 0x0F) > 1) {
            ++taken;
            continue;
        }
        // CodeIndex changes this copy, which is stored after the send has succeeded; a client that
        // repeats a refused event therefore gets the same code index.
        UCHAR sysex = port->sysexFlags[p];
        const UCHAR codeIndex = CodeIndex(event, sysex);
        if (codeIndex == NO_CODE_INDEX) {
            ++taken;
            continue;
        }
        // The port goes in the upper half and the code index in the lower: port byte 0x10 with a
        // note-on gives 0x19.
        const UCHAR header = static_cast<UCHAR>((event.portByte & 0xF0) | codeIndex);
        if (!NT_SUCCESS(
                HostPortSend(*port, MakeMidiEventWord(header, event.midi[0], event.midi[1], event.midi[2]))))
            break;
        port->sysexFlags[p] = sysex;
        ++taken;
    }
    KeReleaseSpinLock(&port->midiOutLock, irql);
    return taken;
}
