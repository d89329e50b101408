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
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
#include "tools/outside_client_session.h"
#include "tools/panel_client.h"
#include "tools/panel_options.h"
#include "tools/panel_session.h"
#include "tools/surface_script.h"
#include "tools/tuner_page.h"
#include "tools/wdm_session.h"

namespace {

constexpr double MAX_SECONDS = 86400;  // a day of device time
constexpr double MAX_TONE_HZ = 20000;
constexpr uint32_t RATE_44K1 = 44100;
constexpr uint32_t RATE_48K = 48000;
constexpr auto RUN_STEP = std::chrono::milliseconds(100);    // how soon an interrupt ends a run
constexpr auto RATE_LIMIT = std::chrono::milliseconds(500);  // a few surface reports

// The signal that asked the run to end, 0 while none did.
volatile std::sig_atomic_t g_signal = 0;

void OnSignal(int number) {
    g_signal = number;
}
bool Interrupted() {
    return g_signal != 0;
}

struct Options {
    double seconds = 1;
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
    std::optional<sim::Signal> tuner;              // played into the tuner's input while the tuner is on
    std::shared_ptr<const sim::WavFile> tunerWav;  // or this file, at its own rate
    std::optional<uint32_t> tunerInput;            // 0 = A, 1 = B; none keeps the driver's
    std::optional<uint32_t> tuningStandard;
    std::optional<uint64_t> seed;         // none: DX610_SEED, or the machine's default
    rig::AsioOptions asio;                // the rig as an ASIO host
    std::optional<double> outsideClient;  // seconds of the outside kernel client
    bool asioWanted() const { return asio.play || !asio.recordPath.empty(); }
    rig::WdmAudioOptions wdm;  // the rig as a Windows audio application
    bool formatGiven = false;
    bool wdmWanted() const { return wdm.play || !wdm.recordPath.empty(); }
};

// A finite number in [low, high] and nothing after it.
bool ReadNumber(const char* text, double low, double high, double& value) {
    char* end;
    value = strtod(text, &end);
    return end != text && !*end && std::isfinite(value) && value >= low && value <= high;
}

// "sine:HZ", "square:HZ" or the path of a WAV file; false with the reason.
bool ParseTunerSource(const std::string& text, Options& o, std::string& error) {
    for (const char* kind : {"sine:", "square:"}) {
        if (text.rfind(kind, 0) != 0) continue;
        double hz;
        if (!ReadNumber(text.c_str() + strlen(kind), 0, MAX_TONE_HZ, hz) || hz == 0) {
            error = std::string(kind) + "HZ takes a frequency above 0 and up to 20000 Hz, not '" + text + "'";
            return false;
        }
        o.tuner = kind[1] == 'i' ? sim::Signal::Sine(hz) : sim::Signal::Square(hz);
        return true;
    }
    std::string why;
    std::optional<sim::WavFile> wav = sim::ReadWavFile(text, &why);
    if (!wav) {
        error = "cannot play '" + text + "': " + why + " (--tuner takes sine:HZ, square:HZ or a WAV file)";
        return false;
    }
    o.tunerWav = std::make_shared<const sim::WavFile>(std::move(*wav));
    o.tuner = sim::Signal::Wav(o.tunerWav);
    return true;
}

void Usage(FILE* out) {
    fprintf(
        out,
        "usage: dx610-rig [options]\n"
        "Boots a simulated computer, plugs in a DX-610, lets the DX610 driver start it and reports\n"
        "what happened; then acts as the control panel, plays a surface script or runs the tuner,\n"
        "if asked, and runs the device for a while.\n"
        "\n"
        "  --seconds N     run the device for N seconds of device time after start-up, 0 to 86400\n"
        "                  (default 1); SIGINT or SIGTERM ends the run early, the state saved\n"
        "  --fast          run as fast as possible instead of in real time\n"
        "  --rate HZ       set the device's sample rate as an audio host does, 44100 or 48000\n"
        "                  (default: the device's, 44100 at start)\n"
        "  --state FILE    keep the machine's registry (the driver's settings) in FILE\n"
        "                  (default dx610-rig.state; settings persist across runs); a file that\n"
        "                  cannot be read is refused and left as it is\n"
        "  --reset-state   start with fresh settings; an old --state file is kept as FILE.old\n"
        "                  (FILE.old.2, ... when that is taken)\n"
        "  --set NAME=VALUE  change a setting as the control panel does, through its requests on the\n"
        "                  driver's control device, then show the panel's view (see below); may be\n"
        "                  given several times\n"
        "  --status        show what the control panel shows: the device status, monitor mix,\n"
        "                  surface, start-up, tuner, latency and MIDI-only settings, read through\n"
        "                  the control device (again after a surface script)\n"
        "  --surface SCRIPT  play SCRIPT on the control surface and tell the MIDI events and\n"
        "                  LED changes of each action (see below)\n"
        "  --tuner SOURCE  play SOURCE into the tuner's input, turn the tuner on with the tuner page's\n"
        "                  requests and print what its display shows ten times a second for\n"
        "                  --seconds; SOURCE is sine:HZ, square:HZ or a WAV file (converted to the\n"
        "                  device's sample rate when its own differs); with --panel it plays into\n"
        "                  input A (or --tuner-input) while the applet shows its tuner page\n"
        "  --tuner-input A|B  with --tuner: the input the tuner listens to (default: the driver's,\n"
        "                  at first A); the driver keeps it for later runs, as --set tuner-input\n"
        "  --tuning HZ     with --tuner: the tuner's reference pitch of A, 430 to 450 (default: the\n"
        "                  driver's, at first 440); the driver keeps it, as --set tuning\n"
        "  --seed N        the seed that orders the machine's threads: one seed, one run (default:\n"
        "                  DX610_SEED from the environment, or a fixed seed)\n"
        "  --panel [PAGE]  open the control panel applet as an ASIO host does, through rundll32's\n"
        "                  Control_RunDLL form, on PAGE (its start-page argument, default none)\n"
        "  --panel-script SCRIPT  with --panel: act on its sheet (see below)\n"
        "  --panel-png DIR  with --panel: write a picture of the sheet into DIR after every step\n"
        "  --asio-play FILE  play FILE (WAV or another format libsndfile reads, mono or stereo)\n"
        "                  through the ASIO driver, as an ASIO host does, converted to the device's\n"
        "                  rate when its own differs; runs as long as the file unless --seconds is given\n"
        "  --asio-record FILE  record inputs A and B through the ASIO driver into FILE (24-bit WAV) for\n"
        "                  --seconds; with --asio-play, the line output is cabled back to the inputs\n"
        "                  and the round trip measured\n"
        "  --buffer FRAMES  with --asio-play or --asio-record: the ASIO buffer size, 256, 512, 1024 or\n"
        "                  2048 frames, set as the control panel sets it (the driver keeps it)\n"
        "  --wdm-play FILE  play FILE (as for --asio-play) into DX610Wdm's \"Wave2\" filter through\n"
        "                  the audio-stack client, at --format, and tell how much of it the line output\n"
        "                  played sample-exact\n"
        "  --wdm-record FILE  record DX610Wdm's \"Wave1\" filter into FILE (WAV) at --format for\n"
        "                  --seconds (one by default); with --wdm-play, both pins run at once, the\n"
        "                  line output is cabled back to the inputs and the round trip measured, and\n"
        "                  the recording runs as long as the file and its way back unless --seconds is\n"
        "                  given\n"
        "  --format BITS,CHANNELS,RATE  with --wdm-play or --wdm-record: 16, 24 or 32 bits, 1 or 2\n"
        "                  channels, 44100 or 48000 Hz (default 16,2,48000)\n"
        "  --outside-client SECONDS  load an outside kernel client that streams a ramp out and back in\n"
        "                  through the loopback and exchanges MIDI for SECONDS of device time, and\n"
        "                  report what came back\n"
        "  --trace         switch the driver's diagnostic trace on for this run\n"
        "  --no-trace      do not print the driver's debug output\n"
        "  --help          show this text\n"
        "\n%s\n%s\n%s",
        rig::PANEL_SETTINGS_HELP, rig::SURFACE_SCRIPT_HELP, rig::APPLET_SCRIPT_HELP);
}

bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                fprintf(stderr, "dx610-rig: %s needs a value\n", name);
                exit(2);  // NOLINT(concurrency-mt-unsafe): before the machine starts any thread
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            exit(0);  // NOLINT(concurrency-mt-unsafe): before the machine starts any thread
        } else if (a == "--seconds") {
            const char* v = value("--seconds");
            if (!ReadNumber(v, 0, MAX_SECONDS, o.seconds)) {
                fprintf(stderr, "dx610-rig: --seconds takes 0 to %.0f seconds, not '%s'\n", MAX_SECONDS, v);
                return false;
            }
            o.secondsGiven = true;
        } else if (a == "--outside-client") {
            const char* v = value("--outside-client");
            double seconds;
            if (!ReadNumber(v, 0.1, MAX_SECONDS, seconds)) {
                fprintf(stderr, "dx610-rig: --outside-client takes 0.1 to %.0f seconds, not '%s'\n",
                        MAX_SECONDS, v);
                return false;
            }
            o.outsideClient = seconds;
        } else if (a == "--fast") {
            o.fast = true;
        } else if (a == "--seed") {
            const char* v = value("--seed");
            char* end;
            errno = 0;
            o.seed = strtoull(v, &end, 0);
            if (!*v || *end || *v == '-' || errno == ERANGE) {
                fprintf(stderr, "dx610-rig: --seed takes a whole number, not '%s'\n", v);
                return false;
            }
        } else if (a == "--rate") {
            const std::string v = value("--rate");
            if (v != "44100" && v != "48000") {
                fprintf(stderr, "dx610-rig: --rate takes 44100 or 48000 Hz, not '%s'\n", v.c_str());
                return false;
            }
            o.rate = v == "48000" ? RATE_48K : RATE_44K1;
        } else if (a == "--state") {
            o.state = value("--state");
            if (o.state.empty()) {
                fprintf(stderr, "dx610-rig: --state takes the path of a file\n");
                return false;
            }
        } else if (a == "--reset-state") {
            o.resetState = true;
        } else if (a == "--set") {
            std::string error;
            if (!rig::ParsePanelSettings(value("--set"), o.panel.settings, error)) {
                fprintf(stderr, "dx610-rig: --set: %s (try --help)\n", error.c_str());
                return false;
            }
        } else if (a == "--status") {
            o.panel.status = true;
        } else if (a == "--surface") {
            std::string error;
            if (!rig::ParseSurfaceScript(value("--surface"), o.surface, error)) {
                fprintf(stderr, "dx610-rig: %s (try --help)\n", error.c_str());
                return false;
            }
        } else if (a == "--tuner") {
            std::string error;
            if (!ParseTunerSource(value("--tuner"), o, error)) {
                fprintf(stderr, "dx610-rig: --tuner: %s\n", error.c_str());
                return false;
            }
        } else if (a == "--tuner-input") {
            const std::string v = value("--tuner-input");
            if (v != "A" && v != "B") {
                fprintf(stderr, "dx610-rig: --tuner-input takes A or B, not '%s'\n", v.c_str());
                return false;
            }
            o.tunerInput = v == "A" ? 0 : 1;
        } else if (a == "--tuning") {
            const char* v = value("--tuning");
            double hz;
            if (!ReadNumber(v, 430, 450, hz) || hz != std::floor(hz)) {
                fprintf(stderr, "dx610-rig: --tuning takes 430 to 450 Hz in whole hertz, not '%s'\n", v);
                return false;
            }
            o.tuningStandard = static_cast<uint32_t>(hz);
        } else if (a == "--panel") {
            o.applet.page = std::string();
            if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) o.applet.page = argv[++i];
        } else if (a == "--panel-script") {
            std::string error;
            if (!rig::ParseAppletScript(value("--panel-script"), o.applet.script, error)) {
                fprintf(stderr, "dx610-rig: --panel-script: %s (try --help)\n", error.c_str());
                return false;
            }
        } else if (a == "--panel-png") {
            o.applet.pictures = value("--panel-png");
            std::error_code ec;
            if (!std::filesystem::is_directory(o.applet.pictures, ec)) {
                fprintf(stderr, "dx610-rig: --panel-png takes a folder, and %s is none\n",
                        o.applet.pictures.c_str());
                return false;
            }
        } else if (a == "--asio-play") {
            o.asio.playPath = value("--asio-play");
            std::string why;
            std::optional<sim::WavFile> wav = sim::ReadWavFile(o.asio.playPath, &why);
            if (!wav) {
                fprintf(stderr, "dx610-rig: --asio-play: cannot play '%s': %s\n", o.asio.playPath.c_str(),
                        why.c_str());
                return false;
            }
            if (wav->channels > 2) {
                fprintf(
                    stderr,
                    "dx610-rig: --asio-play: '%s' has %u channels; the device plays mono or stereo files\n",
                    o.asio.playPath.c_str(), wav->channels);
                return false;
            }
            o.asio.play = std::make_shared<const sim::WavFile>(std::move(*wav));
        } else if (a == "--wdm-play") {
            o.wdm.playPath = value("--wdm-play");
            std::string why;
            std::optional<sim::WavFile> wav = sim::ReadWavFile(o.wdm.playPath, &why);
            if (!wav) {
                fprintf(stderr, "dx610-rig: --wdm-play: cannot play '%s': %s\n", o.wdm.playPath.c_str(),
                        why.c_str());
                return false;
            }
            if (wav->channels > 2) {
                fprintf(
                    stderr,
                    "dx610-rig: --wdm-play: '%s' has %u channels; the device plays mono or stereo files\n",
                    o.wdm.playPath.c_str(), wav->channels);
                return false;
            }
            o.wdm.play = std::make_shared<const sim::WavFile>(std::move(*wav));
        } else if (a == "--wdm-record") {
            o.wdm.recordPath = value("--wdm-record");
            std::error_code ec;
            const std::filesystem::path folder = std::filesystem::path(o.wdm.recordPath).parent_path();
            if (o.wdm.recordPath.empty() ||
                !std::filesystem::is_directory(folder.empty() ? "." : folder, ec)) {
                fprintf(stderr,
                        "dx610-rig: --wdm-record takes the path of a file in an existing folder, not '%s'\n",
                        o.wdm.recordPath.c_str());
                return false;
            }
        } else if (a == "--format") {
            std::string error;
            if (!rig::ParseWaveFormat(value("--format"), o.wdm.shape, error)) {
                fprintf(stderr, "dx610-rig: %s\n", error.c_str());
                return false;
            }
            o.formatGiven = true;
        } else if (a == "--asio-record") {
            o.asio.recordPath = value("--asio-record");
            std::error_code ec;
            const std::filesystem::path path = o.asio.recordPath;
            const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
            if (o.asio.recordPath.empty() || !std::filesystem::is_directory(folder, ec) ||
                std::filesystem::is_directory(path, ec)) {
                fprintf(stderr,
                        "dx610-rig: --asio-record takes the path of a file in an existing folder, not '%s'\n",
                        o.asio.recordPath.c_str());
                return false;
            }
        } else if (a == "--buffer") {
            const char* v = value("--buffer");
            double frames;
            if (!ReadNumber(v, 0, 4096, frames) || frames != std::floor(frames) ||
                !rig::IsAsioBufferSize(static_cast<uint32_t>(frames))) {
                fprintf(stderr, "dx610-rig: --buffer takes 256, 512, 1024 or 2048 frames, not '%s'\n", v);
                return false;
            }
            o.asio.bufferFrames = static_cast<uint32_t>(frames);
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a == "--no-trace") {
            o.printTrace = false;
        } else {
            fprintf(stderr, "dx610-rig: unknown option '%s' (try --help)\n", a.c_str());
            return false;
        }
    }
    if (!o.applet.page && (!o.applet.script.empty() || !o.applet.pictures.empty())) {
        fprintf(stderr, "dx610-rig: --panel-script and --panel-png act on the sheet that --panel opens\n");
        return false;
    }
    if (o.asio.bufferFrames && !o.asioWanted()) {
        fprintf(stderr,
                "dx610-rig: --buffer sets the ASIO buffer size for --asio-play or --asio-record; without "
                "them, --set latency=FRAMES changes the driver's setting\n");
        return false;
    }
    if (o.outsideClient && (o.asioWanted() || o.tuner)) {
        fprintf(
            stderr,
            "dx610-rig: --outside-client runs on its own, without --asio-play, --asio-record or --tuner\n");
        return false;
    }
    if (o.asioWanted() && o.tuner) {
        fprintf(stderr, "dx610-rig: --tuner and --asio-play or --asio-record cannot run at once\n");
        return false;
    }
    if (o.asio.play && !o.asio.recordPath.empty()) {
        std::error_code ec;
        if (std::filesystem::equivalent(o.asio.playPath, o.asio.recordPath, ec)) {
            fprintf(stderr,
                    "dx610-rig: --asio-record would overwrite the file that --asio-play plays, '%s'\n",
                    o.asio.recordPath.c_str());
            return false;
        }
    }
    if (o.wdm.play && !o.wdm.recordPath.empty()) {
        std::error_code ec;
        if (std::filesystem::equivalent(o.wdm.playPath, o.wdm.recordPath, ec)) {
            fprintf(stderr, "dx610-rig: --wdm-record would overwrite the file that --wdm-play plays, '%s'\n",
                    o.wdm.recordPath.c_str());
            return false;
        }
    }
    if (o.formatGiven && !o.wdmWanted()) {
        fprintf(stderr, "dx610-rig: --format sets the wave format of --wdm-play or --wdm-record\n");
        return false;
    }
    if (o.wdmWanted() && (o.asioWanted() || o.tuner || o.outsideClient)) {
        fprintf(stderr,
                "dx610-rig: --wdm-play and --wdm-record run without --asio-play, --asio-record, --tuner or "
                "--outside-client\n");
        return false;
    }
    if (o.secondsGiven) o.asio.seconds = o.wdm.seconds = o.seconds;
    if (!o.tuner && (o.tunerInput || o.tuningStandard)) {
        fprintf(stderr,
                "dx610-rig: --tuner-input and --tuning set the tuner page's choice for --tuner; without "
                "it, --set tuner-input=A|B or --set tuning=HZ changes the driver's setting\n");
        return false;
    }
    return true;
}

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
    if (!info->service.empty() && info->state == plat::PnpState::StartFailed)
        printf(" (status 0x%08X)", static_cast<unsigned>(info->problem));
    if (!info->service.empty()) printf(".\n");

    sim::DeviceState d = m.Device().State();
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
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (!fs::is_directory(folder, ec)) {
        fprintf(stderr, "dx610-rig: cannot keep the state in %s: %s %s\n", o.state.c_str(), folder.c_str(),
                fs::exists(folder, ec) ? "is not a folder" : "does not exist");
        return false;
    }
    fresh = false;
    if (!fs::exists(path, ec)) return true;
    if (fs::is_directory(path, ec)) {
        fprintf(stderr, "dx610-rig: the state file %s is a folder\n", o.state.c_str());
        return false;
    }
    if (o.resetState) {
        std::string kept = o.state + ".old";
        for (int n = 2; fs::exists(fs::symlink_status(kept, ec)); ++n)
            kept = o.state + ".old." + std::to_string(n);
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
    auto waited = std::chrono::milliseconds(0);
    for (; m.Device().State().sampleRate != rate && waited < RATE_LIMIT;
         waited += std::chrono::milliseconds(10))
        m.RunFor(std::chrono::milliseconds(10));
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

int main(int argc, char** argv) {
    // A reading shows as it comes, also through a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    if (!Parse(argc, argv, o)) return 2;
    bool fresh = false;
    if (!PrepareState(o, fresh)) return 2;

    // An interrupt ends the run through the machine's own shutdown, so the driver saves its settings
    // and the state file is written; a second one ends the rig at once.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // Findings are printed as they happen; the rig reports them and goes on.
    size_t findings = 0;
    plat::VerifierSetHandler([&](const std::string&) { ++findings; });

    printf("Booting the simulated computer (settings in %s)...\n", o.state.c_str());
    sim::MachineOptions options;
    options.registryFile = o.state;
    options.freshRegistry = fresh;
    options.pace = o.fast ? 0 : 1;
    options.seed = o.seed;
    options.waitLimit = {};           // a person ends a run that waits too long
    options.installWdmDriver = true;  // the child audio device gets its driver, as on a real computer
    // The driver reads its diagnostic switch as it constructs the device: on for this run only.
    const std::string dbgMsg = std::string(sim::kServicesPath) + "\\DbgMsg";
    std::optional<plat::RegistryValue> diag;
    if (o.trace) {
        options.beforeDevices = [&] {
            diag = plat::RegistryGetValue(dbgMsg, "DX830Diag");
            plat::RegistrySetDword(dbgMsg, "DX830Diag", 1);
        };
    }
    int rc = 0;
    {
        sim::Machine m(options);
        printf("The DX-610 is plugged in.\n");
        // The start's register writes are asynchronous: let them reach the device before telling.
        m.RunFor(std::chrono::milliseconds(20));
        if (o.trace) {
            if (diag)
                plat::RegistrySetValue(dbgMsg, "DX830Diag", diag->type, diag->data.data(), diag->data.size());
            else
                plat::RegistryDeleteValue(dbgMsg, "DX830Diag");
            printf("The driver's diagnostic trace is on for this run.\n");
        }
        Report(m);
        if (o.rate && !SetSampleRate(m, *o.rate)) rc = 1;
        const sim::DeviceState started = m.Device().State();
        const std::optional<bool> midiOnlyNow =
            started.configuration ? std::optional<bool>(started.alternateSetting != 2) : std::nullopt;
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
        }
        if (Interrupted()) {
        } else if (o.outsideClient) {
            if (!rig::RunOutsideClient(m, *o.outsideClient, Interrupted, stdout)) rc = 1;
        } else if (o.asioWanted()) {
            o.asio.stop = Interrupted;
            if (!rig::RunAsioHost(m, o.asio, stdout)) rc = 1;
        } else if (o.wdmWanted()) {
            o.wdm.stop = Interrupted;
            if (!rig::RunWdmAudio(m, o.wdm, stdout)) rc = 1;
        } else if (o.tuner && !o.applet.page) {
            rig::TunerOptions tuner{*o.tuner,         o.tunerWav, o.tunerInput,
                                    o.tuningStandard, o.seconds,  Interrupted};
            if (!rig::RunTunerPage(m, tuner, stdout)) rc = 1;
        } else if (o.seconds > 0) {
            printf("Running the device for %.1f s of device time%s...\n", o.seconds, o.fast ? " (fast)" : "");
            const auto total = std::chrono::microseconds(static_cast<int64_t>(o.seconds * 1e6));
            for (std::chrono::microseconds ran{0}; ran < total && !Interrupted();) {
                const auto step = std::min<std::chrono::microseconds>(RUN_STEP, total - ran);
                m.RunFor(step);
                ran += step;
            }
            sim::DeviceState d = m.Device().State();
            printf("%s: %llu capture packets, %llu playback packets, %llu surface reports.\n",
                   Interrupted() ? "Stopped" : "Done", static_cast<unsigned long long>(d.capturePackets),
                   static_cast<unsigned long long>(d.playbackPackets),
                   static_cast<unsigned long long>(d.surfaceReports));
        }
        if (Interrupted()) printf("Interrupted by %s: ending the run.\n", SignalName(g_signal));
        const std::vector<std::string> trace = m.TraceLines();
        if (o.printTrace && !trace.empty()) {
            printf("Driver trace:\n");
            for (const std::string& line : trace) printf("  %s\n", line.c_str());
        }
        printf("Unplugging and shutting down.\n");
    }
    const std::string saveError = sim::Machine::LastRegistrySaveError();
    if (saveError.empty()) {
        printf("The settings are saved in %s.\n", o.state.c_str());
    } else {
        fprintf(stderr, "dx610-rig: the settings could not be saved in %s: %s\n", o.state.c_str(),
                saveError.c_str());
        rc = 1;
    }
    if (findings) {
        printf("The platform reported %zu problem(s); see above.\n", findings);
        rc = 1;
    }
    return Interrupted() ? 128 + g_signal : rc;
}
