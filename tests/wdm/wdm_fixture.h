// A booted machine with the DX-610 plugged in, DX610 on it and DX610Wdm's test module started by the
// PnP manager on the child audio device, with the test module's entries. The machines run in
// MIDI-only mode unless a test says otherwise: the MIDI and topology filters need no wave stream.
#pragma once

#include <functional>
#include <vector>

#include "platform/kernel/pnp_manager.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/module_entry.h"
#include "wdm-driver/test/wdm_test_entry.h"

namespace wdm::test {

// The test module's export, called in this thread.
template <class Function, class... Args>
NTSTATUS CallWdmEntry(const char* name, Args... args) {
    return plat::test::CallModuleEntry<Function>(DX610WDM_TEST_DRIVER_PATH, "DX610Wdm", name, args...);
}

class WdmTest : public plat::test::MachineTest {
  protected:
    // midiOnly writes MidiOnlyMode before the device is constructed. Waits for the adapter's start.
    sim::Machine& BootWdm(bool midiOnly = true, sim::MachineOptions options = {});
    // A MIDI-only DX-610 running with no driver on its child; then DX610Wdm installed and the child
    // started, arm run just before. Returns the pool attempts made meanwhile.
    uint64_t StartChildLater(const std::function<void()>& arm);

    PDEVICE_OBJECT Holder(unsigned unit = 0);  // "\Device\DX610Wdm<unit>"; null when there is none
    WdmAdapterView View(unsigned unit = 0);
    PDEVICE_OBJECT ChildPdo();  // of the first DX-610
    std::vector<std::u16string> Subdevices(const WdmAdapterView& view);

    IMiniportMidi* Midi(unsigned cable) { return View().midiMiniports[cable]; }
    WdmMidiProbe ProbeMidi(IMiniportMidi* miniport);
    WdmStreamProbe ProbeStream(IMiniportMidiStream* stream);
    // A stream as the port opens one: its reference and the service group it hands out.
    IMiniportMidiStream* OpenStream(IMiniportMidi* miniport, bool capture, NTSTATUS* status = nullptr);
    void CloseStream(IMiniportMidiStream* stream) { stream->Release(); }
    NTSTATUS Deliver(MidiEventWord word);
};

}  // namespace wdm::test
