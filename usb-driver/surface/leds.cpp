#include "usb-driver/surface/leds.h"

#include "usb-driver/surface/device_registers.h"
#include "usb-driver/surface/surface_state.h"

namespace {

// Whether LED first + k (or first - k in a falling run) of a run is lit.
using LampSource = bool (*)(const SurfaceState& state, UCHAR k);

struct LampRun {
    UCHAR firstLed;
    UCHAR count;
    signed char step;  // -1 where the flags run against the LED numbers
    LampSource lit;
};

bool Off(const SurfaceState&, UCHAR) {
    return false;
}
bool Digital(const SurfaceState& s) {
    return (s.controlShadow & CONTROL_DIGITAL_INPUT) != 0;
}
// The emulation protocol shows the upper four strips of its eight on the four physical ones.
UCHAR ShiftLayer(const SurfaceState& s) {
    return s.emulationShift ? 4 : 0;
}
UCHAR Halved(UCHAR v) {
    return v >> 1;
}

// Every mode and protocol.
constexpr LampRun COMMON_LAMPS[] = {
    {LED_REW, 4, 1, [](const SurfaceState& s, UCHAR k) { return s.hostTransportLamp[k] != 0; }},
    {LED_MON, 1, 1, [](const SurfaceState& s, UCHAR) { return s.monMode != 0; }},
    {LED_HOST_24, 1, 1, [](const SurfaceState& s, UCHAR) { return !s.monMode && s.hostLamp24; }},
    {LED_NULL, 1, 1,
     [](const SurfaceState& s, UCHAR) { return (s.monMode ? s.nullLatch : s.hostNullLamp) != 0; }},
    {LED_ANALOG, 1, 1, [](const SurfaceState& s, UCHAR) { return !Digital(s); }},
};

// The shift pair, in and out of MON mode alike.
constexpr LampRun NATIVE_SHIFT_PAIR[] = {
    {LED_SHIFT_OFF, 1, 1, [](const SurfaceState& s, UCHAR) { return s.hostLamp26 != 0; }},
    {LED_SHIFT_ON, 1, 1, [](const SurfaceState& s, UCHAR) { return s.hostLamp27 != 0; }},
};
constexpr LampRun EMULATION_SHIFT_PAIR[] = {
    {LED_SHIFT_OFF, 1, 1, [](const SurfaceState& s, UCHAR) { return !s.emulationShift; }},
    {LED_SHIFT_ON, 1, 1, [](const SurfaceState& s, UCHAR) { return s.emulationShift != 0; }},
};

// The strips and LEDs 36-47 outside MON mode.
constexpr LampRun NATIVE_STRIP_LAMPS[] = {
    {LED_SEL_FIRST, 8, 1, [](const SurfaceState& s, UCHAR k) { return s.hostSelLamp[k] != 0; }},
    {LED_ROW2_FIRST, 8, 1, [](const SurfaceState& s, UCHAR k) { return s.hostRow2Lamp[k] != 0; }},
    {LED_MUTE_FIRST, 8, 1, [](const SurfaceState& s, UCHAR k) { return s.hostMuteLamp[k] != 0; }},
    {LED_HI, 4, -1, [](const SurfaceState& s, UCHAR k) { return s.hostBandLamp[k] != 0; }},
    {LED_HOST_40, 1, 1, [](const SurfaceState& s, UCHAR) { return s.hostLamp40 != 0; }},
    {LED_HOST_41, 3, 1, [](const SurfaceState& s, UCHAR k) { return s.hostLamp41[k] != 0; }},
    {LED_HOST_44, 4, 1, [](const SurfaceState& s, UCHAR k) { return s.hostLamp44[k] != 0; }},
};
// LEDs 4-7, 12-15 and 20-23 keep what they showed last.
constexpr LampRun EMULATION_STRIP_LAMPS[] = {
    {LED_SEL_FIRST, 4, 1,
     [](const SurfaceState& s, UCHAR k) { return s.hostSelLamp[k + ShiftLayer(s)] != 0; }},
    {LED_ROW2_FIRST, 4, 1,
     [](const SurfaceState& s, UCHAR k) { return s.hostRow2Lamp[k + ShiftLayer(s)] != 0; }},
    {LED_MUTE_FIRST, 4, 1,
     [](const SurfaceState& s, UCHAR k) { return s.hostMuteLamp[k + ShiftLayer(s)] != 0; }},
    {LED_HI, 4, -1, [](const SurfaceState& s, UCHAR k) { return s.bandSelect[k] != 0; }},
    {LED_HOST_40, 8, 1, Off},
};

// MON mode, both protocols: only channels 0 and 1 show on the strips. With the NULL latch, the SEL and
// second-row lamps tell which way the fader must go to meet the stored level; both are lit when it
// stands there.
constexpr LampRun MON_STRIP_LAMPS[] = {
    {LED_SEL_FIRST, 2, 1,
     [](const SurfaceState& s, UCHAR j) {
         return s.nullLatch ? Halved(s.level[j]) >= Halved(s.lastFader[j]) : s.monSelect[j] != 0;
     }},
    {LED_SEL_FIRST + 2, 6, 1, Off},
    {LED_ROW2_FIRST, 2, 1,
     [](const SurfaceState& s, UCHAR j) {
         return s.nullLatch && Halved(s.lastFader[j]) >= Halved(s.level[j]);
     }},
    {LED_ROW2_FIRST + 2, 6, 1, Off},
    {LED_MUTE_FIRST, 2, 1, [](const SurfaceState& s, UCHAR j) { return s.mute[j] != 0; }},
    {LED_MUTE_FIRST + 2, 6, 1, Off},
    {LED_LO, 12, 1, Off},
};

// A private copy of the bitmaps: computed and sent whole, whatever else writes the record meanwhile.
struct LedImage {
    UCHAR on[LED_BYTES];
    UCHAR blink[LED_BYTES];

    void Set(USHORT led, bool lit, bool blinking) {
        const auto mask = static_cast<UCHAR>(1u << (led % 8));
        on[led / 8] = lit ? on[led / 8] | mask : on[led / 8] & static_cast<UCHAR>(~mask);
        blink[led / 8] = blinking ? blink[led / 8] | mask : blink[led / 8] & static_cast<UCHAR>(~mask);
    }
};

LedImage TakeImage(const SurfaceState& state) {
    LedImage image;
    for (ULONG k = 0; k < LED_BYTES; ++k) {
        image.on[k] = state.ledOn[k];
        image.blink[k] = state.ledBlink[k];
    }
    return image;
}

void StoreImage(SurfaceState& state, const LedImage& image) {
    for (ULONG k = 0; k < LED_BYTES; ++k) {
        state.ledOn[k] = image.on[k];
        state.ledBlink[k] = image.blink[k];
    }
}

void SendImage(SurfaceState& state, const UCHAR (&on)[LED_BYTES]) {
    RegisterWrite writes[LED_BYTES];
    for (ULONG k = 0; k < LED_BYTES; ++k) writes[k] = {static_cast<UCHAR>(REG_LED_FIRST + k), on[k]};
    WriteDeviceRegisters(state, writes, sizeof writes);
}

template <ULONG N>
void Light(LedImage& image, const SurfaceState& state, const LampRun (&runs)[N]) {
    for (const LampRun& run : runs)
        for (UCHAR k = 0; k < run.count; ++k)
            image.Set(static_cast<USHORT>(run.firstLed + run.step * k), run.lit(state, k), false);
}

// Dark on the analog input; on the digital one it blinks while unlocked and is steady once locked.
void LightDigitalInput(LedImage& image, const SurfaceState& state) {
    const ULONG lock = state.lockState;
    if (!Digital(state))
        image.Set(LED_DIGITAL, false, false);
    else if (lock == LOCK_UNLOCKED)
        image.Set(LED_DIGITAL, state.blinkPhase != 0, true);
    else
        image.Set(LED_DIGITAL, lock != 0, false);
}

}  // namespace

void SendLedRegisters(SurfaceState& state) {
    SendImage(state, TakeImage(state).on);
}

void SetLedBit(SurfaceState& state, USHORT led, ULONG mode) {
    if (led >= LED_COUNT) return;
    LedImage image = TakeImage(state);
    if (mode == LED_MODE_BLINK)
        image.Set(led, state.blinkPhase != 0, true);
    else
        image.Set(led, mode != LED_MODE_OFF, false);
    state.ledOn[led / 8] = image.on[led / 8];
    state.ledBlink[led / 8] = image.blink[led / 8];
}

void RefreshLeds(SurfaceState& state) {
    LedImage image = TakeImage(state);
    const bool emulation = state.surfaceProtocol == SURFACE_PROTOCOL_EMULATION;
    Light(image, state, COMMON_LAMPS);
    if (emulation)
        Light(image, state, EMULATION_SHIFT_PAIR);
    else
        Light(image, state, NATIVE_SHIFT_PAIR);
    if (state.monMode)
        Light(image, state, MON_STRIP_LAMPS);
    else if (emulation)
        Light(image, state, EMULATION_STRIP_LAMPS);
    else
        Light(image, state, NATIVE_STRIP_LAMPS);
    LightDigitalInput(image, state);
    StoreImage(state, image);
    SendImage(state, image.on);
}

bool CountReportForBlink(SurfaceState& state) {
    const auto count = static_cast<USHORT>(state.reportCount + 1);
    if (count < BLINK_PERIOD_REPORTS) {
        state.reportCount = count;
        return false;
    }
    state.reportCount = 0;
    state.blinkPhase = state.blinkPhase ? 0 : 1;
    return true;
}
