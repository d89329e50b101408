// The ASIO driver's COM server as hosts and COM reach it: the installed registration, the module's
// exports, DllGetClassObject's order of tests, the factory's aggregation rule and lock count, and the
// module unloading only when no object and no lock is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asio/driver/driver_ids.h"
#include "platform/com/com_api.h"
#include "platform/kernel/debug.h"
#include "platform/win32/windows.h"
#include "tests/dx610/asio_driver_fixture.h"

namespace dx610::test {
namespace {

using plat::win32::UserProcess;

// {0F0E0D0C-0B0A-0908-0706-050403020100}: a class nobody registered.
constexpr CLSID kUnknownClass = {0x0F0E0D0C, 0x0B0A, 0x0908, {7, 6, 5, 4, 3, 2, 1, 0}};

// An outer object for aggregation: it only counts its references.
struct OuterUnknown final : IUnknown {
    // Starts at one for the test's own hold. The object lives on the stack, so Release only counts
    // down and never deletes.
    ULONG references = 1;
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        // Every interface is refused here, so the test has to reach the driver through the inner
        // object and not through the outer one.
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
};

// Boots the device with the fixture's default settings before each test, because creating a driver
// object opens a device handle. Each test then enters a user process of its own, so module and
// handle counts start from nothing.
class AsioComTest : public AsioDriverTest {
  protected:
    void SetUp() override {
        AsioDriverTest::SetUp();
        BootDriver();
    }
    // The module in a process of the test's, with its two COM entries.
    struct Server {
        HMODULE module = nullptr;
        PDLL_GET_CLASS_OBJECT getClassObject = nullptr;
        PDLL_CAN_UNLOAD_NOW canUnloadNow = nullptr;
    };
    // Call it with a user process entered: the module is loaded into that process, and the caller
    // frees it. The checks are EXPECTs because a function that returns a value cannot use ASSERT.
    static Server LoadServer() {
        Server s;
        s.module = LoadLibraryA(DX610_ASIO_DRIVER_PATH);
        EXPECT_NE(s.module, nullptr);
        s.getClassObject = plat::win32::ProcAddress<PDLL_GET_CLASS_OBJECT>(s.module, "DllGetClassObject");
        s.canUnloadNow = plat::win32::ProcAddress<PDLL_CAN_UNLOAD_NOW>(s.module, "DllCanUnloadNow");
        EXPECT_TRUE(s.getClassObject && s.canUnloadNow);
        return s;
    }
};

TEST_F(AsioComTest, TheInstallerRegistersOneDriverWhoseModuleExportsItsThreeEntriesAlone) {
    const std::vector<plat::asio::AsioDriverEntry> drivers = plat::asio::ListAsioDrivers();
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(drivers[0].name, "DX610 24-bit");
    EXPECT_EQ(drivers[0].clsid, "{E979D5BF-C8AC-42F2-AF70-D5A63621E739}");
    const std::vector<std::string> exports = {"DllCanUnloadNow", "DllEntryPoint", "DllGetClassObject"};
    // The vectors are compared element by element, so an extra export fails the test just as a
    // missing one does, and the order counts too.
    EXPECT_EQ(plat::win32::ModuleExports(DX610_ASIO_DRIVER_PATH), exports);
}

struct ClassObjectCase {
    const char* name;
    CLSID clsid;
    // The driver's own interface is asked for by its class id, which is why CLSID_AsioDriver also
    // appears as an interface here. The factory itself does not answer to it.
    IID iid;
    HRESULT expected;
};

void PrintTo(const ClassObjectCase& c, std::ostream* os) {
    *os << c.name;
}

class AsioClassObjectTest : public AsioComTest, public ::testing::WithParamInterface<ClassObjectCase> {};

// The case with both ids wrong settles the order: it expects E_NOINTERFACE, where a class test
// made first would give CLASS_E_CLASSNOTAVAILABLE.
TEST_P(AsioClassObjectTest, TheInterfaceIsTestedBeforeTheClass) {
    const ClassObjectCase& c = GetParam();
    UserProcess process("host.exe");
    auto in = process.Enter();
    Server server = LoadServer();
    // Starts as a non-null value so that a null after a refusal proves the call cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(server.getClassObject(c.clsid, c.iid, &object), c.expected);
    if (SUCCEEDED(c.expected)) {
        ASSERT_NE(object, nullptr);
        // The cast also serves the case that asked for IUnknown, since the factory hands out the
        // same pointer for both interfaces.
        EXPECT_EQ(static_cast<IClassFactory*>(object)->Release(), 0u) << "a new factory with one reference";
    } else {
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(server.canUnloadNow(), S_OK) << "factories hold nothing loaded";
    EXPECT_TRUE(FreeLibrary(server.module));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AsioClassObjectTest,
    ::testing::Values(ClassObjectCase{"factory", CLSID_AsioDriver, IID_IClassFactory, S_OK},
                      ClassObjectCase{"unknown", CLSID_AsioDriver, IID_IUnknown, S_OK},
                      ClassObjectCase{"unregistered_class", kUnknownClass, IID_IClassFactory,
                                      CLASS_E_CLASSNOTAVAILABLE},
                      ClassObjectCase{"driver_iid", CLSID_AsioDriver, CLSID_AsioDriver, E_NOINTERFACE},
                      ClassObjectCase{"both_wrong", kUnknownClass, CLSID_AsioDriver, E_NOINTERFACE}),
    [](const ::testing::TestParamInfo<ClassObjectCase>& info) { return std::string(info.param.name); });

// Follows the reference counts of the factory, an aggregated driver and a plain one in turn,
// asking after each stage whether the module would let itself be unloaded.
TEST_F(AsioComTest, TheFactoryAggregatesOnlyThroughIUnknownAndTheModuleStaysWhileObjectsOrLocksDo) {
    UserProcess process("host.exe");
    auto in = process.Enter();
    Server server = LoadServer();
    IClassFactory* factory = nullptr;
    ASSERT_EQ(server.getClassObject(CLSID_AsioDriver, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    void* object = nullptr;
    EXPECT_EQ(factory->QueryInterface(CLSID_AsioDriver, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, &object), S_OK);
    EXPECT_EQ(object, factory);
    // The successful QueryInterface raised the count from one to two, so this release leaves the
    // reference that getClassObject gave.
    EXPECT_EQ(factory->Release(), 1u);

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(server.canUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    // The factory is still referenced at this point, so S_OK shows that a live factory does not
    // count as a reason to stay loaded, while a lock does.
    EXPECT_EQ(server.canUnloadNow(), S_OK);

    OuterUnknown outer;
    // An outer object must receive the inner one's own IUnknown, otherwise it could not control
    // the inner lifetime. Asking for the driver interface while aggregating is therefore refused.
    EXPECT_EQ(factory->CreateInstance(&outer, CLSID_AsioDriver, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(server.canUnloadNow(), S_OK) << "the refused aggregation made no object";
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &object), S_OK);
    auto* inner = static_cast<IUnknown*>(object);  // the inner object's non-delegating IUnknown
    EXPECT_EQ(server.canUnloadNow(), S_FALSE) << "an object lives";
    IASIO* asio = nullptr;
    // The interface obtained here forwards its counting: the outer count goes from one to two, and
    // the release below brings it back to one without touching the inner object's own count.
    ASSERT_EQ(inner->QueryInterface(CLSID_AsioDriver, reinterpret_cast<void**>(&asio)), S_OK);
    EXPECT_EQ(outer.references, 2u) << "the aggregated object's references are the outer one's";
    EXPECT_EQ(asio->getDriverVersion(), 2);
    asio->Release();
    EXPECT_EQ(outer.references, 1u);
    // The inner IUnknown keeps a separate count, which goes 1, 2, 1, 0. Reaching zero destroys the
    // driver object, so the driver interface has to be released before this.
    EXPECT_EQ(inner->AddRef(), 2u);
    EXPECT_EQ(inner->Release(), 1u);
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(server.canUnloadNow(), S_OK);

    // With no outer object the driver counts for itself: one from creation, two after
    // QueryInterface, then one and zero as the two pointers are released.
    ASSERT_EQ(factory->CreateInstance(nullptr, CLSID_AsioDriver, reinterpret_cast<void**>(&asio)), S_OK);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(asio->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_EQ(asio->Release(), 0u);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(server.canUnloadNow(), S_OK);
    // Comes last because the code of the factory and the driver objects lies in the module; no
    // pointer into it may be used afterwards.
    EXPECT_TRUE(FreeLibrary(server.module));
}

TEST_F(AsioComTest, ComLoadsTheRegisteredServerAndFreesItOnlyWhenItAgrees) {
    UserProcess process("host.exe");
    auto in = process.Enter();
    void* object = nullptr;
    // COM is not yet initialised in this process, so even the registered class cannot be created.
    EXPECT_EQ(CoCreateInstance(CLSID_AsioDriver, nullptr, CLSCTX_INPROC_SERVER, CLSID_AsioDriver, &object),
              CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    // Balances the call that returned S_FALSE, which still counts as an initialisation. The one
    // refused with RPC_E_CHANGED_MODE does not count, so COM stays initialised until the last line
    // of the test.
    CoUninitialize();
    EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, kUnknownClass, &object),
              REGDB_E_CLASSNOTREG);
    IASIO* asio = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_AsioDriver, nullptr, CLSCTX_INPROC_SERVER, CLSID_AsioDriver,
                               reinterpret_cast<void**>(&asio)),
              S_OK);
    EXPECT_EQ(plat::com::LoadedServerCount(process.Process()), 1u);
    // COM asks the server's DllCanUnloadNow before freeing it. The live object makes it answer
    // S_FALSE, so the module survives this call and goes only with the one after the release.
    CoFreeUnusedLibraries();
    EXPECT_EQ(plat::win32::LoadedModuleCount(process.Process()), 1u) << "the object keeps its module";
    EXPECT_EQ(asio->Release(), 0u);
    CoFreeUnusedLibraries();
    EXPECT_EQ(plat::com::LoadedServerCount(process.Process()), 0u);
    EXPECT_EQ(plat::win32::LoadedModuleCount(process.Process()), 0u);
    EXPECT_EQ(process.HandleCount(), 0u) << "the module took its device handle with it";
    CoUninitialize();
}

// Each driver object opens the device; the handle a newer object's open replaces is closed, so one
// stays however many objects a host makes. DllEntryPoint is the module's export only: its load-time
// entry does not call it.
TEST_F(AsioComTest, ObjectsShareOneDeviceHandleAndTheExportedEntryOnlySpeaksWhenCalled) {
    UserProcess process("host.exe");
    auto in = process.Enter();
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IASIO* first = nullptr;
    IASIO* second = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_AsioDriver, nullptr, CLSCTX_INPROC_SERVER, CLSID_AsioDriver,
                               reinterpret_cast<void**>(&first)),
              S_OK);
    EXPECT_EQ(process.HandleCount(), 1u);
    ASSERT_EQ(CoCreateInstance(CLSID_AsioDriver, nullptr, CLSCTX_INPROC_SERVER, CLSID_AsioDriver,
                               reinterpret_cast<void**>(&second)),
              S_OK);
    EXPECT_EQ(process.HandleCount(), 1u) << "the first object's handle was replaced and closed";
    // The newer object works on the handle that is left, while the older one is still alive.
    EXPECT_EQ(second->init(nullptr), ASIOTrue);
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(second->Release(), 0u);
    // Checked before CoFreeUnusedLibraries runs: once both objects are released no handle is left.
    EXPECT_EQ(process.HandleCount(), 0u);
    // The entry's text has no newline of its own: the test's ends the line it waits in.
    auto started = [] {
        OutputDebugStringA("\n");
        size_t count = 0;
        const std::string text = "Started AsioVesk DLL";
        // Counts occurrences and not lines, because two calls of the entry without a newline
        // between them put the text twice into one line.
        for (const std::string& line : plat::DebugLines())
            for (size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + 1)) ++count;
        return count;
    };
    // COM has already loaded the module by now, so a zero here shows that loading alone prints
    // nothing.
    EXPECT_EQ(started(), 0u);
    HMODULE module = LoadLibraryA(DX610_ASIO_DRIVER_PATH);
    using EntryFunction = BOOL (*)(HINSTANCE, DWORD, LPVOID);
    auto entry = plat::win32::ProcAddress<EntryFunction>(module, "DllEntryPoint");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(module, DLL_PROCESS_ATTACH, nullptr), TRUE);
    // Seven is none of the reasons Windows passes, which run from 0 to 3; the entry still returns
    // TRUE and prints its text, making the total two.
    EXPECT_EQ(entry(module, 7, nullptr), TRUE);
    EXPECT_EQ(started(), 2u);
    // Gives back only the test's own load; the one COM holds goes with CoFreeUnusedLibraries.
    EXPECT_TRUE(FreeLibrary(module));
    CoFreeUnusedLibraries();
    CoUninitialize();
}

struct ClassStringCase {
    const char16_t* text;
    HRESULT expected;
};

// Either letter case is accepted, but the braces, the dashes and the 8-4-4-4-12 digit groups must
// be exact.
TEST(ClassStringTest, OnlyTheBracedFormReadsAsAClass) {
    // Each refused text breaks one rule: for instance, the last group has 11 digits in one and 13
    // in another, a plus replaces a dash, or G stands where a hex digit belongs.
    const ClassStringCase cases[] = {
        {u"{E979D5BF-C8AC-42F2-AF70-D5A63621E739}", S_OK},
        {u"{e979d5bf-c8ac-42f2-af70-d5a63621e739}", S_OK},
        {u"E979D5BF-C8AC-42F2-AF70-D5A63621E739", CO_E_CLASSSTRING},
        {u"{E979D5BF-C8AC-42F2-AF70-D5A63621E73}", CO_E_CLASSSTRING},
        {u"{E979D5BF-C8AC-42F2-AF70-D5A63621E7399}", CO_E_CLASSSTRING},
        {u"{E979D5BF+C8AC-42F2-AF70-D5A63621E739}", CO_E_CLASSSTRING},
        {u"{G979D5BF-C8AC-42F2-AF70-D5A63621E739}", CO_E_CLASSSTRING},
        {u"", CO_E_CLASSSTRING},
    };
    for (const ClassStringCase& c : cases) {
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromString(reinterpret_cast<LPCOLESTR>(c.text), &clsid), c.expected);
        // The class is compared only after a success; for a refused text the result code alone is
        // checked.
        if (c.expected == S_OK) {
            EXPECT_TRUE(IsEqualGUID(clsid, CLSID_AsioDriver));
        }
    }
}

}  // namespace
}  // namespace dx610::test
