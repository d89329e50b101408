// The DX610cp module through the Control Panel shell on a machine without the DX-610 driver: its one
// export, what CPL_INQUIRE writes, its icon, and the message box instead of a sheet.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ui/control_panel_shell.h"
#include "platform/ui/screen.h"
#include "platform/win32/module_api.h"
#include "tests/ui/ui_fixture.h"

namespace {

using namespace plat::test;

class AppletTest : public UiTest {};

TEST_F(AppletTest, TheModuleExportsCPlAppletAlone) {
    EXPECT_EQ(plat::win32::ModuleExports(DX610_CPL_PATH), (std::vector<std::string>{"CPlApplet"}));
}

TEST_F(AppletTest, InquireWritesTheIconNameAndInformationIdsIntoThePackedRecord) {
    plat::ui::AppletRun run;
    StartUiThread([&] { run = plat::ui::RunControlPanelApplet(DX610_CPL_PATH, "2"); });
    ASSERT_TRUE(plat::RunUntil([&] { return UiThreadEnded(); }, std::chrono::seconds(1)));
    ASSERT_TRUE(run.loaded) << run.error;
    EXPECT_EQ(run.initResult, 1);
    EXPECT_EQ(run.count, 1);
    ASSERT_EQ(run.applets.size(), 1u);
    unsigned char bytes[sizeof(CPLINFO)];
    std::memcpy(bytes, &run.applets[0], sizeof bytes);
    const unsigned char expected[20] = {152, 0, 0, 0, 106, 0, 0, 0, 107, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(sizeof bytes, sizeof expected);
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
    EXPECT_EQ(run.openResult, 1);  // CPL_STARTWPARMSA's result, also without the driver
}

struct MissingCase {
    const char* name;
    const char* parameters;
    LONG result;
};

TEST_F(AppletTest, WithoutTheDriverTheStartupErrorBoxShowsAndNoSheet) {
    for (const MissingCase& c :
         {MissingCase{"double click", nullptr, 0}, MissingCase{"with parameters", "1", 1}}) {
        SCOPED_TRACE(c.name);
        plat::ui::ClearMessageBoxesShown();
        plat::ui::AppletRun run;
        StartUiThread([&] { run = plat::ui::RunControlPanelApplet(DX610_CPL_PATH, c.parameters); });
        ASSERT_TRUE(plat::RunUntil([&] { return UiThreadEnded(); }, std::chrono::seconds(1)));
        EXPECT_EQ(run.openResult, c.result);
        auto boxes = plat::ui::MessageBoxesShown();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Can't find the DX-610 driver");
        EXPECT_EQ(boxes[0].caption, "DX-610 Control Panel Startup Error");
        EXPECT_EQ(boxes[0].type, MB_OK);  // an OK button and no icon
        EXPECT_FALSE(boxes[0].hasOwner);
        EXPECT_TRUE(plat::ui::TopLevelWindows().empty());
        UiTest::TearDown();
        UiTest::SetUp();
    }
}

TEST_F(AppletTest, TheIconGroupHoldsALargeAndASmallImageOfSixteenColours) {
    auto in = process_->Enter();
    HMODULE module = LoadLibraryA(DX610_CPL_PATH);
    ASSERT_NE(module, nullptr);
    HICON icon = LoadIconA(module, MAKEINTRESOURCEA(152));
    ASSERT_NE(icon, nullptr);
    const auto* record = plat::ui::IconOf(icon);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->images.size(), 2u);
    EXPECT_EQ(record->images[0].width, 32);
    EXPECT_EQ(record->images[1].width, 16);
    EXPECT_EQ(record->colors, 16);
    char name[32];
    EXPECT_GT(LoadStringA(module, 106, name, sizeof name), 0);
    EXPECT_STREQ(name, "DX-610");
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(AppletTest, RundllsFormNamesTheModuleAndPassesWhatFollowsAsParameters) {
    std::vector<std::string> opened;
    plat::ui::AppletRun run;
    StartUiThread([&] {
        run =
            plat::ui::ControlRunDll("C:\\Windows\\System32\\dx610cp.cpl,@0,2", [&](const std::string& path) {
                opened.push_back(path);
                return std::string(DX610_CPL_PATH);
            });
    });
    ASSERT_TRUE(plat::RunUntil([&] { return UiThreadEnded(); }, std::chrono::seconds(1)));
    EXPECT_EQ(opened, (std::vector<std::string>{"C:\\Windows\\System32\\dx610cp.cpl"}));
    EXPECT_TRUE(run.loaded) << run.error;
    EXPECT_EQ(run.openResult, 1);
    plat::ui::AppletRun missing = plat::ui::RunControlPanelApplet("/nonexistent/x.cpl");
    EXPECT_FALSE(missing.loaded);
    EXPECT_NE(missing.error.find("/nonexistent/x.cpl"), std::string::npos);
}

}  // namespace
