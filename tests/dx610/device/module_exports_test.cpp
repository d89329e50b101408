// What each DX610 module shows the loader: the shipped driver DriverEntry alone, the test module
// DriverEntry and its test entries, read from the modules' dynamic symbol tables; and no module that a
// running machine loads brings thread-local storage.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/module_exports.h"

namespace dx610::test {
namespace {

using plat::test::DynamicExports;
using plat::test::SegmentTypes;

TEST(Dx610ModuleTest, TheShippedDriverLoadsAndExportsDriverEntryAlone) {
    void* module = dlopen(DX610_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_NE(dlsym(module, "DriverEntry"), nullptr);
    EXPECT_EQ(dlsym(module, "DX610TestProbeDevice"), nullptr);
    dlclose(module);
    EXPECT_EQ(DynamicExports(DX610_DRIVER_PATH), std::vector<std::string>{"DriverEntry"});
}

TEST(Dx610ModuleTest, TheTestModuleExportsDriverEntryAndItsTestEntriesOnly) {
    const std::vector<std::string> names = DynamicExports(DX610_TEST_DRIVER_PATH);
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "DriverEntry"));
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "DX610TestProbeDevice"));
    for (const std::string& name : names)
        EXPECT_TRUE(name == "DriverEntry" || name.rfind("DX610Test", 0) == 0) << name;
}

// The machine loads these while its threads run. A kernel module has no thread-local storage, and a
// user module that had some would get it from blocks made on each thread's first use, which
// ThreadSanitizer's runtime sizes by a guess: now and then a wrong one that ends the run.
TEST(Dx610ModuleTest, NoModuleLoadedIntoARunningMachineHasThreadLocalStorage) {
    for (const char* path :
         {DX610_DRIVER_PATH, DX610_TEST_DRIVER_PATH, DX610WDM_DRIVER_PATH, DX610WDM_TEST_DRIVER_PATH,
          DX610_TRANSPORT_CLIENT_PATH, DX610_HOST_CLIENT_PATH, DX610_ASIO_DRIVER_PATH, DX610_CPL_PATH}) {
        const std::vector<uint32_t> types = SegmentTypes(path);
        EXPECT_FALSE(types.empty()) << path;
        EXPECT_EQ(std::count(types.begin(), types.end(), PT_TLS), 0) << path;
    }
}

}  // namespace
}  // namespace dx610::test
