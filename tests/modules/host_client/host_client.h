// An outside client for the tests and the rig: a kernel driver outside the driver set, loaded by
// its service. Its DriverEntry finds the DX610's outside-client interface, takes the HostInterface,
// opens MIDI and 32-bit audio with a ramp in its output rings and starts both; each block it takes
// is checked against the ramp as it would come back through a loopback. Its exports read what it
// got, send MIDI and let go of the device (also done by its unload).
#pragma once

#include <atomic>
#include <cstdint>

#include "shared/host_interface.h"

struct HostClientView {
    NTSTATUS bindStatus = STATUS_PENDING;
    std::atomic<uint32_t> bound{0};
    uint32_t blockFrames = 0;
    std::atomic<uint32_t> blocks{0};
    std::atomic<uint64_t> framesChecked{0};  // ramp frames that followed the one before
    std::atomic<uint64_t> framesWrong{0};    // ramp frames that did not
    std::atomic<uint32_t> midiIn{0};         // events its MIDI-in callback received
    std::atomic<uint32_t> notifies{0};
};

using HostClientGetViewFunction = HostClientView* (*)();
// Returns how many of the events the driver took.
using HostClientSendMidiFunction = uint32_t (*)(const HostMidiEvent* events, uint32_t count);
// STOP, CLOSE_AUDIO and the release, once. PASSIVE_LEVEL.
using HostClientUnbindFunction = void (*)();

inline constexpr char HOST_CLIENT_VIEW_EXPORT[] = "HostClientGetView";
inline constexpr char HOST_CLIENT_SEND_MIDI_EXPORT[] = "HostClientSendMidi";
inline constexpr char HOST_CLIENT_UNBIND_EXPORT[] = "HostClientUnbind";
inline constexpr char HOST_CLIENT_SERVICE[] = "DX610OutsideClient";
