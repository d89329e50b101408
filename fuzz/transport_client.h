// The fuzz targets' host side on the driver's transport interface: the tests' transport client, a
// small kernel driver that the PnP manager starts on the DX610's child audio device as it would start
// the WDM audio driver. It binds as that driver does; the targets use the table it took and read what
// its MIDI-in callback was given.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/modules/transport_client/transport_client.h"

namespace dx610::fuzz {

// Called before the first machine: every machine then runs the shipped DX610 module with the
// transport client installed on the child's hardware ID.
void UseTransportClient();

// The client's record; fails when it has not bound to the transport within a second.
TransportClientView& TransportClient();

// The MIDI events the client heard since the last call, oldest first.
std::vector<MidiEventWord> TakeTransportClientMidi();

}  // namespace dx610::fuzz
