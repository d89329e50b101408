// Device interface lists of SetupAPI over the interfaces a PnP driver enables, and the device paths
// they give to CreateFileA.
#include <string>
#include <vector>

#include "platform/kernel/io_interface.h"
#include "platform/kernel/pnp_manager.h"
#include "platform/win32/setupapi.h"
#include "platform/win32/user_process.h"
#include "platform/win32/windows.h"
#include "tests/platform/win32/interface_driver.h"
#include "tests/support/kernel_fixture.h"

namespace {

using plat::test::InterfaceDriverGuid;
using plat::win32::UserProcess;

// Both flags are needed: ListsThatAreNotKeptAreRefused shows either one alone giving
// ERROR_NOT_SUPPORTED.
constexpr DWORD kFlags = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;

// Each test installs the driver anew, so its first device answers 1, and removes its devices while
// the kernel fixture is still up.
class SetupApiTest : public plat::test::KernelTest {
  protected:
    void SetUp() override {
        KernelTest::SetUp();
        plat::test::InstallInterfaceDriver();
    }
    void TearDown() override {
        plat::PnpRemoveAll();
        KernelTest::TearDown();
    }

    // Enumerating after adding brings up the driver's device, so the interface is enabled on
    // return and the tests can list it at once. The result is the physical device, which PnpRemove
    // takes.
    PDEVICE_OBJECT AddDevice() {
        PDEVICE_OBJECT pdo = plat::PnpAddRootDevice(plat::test::kInterfaceDriverHardwareId);
        plat::PnpEnumerateRoot();
        return pdo;
    }

    // The calls check cbSize before they use a record, so it has to be set even for one that is
    // only written to.
    static SP_DEVICE_INTERFACE_DATA InterfaceData() {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        return data;
    }

    // The device path of a member, read as a client does: the size query, then the detail.
    static std::string PathOf(HDEVINFO set, DWORD member) {
        SP_DEVICE_INTERFACE_DATA data = InterfaceData();
        // An empty string stands for no such member; the error of the enumeration is left for the
        // caller to read.
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &InterfaceDriverGuid, member, &data)) return {};
        DWORD required = 0;
        // A null record with size 0 is the size query: it fails by design, but sets required.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        std::vector<char> buffer(required);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
        // This is the size of the fixed record, 8 in a 64-bit build, not that of the buffer, which
        // is passed separately.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        DWORD again = 0;
        EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, &again, nullptr));
        EXPECT_EQ(again, required);
        std::string path = detail->DevicePath;
        // The path starts right after the 4-byte cbSize and ends with a zero, so a path of 60
        // characters needs 4 + 60 + 1 = 65 bytes, with no padding counted.
        EXPECT_EQ(required, 4 + path.size() + 1);
        return path;
    }

    // The number the device behind a path answers, or 0 when it cannot be opened.
    static ULONG NumberBehind(const std::string& path) {
        HANDLE device =
            CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // 0 cannot be mistaken for an answer, as the driver numbers from 1. The error of
        // CreateFileA is left for the caller.
        if (device == INVALID_HANDLE_VALUE) return 0;
        ULONG number = 0;
        DWORD bytes = 0;
        EXPECT_TRUE(DeviceIoControl(device, plat::test::IOCTL_INTERFACE_NUMBER, nullptr, 0, &number,
                                    sizeof number, &bytes, nullptr));
        CloseHandle(device);
        return number;
    }
};

// A class without interfaces still gives a valid list; that it is empty shows only when member 0
// is asked for. Destroying the list twice shows that its handle ends with the first call.
TEST_F(SetupApiTest, AnEmptyClassHasNoMembers) {
    HDEVINFO set = SetupDiGetClassDevsA(&InterfaceDriverGuid, nullptr, nullptr, kFlags);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data = InterfaceData();
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &InterfaceDriverGuid, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SetupApiTest, MembersGivePathsThatOpenTheirDevicesInTheProcess) {
    AddDevice();
    AddDevice();
    // The kernel's own list of links is the reference that the members are compared with, in the
    // same order.
    std::vector<std::u16string> links = plat::IoEnabledDeviceInterfaces(InterfaceDriverGuid);
    ASSERT_EQ(links.size(), 2u);
    // The paths are opened inside a process, so that its handle count can show at the end that
    // nothing was left open.
    UserProcess app("app");
    auto in = app.Enter();
    HDEVINFO set = SetupDiGetClassDevsA(&InterfaceDriverGuid, nullptr, nullptr, kFlags);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    for (DWORD member = 0; member < 2; ++member) {
        SP_DEVICE_INTERFACE_DATA data = InterfaceData();
        ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &InterfaceDriverGuid, member, &data));
        EXPECT_EQ(data.cbSize, sizeof data);
        EXPECT_TRUE(data.InterfaceClassGuid == InterfaceDriverGuid);
        EXPECT_EQ(data.Flags, SPINT_ACTIVE);
        std::string path = PathOf(set, member);
        // The kernel's link and the client's path differ only in their first four characters, so
        // the link's prefix is cut off and the Win32 one put in its place.
        EXPECT_EQ(path, "\\\\?\\" + plat::ToUtf8(links[member].substr(4)));
        // Members come in the order the devices were added: member 0 answers 1 and member 1
        // answers 2.
        EXPECT_EQ(NumberBehind(path), member + 1);
    }
    SP_DEVICE_INTERFACE_DATA data = InterfaceData();
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &InterfaceDriverGuid, 2, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    // Flipping the lowest bit turns Data1 from 0x8E2B41C7 into 0x8E2B41C6, a class the list does
    // not hold. That reads as the end of the list rather than as an error of its own.
    GUID other = InterfaceDriverGuid;
    other.Data1 ^= 1;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &other, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(app.HandleCount(), 0u);
}

// One list is made between the two additions and one after them, so they hold one and two members;
// neither follows later changes.
TEST_F(SetupApiTest, AListIsTheSnapshotOfItsMaking) {
    PDEVICE_OBJECT first = AddDevice();
    HDEVINFO before = SetupDiGetClassDevsA(&InterfaceDriverGuid, nullptr, nullptr, kFlags);
    AddDevice();
    HDEVINFO after = SetupDiGetClassDevsA(&InterfaceDriverGuid, nullptr, nullptr, kFlags);
    EXPECT_EQ(PathOf(before, 1), "");
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_NE(PathOf(after, 1), "");
    // A device gone since still has its member, but its path opens nothing.
    std::string path = PathOf(before, 0);
    ASSERT_EQ(plat::PnpRemove(first), STATUS_SUCCESS);
    EXPECT_EQ(PathOf(before, 0), path);
    UserProcess app("app");
    auto in = app.Enter();
    EXPECT_EQ(NumberBehind(path), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The second device is untouched by the removal of the first and keeps its number, which was
    // fixed when it was added.
    EXPECT_EQ(NumberBehind(PathOf(after, 1)), 2u);
    SetupDiDestroyDeviceInfoList(before);
    SetupDiDestroyDeviceInfoList(after);
}

TEST_F(SetupApiTest, RecordsOfTheWrongSizeAreRefused) {
    AddDevice();
    HDEVINFO set = SetupDiGetClassDevsA(&InterfaceDriverGuid, nullptr, nullptr, kFlags);
    // The right size in a 64-bit build is 32: 4 for cbSize, 16 for the GUID, 4 for the flags and 8
    // for the reserved pointer-sized field. 31 and 33 show that the match must be exact, with
    // larger records refused too.
    for (DWORD size : {0u, 28u, 31u, 33u}) {
        SP_DEVICE_INTERFACE_DATA data = InterfaceData();
        data.cbSize = size;
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &InterfaceDriverGuid, 0, &data)) << size;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER) << size;
    }
    SP_DEVICE_INTERFACE_DATA data = InterfaceData();
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &InterfaceDriverGuid, 0, &data));
    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &required, nullptr);
    // The buffer is larger than any size claimed below, so each refusal comes from the arguments
    // and not from the memory behind them.
    std::vector<char> buffer(required + 16);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
    struct DetailCase {
        DWORD cbSize;
        DWORD bufferSize;
        DWORD error;
    };
    const DetailCase cases[] = {
        {6, required, ERROR_INVALID_USER_BUFFER},  // the 32-bit Unicode record's size
        {5, required, ERROR_INVALID_USER_BUFFER},
        {0, required, ERROR_INVALID_USER_BUFFER},
        {8, 4, ERROR_INVALID_USER_BUFFER},  // no room for even the path's end
        {8, required - 1, ERROR_INSUFFICIENT_BUFFER},
    };
    for (const DetailCase& c : cases) {
        detail->cbSize = c.cbSize;
        DWORD needed = 0;
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, c.bufferSize, &needed, nullptr))
            << c.cbSize << " " << c.bufferSize;
        EXPECT_EQ(GetLastError(), c.error) << c.cbSize << " " << c.bufferSize;
        // Only a buffer that is too short is told the size it needs; the other refusals leave 0
        // here.
        EXPECT_EQ(needed, c.error == ERROR_INSUFFICIENT_BUFFER ? required : 0u);
    }
    // A null record is accepted only together with size 0, as in the size query; claiming 8 bytes
    // for it is refused.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 8, &required, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    // The detail call checks the interface record's size as well, not just that of the detail
    // record.
    data.cbSize = 28;
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, required, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApiTest, ListsThatAreNotKeptAreRefused) {
    struct Refusal {
        const GUID* guid;
        PCSTR enumerator;
        DWORD flags;
        DWORD error;
    };
    // The first and fifth rows both pass a null GUID: without DIGCF_ALLCLASSES it is an invalid
    // parameter, while with it the request is valid but not supported. The last row shows that an
    // enumerator is refused even when the GUID and flags are right.
    const Refusal refusals[] = {
        {nullptr, nullptr, kFlags, ERROR_INVALID_PARAMETER},
        {&InterfaceDriverGuid, nullptr, kFlags | 0x100, ERROR_INVALID_FLAGS},
        {&InterfaceDriverGuid, nullptr, DIGCF_PRESENT, ERROR_NOT_SUPPORTED},
        {&InterfaceDriverGuid, nullptr, DIGCF_DEVICEINTERFACE, ERROR_NOT_SUPPORTED},
        {nullptr, nullptr, kFlags | DIGCF_ALLCLASSES, ERROR_NOT_SUPPORTED},
        {&InterfaceDriverGuid, "ROOT", kFlags, ERROR_NOT_SUPPORTED},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(SetupDiGetClassDevsA(r.guid, r.enumerator, nullptr, r.flags), INVALID_HANDLE_VALUE)
            << r.flags;
        EXPECT_EQ(GetLastError(), r.error) << r.flags;
    }
    SP_DEVICE_INTERFACE_DATA data = InterfaceData();
    // HDEVINFO is a plain pointer type, so the address of a local compiles; the call has to answer
    // with an error instead of taking it for a list.
    int notAList = 0;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(&notAList, nullptr, &InterfaceDriverGuid, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
