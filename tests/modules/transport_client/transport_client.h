// A transport client for the tests: a small kernel driver that the PnP manager loads on the DX610's
// child audio device, as it will load the WDM audio driver. At its start it asks its own stack for the
// transport interface, reads the audio mode, registers its callbacks and gives each wave stream a
// cyclic buffer from the bus's DMA adapter; at its removal it stops its streams and unregisters. The
// tests drive the streams through the table it keeps and read what it heard through its exports.
#pragma once

#include <atomic>
#include <cstdint>

#include "shared/transport_interface.h"

struct TransportClientView {
    std::atomic<uint32_t> bound{0};      // the start bound it to the transport
    std::atomic<uint32_t> unbound{0};    // its removal unregistered
    std::atomic<uint32_t> surprised{0};  // it saw a surprise removal
    NTSTATUS queryStatus = STATUS_PENDING;
    TransportInterface transport{};
    PDEVICE_OBJECT pdo = nullptr;
    ULONG audioMode = 0xFFFFFFFF;
    UCHAR* buffers[2] = {};  // the cyclic buffers of the capture and render streams
    ULONG sizes[2] = {};
    std::atomic<uint32_t> notifies[2] = {};
};

inline constexpr uint32_t TRANSPORT_CLIENT_MIDI_LOG = 1024;  // the oldest go first beyond it

// The client's record, valid while the module is loaded.
using TransportClientGetViewFunction = TransportClientView* (*)();
// Moves up to capacity of the MIDI events heard, oldest first; returns how many.
using TransportClientTakeMidiFunction = uint32_t (*)(MidiEventWord* events, uint32_t capacity);

inline constexpr char TRANSPORT_CLIENT_VIEW_EXPORT[] = "TransportClientGetView";
inline constexpr char TRANSPORT_CLIENT_TAKE_MIDI_EXPORT[] = "TransportClientTakeMidi";
inline constexpr char TRANSPORT_CLIENT_SERVICE[] = "DX610TransportClient";
