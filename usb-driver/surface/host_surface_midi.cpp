#include "usb-driver/surface/host_surface_midi.h"

#include <iterator>

#include "platform/kernel/spinlock.h"
#include "usb-driver/surface/surface_state.h"
#include "usb-driver/surface/surface_translation_tables.h"

namespace {

constexpr UCHAR SYSEX_HEADER[] = {0xF0, SURFACE_SYSEX_MAKER_ID, 0x00, 0x12};
constexpr UCHAR HEADER_BYTES = sizeof SYSEX_HEADER;
constexpr UCHAR DATA_BYTES = 6;  // command, a, b, and three kept unused
constexpr UCHAR FRAME_FULL = HEADER_BYTES + DATA_BYTES;
constexpr UCHAR STATUS_FLAG = 0x80;

// REW, FFWD, PLAY, RECORD: the bits of report byte 9 whose native controllers name the lamps.
constexpr unsigned TRANSPORT_LAMP_BITS[] = {4, 3, 1, 0};

// Commands 2-15. A ranged command takes a as its index and b as on; the others have one lamp and a
// as on.
struct LampTarget {
    SharedByte* (*lamps)(SurfaceState& s);
    UCHAR range;  // 0: a single lamp
};

constexpr LampTarget LAMP_TARGETS[] = {
    {[](SurfaceState& s) { return s.hostMuteLamp; }, 8},      // LAMP_CMD_MUTE
    {[](SurfaceState& s) { return s.hostSelLamp; }, 8},       // LAMP_CMD_SEL
    {[](SurfaceState& s) { return s.hostRow2Lamp; }, 8},      // LAMP_CMD_ROW2
    {[](SurfaceState& s) { return &s.hostNullLamp; }, 0},     // LAMP_CMD_NULL
    {[](SurfaceState& s) { return &s.hostLamp24; }, 0},       // LAMP_CMD_LED24
    {[](SurfaceState& s) { return &s.hostLamp26; }, 0},       // LAMP_CMD_LED26
    {[](SurfaceState& s) { return &s.hostLamp27; }, 0},       // LAMP_CMD_LED27
    {[](SurfaceState& s) { return &s.hostBandLamp[0]; }, 0},  // LAMP_CMD_BAND_HI
    {[](SurfaceState& s) { return &s.hostBandLamp[1]; }, 0},  // LAMP_CMD_BAND_HIMID
    {[](SurfaceState& s) { return &s.hostBandLamp[2]; }, 0},  // LAMP_CMD_BAND_LOMID
    {[](SurfaceState& s) { return &s.hostBandLamp[3]; }, 0},  // LAMP_CMD_BAND_LO
    {[](SurfaceState& s) { return s.hostLamp44; }, 4},        // LAMP_CMD_LED44
    {[](SurfaceState& s) { return s.hostLamp41; }, 3},        // LAMP_CMD_LED41
    {[](SurfaceState& s) { return &s.hostLamp40; }, 0},       // LAMP_CMD_LED40
};
static_assert(std::size(LAMP_TARGETS) == LAMP_CMD_LED40 - LAMP_CMD_MUTE + 1);

UCHAR On(UCHAR argument) {
    return argument ? 1 : 0;
}

// Command, a and b as they stand: a short frame reuses what an earlier one left. True when the LEDs
// must be recomputed.
bool Execute(SurfaceState& s) REQUIRES(s.hostSysexLock) {
    const UCHAR command = s.hostSysexData[0];
    const UCHAR a = s.hostSysexData[1];
    const UCHAR b = s.hostSysexData[2];
    if (command == LAMP_CMD_TRANSPORT) {
        for (unsigned k = 0; k < std::size(TRANSPORT_LAMP_BITS); ++k)
            if (a == ButtonController(REPORT_TRANSPORT, TRANSPORT_LAMP_BITS[k]))
                s.hostTransportLamp[k] = On(b);
        return true;  // whatever a named
    }
    if (command == LAMP_CMD_RESEND_FADERS) {
        s.resendFaders.Publish(1);
        return false;
    }
    if (command < LAMP_CMD_MUTE || command > LAMP_CMD_LED40) return false;
    const LampTarget& target = LAMP_TARGETS[command - LAMP_CMD_MUTE];
    SharedByte* lamps = target.lamps(s);
    if (!target.range) {
        lamps[0] = On(a);
    } else {
        if (a >= target.range) return false;
        lamps[a] = On(b);
    }
    return true;
}

// One byte of the frame; true when it executed a command that needs the LEDs recomputed.
bool TakeByte(SurfaceState& s, UCHAR byte) REQUIRES(s.hostSysexLock) {
    const UCHAR i = s.hostSysexIndex;
    if (i < HEADER_BYTES) {
        // A mismatch is dropped, not taken as the start of a new frame.
        s.hostSysexIndex = byte == SYSEX_HEADER[i] ? static_cast<UCHAR>(i + 1) : 0;
        return false;
    }
    if (byte & STATUS_FLAG) {
        s.hostSysexIndex = 0;
        return Execute(s);
    }
    if (i == FRAME_FULL) {
        s.hostSysexIndex = 0;  // a seventh data byte abandons the frame
        return false;
    }
    s.hostSysexData[i - HEADER_BYTES] = byte;
    s.hostSysexIndex = static_cast<UCHAR>(i + 1);
    return false;
}

// Bytes a code index carries: SysEx starts or continues (3), ends with 1, 2 or 3.
ULONG SysexBytes(ULONG codeIndex) {
    switch (codeIndex) {
        case 0x4:
        case 0x7: return 3;
        case 0x5: return 1;
        case 0x6: return 2;
        default: return 0;
    }
}

}  // namespace

void ParseHostSurfaceMidi(SurfaceState& s, ULONG event) {
    const ULONG count = SysexBytes(event >> 24 & 0xF);
    if (!count) return;
    const UCHAR bytes[3] = {static_cast<UCHAR>(event >> 16), static_cast<UCHAR>(event >> 8),
                            static_cast<UCHAR>(event)};
    bool refresh = false;
    KIRQL irql;
    KeAcquireSpinLock(&s.hostSysexLock, &irql);
    for (ULONG k = 0; k < count; ++k)
        if (TakeByte(s, bytes[k])) refresh = true;
    KeReleaseSpinLock(&s.hostSysexLock, irql);
    if (refresh) s.ledRefresh.Publish(1);
}
