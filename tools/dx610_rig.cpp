// dx610-rig: boots the simulated computer with a DX-610 plugged in, lets the DX610 driver start it,
// and tells what happened in plain words; then acts as the control panel, plays a surface script or
// runs the tuner, if asked, and runs the device for a while.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/verifier.h"
#include "sim/dx610_model.h"
#include "sim/machine.h"
#include "sim/signal_source.h"
#include "tools/panel_options.h"
#include "tools/panel_session.h"
#include "tools/surface_script.h"
#include "tools/tuner_page.h"

namespace {

// What the command line asked for. An empty optional means the option was not given, so the
// driver's own setting is left alone.
struct Options {
    double seconds = 1;
    bool fast = false;
    bool trace = true;
    std::string state = "dx610-rig.state";
    std::vector<rig::SurfaceAction> surface;
    rig::PanelOptions panel;
    std::optional<sim::Signal> tuner;  // played into the tuner's input while the tuner is on
    std::optional<uint32_t> tunerInput;  // 0 = A, 1 = B; none keeps the driver's
    std::optional<uint32_t> tuningStandard;
};

// "sine:HZ", "square:HZ" or the path of a WAV file.
bool ParseTunerSource(const std::string& text, sim::Signal& signal) {
    for (const char* kind : {"sine:", "square:"}) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; a path with "sine:" further in is still taken as a file.
        if (text.rfind(kind, 0) != 0) continue;
        char* end;
        const double hz = strtod(text.c_str() + strlen(kind), &end);
        // Any text after the number fails, as in "sine:440x", where parsing stops at the x. A
        // missing number reads as 0 and is refused by the range check.
        if (*end || hz <= 0 || hz > 20000) return false;
        // The second letter tells the two kinds apart: i in "sine", q in "square".
        signal = kind[1] == 'i' ? sim::Signal::Sine(hz) : sim::Signal::Square(hz);
        return true;
    }
    // Text with neither prefix is taken as a file path. The reason for a failed read is printed
    // here, and the caller adds its own line about the forms allowed.
    std::string error;
    std::optional<sim::WavFile> wav = sim::ReadWavFile(text, &error);
    if (!wav) {
        fprintf(stderr, "dx610-rig: %s: %s\n", text.c_str(), error.c_str());
        return false;
    }
    signal = sim::Signal::Wav(std::make_shared<const sim::WavFile>(std::move(*wav)));
    return true;
}

// The stream is the caller's choice. The two longer help texts go in as arguments and not as part
// of the format, so percent signs in them print as they are.
void Usage(FILE* out) {
    fprintf(out,
            "usage: dx610-rig [options]\n"
            "Boots a simulated computer, plugs in a DX-610, lets the DX610 driver start it and reports\n"
            "what happened; then acts as the control panel, plays a surface script or runs the tuner,\n"
            "if asked, and runs the device for a while.\n"
            "\n"
            "  --seconds N     run the device for N seconds of device time after start-up (default 1)\n"
            "  --fast          run as fast as possible instead of in real time\n"
            "  --state FILE    keep the machine's registry (the driver's settings) in FILE\n"
            "                  (default dx610-rig.state; settings persist across runs)\n"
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
            "                  --seconds; SOURCE is sine:HZ, square:HZ or a WAV file\n"
            "  --tuner-input A|B  the input the tuner listens to (default: the driver's, at first A)\n"
            "  --tuning HZ     the tuner's reference pitch of A, 430 to 450 (default: the driver's, at\n"
            "                  first 440)\n"
            "  --no-trace      do not print the driver's debug output\n"
            "  --help          show this text\n"
            "\n%s\n%s",
            rig::PANEL_SETTINGS_HELP, rig::SURFACE_SCRIPT_HELP);
}

// Goes through the arguments once, left to right, so a later option overrides an earlier one that
// sets the same field. A bad value prints its reason and gives false, which main turns into exit
// code 2; --help and a missing value end the program from here.
bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the option and moves the loop's index past it, so the value is
        // not read as an option itself. Call it once per option: a second call would take the next
        // argument.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                fprintf(stderr, "dx610-rig: %s needs a value\n", name);
                exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            exit(0);
        } else if (a == "--seconds") {
            char* end;
            const char* v = value("--seconds");
            o.seconds = strtod(v, &end);
            // Zero is allowed: main then skips the plain run and only starts up, reports and shuts
            // down.
            if (*end || o.seconds < 0) {
                fprintf(stderr, "dx610-rig: --seconds takes a number of seconds, not '%s'\n", v);
                return false;
            }
        } else if (a == "--fast") {
            o.fast = true;
        } else if (a == "--state") {
            o.state = value("--state");
        } else if (a == "--set") {
            std::string error;
            // Each --set passes the same settings list, which is how several of them add up to one
            // panel session.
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
            sim::Signal signal;
            const char* v = value("--tuner");
            if (!ParseTunerSource(v, signal)) {
                fprintf(stderr, "dx610-rig: --tuner takes sine:HZ, square:HZ or a WAV file, not '%s'\n", v);
                return false;
            }
            // Stored only after the source was parsed in full, so a tuner that is set has a usable
            // signal.
            o.tuner = signal;
        } else if (a == "--tuner-input") {
            const std::string v = value("--tuner-input");
            if (v != "A" && v != "B") {
                fprintf(stderr, "dx610-rig: --tuner-input takes A or B, not '%s'\n", v.c_str());
                return false;
            }
            o.tunerInput = v == "A" ? 0 : 1;
        } else if (a == "--tuning") {
            char* end;
            const char* v = value("--tuning");
            const long hz = strtol(v, &end, 10);
            // Whole numbers only: for "440.5" parsing stops at the point and the value is refused.
            if (*end || hz < 430 || hz > 450) {
                fprintf(stderr, "dx610-rig: --tuning takes 430 to 450 Hz, not '%s'\n", v);
                return false;
            }
            o.tuningStandard = static_cast<uint32_t>(hz);
        } else if (a == "--no-trace") {
            o.trace = false;
        } else {
            fprintf(stderr, "dx610-rig: unknown option '%s' (try --help)\n", a.c_str());
            return false;
        }
    }
    return true;
}

// Gives the second half of a sentence that begins with "the device", so a new text must fit after
// those words.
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
    // The switch has no default, which lets a compiler warn about a state without a text; this
    // line answers for values outside the enumeration.
    return "is in an unknown state";
}

// Tells the state after start-up in the order things come up: found on the bus, driver, USB
// configuration, FPGA, register writes. If the device was not found, the rest is left out.
void Report(sim::Machine& m) {
    PDEVICE_OBJECT pdo = m.DevicePdo();
    // No device object and a failed query both end as an empty result and get the same message.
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
    // The sentence is printed in pieces: the state without a full stop, the status code only after
    // a failed start, then the full stop. Without a driver, the message above is already complete.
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
    // Sent and applied writes are counted apart, so writes that the device did not take show up as
    // a difference between the two numbers.
    size_t writes = 0, applied = 0;
    for (const sim::RegisterTransfer& t : m.Device().RegisterTransfers()) {
        ++writes;
        applied += t.applied;
    }
    printf("The driver sent %zu register writes; the device applied %zu.\n", writes, applied);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Exit codes: 2 for a bad command line, 1 when the panel, the tuner or the platform's checks
    // reported a problem, otherwise 0.
    if (!Parse(argc, argv, o)) return 2;

    // Findings are printed as they happen; the rig reports them and goes on.
    size_t findings = 0;
    // The handler counts into a local variable by reference. That variable is declared before the
    // machine and outlives it, so findings during shutdown can still be counted.
    plat::VerifierSetHandler([&](const std::string&) { ++findings; });

    printf("Booting the simulated computer (settings in %s)...\n", o.state.c_str());
    sim::MachineOptions options;
    options.registryFile = o.state;
    // Pace 0 runs as fast as possible, 1 keeps to real time.
    options.pace = o.fast ? 0 : 1;
    int rc = 0;
    {
        // The machine has a block of its own so that it is gone before the findings are counted.
        // Moving the count inside the block would miss whatever its shutdown turns up.
        sim::Machine m(options);
        printf("The DX-610 is plugged in.\n");
        // The start's register writes are asynchronous: let them reach the device before telling.
        m.RunFor(std::chrono::milliseconds(20));
        Report(m);
        // A failed panel session sets the exit code but does not stop the run; the surface script,
        // the tuner and the trace still follow.
        if (o.panel.Wanted() && !rig::RunPanel(o.panel, true, stdout)) rc = 1;
        if (!o.surface.empty()) {
            printf("Playing the surface script:\n");
            rig::PlaySurfaceScript(m, o.surface, stdout);
            // What the surface changed shows on the panel too.
            if (o.panel.status && !rig::RunPanel({{}, true}, false, stdout)) rc = 1;
        }
        // The tuner session takes the place of the plain run and gets the --seconds value itself,
        // so the device is not run a second time. The input and tuning options are used only here.
        if (o.tuner) {
            if (!rig::RunTunerPage(m, {*o.tuner, o.tunerInput, o.tuningStandard, o.seconds}, stdout)) rc = 1;
        } else if (o.seconds > 0) {
            printf("Running the device for %.1f s of device time%s...\n", o.seconds, o.fast ? " (fast)" : "");
            // Converted to whole microseconds: 1.5 s becomes 1500000, and any smaller fraction is
            // dropped.
            m.RunFor(std::chrono::microseconds(static_cast<int64_t>(o.seconds * 1e6)));
            // Read again after the run, since the copy taken in Report still has the packet counts
            // from before it.
            sim::DeviceState d = m.Device().State();
            printf("Done: %llu capture packets, %llu playback packets, %llu surface reports.\n",
                   static_cast<unsigned long long>(d.capturePackets),
                   static_cast<unsigned long long>(d.playbackPackets),
                   static_cast<unsigned long long>(d.surfaceReports));
        }
        // The driver's lines are printed together at the end, after the reports, and not as they
        // arise.
        if (o.trace) {
            printf("Driver trace:\n");
            for (const std::string& line : m.TraceLines()) printf("  %s\n", line.c_str());
        }
        printf("Unplugging and shutting down.\n");
    }
    // Read after the machine is gone. One finding is enough for exit code 1, even if all that was
    // asked for succeeded.
    if (findings) {
        printf("The platform reported %zu problem(s); see above.\n", findings);
        rc = 1;
    }
    return rc;
}
