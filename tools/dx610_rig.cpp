// dx610-rig: boots the simulated computer with a DX-610 plugged in, lets the DX610 driver start it,
// and tells what happened in plain words; then acts as the control panel, plays a surface script or
// runs the tuner, if asked, and runs the device for a while.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/registry_file.h"
#include "platform/kernel/verifier.h"
#include "shared/control_codes.h"
#include "sim/dx610_model.h"
#include "sim/machine.h"
#include "sim/signal_source.h"
#include "tools/applet_panel.h"
#include "tools/asio_session.h"
#include "tools/lifecycle_events.h"
#include "tools/outside_client_session.h"
#include "tools/panel_client.h"
#include "tools/panel_options.h"
#include "tools/panel_session.h"
#include "tools/run_summary.h"
#include "tools/studio_day.h"
#include "tools/surface_script.h"
#include "tools/tuner_page.h"
#include "tools/wdm_session.h"

namespace {

// Upper bound for --seconds, --sleep-at, --unplug-at and --outside-client. It is a double so that
// it can go straight into ReadNumber; the refusal texts print it through a cast to int, but the
// help text of --seconds spells out 86400 and has to be changed with it.
constexpr double MAX_SECONDS = 86400;  // a day of device time
// The refusal text in ParseTunerSource spells this limit out as 20000 Hz, so the two change
// together.
constexpr double MAX_TONE_HZ = 20000;
constexpr uint32_t RATE_44K1 = 44100;
constexpr uint32_t RATE_48K = 48000;
// The plain run also calls the lifecycle's tick once per step, so an event time between two steps
// is first seen at the later one: 0.25 s into the run shows up at the tick for 0.3 s.
constexpr auto RUN_STEP = std::chrono::milliseconds(100);    // how soon an interrupt ends a run
constexpr auto RATE_LIMIT = std::chrono::milliseconds(500);  // a few surface reports
constexpr auto PROGRESS_STEP = std::chrono::seconds(1);

// The signal that asked the run to end, 0 while none did.
volatile std::sig_atomic_t g_signal = 0;

// Only a store to a volatile sig_atomic_t happens here, because printing or locking is not allowed
// in a signal handler. The message about the signal is printed later by main, in normal context.
void OnSignal(int number) {
    g_signal = number;
}
// Besides main's own checks, this is handed to the surface script and to the sessions as their
// stop callback. It is a plain function without captures, so it fits wherever a callable returning
// bool is taken.
bool Interrupted() {
    return g_signal != 0;
}

// Parse fills this and Conflicts checks it as a whole; main then hands the nested option structs
// to the matching session. The optionals matter: an empty one means the user said nothing, which
// differs from a value that equals the default.
struct Options {
    double seconds = 1;
    // Tells a typed "--seconds 1" from the default of 1. Conflicts and the end of Parse both
    // depend on that difference, so it has to be set wherever seconds is read from the command
    // line.
    bool secondsGiven = false;
    bool fast = false;
    bool printTrace = true;
    bool trace = false;  // the driver's diagnostic trace on for this run
    bool resetState = false;
    std::optional<uint32_t> rate;  // set as a host sets it
    std::string state = "dx610-rig.state";
    std::vector<rig::SurfaceAction> surface;
    rig::PanelOptions panel;
    rig::AppletOptions applet;
    // Set for every form of --tuner, a WAV file included, so testing this one member tells whether
    // the tuner was asked for.
    std::optional<sim::Signal> tuner;              // played into the tuner's input while the tuner is on
    std::shared_ptr<const sim::WavFile> tunerWav;  // or this file, at its own rate
    std::string tunerSource;                       // as given
    std::optional<uint32_t> tunerInput;            // 0 = A, 1 = B; none keeps the driver's
    std::optional<uint32_t> tuningStandard;
    std::optional<uint64_t> seed;         // none: DX610_SEED, or the machine's default
    rig::AsioOptions asio;                // the rig as an ASIO host
    std::optional<double> outsideClient;  // seconds of the outside kernel client
    // Playing or recording alone is enough. --buffer by itself does not count, which is why
    // Conflicts can refuse a buffer size given without a stream.
    bool asioWanted() const { return asio.play || !asio.recordPath.empty(); }
    rig::WdmAudioOptions wdm;  // the rig as a Windows audio application
    bool formatGiven = false;
    bool wdmWanted() const { return wdm.play || !wdm.recordPath.empty(); }
    rig::LifecycleOptions lifecycle;
    bool studioDay = false;  // the whole day in the studio, on a machine of its own
};

// A finite number in [low, high] and nothing after it.
bool ReadNumber(const char* text, double low, double high, double& value) {
    // strtod leaves end at the first character it did not use. "abc" uses none, so end equals
    // text; "12x" stops at the x, so *end is not zero; "nan" and "1e999" are read but fail
    // isfinite. "1e3" is accepted as 1000. The value is written even when the result is false, so
    // callers must not use it then.
    char* end;
    value = strtod(text, &end);
    return end != text && !*end && std::isfinite(value) && value >= low && value <= high;
}

// "sine:HZ", "square:HZ" or the path of a WAV file; false with the reason.
bool ParseTunerSource(const std::string& text, Options& o, std::string& error) {
    // rfind with position 0 can match at the start of the text only, which makes it a starts-with
    // test. A text with neither prefix falls through to the file branch, so a file whose own name
    // begins with "sine:" has to be given as "./sine:...".
    for (const char* kind : {"sine:", "square:"}) {
        if (text.rfind(kind, 0) != 0) continue;
        double hz;
        // ReadNumber's range includes both ends, so 0 would pass it and is refused separately.
        // Skipping strlen(kind) characters leaves just the number: "sine:440" is read as "440".
        if (!ReadNumber(text.c_str() + strlen(kind), 0, MAX_TONE_HZ, hz) || hz == 0) {
            error = std::string(kind) + "HZ takes a frequency above 0 and up to 20000 Hz, not '" + text + "'";
            return false;
        }
        // The second letter tells the two kinds apart: 'i' in "sine:", 'q' in "square:". A third
        // kind would need a better test than this.
        o.tuner = kind[1] == 'i' ? sim::Signal::Sine(hz) : sim::Signal::Square(hz);
        return true;
    }
    std::string why;
    std::optional<sim::WavFile> wav = sim::ReadWavFile(text, &why);
    if (!wav) {
        error = "cannot play '" + text + "': " + why + " (--tuner takes sine:HZ, square:HZ or a WAV file)";
        return false;
    }
    // The decoded file is moved into shared ownership first, then the signal is built from that
    // same pointer. The options keep their own reference because main passes the file to the tuner
    // functions beside the signal.
    o.tunerWav = std::make_shared<const sim::WavFile>(std::move(*wav));
    o.tuner = sim::Signal::Wav(o.tunerWav);
    return true;
}

// %g drops trailing zeros, so messages say "2" and "1.5" rather than "2.000000". It keeps six
// significant digits: 12345.67 becomes "12345.7".
std::string Seconds(double s) {
    char text[32];
    snprintf(text, sizeof text, "%g", s);
    return text;
}

// Options that do not go together, or one that needs another; empty when they all fit.
std::string Conflicts(const Options& o) {
    // The rules are tried in order and the first that matches is the one told, so the user sees
    // one reason at a time. This one tests secondsGiven and not seconds, since seconds holds 1
    // even when nobody typed it. An option added to the rig that a studio day does not take
    // belongs in this list.
    if (o.studioDay && (o.asioWanted() || o.wdmWanted() || o.tuner || o.outsideClient || o.applet.page ||
                        !o.surface.empty() || o.panel.Wanted() || o.lifecycle.Wanted() || o.secondsGiven ||
                        o.rate || o.trace || o.asio.bufferFrames || o.formatGiven))
        return "--studio-day runs a whole day of its own: it takes --state, --seed and --fast only";
    if (!o.applet.page && (!o.applet.script.empty() || !o.applet.pictures.empty()))
        return "--panel-script and --panel-png act on the sheet that --panel opens";
    if (o.asio.bufferFrames && !o.asioWanted())
        return "--buffer sets the ASIO buffer size for --asio-play or --asio-record; without them, --set "
               "latency=FRAMES changes the driver's setting";
    // This rule, the next one and the --wdm rule below together refuse each pair among ASIO,
    // Windows audio, tuner and outside client. main picks one session through an else-if chain, so
    // a pair let through here would silently run just the first of the two.
    if (o.outsideClient && (o.asioWanted() || o.tuner))
        return "--outside-client runs on its own, without --asio-play, --asio-record or --tuner";
    if (o.asioWanted() && o.tuner) return "--tuner and --asio-play or --asio-record cannot run at once";
    std::error_code ec;
    // equivalent compares the files themselves and not the spelling, so "tone.wav" and
    // "./tone.wav" count as the same, as does a link to it. When the recording does not exist yet,
    // the overload with ec returns false instead of throwing, and the pair is accepted.
    if (o.asio.play && !o.asio.recordPath.empty() &&
        std::filesystem::equivalent(o.asio.playPath, o.asio.recordPath, ec))
        return "--asio-record would overwrite the file that --asio-play plays, '" + o.asio.recordPath + "'";
    if (o.wdm.play && !o.wdm.recordPath.empty() &&
        std::filesystem::equivalent(o.wdm.playPath, o.wdm.recordPath, ec))
        return "--wdm-record would overwrite the file that --wdm-play plays, '" + o.wdm.recordPath + "'";
    // formatGiven is needed here because the wave format has a default, so the stored shape cannot
    // show whether --format was typed.
    if (o.formatGiven && !o.wdmWanted()) return "--format sets the wave format of --wdm-play or --wdm-record";
    if (o.wdmWanted() && (o.asioWanted() || o.tuner || o.outsideClient))
        return "--wdm-play and --wdm-record run without --asio-play, --asio-record, --tuner or "
               "--outside-client";
    if (!o.tuner && (o.tunerInput || o.tuningStandard))
        return "--tuner-input and --tuning set the tuner page's choice for --tuner; without it, --set "
               "tuner-input=A|B or --set tuning=HZ changes the driver's setting";
    if (o.lifecycle.Wanted() && (o.tuner || o.outsideClient || o.applet.page))
        return "--sleep-at and --unplug-at run with the device alone or with an ASIO or Windows audio "
               "stream, not with --tuner, --outside-client or --panel";
    // A file played into "Wave2" alone plays to its end, whatever --seconds says.
    const bool secondsEndRun = o.secondsGiven && !(o.wdm.play && o.wdm.recordPath.empty());
    // Both event times go through the same test. The comparison is strict: with --seconds 4, an
    // event at 4 is accepted and one at 4.5 is refused. Without --seconds nothing is refused here,
    // because Parse lengthens a plain run to fit its events.
    for (const auto& [name, at] :
         {std::pair{"--sleep-at", o.lifecycle.sleepAt}, {"--unplug-at", o.lifecycle.unplugAt}})
        if (at && secondsEndRun && *at > o.seconds)
            return std::string(name) + " " + Seconds(*at) + " comes after the end of the run (--seconds " +
                   Seconds(o.seconds) + ")";
    return {};
}

// A wrong value, told with the option and what it takes; the rig exits with 2.
[[noreturn]] void Refuse(const std::string& text) {
    // The type thrown matters: Parse has a handler for ValidationError that prints this text as it
    // is, without the "(try --help)" it adds to other parse errors. Being noreturn lets callers
    // use a value right after the check that would have refused it.
    throw CLI::ValidationError(text);
}

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// A sound file to play, mono or stereo.
std::shared_ptr<const sim::WavFile> ReadPlayFile(const char* option, const std::string& path) {
    std::string why;
    // The whole file is read while the command line is parsed, so a bad path or format is told
    // before the state file is touched or a machine boots.
    std::optional<sim::WavFile> wav = sim::ReadWavFile(path, &why);
    if (!wav) Refuse(std::string(option) + ": cannot play " + Quoted(path) + ": " + why);
    if (wav->channels > 2)
        Refuse(std::string(option) + ": " + Quoted(path) + " has " + std::to_string(wav->channels) +
               " channels; the device plays mono or stereo files");
    return std::make_shared<const sim::WavFile>(std::move(*wav));
}

// A file to write, in a folder that exists.
void CheckRecordPath(const char* option, const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A bare name such as "take.wav" has an empty parent path, which stands for the current folder
    // and must become "." before it can be tested. For "new/take.wav" the folder tested is "new",
    // and it has to exist already.
    const fs::path folder = fs::path(path).parent_path().empty() ? "." : fs::path(path).parent_path();
    if (path.empty() || !fs::is_directory(folder, ec) || fs::is_directory(path, ec))
        Refuse(std::string(option) + " takes the path of a file in an existing folder, not " + Quoted(path));
}

// Seconds into the run for an event of the lifecycle.
double EventTime(const char* option, const std::string& v) {
    // 0 is accepted: the plain run ticks once at 0 before it advances the device, so such an event
    // does not wait for the first step.
    double at;
    if (!ReadNumber(v.c_str(), 0, MAX_SECONDS, at))
        Refuse(std::string(option) + " takes 0 to " + std::to_string(static_cast<int>(MAX_SECONDS)) +
               " seconds into the run, not " + Quoted(v));
    return at;
}

// An option with a value, which may be given again: every value is read and checked in turn, so the
// last one holds where a later one replaces an earlier one.
CLI::Option* AddValue(CLI::App& app, const char* name, std::function<void(const std::string&)> read,
                      const char* help) {
    // One value per occurrence with no extra arguments keeps an option from swallowing the words
    // after it, while TakeAll lets the option be repeated and collects the values in one vector.
    // The option is returned so that the caller can chain its type name and group.
    return app
        .add_option_function<std::vector<std::string>>(
            name,
            [read = std::move(read)](const std::vector<std::string>& values) {
                // Values are read in command line order: "--rate 44100 --rate 48000" leaves 48000.
                // A bad value ends the parse even if a later one would have replaced it, so
                // "--rate 1 --rate 48000" is refused.
                for (const std::string& v : values) read(v);
            },
            help)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// Printed as the footer of --help. Nothing ties these lines to the options below, so a renamed
// option or a changed value syntax has to be carried over by hand.
constexpr char kExamples[] =
    "Examples:\n"
    "  dx610-rig --fast --rate 48000 --buffer 256 --asio-play tone.wav --asio-record back.wav\n"
    "  dx610-rig --fast --wdm-play tone.wav --format 24,2,44100\n"
    "  dx610-rig --fast --seconds 0 --set input=digital,level.A=200 --status\n"
    "  dx610-rig --fast --surface \"fader 1 100; press play; turn pan +3\"\n"
    "  dx610-rig --tuner sine:440 --tuner-input A\n"
    "  dx610-rig --fast --seconds 4 --asio-record take.wav --sleep-at 1 --unplug-at 2\n"
    "The words --set, --surface and --panel-script take: dx610-rig --help-scripts\n";

// The options in groups by task; every value is checked as it is read. False ends the rig with 2
// after the reason is told; --help and --help-scripts end it with 0.
bool Parse(int argc, char** argv, Options& o, int& exitCode) {
    // The option callbacks hold references to o and to locals of this function. That holds because
    // they run inside app.parse, before any of those locals goes out of scope.
    CLI::App app(
        "Boots a simulated computer with a DX-610 plugged in, lets the driver start it and\n"
        "tells what happened; then plays, records, acts as the control panel, surface or tuner.",
        "dx610-rig");
    app.formatter(std::make_shared<CLI::Formatter>());
    app.get_formatter()->column_width(31);
    app.footer(kExamples);
    app.set_help_flag();  // added again at the end, so that it is listed last

    // CLI11 copies the group name into each option, so this one string can be reassigned for the
    // next group without moving the options already added.
    std::string group = "Running the machine";
    AddValue(
        app, "--seconds",
        [&](const std::string& v) {
            // The number is read straight into o.seconds, and the default of 1 stands if the
            // option is absent. 0 is a legal value: main then boots, reports and does the panel
            // work, but skips the plain run unless a lifecycle option was given.
            if (!ReadNumber(v.c_str(), 0, MAX_SECONDS, o.seconds))
                Refuse("--seconds takes 0 to " + std::to_string(static_cast<int>(MAX_SECONDS)) +
                       " seconds, not " + Quoted(v));
            o.secondsGiven = true;
        },
        "device time to run after start-up, 0 to 86400 (default 1)")
        ->type_name("SECONDS")
        ->group(group);
    app.add_flag("--studio-day", o.studioDay, "a day in the studio over every deliverable (README), alone")
        ->group(group);
    app.add_flag("--fast", o.fast, "run as fast as possible, not in real time")->group(group);
    AddValue(
        app, "--rate",
        [&](const std::string& v) {
            // The text is compared, not the number, so "48000.0" and "48e3" are refused although
            // they mean the same rate.
            if (v != "44100" && v != "48000") Refuse("--rate takes 44100 or 48000 Hz, not " + Quoted(v));
            o.rate = v == "48000" ? RATE_48K : RATE_44K1;
        },
        "the device's sample rate, set as an audio host sets it")
        ->type_name("44100|48000")
        ->group(group);
    AddValue(
        app, "--seed",
        [&](const std::string& v) {
            char* end;
            // strtoull reports overflow through errno alone and does not clear it on success, so
            // it is zeroed first. Base 0 accepts "0x10" as 16 and "010" as 8.
            errno = 0;
            o.seed = strtoull(v.c_str(), &end, 0);
            // Each test catches a different input: "" leaves *end at zero and would read as 0,
            // "12x" stops early, "-1" would wrap round to the largest 64-bit value, and a number
            // too large sets ERANGE.
            if (v.empty() || *end || v[0] == '-' || errno == ERANGE)
                Refuse("--seed takes a whole number, not " + Quoted(v));
        },
        "the seed that orders the machine's threads: one seed, one run")
        ->type_name("N")
        ->group(group);
    // --trace and --no-trace are independent: this one switches tracing on in the driver through
    // the registry, the other keeps main from printing the collected lines at the end. Given
    // together, the driver traces but nothing of it is listed.
    app.add_flag("--trace", o.trace, "the driver's diagnostic trace on for this run")->group(group);
    app.add_flag_callback(
           "--no-trace", [&] { o.printTrace = false; }, "do not print the driver's debug output")
        ->group(group);

    group = "ASIO host";
    AddValue(
        app, "--asio-play",
        [&](const std::string& v) {
            // The path is kept beside the decoded file because Conflicts compares it with the
            // recording's path.
            o.asio.playPath = v;
            o.asio.play = ReadPlayFile("--asio-play", v);
        },
        "play a sound file through the ASIO driver")
        ->type_name("FILE")
        ->group(group);
    AddValue(
        app, "--asio-record",
        [&](const std::string& v) {
            CheckRecordPath("--asio-record", v);
            o.asio.recordPath = v;
        },
        "record inputs A and B, 24-bit; with --asio-play, the round trip")
        ->type_name("FILE")
        ->group(group);
    AddValue(
        app, "--buffer",
        [&](const std::string& v) {
            double frames;
            // The order of the tests matters: the range check comes first because converting a
            // negative or huge double to uint32_t is undefined. The floor test then refuses 256.5,
            // which the conversion would cut to 256, and IsAsioBufferSize decides among the whole
            // numbers that are left.
            if (!ReadNumber(v.c_str(), 0, 4096, frames) || frames != std::floor(frames) ||
                !rig::IsAsioBufferSize(static_cast<uint32_t>(frames)))
                Refuse("--buffer takes 256, 512, 1024 or 2048 frames, not " + Quoted(v));
            o.asio.bufferFrames = static_cast<uint32_t>(frames);
        },
        "the ASIO buffer size in frames, as the panel sets it")
        ->type_name("256|512|1024|2048")
        ->group(group);

    group = "Windows audio and MIDI";
    AddValue(
        app, "--wdm-play",
        [&](const std::string& v) {
            o.wdm.playPath = v;
            o.wdm.play = ReadPlayFile("--wdm-play", v);
        },
        "play a sound file into DX610Wdm's \"Wave2\" filter")
        ->type_name("FILE")
        ->group(group);
    AddValue(
        app, "--wdm-record",
        [&](const std::string& v) {
            CheckRecordPath("--wdm-record", v);
            o.wdm.recordPath = v;
        },
        "record its \"Wave1\" filter; with --wdm-play, the round trip")
        ->type_name("FILE")
        ->group(group);
    AddValue(
        app, "--format",
        [&](const std::string& v) {
            std::string error;
            if (!rig::ParseWaveFormat(v, o.wdm.shape, error)) Refuse(error);
            o.formatGiven = true;
        },
        "16|24|32 bits, 1|2 channels, 44100|48000 Hz (16,2,48000)")
        ->type_name("BITS,CHANNELS,RATE")
        ->group(group);

    group = "Control panel and settings";
    AddValue(
        app, "--set",
        [&](const std::string& v) {
            std::string error;
            if (!rig::ParsePanelSettings(v, o.panel.settings, error))
                Refuse("--set: " + error + " (try --help-scripts)");
        },
        "change settings as the panel does (may be given again)")
        ->type_name("NAME=VALUE")
        ->group(group);
    app.add_flag("--status", o.panel.status, "show what the control panel shows")->group(group);
    AddValue(
        app, "--state",
        [&](const std::string& v) {
            if (v.empty()) Refuse("--state takes the path of a file");
            o.state = v;
        },
        "keep the driver's settings in FILE (dx610-rig.state)")
        ->type_name("FILE")
        ->group(group);
    app.add_flag("--reset-state", o.resetState, "start afresh; an old --state file is kept as FILE.old")
        ->group(group);
    std::string page;
    // This option does not go through AddValue because its value may be left out: "--panel" alone
    // is valid and leaves page empty. Whether it was given is therefore told by panel->count()
    // after the parse, not by the text.
    CLI::Option* panel =
        app.add_option("--panel", page, "open the control panel applet, on start page 0 to 3")
            ->expected(0, 1)
            ->type_name("[PAGE]")
            ->group(group);
    AddValue(
        app, "--panel-script",
        [&](const std::string& v) {
            std::string error;
            if (!rig::ParseAppletScript(v, o.applet.script, error))
                Refuse("--panel-script: " + error + " (try --help-scripts)");
        },
        "with --panel: act on its sheet")
        ->type_name("SCRIPT")
        ->group(group);
    AddValue(
        app, "--panel-png",
        [&](const std::string& v) {
            std::error_code ec;
            if (!std::filesystem::is_directory(v, ec))
                Refuse("--panel-png takes a folder, and " + v + " is none");
            o.applet.pictures = v;
        },
        "with --panel: a picture of the sheet after every step")
        ->type_name("DIR")
        ->group(group);

    group = "Surface and tuner";
    AddValue(
        app, "--surface",
        [&](const std::string& v) {
            std::string error;
            if (!rig::ParseSurfaceScript(v, o.surface, error)) Refuse(error + " (try --help-scripts)");
        },
        "play SCRIPT on the surface: the MIDI and lamps it makes")
        ->type_name("SCRIPT")
        ->group(group);
    AddValue(
        app, "--tuner",
        [&](const std::string& v) {
            std::string error;
            if (!ParseTunerSource(v, o, error)) Refuse("--tuner: " + error);
            o.tunerSource = v;
        },
        "sine:HZ, square:HZ or a WAV file into the tuner: its readings")
        ->type_name("SOURCE")
        ->group(group);
    AddValue(
        app, "--tuner-input",
        [&](const std::string& v) {
            if (v != "A" && v != "B") Refuse("--tuner-input takes A or B, not " + Quoted(v));
            o.tunerInput = v == "A" ? 0 : 1;
        },
        "with --tuner: the input it listens to (the driver keeps it)")
        ->type_name("A|B")
        ->group(group);
    AddValue(
        app, "--tuning",
        [&](const std::string& v) {
            double hz;
            // The limits make the later conversion to uint32_t exact and in range; 440.5 is
            // refused by the floor test instead of being cut to 440.
            if (!ReadNumber(v.c_str(), 430, 450, hz) || hz != std::floor(hz))
                Refuse("--tuning takes 430 to 450 Hz in whole hertz, not " + Quoted(v));
            o.tuningStandard = static_cast<uint32_t>(hz);
        },
        "with --tuner: A = 430 to 450 Hz (the driver keeps it)")
        ->type_name("HZ")
        ->group(group);

    group = "Lifecycle";
    AddValue(
        app, "--sleep-at", [&](const std::string& v) { o.lifecycle.sleepAt = EventTime("--sleep-at", v); },
        "the computer sleeps for a second, SECONDS into the run")
        ->type_name("SECONDS")
        ->group(group);
    AddValue(
        app, "--unplug-at", [&](const std::string& v) { o.lifecycle.unplugAt = EventTime("--unplug-at", v); },
        "the DX-610 is pulled out, SECONDS in; a new one goes in")
        ->type_name("SECONDS")
        ->group(group);
    AddValue(
        app, "--devices",
        [&](const std::string& v) {
            if (v != "1" && v != "2") Refuse("--devices takes 1 or 2, not " + Quoted(v));
            o.lifecycle.devices = v == "2" ? 2 : 1;
        },
        "2: a second DX-610 on a USB port of its own (default 1)")
        ->type_name("1|2")
        ->group(group);

    group = "Outside client";
    AddValue(
        app, "--outside-client",
        [&](const std::string& v) {
            double seconds;
            // The lower limit keeps 0 out, unlike --seconds, so a given --outside-client has some
            // device time to stream in.
            if (!ReadNumber(v.c_str(), 0.1, MAX_SECONDS, seconds))
                Refuse("--outside-client takes 0.1 to " + std::to_string(static_cast<int>(MAX_SECONDS)) +
                       " seconds, not " + Quoted(v));
            o.outsideClient = seconds;
        },
        "a kernel client streams and sends MIDI for SECONDS")
        ->type_name("SECONDS")
        ->group(group);

    app.set_help_flag("-h,--help", "show this screen")->group("Help");
    bool scriptsHelp = false;
    app.add_flag("--help-scripts", scriptsHelp, "the settings and script words, in full")->group("Help");

    // The order of the handlers matters: CallForHelp and ValidationError both derive from
    // ParseError, so the general handler has to come last or it would take help requests and
    // refused values too.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // One blank line between the groups keeps it to a screen.
        std::string help = app.help();
        // Erases one newline from the first run of three and searches again from the start, so a
        // longer run shrinks step by step to two. Each pass shortens the text, so the loop ends.
        for (size_t at; (at = help.find("\n\n\n")) != std::string::npos;) help.erase(at, 1);
        fputs(help.c_str(), stdout);
        exitCode = 0;
        return false;
    } catch (const CLI::ValidationError& e) {
        fprintf(stderr, "dx610-rig: %s\n", e.what());
        exitCode = 2;
        return false;
    } catch (const CLI::ParseError& e) {
        fprintf(stderr, "dx610-rig: %s (try --help)\n", e.what());
        exitCode = 2;
        return false;
    }
    // Handled after a successful parse, so a wrong value elsewhere on the command line is refused
    // before the script help is considered.
    if (scriptsHelp) {
        printf("%s\n%s\n%s", rig::PANEL_SETTINGS_HELP, rig::SURFACE_SCRIPT_HELP, rig::APPLET_SCRIPT_HELP);
        exitCode = 0;
        return false;
    }
    // Set once for the failures below, which return false without setting it themselves. When
    // Parse returns true, main does not look at it.
    exitCode = 2;
    // This has to come before Conflicts, which tests o.applet.page. Given without a value, the
    // member is set to an empty string, which still counts as the panel being wanted.
    if (panel->count()) {
        // The applet's start pages; it would take any other argument for page 0.
        if (!page.empty() && (page.size() != 1 || page[0] < '0' || page[0] > '3')) {
            fprintf(stderr, "dx610-rig: --panel takes a start page 0 to 3, not '%s'\n", page.c_str());
            return false;
        }
        o.applet.page = page;
    }
    // The combination is checked after the whole command line is read, because options may come in
    // any order and a rule cannot tell from one callback what is still to follow.
    std::string error = Conflicts(o);
    if (!error.empty()) {
        fprintf(stderr, "dx610-rig: %s\n", error.c_str());
        return false;
    }
    // Without --seconds the two stream sessions get no length and follow the file they play. A
    // plain run with events is stretched instead to one second past the last: "--sleep-at 5" gives
    // max(1, 6, 1) = 6 seconds, and "--sleep-at 1 --unplug-at 2" gives 3.
    if (o.secondsGiven) {
        o.asio.seconds = o.wdm.seconds = o.seconds;
    } else if (o.lifecycle.Wanted() && !o.asioWanted() && !o.wdmWanted()) {
        // A run without --seconds lasts past what was asked of it.
        o.seconds =
            std::max({o.seconds, o.lifecycle.sleepAt.value_or(0) + 1, o.lifecycle.unplugAt.value_or(0) + 1});
    }
    return true;
}

// Each text is a fragment that follows "the device " in Report's sentence, so it carries no
// capital and no full stop. The return after the switch covers a value outside the enumeration.
const char* StateText(plat::PnpState s) {
    switch (s) {
        case plat::PnpState::NoDriver: return "has no driver";
        case plat::PnpState::Added: return "has its driver but is not started";
        case plat::PnpState::Started: return "is started";
        case plat::PnpState::StartFailed: return "failed to start";
        case plat::PnpState::StopPending: return "is stopping";
        case plat::PnpState::Stopped: return "is stopped";
        case plat::PnpState::SurpriseRemoved: return "was removed";
    }
    return "is in an unknown state";
}

void Report(sim::Machine& m) {
    PDEVICE_OBJECT pdo = m.DevicePdo();
    // A missing device object and one that the PnP manager cannot describe both end in an empty
    // info, and so in the same message.
    auto info = pdo ? plat::PnpQueryDevice(pdo) : std::nullopt;
    if (!info) {
        printf("The DX-610 was not seen on the USB bus.\n");
        return;
    }
    printf("The DX-610 was found on USB port 1 (%s).\n", info->instancePath.c_str());
    if (info->service.empty())
        printf("No driver is installed for it.\n");
    else
        printf("Driver %s is loaded; the device %s", info->service.c_str(), StateText(info->state));
    // The sentence begun above is completed in pieces: the status code is added for a failed start
    // alone, and the full stop comes last in each case. With no driver the sentence is already
    // closed, hence the repeated test of the service name.
    if (!info->service.empty() && info->state == plat::PnpState::StartFailed)
        printf(" (status 0x%08X)", static_cast<unsigned>(info->problem));
    if (!info->service.empty()) printf(".\n");

    sim::DeviceState d = m.Device().State();
    // Configuration 0 is USB's unconfigured state, so the alternate setting is reported only for a
    // non-zero one.
    if (d.configuration)
        printf("USB configuration %u is selected, alternate setting %u (%s).\n", d.configuration,
               d.alternateSetting, d.alternateSetting == 2 ? "audio and MIDI" : "MIDI only");
    else
        printf("The device is not configured.\n");
    if (d.fpga.configured)
        printf("The FPGA accepted its %zu-byte configuration image after a %zu-byte zero preamble.\n",
               d.fpga.imageBytes, d.fpga.preambleBytes);
    else
        printf("The FPGA is not configured (%llu bytes received).\n",
               static_cast<unsigned long long>(d.fpga.bytesReceived));
    size_t writes = 0, applied = 0;
    for (const sim::RegisterTransfer& t : m.Device().RegisterTransfers()) {
        ++writes;
        applied += t.applied;
    }
    printf("The driver sent %zu register writes; the device applied %zu.\n", writes, applied);
}

// What --state names, checked before the machine boots: a file that cannot be read is refused and
// left as it is; --reset-state copies it aside under a name not yet taken and starts afresh.
bool PrepareState(const Options& o, bool& fresh) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path path = o.state;
    // The default "dx610-rig.state" has no parent path; it is replaced by "." so that the folder
    // test looks at the current folder.
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (!fs::is_directory(folder, ec)) {
        fprintf(stderr, "dx610-rig: cannot keep the state in %s: %s %s\n", o.state.c_str(), folder.c_str(),
                fs::exists(folder, ec) ? "is not a folder" : "does not exist");
        return false;
    }
    fresh = false;
    // A missing file is no error, even with --reset-state: there is nothing to keep aside, so
    // fresh stays false and the machine is simply given a path that does not exist yet.
    if (!fs::exists(path, ec)) return true;
    if (fs::is_directory(path, ec)) {
        fprintf(stderr, "dx610-rig: the state file %s is a folder\n", o.state.c_str());
        return false;
    }
    if (o.resetState) {
        std::string kept = o.state + ".old";
        // symlink_status looks at the link itself, so a dangling link also counts as a taken name;
        // following it would report the name as free. The names tried are FILE.old, then
        // FILE.old.2, FILE.old.3 and so on.
        for (int n = 2; fs::exists(fs::symlink_status(kept, ec)); ++n)
            kept = o.state + ".old." + std::to_string(n);
        // The file is copied, not moved, so a failure here leaves the original in place. With
        // copy_options::none an existing target is an error, so an older kept file is not
        // overwritten. Since the original still exists, fresh has to tell the machine to start
        // without its contents.
        if (!fs::copy_file(path, kept, fs::copy_options::none, ec)) {
            fprintf(stderr, "dx610-rig: cannot keep the old state file %s as %s: %s\n", o.state.c_str(),
                    kept.c_str(), ec.message().c_str());
            return false;
        }
        printf("Starting with fresh settings; the old state file is kept as %s.\n", kept.c_str());
        fresh = true;
        return true;
    }
    std::vector<plat::RegistryKeyContents> keys;
    std::string error;
    // The contents are read as a test and then dropped; the machine gets the path in its options
    // and not these keys.
    if (!plat::RegistryReadFile(o.state, &keys, &error)) {
        fprintf(
            stderr,
            "dx610-rig: cannot read the state file %s: %s. It is left as it is; --reset-state starts with "
            "fresh settings and keeps it as %s.old\n",
            o.state.c_str(), error.c_str(), o.state.c_str());
        return false;
    }
    return true;
}

// As an audio host sets it; the device takes it at its next surface report.
bool SetSampleRate(sim::Machine& m, uint32_t rate) {
    rig::PanelClient client;
    if (!client.Open()) {
        printf("The control device could not be opened: error %s.\n",
               rig::ErrorText(client.LastError()).c_str());
        return false;
    }
    if (!client.SetValue(IOCTL_ASIO_SET_SAMPLE_RATE, rate)) {
        printf("IOCTL_ASIO_SET_SAMPLE_RATE {%u} failed, %s.\n", rate, client.LastErrorText().c_str());
        return false;
    }
    // Device time moves on 10 ms per pass, 50 passes at most, until the device reports the new
    // rate. If it already runs at that rate, no time passes and the message says 0 ms.
    auto waited = std::chrono::milliseconds(0);
    for (; m.Device().State().sampleRate != rate && waited < RATE_LIMIT;
         waited += std::chrono::milliseconds(10))
        m.RunFor(std::chrono::milliseconds(10));
    // Read again after the loop because the rate can arrive in the very pass that reaches the
    // limit; the result depends on this reading and not on how the loop ended.
    const uint32_t now = m.Device().State().sampleRate;
    printf(
        "The host sets the sample rate to %u Hz (IOCTL_ASIO_SET_SAMPLE_RATE); the device %s %u Hz after %lld "
        "ms.\n",
        rate, now == rate ? "runs at" : "still runs at", now, static_cast<long long>(waited.count()));
    return now == rate;
}

const char* SignalName(int number) {
    return number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : "a signal";
}

}  // namespace

// Control runs from the command line through the state file check to the boot, then the rate,
// extra devices, panel and surface, then at most one session or plain run, and last the shutdown
// and the summary. The exit code is 2 for a refused command line or state file, 1 when something
// failed in the run, and 128 plus the signal number after an interrupt. A failing step sets rc and
// lets the later ones go on.
int main(int argc, char** argv) {
    // A reading shows as it comes, also through a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    int exitCode = 0;
    try {
        if (!Parse(argc, argv, o, exitCode)) return exitCode;
    } catch (const std::exception& e) {
        // What CLI11 throws outside the parse, for an option it could not set up.
        fprintf(stderr, "dx610-rig: %s\n", e.what());
        return 2;
    }
    bool fresh = false;
    if (!PrepareState(o, fresh)) return 2;
    // The studio day has a machine of its own, so this returns before the signal handlers, the
    // verifier's handler and the machine below are set up.
    if (o.studioDay) {
        rig::StudioDayOptions day;
        day.state = o.state;
        day.seed = o.seed;
        day.pace = o.fast ? 0 : 1;
        return rig::RunStudioDay(day, stdout).Ok() ? 0 : 1;
    }

    // An interrupt ends the run through the machine's own shutdown, so the driver saves its settings
    // and the state file is written; a second one ends the rig at once.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    // SA_RESETHAND puts the default action back once the handler has run, so repeating the same
    // signal kills the process. SA_RESTART lets system calls that were cut short go on, so output
    // being written does not fail because of the interrupt.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // Findings are printed as they happen; the rig reports them and goes on.
    size_t findings = 0;
    // Installed before the machine is built so that findings during the boot count too. The lambda
    // holds a reference to findings, which therefore has to outlive the machine; it is read after
    // the machine is gone, so findings from the shutdown are included.
    plat::VerifierSetHandler([&](const std::string&) { ++findings; });

    printf("Booting the simulated computer (settings in %s)...\n", o.state.c_str());
    sim::MachineOptions options;
    options.registryFile = o.state;
    options.freshRegistry = fresh;
    // 0 runs as fast as possible, 1 in real time; the studio day above uses the same two values.
    options.pace = o.fast ? 0 : 1;
    options.seed = o.seed;
    options.waitLimit = {};           // a person ends a run that waits too long
    options.installWdmDriver = true;  // the child audio device gets its driver, as on a real computer
    // The driver reads its diagnostic switch as it constructs the device: on for this run only.
    const std::string dbgMsg = std::string(sim::kServicesPath) + "\\DbgMsg";
    // Holds the switch as it stood before this run; empty means that it did not exist, which is
    // put back by deleting it and not by writing 0.
    std::optional<plat::RegistryValue> diag;
    if (o.trace) {
        // The hook captures diag and dbgMsg by reference, so both are declared before the machine.
        // Inside it the old value has to be read before the new one is written, or the restore
        // below would put back 1.
        options.beforeDevices = [&] {
            diag = plat::RegistryGetValue(dbgMsg, "DX830Diag");
            plat::RegistrySetDword(dbgMsg, "DX830Diag", 1);
        };
    }
    int rc = 0;
    // Declared outside the block because the sessions fill it while the machine lives and it is
    // printed after the shutdown.
    rig::RunSummary summary;
    {
        // The block bounds the machine's life: leaving it shuts the computer down, and the save
        // error and the count of findings are read after that. Code that needs the device has to
        // stay inside.
        sim::Machine m(options);
        printf("The DX-610 is plugged in.\n");
        // The start's register writes are asynchronous: let them reach the device before telling.
        m.RunFor(std::chrono::milliseconds(20));
        // By now the driver has read the switch, so the registry gets its earlier state back
        // before the shutdown saves it. Otherwise a single --trace would leave tracing on in the
        // state file for later runs.
        if (o.trace) {
            if (diag)
                plat::RegistrySetValue(dbgMsg, "DX830Diag", diag->type, diag->data.data(), diag->data.size());
            else
                plat::RegistryDeleteValue(dbgMsg, "DX830Diag");
            printf("The driver's diagnostic trace is on for this run.\n");
        }
        Report(m);
        if (o.rate && !SetSampleRate(m, *o.rate)) rc = 1;
        if (!rig::AddDevices(m, o.lifecycle, stdout)) rc = 1;
        // This snapshot is taken after the rate and the extra devices and serves both panel calls
        // below. An unconfigured device gives no answer instead of a wrong "MIDI only"; otherwise
        // alternate setting 2 means audio, as in Report.
        const sim::DeviceState started = m.Device().State();
        const std::optional<bool> midiOnlyNow =
            started.configuration ? std::optional<bool>(started.alternateSetting != 2) : std::nullopt;
        // Each step from here on tests for an interrupt first, so a signal skips the remaining
        // work but still reaches the lifecycle summary and the orderly shutdown.
        if (!Interrupted() && o.panel.Wanted() && !rig::RunPanel(o.panel, true, stdout, midiOnlyNow)) rc = 1;
        // With --tuner the file plays into the input while the applet's tuner page shows it.
        if (!Interrupted() && o.applet.page && o.tuner &&
            !rig::PlayIntoTunerInput(m, *o.tuner, o.tunerWav, o.tunerInput.value_or(0), false, stdout))
            rc = 1;
        if (!Interrupted() && o.applet.page && !rig::RunApplet(m, o.applet, stdout)) rc = 1;
        if (!Interrupted() && !o.surface.empty()) {
            printf("Playing the surface script:\n");
            // What the surface changed shows on the panel too.
            if (rig::PlaySurfaceScript(m, o.surface, stdout, Interrupted) && o.panel.status &&
                !rig::RunPanel({{}, true}, false, stdout, midiOnlyNow))
                rc = 1;
            summary.played.push_back(std::to_string(o.surface.size()) + " action(s) on the control surface");
        }
        // Created after the panel and surface steps; the times it is ticked with start at the
        // session or plain run, not at the boot.
        rig::Lifecycle life(m, o.lifecycle, stdout);
        double ranSeconds = 0;
        std::string ran;  // what a plain run did
        // Wraps the lifecycle's tick so that the last time streamed stays in ranSeconds for
        // Summarise. The returned text passes through to the audio session, which is told by it
        // what happened to the device.
        const auto tick = [&](double seconds) {
            ranSeconds = seconds;
            return life.Tick(seconds);
        };
        // The empty branch skips the sessions after an early interrupt and falls through to the
        // summary. Conflicts has made sure that at most one session is wanted. With --tuner and
        // --panel together the signal was already started for the applet, so the tuner's own
        // branch is passed over and the plain run may follow.
        if (Interrupted()) {
        } else if (o.outsideClient) {
            if (!rig::RunOutsideClient(m, *o.outsideClient, Interrupted, stdout, &summary)) rc = 1;
        } else if (o.asioWanted()) {
            // These three are filled in here and not in Parse because the tick and the summary are
            // locals of main. The session has to return before they go out of scope.
            o.asio.stop = Interrupted;
            o.asio.tick = tick;
            o.asio.summary = &summary;
            if (!rig::RunAsioHost(m, o.asio, stdout)) rc = 1;
        } else if (o.wdmWanted()) {
            o.wdm.stop = Interrupted;
            o.wdm.tick = tick;
            o.wdm.summary = &summary;
            if (!rig::RunWdmAudio(m, o.wdm, stdout)) rc = 1;
        } else if (o.tuner && !o.applet.page) {
            // The members are given by position. tunerInput and tuningStandard have the same type,
            // so swapping them would compile without a word and set the wrong one.
            rig::TunerOptions tuner{*o.tuner,         o.tunerWav, o.tunerInput,
                                    o.tuningStandard, o.seconds,  Interrupted};
            if (!rig::RunTunerPage(m, tuner, stdout)) rc = 1;
            summary.played.push_back(rig::Format("%s into the tuner's input for %s s", o.tunerSource.c_str(),
                                                 Seconds(o.seconds).c_str()));
        } else if (o.seconds > 0 || o.lifecycle.Wanted()) {
            printf("Running the device for %.1f s of device time%s...\n", o.seconds, o.fast ? " (fast)" : "");
            // Time is counted in whole microseconds so that the steps add up to the total exactly;
            // adding 0.1 as a double would drift. With --seconds 0.25 the steps are 100, 100 and
            // 50 ms.
            const auto total = std::chrono::microseconds(static_cast<int64_t>(o.seconds * 1e6));
            auto nextProgress = PROGRESS_STEP;
            std::chrono::microseconds elapsed{0};
            // Gives an event at 0 its chance before the device runs. It also matters for --seconds
            // 0 with a lifecycle option, where the loop below does not run at all.
            life.Tick(0);
            while (elapsed < total && !Interrupted()) {
                // The type is named because RUN_STEP is in milliseconds and the remainder in
                // microseconds, and std::min cannot deduce one type from two.
                const auto step = std::min<std::chrono::microseconds>(RUN_STEP, total - elapsed);
                m.RunFor(step);
                elapsed += step;
                ranSeconds = static_cast<double>(elapsed.count()) / 1e6;
                life.Tick(ranSeconds);
                // nextProgress is moved beyond elapsed before printing, so each mark gives one
                // line. With --seconds 2 the lines come at 1.0 and 2.0, and the closing "Done"
                // line follows.
                if (elapsed >= nextProgress) {
                    while (nextProgress <= elapsed) nextProgress += PROGRESS_STEP;
                    const sim::DeviceState d = m.Device().State();
                    printf("  %6.1f s: %llu capture packets, %llu playback packets\n", ranSeconds,
                           static_cast<unsigned long long>(d.capturePackets),
                           static_cast<unsigned long long>(d.playbackPackets));
                }
            }
            // Read again for the closing line, since the last progress line may be up to a second
            // old or may not have been printed.
            sim::DeviceState d = m.Device().State();
            printf("%s: %llu capture packets, %llu playback packets, %llu surface reports.\n",
                   Interrupted() ? "Stopped" : "Done", static_cast<unsigned long long>(d.capturePackets),
                   static_cast<unsigned long long>(d.playbackPackets),
                   static_cast<unsigned long long>(d.surfaceReports));
            // The counters come from the device that is plugged in now. After --unplug-at that may
            // be the replacement, so the text says which device the counts belong to.
            ran = rig::Format(
                "ran %s s of device time; the DX-610%s sent %llu capture packets and %llu surface "
                "reports",
                Seconds(ranSeconds).c_str(), o.lifecycle.unplugAt ? " plugged in last" : "",
                static_cast<unsigned long long>(d.capturePackets),
                static_cast<unsigned long long>(d.surfaceReports));
        }
        // Runs for every branch, also when no session took place or it did not tick; ranSeconds is
        // 0 then.
        life.Summarise(ranSeconds, summary);
        if (!ran.empty()) summary.machine.push_back(ran);
        if (!life.Ok()) rc = 1;
        if (Interrupted()) printf("Interrupted by %s: ending the run.\n", SignalName(g_signal));
        // Fetched while the machine still exists, so what the driver traces during the shutdown
        // below is not in the list.
        const std::vector<std::string> trace = m.TraceLines();
        if (o.printTrace && !trace.empty()) {
            printf("Driver trace:\n");
            for (const std::string& line : trace) printf("  %s\n", line.c_str());
        }
        printf("Unplugging and shutting down.\n");
    }
    // Asked of the class and not of an object, because the registry is saved in the shutdown and
    // the machine is gone by now.
    const std::string saveError = sim::Machine::LastRegistrySaveError();
    if (saveError.empty()) {
        printf("The settings are saved in %s.\n", o.state.c_str());
    } else {
        fprintf(stderr, "dx610-rig: the settings could not be saved in %s: %s\n", o.state.c_str(),
                saveError.c_str());
        summary.problems.push_back("the settings could not be saved");
        rc = 1;
    }
    // A finding fails the run even when each step succeeded, because the handler only counts and
    // lets the run go on.
    if (findings) {
        printf("The platform reported %zu problem(s); see above.\n", findings);
        summary.problems.push_back(std::to_string(findings) + " found by the platform's verifier");
        rc = 1;
    }
    // Pushed before the next test, so an interrupted run names its signal and does not also get
    // the general message.
    if (Interrupted()) summary.problems.push_back(std::string("interrupted by ") + SignalName(g_signal));
    // Steps that fail may have set rc without adding a problem of their own; this keeps the
    // summary from looking like that of a good run.
    if (rc && summary.problems.empty()) summary.problems.push_back("the run failed; see above");
    summary.Print(stdout);
    // The signal takes precedence over rc, following the shell's convention: SIGINT is 2 and gives
    // 130, SIGTERM is 15 and gives 143.
    return Interrupted() ? 128 + g_signal : rc;
}
