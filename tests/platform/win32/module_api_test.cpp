// User-mode modules in simulated processes: an instance per process with its own statics, loads in a
// process counted, the entry told of attach and detach (also at the process's end), unloaded instances
// of a file kept for later loads, and the errors of a missing file, name or module; and the shell's
// launch record and path helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/debug.h"
#include "platform/win32/user_process.h"
#include "platform/win32/windows.h"
#include "tests/platform/win32/win32_fixture.h"
#include "tests/support/module_exports.h"

namespace {

using plat::win32::UserProcess;
using CountFunction = int (*)();

class ModuleApiTest : public plat::test::Win32Test {
  protected:
    static std::vector<std::string> EntryLines() {
        std::vector<std::string> lines;
        for (const std::string& line : plat::DebugLines())
            if (line.find("sample module: ") != std::string::npos)
                lines.push_back(line.substr(line.find("sample module: ")));
        return lines;
    }
    static std::string Line(const char* what, const UserProcess& process) {
        return std::string("sample module: ") + what + " in " + std::to_string(process.Id());
    }
    // Loads the sample module in the process and counts with it: its statics start at zero.
    static HMODULE LoadAndCount(UserProcess& process, int calls) {
        auto in = process.Enter();
        HMODULE module = LoadLibraryA(DX610_SAMPLE_MODULE_PATH);
        if (!module) return nullptr;
        auto count = plat::win32::ProcAddress<CountFunction>(module, "SampleCount");
        for (int i = 1; i <= calls; ++i) EXPECT_EQ(count(), i) << "in " << process.Id();
        return module;
    }
};

TEST_F(ModuleApiTest, EachProcessGetsAnInstanceOfItsOwnAndItsLoadsAreCounted) {
    UserProcess first("first.exe"), second("second.exe");
    HMODULE a = nullptr, a2 = nullptr, b = nullptr;
    {
        auto in = first.Enter();
        a = LoadLibraryA(DX610_SAMPLE_MODULE_PATH);
        ASSERT_NE(a, nullptr);
        a2 = LoadLibraryA(DX610_SAMPLE_MODULE_PATH);
        EXPECT_EQ(a2, a) << "a second load in one process is the same instance";
        auto count = plat::win32::ProcAddress<CountFunction>(a, "SampleCount");
        ASSERT_NE(count, nullptr);
        EXPECT_EQ(count(), 1);
        EXPECT_EQ(count(), 2);
    }
    {
        auto in = second.Enter();
        b = LoadLibraryA(DX610_SAMPLE_MODULE_PATH);
        ASSERT_NE(b, nullptr);
        EXPECT_NE(b, a);
        EXPECT_EQ(GetProcAddress(a, "SampleCount"), nullptr)
            << "the first process's module is not loaded here";
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(plat::win32::ProcAddress<CountFunction>(b, "SampleCount")(), 1)
            << "its statics are its own";
    }
    {
        auto in = first.Enter();
        EXPECT_TRUE(FreeLibrary(a));
        EXPECT_EQ(plat::win32::LoadedModuleCount(first.Process()), 1u) << "one load is left";
        EXPECT_EQ(plat::win32::ProcAddress<CountFunction>(a, "SampleCount")(), 3);
        EXPECT_TRUE(FreeLibrary(a));
        EXPECT_EQ(plat::win32::LoadedModuleCount(first.Process()), 0u);
        EXPECT_FALSE(FreeLibrary(a));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    second.End();  // its module is detached as the process goes
    EXPECT_EQ(plat::win32::LoadedModuleCount(second.Process()), 0u);
    UserProcess third("third.exe");
    {
        auto in = third.Enter();
        HMODULE c = LoadLibraryA(DX610_SAMPLE_MODULE_PATH);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(plat::win32::ProcAddress<CountFunction>(c, "SampleCount")(), 1)
            << "a load after the last unload starts from fresh statics";
        EXPECT_TRUE(FreeLibrary(c));
    }
    const std::vector<std::string> expected = {Line("attach", first), Line("attach", second),
                                               Line("detach", first), Line("detach", second),
                                               Line("attach", third), Line("detach", third)};
    EXPECT_EQ(EntryLines(), expected);
}

// Once unloaded, the instances of a kept file serve later loads in any process: each starts from the
// statics of a fresh mapping and its entry is told again, and the host's loader maps nothing; two
// processes at once still have an instance each.
TEST_F(ModuleApiTest, KeptInstancesServeLaterLoadsWithFreshStaticsWithoutMappingAgain) {
    plat::win32::KeepUnloadedInstances(DX610_SAMPLE_MODULE_PATH);
    UserProcess first("first.exe"), second("second.exe");
    const HMODULE a = LoadAndCount(first, 3);
    const HMODULE b = LoadAndCount(second, 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    {
        auto in = first.Enter();
        EXPECT_TRUE(FreeLibrary(a));
    }
    second.End();
    const unsigned long long mapped = plat::test::ObjectsMapped();
    UserProcess third("third.exe"), fourth("fourth.exe");
    const HMODULE c = LoadAndCount(third, 2);
    const HMODULE d = LoadAndCount(fourth, 1);
    EXPECT_EQ((std::set<HMODULE>{c, d}), (std::set<HMODULE>{a, b})) << "the kept instances, one each";
    EXPECT_EQ(plat::test::ObjectsMapped(), mapped) << "nothing mapped anew";
    third.End();
    fourth.End();
    const std::vector<std::string> expected = {
        Line("attach", first), Line("attach", second), Line("detach", first), Line("detach", second),
        Line("attach", third), Line("attach", fourth), Line("detach", third), Line("detach", fourth)};
    EXPECT_EQ(EntryLines(), expected);
}

using ModuleApiDeathTest = ModuleApiTest;

// A kept instance stays mapped, but while no process has it loaded its code is out of reach, as in a
// file unmapped: a call into it faults.
TEST_F(ModuleApiDeathTest, ACallIntoAKeptInstanceThatIsNotLoadedFaults) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    plat::win32::KeepUnloadedInstances(DX610_SAMPLE_MODULE_PATH);
    UserProcess process("host.exe");
    const HMODULE module = LoadAndCount(process, 1);
    ASSERT_NE(module, nullptr);
    CountFunction count = nullptr;
    {
        auto in = process.Enter();
        count = plat::win32::ProcAddress<CountFunction>(module, "SampleCount");
        EXPECT_TRUE(FreeLibrary(module));
    }
    // Its first instruction's byte is read rather than run.
    const auto* code = reinterpret_cast<const volatile unsigned char*>(count);
    EXPECT_DEATH((void)*code, "");
}

TEST_F(ModuleApiTest, AMissingFileOrNameIsReported) {
    UserProcess process("host.exe");
    auto in = process.Enter();
    EXPECT_EQ(LoadLibraryA("/nonexistent/nothing.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    HMODULE module = LoadLibraryA(DX610_SAMPLE_MODULE_PATH);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetProcAddress(module, "SampleModuleMain"), nullptr) << "the entry is not exported";
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(plat::win32::ModuleExports(DX610_SAMPLE_MODULE_PATH), std::vector<std::string>{"SampleCount"});
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModuleApiTest, TheShellRecordsWhatItWouldStartAndHandsAppletsToTheControlPanel) {
    UserProcess process("host.exe");
    auto in = process.Enter();
    plat::win32::ShellClearLaunches();
    std::vector<std::string> applets;
    plat::win32::SetControlPanelHandler([&](const std::string& path) { applets.push_back(path); });
    char directory[MAX_PATH] = {};
    ASSERT_EQ(GetSystemDirectoryA(directory, MAX_PATH), std::string(kSystemDirectory).size());
    EXPECT_STREQ(directory, "C:\\Windows\\System32");
    char small[4];
    EXPECT_EQ(GetSystemDirectoryA(small, sizeof small), std::string(kSystemDirectory).size() + 1);
    char path[MAX_PATH];
    lstrcpyA(path, directory);
    ASSERT_TRUE(PathAppendA(path, "rundll32.exe"));
    EXPECT_STREQ(path, "C:\\Windows\\System32\\rundll32.exe");
    EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteA(
                  nullptr, "open", path, "shell32.dll,Control_RunDLL C:\\Windows\\System32\\x.cpl", nullptr,
                  SW_SHOWNORMAL)),
              32);
    EXPECT_GT(
        reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, nullptr, "notepad.exe", nullptr, nullptr, SW_SHOW)),
        32);
    const std::vector<plat::win32::ShellLaunch> launches = plat::win32::ShellLaunches();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0].processId, process.Id());
    EXPECT_EQ(launches[0].file, path);
    EXPECT_EQ(launches[1].verb, "open");
    EXPECT_EQ(applets, std::vector<std::string>{"C:\\Windows\\System32\\x.cpl"});
    plat::win32::SetControlPanelHandler(nullptr);

    std::string tooLong(MAX_PATH - 3, 'x');
    char full[MAX_PATH];
    lstrcpyA(full, tooLong.c_str());
    EXPECT_FALSE(PathAppendA(full, "abcd"));
    EXPECT_EQ(std::string(full), tooLong) << "a path that would not fit stays as it was";
}

}  // namespace
