/*
 * Reaches the transport client through exports looked up in its loaded module at each call, so no
 * pointer into the module is kept here between calls. UseTransportClient has to come first, as it
 * sets up the client's installation; the other two calls fail when the module is not loaded.
 */
#include "fuzz/transport_client.h"

#include <dlfcn.h>

#include <chrono>

#include "fuzz/fuzz_machine.h"
#include "platform/kernel/pnp_manager.h"

namespace dx610::fuzz {
namespace {

using namespace std::chrono_literals;

bool Loaded() {
    // RTLD_NOLOAD finds the module only if it is already loaded, but a hit still adds a reference,
    // which must be closed again.
    void* module = dlopen(DX610_TRANSPORT_CLIENT_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (module) dlclose(module);
    return module != nullptr;
}

// The extra reference on the module is dropped at once: the client stays loaded while its device does.
void* ClientExport(const char* name) {
    void* module = dlopen(DX610_TRANSPORT_CLIENT_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (!module) Fail("the transport client is not loaded");
    void* entry = dlsym(module, name);
    dlclose(module);
    if (!entry) Fail("the transport client does not export %s", name);
    return entry;
}

TransportClientView& View() {
    return *reinterpret_cast<TransportClientGetViewFunction>(ClientExport(TRANSPORT_CLIENT_VIEW_EXPORT))();
}

}  // namespace

void UseTransportClient() {
    UseShippedDriver(
        [] { plat::PnpInstallDriver(TRANSPORT_CLIENT_SERVICE, DX610_TRANSPORT_CLIENT_PATH, {"*QXV0005"}); });
}

TransportClientView& TransportClient() {
    // Loaded() has to come first: View() would fail the run, not wait, while the module is still
    // absent.
    auto bound = [] { return Loaded() && View().bound; };
    if (!Machine().RunUntil(bound, 1s)) Fail("the transport client did not bind to the DX610");
    return View();
}

std::vector<MidiEventWord> TakeTransportClientMidi() {
    auto take =
        reinterpret_cast<TransportClientTakeMidiFunction>(ClientExport(TRANSPORT_CLIENT_TAKE_MIDI_EXPORT));
    std::vector<MidiEventWord> events(TRANSPORT_CLIENT_MIDI_LOG);
    // Cut to the count that the client returns, so an empty log gives an empty vector.
    events.resize(take(events.data(), static_cast<uint32_t>(events.size())));
    return events;
}

}  // namespace dx610::fuzz
