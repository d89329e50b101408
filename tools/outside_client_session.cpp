/*
 * Runs a client driver against the simulated device with the audio looped back, passes MIDI both
 * ways and reports what arrived. RunOutsideClient loads the driver, fetches its functions through
 * ClientExport, then advances the machine in short steps while the client updates the counters in
 * its view. The counters are read before the client is unbound, and it is unbound before its
 * driver is unloaded.
 */
#include "tools/outside_client_session.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/kernel/module_loader.h"
#include "platform/kernel/pnp_manager.h"
#include "sim/dx610_model.h"
#include "tests/modules/host_client/host_client.h"

namespace rig {

namespace {

// Also sets the MIDI rate, one note each way per step, and how often stop is asked.
constexpr auto STEP = std::chrono::milliseconds(100);
constexpr auto PROGRESS_STEP = std::chrono::seconds(1);

// Function must be the pointer type of the export, as the cast checks nothing. The result is null
// when the module is not loaded or lacks the symbol.
template <class Function>
Function ClientExport(const char* name) {
    // RTLD_NOLOAD finds only a module already in the process, so this works after LoadDriver and
    // reaches the very instance the loader started.
    void* module = dlopen(DX610_HOST_CLIENT_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (!module) return nullptr;
    auto function = reinterpret_cast<Function>(dlsym(module, name));
    // Gives back just the reference taken by dlopen above; the function stays valid while the
    // loader keeps the module.
    dlclose(module);
    return function;
}

}  // namespace

bool RunOutsideClient(sim::Machine& machine, double seconds, const std::function<bool()>& stop, FILE* out,
                      RunSummary* summary) {
    // Switched on before the client loads, so the way back exists when its first block goes out.
    machine.Device().SetLoopback(true);
    plat::PnpInstallDriver(HOST_CLIENT_SERVICE, DX610_HOST_CLIENT_PATH, {});
    PDRIVER_OBJECT driver = nullptr;
    if (!NT_SUCCESS(plat::LoadDriver(HOST_CLIENT_SERVICE, &driver))) {
        fprintf(out, "Outside client: the driver would not load.\n");
        return false;
    }
    auto view = ClientExport<HostClientGetViewFunction>(HOST_CLIENT_VIEW_EXPORT);
    auto send = ClientExport<HostClientSendMidiFunction>(HOST_CLIENT_SEND_MIDI_EXPORT);
    HostClientView* v = view ? view() : nullptr;
    // Checked once, without waiting: the client has to be bound by the time LoadDriver returns. A
    // printed status of 0 can also mean that there was no view to ask.
    if (!v || !v->bound.load()) {
        fprintf(out, "Outside client: it found no interface to bind to (status 0x%08X).\n",
                v ? static_cast<unsigned>(v->bindStatus) : 0u);
        plat::UnloadDriver(driver);
        return false;
    }
    fprintf(out, "Outside client: bound, %u frames a block, running for %.1f s of device time...\n",
            v->blockFrames, seconds);
    const uint8_t noteOn[] = {0x90, 0x3C, 0x64};
    const HostMidiEvent noteOff = {0x00, {0x80, 0x3C, 0x00}, {}};
    uint32_t sent = 0;
    uint32_t played = 0;
    const auto total = std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
    auto nextProgress = PROGRESS_STEP;
    for (std::chrono::microseconds ran{0}; ran < total && !stop();) {
        // The last step is cut to fit, so the run ends exactly on total: 0.25 s runs as 100, 100
        // and 50 ms.
        const auto step = std::min<std::chrono::microseconds>(STEP, total - ran);
        // A note into the MIDI IN jack and one out of the client each step.
        machine.Device().MidiIn(noteOn);
        ++played;
        // Without the export the run goes on and sent stays 0. The sum counts what the client
        // took, not what was offered.
        if (send) sent += send(&noteOff, 1);
        machine.RunFor(step);
        ran += step;
        if (ran >= nextProgress) {
            while (nextProgress <= ran) nextProgress += PROGRESS_STEP;
            fprintf(out, "  %6.1f s: %u blocks, %llu frames came back\n",
                    static_cast<double>(ran.count()) / 1e6, v->blocks.load(),
                    static_cast<unsigned long long>(v->framesChecked.load()));
        }
    }
    // Read once, so the printed line, the summary and the result agree on the same numbers.
    const uint64_t checked = v->framesChecked.load();
    const uint64_t wrong = v->framesWrong.load();
    const size_t outBytes = machine.Device().MidiOutBytes().size();
    fprintf(out, "Outside client: %u blocks, %llu frames came back in order, %llu out of order.\n",
            v->blocks.load(), static_cast<unsigned long long>(checked),
            static_cast<unsigned long long>(wrong));
    fprintf(out,
            "Outside client: MIDI in %u of %u events, MIDI out %u events taken, %zu bytes at the jack.\n",
            v->midiIn.load(), played, sent, outBytes);
    if (summary) {
        summary->played.push_back(
            Format("the outside client's ramp: %u blocks through the loopback", v->blocks.load()));
        summary->recorded.push_back(Format("%llu frames back in the outside client, in order",
                                           static_cast<unsigned long long>(checked)));
        summary->played.push_back(Format("MIDI: %u of %u events in, %u out", v->midiIn.load(), played, sent));
        if (wrong)
            summary->dropped.push_back(
                Format("%llu frames came back out of order", static_cast<unsigned long long>(wrong)));
        if (v->midiIn.load() != played)
            summary->dropped.push_back(
                Format("%u of %u MIDI events did not reach the client", played - v->midiIn.load(), played));
        summary->checked = true;
    }
    ClientExport<HostClientUnbindFunction>(HOST_CLIENT_UNBIND_EXPORT)();
    plat::UnloadDriver(driver);
    // Frames must have come back at all, or a silent loopback with 0 wrong of 0 checked would
    // pass. Lost MIDI events are listed in the summary but do not change the result.
    return wrong == 0 && checked > 0;
}

}  // namespace rig
