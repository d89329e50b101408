// A day in the studio, end to end on one machine: it boots on the settings saved in a state file, the
// control panel recalls a snapshot, an ASIO host records and plays while a Windows audio application
// plays beside it and the latency is changed on the system page (the host resets), the surface moves
// faders that the MIDI applications hear, lamps answer SysEx, the tuner runs from its page, the
// machine sleeps and wakes, and the device is pulled out and plugged in again. Every sample and MIDI
// byte is accounted for, and the settings are read back on the next boot. A removal or a sleep can be
// put at any moment of the day; what it breaks is told, and the next plug-in must stream again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace rig {

// The day's steps, in order; the observer sees the machine at the end of each.
enum class StudioStep { Booted, Recalled, Audio, Midi, Tuner, Slept, Replugged, Rebooted };

struct StudioDayFault {
    enum class Kind { None, Removal, Sleep };
    Kind kind = Kind::None;
    uint32_t atMs = 0;  // device time from the end of the boot
};

struct StudioDayOptions {
    std::string state;             // the registry file the day boots on and the next boot reads
    std::optional<uint64_t> seed;  // none: DX610_SEED, or the machine's default
    double pace = 0;               // 0 as fast as possible, 1 real time
    StudioDayFault fault;
    // Called at the end of each step, on the machine of that step.
    std::function<void(StudioStep, sim::Machine&)> observe;
};

// The snapshot the panel recalls, and the settings the day leaves for the next boot.
inline constexpr uint32_t STUDIO_SNAPSHOT = 1;  // the panel's snapshot 2
// The system page's slider goes to 1024 frames (512 on a day that boots at 1024).
inline constexpr uint32_t STUDIO_NEW_BUFFER = 1024;
inline constexpr double STUDIO_TUNER_HZ = 440;        // played into input A for the tuner
inline constexpr uint32_t STUDIO_WDM_FRAMES = 44100;  // the application's clip
inline constexpr uint32_t STUDIO_AFTER_RESET_MS = 1000;

struct StudioSettings {
    uint32_t bufferFrames = 0;
    uint32_t tuningStandard = 0;
    uint8_t level[4] = {};
    uint8_t pan[4] = {};
    uint8_t mute[4] = {};
    bool operator==(const StudioSettings&) const = default;
};

// One stream as its end saw it: frames handed over or taken, how many of them form the expected
// sequence, and the places where that sequence broke.
struct StudioStream {
    uint64_t frames = 0;
    uint64_t inOrder = 0;  // frames that follow the one before (the first of each run counts)
    uint64_t runs = 0;     // the sequence began again this many times (one per start)
    // A new audio client restarts the engine, and those already streaming hear a gap: the sequence
    // goes on further ahead.
    uint64_t gaps = 0;
    uint64_t skipped = 0;  // frames the gaps left out
    uint64_t dropped = 0;  // frames out of the sequence: repeated, behind or foreign
};

struct StudioDayResult {
    std::optional<StudioSettings> booted;    // read through the control device after the boot
    std::optional<StudioSettings> recalled;  // after the panel's recall
    // ASIO: the buffer sizes before and after the reset, the resets asked for, the latencies reported.
    uint32_t bufferBefore = 0, bufferAfter = 0;
    uint32_t resets = 0;
    int32_t inputLatency = 0, outputLatency = 0;  // at the new size
    StudioStream asioPlayed;                      // ramp B written to output 2
    StudioStream asioRecorded[2];                 // inputs A and B
    StudioStream wdmPlayed;                       // ramp A written to "Wave2", mono
    // MIDI as the applications saw it.
    uint64_t midiOutBytes = 0;               // written to "Midi1"
    uint64_t midiInBytes = 0;                // read from "Midi1"
    uint64_t midiInExpected = 0;             // that the MIDI IN jack received
    uint64_t surfaceEvents = 0;              // control changes read from "MidiC"
    uint64_t faderMoves = 0;                 // that the surface made
    uint64_t lampCommands = 0;               // SysEx frames written to "MidiC"
    std::vector<uint32_t> lampsLit;          // the LEDs the commands lit on the surface
    std::vector<std::string> tunerReadings;  // the note and cents the tuner page showed, in order
    bool slept = false;                      // the machine slept and the device came back
    bool replugged = false;                  // plugged in again and streamed the ramp
    bool nothingLeft = false;                // the removal left the pool where the boot had it
    std::optional<StudioSettings> nextBoot;
    std::string faultOutcome;           // what the fault did, when one was asked for
    std::vector<std::string> failures;  // one line per step that did not do what the day expects
    bool Ok() const { return failures.empty(); }
};

// Runs the day and prints what happens and a summary at the end.
StudioDayResult RunStudioDay(const StudioDayOptions& options, FILE* out);

}  // namespace rig
