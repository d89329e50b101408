// The sample driver installed for hardware ID "*SAMPLE" (and its child's ID), with helpers to add its
// device on the root bus, open it as a user-mode caller would and read what it traced.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/debug.h"
#include "platform/kernel/io_file.h"
#include "platform/kernel/io_interface.h"
#include "platform/kernel/io_request.h"
#include "platform/kernel/module_loader.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/kernel/registry.h"
#include "tests/platform/kernel/io_fixture.h"
#include "tests/platform/sample_driver/sample_ioctl.h"

namespace plat::test {

// Runs a test against the sample driver as a user-mode client would. SetUp starts the base
// fixture, installs the driver for both hardware IDs and makes a simulated process; opens, closes
// and control requests are sent in that process's name. A test adds a device, finds its interface
// link, opens it and passes the handle to the request helpers. TearDown goes in a fixed order:
// devices are removed while the fixture still holds their PDOs, then the references are dropped,
// and the base fixture ends last.
class SampleDriverTest : public IoTest {
  protected:
    static constexpr char kService[] = "SampleDriver";
    static constexpr char kParameters[] =
        "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\SampleDriver\\Parameters";

    void SetUp() override {
        IoTest::SetUp();
        PnpInstallDriver(kService, DX610_SAMPLE_DRIVER_PATH, {"*SAMPLE", kSampleChildHardwareId});
        process_ = PsCreateSimProcess("client", false);
    }
    void TearDown() override {
        PnpRemoveAll();
        for (PDEVICE_OBJECT pdo : held_) ObDereferenceObject(pdo);
        ObDereferenceObject(process_);
        IoTest::TearDown();
    }

    void SetParameter(const char16_t* name, DWORD value) {
        RegistrySetDword(kParameters, ToUtf8(name), value);
    }

    // A root device of the sample driver, enumerated: the PDO, referenced until the test ends.
    PDEVICE_OBJECT AddDevice() {
        PDEVICE_OBJECT pdo = PnpAddRootDevice("*SAMPLE");
        // Taken before enumeration, so the pointer kept in held_ stays valid even after the device
        // leaves the tree; TearDown drops it.
        ObReferenceObject(pdo);
        held_.push_back(pdo);
        PnpEnumerateRoot();
        return pdo;
    }
    // A PDO that is not in the tree also gives NoDriver, so a test that must tell the two apart
    // asks InTree as well.
    PnpState StateOf(PDEVICE_OBJECT pdo) {
        auto info = PnpQueryDevice(pdo);
        return info ? info->state : PnpState::NoDriver;
    }
    bool InTree(PDEVICE_OBJECT pdo) { return PnpQueryDevice(pdo).has_value(); }
    bool DriverLoaded() { return FindLoadedDriver(kService) != nullptr; }

    std::vector<std::u16string> Interfaces() { return IoEnabledDeviceInterfaces(SampleInterfaceGuid); }
    HANDLE Open(const std::u16string& name, NTSTATUS expected = STATUS_SUCCESS) {
        HANDLE handle = nullptr;
        EXPECT_EQ(IoOpenDevice(process_, name, GENERIC_READ | GENERIC_WRITE, UserMode, &handle), expected);
        return handle;
    }
    // Expects exactly one enabled interface. With none the test is marked failed and null comes
    // back, so links[0] is not read from an empty list.
    HANDLE OpenInterface() {
        std::vector<std::u16string> links = Interfaces();
        EXPECT_EQ(links.size(), 1u);
        return links.empty() ? nullptr : Open(links[0]);
    }
    void Close(HANDLE handle) { EXPECT_EQ(IoCloseFile(process_, handle, UserMode), STATUS_SUCCESS); }
    NTSTATUS Control(HANDLE handle, ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                     ULONG_PTR* bytes = nullptr) {
        // Gives the byte count somewhere to go when the caller passes no pointer for it.
        ULONG_PTR ignored;
        return IoDeviceControl(process_, handle, code, in, inLength, out, outLength,
                               bytes ? bytes : &ignored);
    }
    SampleStats Stats(HANDLE handle) {
        SampleStats stats{};
        EXPECT_EQ(Control(handle, IOCTL_SAMPLE_GET_STATS, nullptr, 0, &stats, sizeof stats), STATUS_SUCCESS);
        return stats;
    }

    // What the driver traced, without the "Sample : " in front, in order.
    std::vector<std::string> Trace() {
        std::vector<std::string> lines;
        // rfind with position 0 matches at the start of the line only. The prefix is nine
        // characters long, so "Sample : x" becomes "x".
        for (const std::string& line : DebugLines())
            if (line.rfind("Sample : ", 0) == 0) lines.push_back(line.substr(9));
        return lines;
    }

    PEPROCESS process_ = nullptr;
    std::vector<PDEVICE_OBJECT> held_;
};

}  // namespace plat::test
