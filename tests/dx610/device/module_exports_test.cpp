// What each DX610 module shows the loader: the shipped driver DriverEntry alone, the test module
// DriverEntry and its test entries. Read from the modules' dynamic symbol tables.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/module_exports.h"

namespace dx610::test {
namespace {

using plat::test::DynamicExports;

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

}  // namespace
}  // namespace dx610::test
