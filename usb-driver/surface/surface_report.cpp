#include "usb-driver/surface/surface_report.h"

#include "usb-driver/surface/channel_status.h"
#include "usb-driver/surface/device_registers.h"
#include "usb-driver/surface/leds.h"
#include "usb-driver/surface/monitor_mixer.h"
#include "usb-driver/surface/surface_emulation.h"
#include "usb-driver/surface/surface_midi_event.h"
#include "usb-driver/surface/surface_notify.h"
#include "usb-driver/surface/surface_state.h"
#include "usb-driver/surface/surface_translation_tables.h"

namespace {

constexpr int MON_PAN_STEP = 10;
constexpr int PAN_MIN = 0;
constexpr int PAN_MAX = 255;
constexpr UCHAR DATA_PAN_CHANNELS = 2;  // DATA edits the pans of channels 0 and 1 only
constexpr ULONG MON_BUTTON_CHANNELS = 4;

// What one report carries through its steps. The resend requests are taken once at its start, so a
// request raised while it runs waits for the next report instead of being cleared unseen.
struct Frame {
    SurfaceState& s;
    const UCHAR* report;
    bool refresh = false;   // recompute the LEDs at the end
    bool evaluate = false;  // the blink phase toggled: evaluate the digital status
    bool resendAll = false;
    bool resendFaders = false;
    bool native = true;  // the protocol as this report found it, for all its steps

    bool Native() const { return native; }
    void Send(UCHAR controller, UCHAR value) { SendSurfaceControlChange(s, controller, value); }
    void SendButton(ULONG byte, unsigned bit, UCHAR newByte) {
        Send(ButtonController(byte, bit), (newByte >> bit & 1) ? BUTTON_DOWN_VALUE : BUTTON_UP_VALUE);
    }
};

struct ButtonChange {
    ULONG byte;
    UCHAR now;
    UCHAR changed;
    UCHAR down;

    bool Changed(unsigned bit) const { return changed >> bit & 1; }
    bool Down(unsigned bit) const { return down >> bit & 1; }
};

unsigned BitOf(UCHAR mask) {
    unsigned bit = 0;
    while (!(mask >> bit & 1)) ++bit;
    return bit;
}

void SendGains(SurfaceState& s) {
    for (UCHAR c = 0; c < MONITOR_CHANNELS; ++c) SendMonitorGain(s, c, s.masterPosition);
}

// Step 5: the rate is not ramped; REG_CONTROL and the channel status follow at once.
void ApplyRateRequest(SurfaceState& s) {
    if (!s.rateRequest.Take()) return;
    const UCHAR is48k = s.requestedRate48k ? 1 : 0;
    s.rate48k = is48k;
    const UCHAR others = s.controlShadow & static_cast<UCHAR>(~CONTROL_48K);
    s.controlShadow = is48k ? others | CONTROL_48K : others;
    SendControlRegister(s);
    SendChannelStatus(s);
    s.changed = 1;
}

// Step 6, one fader.
void HandleFader(Frame& f, const FaderControl& fader) {
    SurfaceState& s = f.s;
    const ULONG i = fader.reportByte;
    UCHAR p = f.report[i];
    if (i < DATA_PAN_CHANNELS) {
        if (f.resendAll) {
            s.pendingLevel[i] = p;
        } else if (s.pendingLevel[i] != s.level[i]) {
            // A level the panel asked for wins this report; the fader's movement shows in the next.
            s.level[i] = static_cast<UCHAR>(s.pendingLevel[i]);
            SendMonitorGain(s, static_cast<UCHAR>(i), s.masterPosition);
            p = static_cast<UCHAR>(s.lastFader[i]);
            if (s.nullLatch) f.refresh = true;
        }
    }
    if (p == s.lastFader[i] && !f.resendAll && !f.resendFaders) return;
    if (i == REPORT_MASTER_FADER) {
        s.masterPosition = p;
        SendGains(s);
        f.Send(fader.controller, p >> 1);
        SendOutputLevel(s, OutputLevelIndex(s));
    } else if (!s.monMode) {
        f.Send(f.Native() ? fader.controller : EmulationFaderController(s, i), p >> 1);
    } else if (i < DATA_PAN_CHANNELS) {
        if (s.nullLatch) {
            f.refresh = true;  // the LEDs show where the fader stands against the level
        } else {
            s.level[i] = p;
            SendMonitorGain(s, static_cast<UCHAR>(i), s.masterPosition);
            s.pendingLevel[i] = p;
            s.changed = 1;
        }
    }
    s.lastFader[i] = p;
}

// Steps 7 and 9. While a resend runs the live values become the pending ones instead.
void ApplyPendingMutes(Frame& f) {
    SurfaceState& s = f.s;
    for (UCHAR c = 0; c < MONITOR_CHANNELS; ++c) {
        if (f.resendAll) {
            s.pendingMute[c] = static_cast<UCHAR>(s.mute[c]);
        } else if (s.pendingMute[c] != s.mute[c]) {
            s.mute[c] = static_cast<UCHAR>(s.pendingMute[c]);
            SendMonitorGain(s, c, s.masterPosition);
            f.refresh = true;
        }
    }
}

void ApplyPendingPans(Frame& f) {
    SurfaceState& s = f.s;
    for (UCHAR c = 0; c < MONITOR_CHANNELS; ++c) {
        if (f.resendAll) {
            s.pendingPan[c] = static_cast<UCHAR>(s.pan[c]);
        } else if (s.pendingPan[c] != s.pan[c]) {
            s.pan[c] = static_cast<UCHAR>(s.pendingPan[c]);
            SendMonitorGain(s, c, s.masterPosition);
        }
    }
}

void HandleTransportByte(Frame& f, const ButtonChange& b) {
    SurfaceState& s = f.s;
    if (b.Changed(BitOf(BIT_RECORD))) f.SendButton(b.byte, BitOf(BIT_RECORD), b.now);
    // Of the four transport buttons only the first that changed speaks for this report.
    for (UCHAR mask : {BIT_PLAY, BIT_STOP, BIT_FFWD, BIT_REW}) {
        if (b.changed & mask) {
            f.SendButton(b.byte, BitOf(mask), b.now);
            break;
        }
    }
    if (b.changed & (BIT_RECORD | BIT_PLAY | BIT_STOP | BIT_FFWD | BIT_REW)) f.refresh = true;
    if ((b.changed & BIT_SOLO) && !s.monMode) f.SendButton(b.byte, BitOf(BIT_SOLO), b.now);
    if (b.changed & BIT_REC) f.SendButton(b.byte, BitOf(BIT_REC), b.now);
    if (b.changed & BIT_NULL) {
        if (s.monMode && (b.down & BIT_NULL)) {
            s.nullLatch = s.nullLatch ? 0 : 1;
            f.refresh = true;
        } else {
            f.SendButton(b.byte, BitOf(BIT_NULL), b.now);
        }
    }
}

void HandleModeByte(Frame& f, const ButtonChange& b) {
    SurfaceState& s = f.s;
    if (b.down & BIT_MON) {
        s.monMode = s.monMode ? 0 : 1;
        f.refresh = true;
    }
    // One bank event a report, BANKL first.
    if (!f.Native()) {
        if (EmulationBankButtons(s, b.changed, b.now)) f.refresh = true;
    } else if (b.changed & BIT_BANKL)
        f.SendButton(b.byte, BitOf(BIT_BANKL), b.now);
    else if (b.changed & BIT_BANKR)
        f.SendButton(b.byte, BitOf(BIT_BANKR), b.now);
    for (unsigned bit = 3; bit <= 5; ++bit)  // LOCL, LOCR, SET
        if (b.Changed(bit)) f.SendButton(b.byte, bit, b.now);
    if (b.down & BIT_ANA) RequestInputSource(s, (s.controlShadow & CONTROL_DIGITAL_INPUT) ? 0 : 1);
}

void HandleBandByte(Frame& f, const ButtonChange& b) {
    SurfaceState& s = f.s;
    if (!(b.changed & BAND_BITS)) return;
    for (unsigned band = 0; band < 4; ++band) {
        const unsigned bit = BAND_BITS_SHIFT + band;
        if (f.Native() && b.Changed(bit)) f.SendButton(b.byte, bit, b.now);
    }
    for (unsigned band = 0; band < 4; ++band) {
        if (!b.Down(BAND_BITS_SHIFT + band)) continue;
        for (unsigned k = 0; k < 4; ++k) s.bandSelect[k] = k == band ? 1 : 0;
        f.refresh = true;
        break;
    }
}

void SendChangedButtons(Frame& f, const ButtonChange& b) {
    for (unsigned bit = 0; bit < 8; ++bit)
        if (b.Changed(bit)) f.SendButton(b.byte, bit, b.now);
}

void HandleSelByte(Frame& f, const ButtonChange& b) {
    SurfaceState& s = f.s;
    if (!s.monMode) {
        if (f.Native())
            SendChangedButtons(f, b);
        else
            EmulationSelButtons(s, b.changed, b.now);
        return;
    }
    // Of several pressed together the highest wins.
    for (unsigned j = 0; j < MON_BUTTON_CHANNELS; ++j) {
        if (!b.Down(j)) continue;
        for (unsigned k = 0; k < MONITOR_CHANNELS; ++k) s.monSelect[k] = k == j ? 1 : 0;
        f.refresh = true;
    }
}

void HandleMuteByte(Frame& f, const ButtonChange& b) {
    SurfaceState& s = f.s;
    if (!s.monMode) {
        if (f.Native())
            SendChangedButtons(f, b);
        else
            EmulationMuteButtons(s, b.changed, b.now);
        return;
    }
    for (UCHAR c = 0; c < MON_BUTTON_CHANNELS; ++c) {
        if (!b.Down(c)) continue;
        s.mute[c] = s.mute[c] ? 0 : 1;
        s.pendingMute[c] = static_cast<UCHAR>(s.mute[c]);
        SendMonitorGain(s, c, s.masterPosition);
        f.refresh = true;
        s.changed = 1;
    }
}

void HandleAuxByte(Frame& f, const ButtonChange& b) {
    if (f.Native()) SendChangedButtons(f, b);
}

// Byte 14, on every processed report. The bits of a blink period are gathered and judged once at
// its end; the gathered bits are cleared at every judgement, so none stays latched.
void EvaluateDigitalStatus(Frame& f) {
    SurfaceState& s = f.s;
    s.statusAccum = static_cast<UCHAR>(s.statusAccum | (f.report[REPORT_STATUS] & STATUS_BITS));
    if (s.statusHold) {
        s.statusHold = static_cast<UCHAR>(s.statusHold - 1);
        s.statusAccum = 0;
        return;
    }
    if (!f.evaluate) return;
    const UCHAR seen = s.statusAccum;
    if (seen != s.lastStatus) {
        s.lastStatus = seen;
        s.digitalStatus = seen;
        s.changed = 1;
    }
    s.lockState = seen ? LOCK_UNLOCKED : LOCK_LOCKED;
    s.statusAccum = 0;
}

using ButtonHandler = void (*)(Frame& f, const ButtonChange& b);

// Report bytes 9-15 in order; the status byte is handled apart.
constexpr ButtonHandler BUTTON_HANDLERS[REPORT_BUTTON_BYTES] = {
    HandleTransportByte, HandleModeByte, HandleBandByte, HandleSelByte,
    HandleMuteByte,      nullptr,        HandleAuxByte,
};

void HandleButtons(Frame& f) {
    SurfaceState& s = f.s;
    for (ULONG k = 0; k < REPORT_BUTTON_BYTES; ++k) {
        const ULONG byte = REPORT_BUTTON_FIRST + k;
        if (byte == REPORT_STATUS) {
            EvaluateDigitalStatus(f);
            continue;
        }
        const UCHAR old = s.lastButtons[k];
        const UCHAR now = f.report[byte];
        if (old == now) continue;
        const ButtonChange change{byte, now, static_cast<UCHAR>(old ^ now), static_cast<UCHAR>(now & ~old)};
        BUTTON_HANDLERS[k](f, change);
        s.lastButtons[k] = now;
    }
}

// In MON mode PAN (all four channels) and DATA (channels 0 and 1) move the selected channel's pan.
// The sum is formed in int and clamped, so a large turn can neither wrap nor leave 0..255.
void EditSelectedPans(Frame& f, UCHAR channels, int steps) {
    SurfaceState& s = f.s;
    for (UCHAR c = 0; c < channels; ++c) {
        if (!s.monSelect[c]) continue;
        int pan = static_cast<int>(s.pan[c]) + MON_PAN_STEP * steps;
        pan = pan < PAN_MIN ? PAN_MIN : pan > PAN_MAX ? PAN_MAX : pan;
        s.pan[c] = static_cast<UCHAR>(pan);
        SendMonitorGain(s, c, s.masterPosition);
        s.pendingPan[c] = static_cast<UCHAR>(s.pan[c]);
        s.changed = 1;
    }
}

void HandleEncoders(Frame& f) {
    SurfaceState& s = f.s;
    for (UCHAR e = 0; e < REPORT_ENCODER_COUNT; ++e) {
        const UCHAR v = f.report[REPORT_ENCODER_FIRST + e];
        if (v == s.lastEncoder[e] && !f.resendAll) continue;
        const int steps =
            f.resendAll ? 0 : static_cast<signed char>(static_cast<UCHAR>(v - s.lastEncoder[e]));
        const auto value = static_cast<UCHAR>(steps & MIDI_DATA_MASK);
        const bool panEditor = e == ENCODER_PAN || e == ENCODER_DATA;
        if (panEditor && s.monMode)
            EditSelectedPans(f, e == ENCODER_PAN ? MONITOR_CHANNELS : DATA_PAN_CHANNELS, steps);
        else if (f.Native())
            f.Send(ENCODER_CONTROLLERS[e], value);
        else if (e == ENCODER_DATA)  // the emulation's other encoders are silent
            EmulationData(s, steps);
        s.lastEncoder[e] = v;
    }
}

}  // namespace

void ProcessSurfaceReport(SurfaceState& s, const UCHAR* report, ULONG) {
    if (s.startupCountdown) {
        s.startupCountdown = static_cast<UCHAR>(s.startupCountdown - 1);
        return;
    }
    Frame f{s, report};
    f.native = s.surfaceProtocol != SURFACE_PROTOCOL_EMULATION;
    f.resendAll = s.resendAll.Take() != 0;
    f.resendFaders = s.resendFaders.Take() != 0;
    f.evaluate = CountReportForBlink(s);
    f.refresh = f.evaluate;
    StartRequestedSwitchRamp(s);
    if (s.rampState < RAMP_IDLE && StepSwitchRamp(s)) f.refresh = true;
    ApplyRateRequest(s);
    for (const FaderControl& fader : FADER_CONTROLS) HandleFader(f, fader);
    ApplyPendingMutes(f);
    HandleButtons(f);
    ApplyPendingPans(f);
    HandleEncoders(f);
    const bool hostRefresh = s.ledRefresh.Take() != 0;
    if (f.refresh || hostRefresh) RefreshLeds(s);
    if (s.changed.Take()) NotifySurfaceChange(s);
}
