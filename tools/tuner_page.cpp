/*
 * Plays a signal into the simulated device, turns the driver's tuner on through the control device
 * and prints what the tuner page would show, ten times a second. The order matters: the settings
 * come first because the chosen input decides where the signal goes, then the signal, the start
 * request and the readings. Once the tuner has started, the stop request is sent whatever ended
 * the readings. A WAV file is converted to the device's rate before it is played.
 */
#include "tools/tuner_page.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "shared/control_codes.h"
#include "shared/panel_records.h"
#include "tools/panel_client.h"
#include "tools/wav_rate.h"

namespace rig {

namespace {

// Indexed by the reading's note, counted from A, so 3 is C; PrintReading takes numbers from 12 up
// as no note.
constexpr const char* NOTE_NAMES[12] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"};
constexpr int METER_SEGMENTS = 11;              // one per level step above 0
constexpr int LEVEL_BITS_BELOW_FIRST_STEP = 5;  // the first step, 0x003F, has six bits
// RunTunerPage's number of readings and its printed times both assume ten polls a second, so a
// change here needs one there.
constexpr auto POLL_PERIOD = std::chrono::milliseconds(100);
constexpr uint8_t AUDIO_SETTING = 2;  // the alternate setting with audio and MIDI

// What the tuner page would show: the note, the cents as a needle and number, and the level meter.
void PrintReading(double at, const TunerReading& r, FILE* out) {
    char needle[] = "[----------|----------]";
    // 0x003F has six bits and lights one segment; 0xFFFF has sixteen and lights all eleven. A
    // level other than 0 needs at least five bits set, since the result is used as a string
    // length.
    const int lit = r.level ? std::popcount(static_cast<unsigned>(r.level)) - LEVEL_BITS_BELOW_FIRST_STEP : 0;
    std::string meter(lit, '#');
    meter.resize(METER_SEGMENTS, '.');
    const char* clipped = r.level == 0xFFFF ? " clipped" : "";
    if (r.note < 12) {
        // The centre is at index 11 and one character is worth 5 cents: -23 / 5 is -4, so the mark
        // goes to 7. From -50 to +50 it stays within 1 to 21, between the brackets. The division
        // drops the remainder, so -4 to +4 show as the centre.
        needle[11 + r.cents / 5] = '^';
        fprintf(out, "  %5.1f s  %-2s  %+3d cents %s  level %s%s\n", at, NOTE_NAMES[r.note], r.cents, needle,
                meter.c_str(), clipped);
    } else {
        fprintf(out, "  %5.1f s  --            %s  level %s%s\n", at, "                       ",
                meter.c_str(), clipped);
    }
}

// Sends a setting the command line gave, or reads the one the driver has.
bool Setting(PanelClient& client, uint32_t set, uint32_t get, const std::optional<uint32_t>& given,
             uint32_t& value, FILE* out) {
    // On success value holds the setting in force whichever way it came, so the caller can print
    // it. One that was given is not read back from the driver.
    const bool ok = given ? client.SetValue(set, *given) : client.Get(get, value);
    if (given) value = *given;
    if (!ok)
        fprintf(out, "%s failed, %s.\n", RequestName(given ? set : get).c_str(),
                client.LastErrorText().c_str());
    return ok;
}

}  // namespace

bool PlayIntoTunerInput(sim::Machine& m, const sim::Signal& given,
                        const std::shared_ptr<const sim::WavFile>& wav, uint32_t input, bool digital,
                        FILE* out) {
    sim::Signal signal = given;
    if (wav) {
        const sim::DeviceState device = m.Device().State();
        // A device that reports no rate gives 0, which nothing can be converted to, so 44100 is
        // used then.
        const uint32_t rate = device.sampleRate ? device.sampleRate : 44100;
        std::string error;
        std::optional<sim::WavFile> converted = ConvertWavRate(*wav, rate, &error);
        if (!converted) {
            fprintf(out, "The file's %u Hz could not be converted to the device's %u Hz: %s.\n",
                    wav->sampleRate, rate, error.c_str());
            return false;
        }
        if (wav->sampleRate != rate)
            fprintf(out, "The file's %u Hz are converted to the device's %u Hz.\n", wav->sampleRate, rate);
        signal = sim::Signal::Wav(std::make_shared<const sim::WavFile>(std::move(*converted)));
    }
    m.Device().SetSignal(digital ? sim::Input::Digital : sim::Input::Analog,
                         input == 1 ? sim::Channel::B : sim::Channel::A, signal);
    return true;
}

bool RunTunerPage(sim::Machine& m, const TunerOptions& o, FILE* out) {
    PanelClient client;
    if (!client.Open()) {
        fprintf(out, "The control device could not be opened: error %s.\n",
                ErrorText(client.LastError()).c_str());
        return false;
    }
    uint32_t input = 0, standard = 0;
    if (!Setting(client, IOCTL_PANEL_SET_TUNER_INPUT_CHANNEL, IOCTL_PANEL_GET_TUNER_INPUT_CHANNEL, o.input,
                 input, out) ||
        !Setting(client, IOCTL_PANEL_SET_TUNING_STANDARD, IOCTL_PANEL_GET_TUNING_STANDARD, o.tuningStandard,
                 standard, out))
        return false;
    // The page's two settings are the driver's: what the command line gave stays for later runs.
    const char inputName = input < 4 ? "ABCD"[input] : '?';
    if (o.input || o.tuningStandard) {
        std::string given;
        if (o.input) given = std::string("input ") + inputName;
        if (o.tuningStandard)
            given += (given.empty() ? "A = " : " and A = ") + std::to_string(standard) + " Hz";
        fprintf(out, "The tuner page sets %s; the driver keeps %s for the next runs with this --state.\n",
                given.c_str(), o.input && o.tuningStandard ? "them" : "it");
    }
    if (!o.input || !o.tuningStandard)
        fprintf(out, "The driver's own %s kept from its settings.\n",
                !o.input && !o.tuningStandard ? "input and reference are"
                : !o.input                    ? "input is"
                                              : "reference is");
    // The signal goes where the device records from: the analog inputs, or the digital input when
    // that is the selected source (the device may still be switching to it).
    uint32_t inputMode = 0;
    // When the mode cannot be read, the signal goes to the analog input.
    const bool digital = client.Get(IOCTL_PANEL_GET_INPUT_MODE, inputMode) && inputMode;
    const sim::DeviceState device = m.Device().State();
    if (!PlayIntoTunerInput(m, o.signal, o.wav, input, digital, out)) return false;
    if (device.configuration && device.alternateSetting != AUDIO_SETTING)
        fprintf(out,
                "The device runs MIDI only since its start, without audio: the tuner hears nothing and its\n"
                "display stays blank (midi-only=off takes effect at the next start).\n");
    // After this succeeds nothing may return before the stop request below, or the driver's tuner
    // would be left on.
    if (!client.Send(IOCTL_PANEL_TUNER_START)) {
        fprintf(out, "The driver would not turn its tuner on: %s.\n", client.LastErrorText().c_str());
        return false;
    }
    fprintf(out, "The tuner listens to %sinput %c with A = %u Hz; its display, ten times a second:\n",
            digital ? "digital " : "", inputName, standard);
    // 2.5 s gives 25 readings, and rounding keeps a product just under a whole number from losing
    // one. With 0 s the tuner is started and stopped without a reading.
    const int readings = static_cast<int>(std::lround(o.seconds * 10));
    bool ok = true;
    // A failed reading ends the loop and makes the result false; a stop asked for by the caller
    // ends it and leaves the result true.
    for (int i = 1; i <= readings && ok && !(o.stop && o.stop()); ++i) {
        m.RunFor(POLL_PERIOD);
        TunerReading r{};
        ok = client.Get(IOCTL_PANEL_GET_TUNER_READING, r);
        if (ok)
            PrintReading(i / 10.0, r, out);
        else
            fprintf(out, "IOCTL_PANEL_GET_TUNER_READING failed, %s.\n", client.LastErrorText().c_str());
    }
    if (!client.Send(IOCTL_PANEL_TUNER_STOP)) {
        fprintf(out, "IOCTL_PANEL_TUNER_STOP failed, %s.\n", client.LastErrorText().c_str());
        ok = false;
    }
    return ok;
}

}  // namespace rig
