/*
 * Boots a simulated machine with the WDM driver and gives tests a way to look inside it. BootWdm
 * installs the driver with the machine and waits for its child device to settle, while
 * StartChildLater installs it afterwards and starts the child by hand, so that allocation failures
 * can be armed just before. Devices are then found by name, and the driver's state is read through
 * its exported entries. The MIDI-only mode goes into the registry before the devices come up.
 */
#include "tests/wdm/wdm_fixture.h"

#include <string>

#include "platform/kernel/io_device.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/registry.h"

namespace wdm::test {
namespace {

std::u16string HolderName(unsigned unit) {
    std::string text = "\\Device\\DX610Wdm" + std::to_string(unit);
    return std::u16string(text.begin(), text.end());
}

std::u16string Fdo0Name() {
    std::string text = "\\Device\\DX610Fdo0";
    return std::u16string(text.begin(), text.end());
}

// The key path is created first, so the value can be written before a driver has made the key.
// Both modes are written out, as 1 or 0.
void WriteMidiOnlyMode(bool midiOnly) {
    const ULONG value = midiOnly ? 1 : 0;
    plat::RegistryCreateKeyPath(sim::kDx610ParametersPath);
    plat::RegistrySetValue(sim::kDx610ParametersPath, "MidiOnlyMode", REG_DWORD, &value, sizeof(value));
}

}  // namespace

// Returns how many pool allocations were made while the child started, including those of arm()
// itself, as the count is read before it runs.
uint64_t WdmTest::StartChildLater(const std::function<void()>& arm) {
    sim::MachineOptions options;
    options.beforeDevices = [] { WriteMidiOnlyMode(true); };
    Boot(std::move(options));
    PDEVICE_OBJECT child = nullptr;
    EXPECT_TRUE(M().RunUntil([&] { return (child = ChildPdo()) != nullptr; }, std::chrono::seconds(10)));
    // Work still pending from the boot gets time to finish here, before counting begins.
    M().RunFor(std::chrono::milliseconds(100));
    plat::PnpInstallDriver("DX610Wdm", DX610WDM_TEST_DRIVER_PATH, {"*QXV0005"});
    const uint64_t before = plat::PoolAllocationCount();
    arm();
    plat::PnpStart(child);
    // Failures that were not used up must not hit whatever the test does next.
    plat::PoolClearFailures();
    return plat::PoolAllocationCount() - before;
}

sim::Machine& WdmTest::BootWdm(bool midiOnly, sim::MachineOptions options) {
    options.installWdmDriver = true;
    if (options.wdmDriverModule.empty()) options.wdmDriverModule = DX610WDM_TEST_DRIVER_PATH;
    // The caller's hook is copied before it is replaced. It runs after the mode is written, so it
    // can still overwrite that value.
    auto before = options.beforeDevices;
    options.beforeDevices = [midiOnly, before] {
        WriteMidiOnlyMode(midiOnly);
        if (before) before();
    };
    sim::Machine& machine = Boot(std::move(options));
    // A failed start ends the wait too, so tests of failing starts can use this. The result is not
    // checked: callers must look at the state themselves.
    machine.RunUntil(
        [&] {
            PDEVICE_OBJECT child = ChildPdo();
            if (!child) return false;
            auto info = plat::PnpQueryDevice(child);
            return info &&
                   (info->state == plat::PnpState::Started || info->state == plat::PnpState::StartFailed);
        },
        std::chrono::seconds(10));
    return machine;
}

PDEVICE_OBJECT WdmTest::Holder(unsigned unit) {
    PDEVICE_OBJECT device = plat::IoReferenceDeviceByName(HolderName(unit));
    if (device) ObDereferenceObject(device);  // the driver keeps it while the test looks
    return device;
}

WdmAdapterView WdmTest::View(unsigned unit) {
    WdmAdapterView view{};
    EXPECT_EQ(CallWdmEntry<WdmGetViewFunction>(WDM_GET_VIEW_EXPORT, Holder(unit), &view), STATUS_SUCCESS)
        << "no adapter device of unit " << unit;
    return view;
}

// The bottom device of the FDO's stack is the one asked for its children, and the first child is
// taken. The result is null until that child exists, so callers can poll.
PDEVICE_OBJECT WdmTest::ChildPdo() {
    PDEVICE_OBJECT fdo = plat::IoReferenceDeviceByName(Fdo0Name());
    if (!fdo) return nullptr;
    ObDereferenceObject(fdo);
    auto info = plat::PnpQueryDevice(plat::IoGetBottomDevice(fdo));
    return info && !info->children.empty() ? info->children.front() : nullptr;
}

std::vector<std::u16string> WdmTest::Subdevices(const WdmAdapterView& view) {
    std::vector<std::u16string> names;
    for (const plat::PcSubdeviceInfo& info : plat::PcSubdevices(view.fdo)) names.push_back(info.name);
    return names;
}

WdmMidiProbe WdmTest::ProbeMidi(IMiniportMidi* miniport) {
    WdmMidiProbe probe{};
    EXPECT_EQ(CallWdmEntry<WdmProbeMidiFunction>(WDM_PROBE_MIDI_EXPORT, miniport, &probe), STATUS_SUCCESS);
    return probe;
}

WdmStreamProbe WdmTest::ProbeStream(IMiniportMidiStream* stream) {
    WdmStreamProbe probe{};
    EXPECT_EQ(CallWdmEntry<WdmProbeStreamFunction>(WDM_PROBE_STREAM_EXPORT, stream, &probe), STATUS_SUCCESS);
    return probe;
}

// The group's reference is dropped here, but the stream's passes to the caller, who must release
// it. Capture uses pin 2 and render pin 0.
IMiniportMidiStream* WdmTest::OpenStream(IMiniportMidi* miniport, bool capture, NTSTATUS* status) {
    PMINIPORTMIDISTREAM stream = nullptr;
    PSERVICEGROUP group = nullptr;
    const NTSTATUS result =
        miniport->NewStream(&stream, nullptr, NonPagedPool, capture ? 2 : 0, capture, nullptr, &group);
    if (status) *status = result;
    if (group) group->Release();
    return stream;
}

NTSTATUS WdmTest::Deliver(MidiEventWord word) {
    return CallWdmEntry<WdmDeliverMidiFunction>(WDM_DELIVER_MIDI_EXPORT, View().adapter, word);
}

}  // namespace wdm::test
