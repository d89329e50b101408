// The test transport client from outside: installed before the device is plugged in, the PnP manager
// starts it on the child audio device; its record and what it heard are read through its exports.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/kernel/module_loader.h"
#include "platform/kernel/pnp_manager.h"
#include "tests/modules/transport_client/transport_client.h"

namespace dx610::test {

inline void InstallTransportClient() {
    plat::PnpInstallDriver(TRANSPORT_CLIENT_SERVICE, DX610_TRANSPORT_CLIENT_PATH, {"*QXV0005"});
}

inline bool TransportClientLoaded() {
    const std::vector<std::string> loaded = plat::LoadedDrivers();
    return std::find(loaded.begin(), loaded.end(), TRANSPORT_CLIENT_SERVICE) != loaded.end();
}

// The loaded client's export; the extra reference on the module is dropped at once, since the client
// stays loaded while its device does.
template <class Function>
Function TransportClientExport(const char* name) {
    void* module = dlopen(DX610_TRANSPORT_CLIENT_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(module, nullptr) << "the transport client is not loaded";
    if (!module) return nullptr;
    auto function = reinterpret_cast<Function>(dlsym(module, name));
    dlclose(module);
    return function;
}

inline TransportClientView& TransportClient() {
    return *TransportClientExport<TransportClientGetViewFunction>(TRANSPORT_CLIENT_VIEW_EXPORT)();
}

inline std::vector<MidiEventWord> TakeTransportClientMidi() {
    auto take = TransportClientExport<TransportClientTakeMidiFunction>(TRANSPORT_CLIENT_TAKE_MIDI_EXPORT);
    if (!take) return {};  // the failure is reported
    std::vector<MidiEventWord> events(TRANSPORT_CLIENT_MIDI_LOG);
    events.resize(take(events.data(), static_cast<uint32_t>(events.size())));
    return events;
}

// A stream of the client to 32-bit stereo and RUN, as the WDM driver's wave stream does.
inline void RunTransportStream(uint32_t index) {
    const TransportInterface& t = TransportClient().transport;
    t.SetStreamState(t.Context, index, FALSE, TRANSPORT_STATE_STOP);
    t.SetStreamFormat(t.Context, index, STREAM_FORMAT_32BIT | STREAM_FORMAT_STEREO);
    t.SetStreamState(t.Context, index, FALSE, TRANSPORT_STATE_RUN);
}

}  // namespace dx610::test
