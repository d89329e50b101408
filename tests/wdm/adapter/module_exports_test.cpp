// What each DX610Wdm module shows the loader: the shipped driver DriverEntry alone, the test module
// DriverEntry and its test entries.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/module_exports.h"

namespace wdm::test {
namespace {

using plat::test::DynamicExports;

TEST(WdmModuleTest, TheShippedDriverExportsDriverEntryAlone) {
    EXPECT_EQ(DynamicExports(DX610WDM_DRIVER_PATH), std::vector<std::string>{"DriverEntry"});
}

TEST(WdmModuleTest, TheTestModuleExportsDriverEntryAndItsTestEntriesOnly) {
    const std::vector<std::string> names = DynamicExports(DX610WDM_TEST_DRIVER_PATH);
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "DriverEntry"));
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "DX610WdmTestGetView"));
    for (const std::string& name : names)
        EXPECT_TRUE(name == "DriverEntry" || name.rfind("DX610WdmTest", 0) == 0) << name;
}

}  // namespace
}  // namespace wdm::test
