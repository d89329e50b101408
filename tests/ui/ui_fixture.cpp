/*
 * Builds the resources and the threading that the UI tests stand on. A table of two dialog
 * templates, a string, bitmaps and an icon is made once and registered under one fixed module
 * handle for each test. SetUp brings up the kernel, the resources and a user process;
 * StartUiThread runs a test's function on a new thread of that process, and WaitForWindow finds
 * the window it opens. TearDown closes what is still open, then ends the process, drops the
 * resources and takes the kernel down last.
 */
#include "tests/ui/ui_fixture.h"

#include "platform/kernel/clock.h"
#include "platform/ui/screen.h"

namespace plat::test {

using plat::ui::DialogItem;
using plat::ui::Image;

namespace {

Image Solid(int w, int h, uint32_t color) {
    return Image(w, h, color);
}

plat::ui::ResourceTable MakeResources() {
    plat::ui::ResourceTable t;
    plat::ui::DialogTemplate first;
    first.id = IDD_TEST_FIRST;
    first.style = WS_CHILD | WS_CAPTION | DS_CONTROL;
    first.cx = 220;
    first.cy = 120;
    first.title = "First";
    // WS_GROUP on Alpha opens the radio group and on the check box ends it, giving radio indexes 0
    // to 2. "44100" differs from the page member's "48000", so a shown 48000 proves that the
    // exchange ran.
    first.items = {
        {"BUTTON", IDC_STATIC, BS_GROUPBOX, 4, 4, 100, 60, "Choices", 0},
        {"COMBOBOX", IDC_TEST_LIST, CBS_DROPDOWNLIST | WS_TABSTOP, 10, 16, 80, 60, "", 0},
        {"BUTTON", IDC_TEST_RADIO_A, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 10, 32, 80, 10, "Alpha", 0},
        {"BUTTON", IDC_TEST_RADIO_B, BS_AUTORADIOBUTTON, 10, 42, 80, 10, "Beta", 0},
        {"BUTTON", IDC_TEST_RADIO_C, BS_AUTORADIOBUTTON, 10, 52, 80, 10, "Gamma", 0},
        {"BUTTON", IDC_TEST_CHECK, BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP, 10, 70, 80, 10, "Mute", 0},
        {TRACKBAR_CLASSA, IDC_TEST_SLIDER, TBS_HORZ | TBS_NOTICKS | WS_TABSTOP, 110, 10, 100, 16, "", 0},
        {TRACKBAR_CLASSA, IDC_TEST_LEVEL, TBS_VERT | TBS_AUTOTICKS | TBS_BOTH | WS_TABSTOP, 120, 30, 24, 80,
         "", 0},
        {"STATIC", IDC_TEST_LAMP, SS_BITMAP, 160, 40, 12, 8, "", IDB_TEST_GREEN},
        {"STATIC", IDC_TEST_TEXT, SS_LEFT, 160, 56, 50, 8, "44100", 0},
        {"STATIC", IDC_STATIC, SS_ICON, 180, 80, 20, 20, "", IDI_TEST},
        {"BUTTON", IDC_TEST_BUTTON1, BS_PUSHBUTTON | WS_TABSTOP, 10, 90, 40, 14, "1", 0},
        {"BUTTON", IDC_TEST_BUTTON2, BS_PUSHBUTTON | WS_TABSTOP, 54, 90, 40, 14, "2", 0},
    };
    first.initData = {{IDC_TEST_LIST, {"Native", "Emulation"}}};
    plat::ui::DialogTemplate second;
    second.id = IDD_TEST_SECOND;
    second.style = WS_CHILD | WS_CAPTION | DS_CONTROL;
    second.cx = 200;
    second.cy = 100;
    second.title = "Second";
    // The edit stands right before the up-down because UDS_AUTOBUDDY takes the preceding window as
    // the buddy.
    second.items = {
        {"STATIC", IDC_STATIC, SS_LEFT, 10, 10, 60, 8, "Reference", 0},
        {"EDIT", IDC_TEST_EDIT, ES_READONLY | ES_NUMBER | WS_BORDER, 10, 22, 40, 12, "", 0},
        {UPDOWN_CLASSA, IDC_TEST_SPIN, UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS, 0, 0,
         10, 12, "", 0},
    };
    t.dialogs = {first, second};
    t.strings = {{IDS_TEST_CAPTION, "Test Sheet"}};
    t.bitmaps = {{IDB_TEST_GREEN, Solid(20, 10, 0x00C000)}, {IDB_TEST_RED, Solid(20, 10, 0xE00000)}};
    Image big(32, 32, 0x0000A0), small(16, 16, 0x0000A0);
    for (int i = 8; i < 24; ++i) big.At(i, i) = 0xFFFFFF;
    t.icons = {{IDI_TEST, {big, small}, 16}};
    return t;
}

}  // namespace

const plat::ui::ResourceTable& TestResources() {
    // Built on first use and kept until the program ends, so the registered pointer stays valid
    // from test to test.
    static const plat::ui::ResourceTable table = MakeResources();
    return table;
}

HINSTANCE TestInstance() {
    return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x5A0000));
}

void UiTest::SetUp() {
    KernelTest::SetUp();
    plat::ui::RegisterResources(TestInstance(), &TestResources());
    AfxSetResourceHandle(TestInstance());
    plat::ui::ClearMessageBoxesShown();
    plat::ui::SetMessageBoxHandler(nullptr);
    process_ = std::make_unique<plat::win32::UserProcess>("ui");
}

void UiTest::TearDown() {
    if (thread_) {
        // Whatever the test left open closes as a user would close it.
        for (int i = 0; i < 10 && !UiThreadEnded(); ++i) {
            // Closing one window may uncover or bring up another, hence up to ten rounds, each
            // giving the thread 5 ms to react.
            for (HWND w : plat::ui::TopLevelWindows()) plat::ui::PressCloseBox(w);
            Settle();
        }
        EXPECT_TRUE(UiThreadEnded()) << "the UI thread did not end";
        // The handle was created inside the process, so it is closed there too, before the process
        // ends.
        auto in = process_->Enter();
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    process_->End();
    process_.reset();
    plat::ui::SetMessageBoxHandler(nullptr);
    plat::ui::UnregisterResources(TestInstance());
    KernelTest::TearDown();
}

DWORD UiTest::Trampoline(LPVOID parameter) {
    static_cast<UiTest*>(parameter)->fn_();
    return 0;
}

void UiTest::StartUiThread(std::function<void()> fn) {
    // Kept in a member because the new thread calls it through Trampoline, perhaps after this
    // function has returned. The thread gets this as its parameter, so the fixture must outlive
    // it.
    fn_ = std::move(fn);
    auto in = process_->Enter();
    thread_ = CreateThread(nullptr, 0, Trampoline, this, 0, nullptr);
    ASSERT_NE(thread_, nullptr);
}

bool UiTest::UiThreadEnded() {
    auto in = process_->Enter();
    // The zero timeout only polls, and having no thread counts as ended.
    return !thread_ || WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0;
}

HWND UiTest::WaitForWindow(const std::string& caption) {
    HWND found = nullptr;
    plat::RunUntil([&] { return (found = plat::ui::FindTopLevel(caption)) != nullptr; },
                   std::chrono::seconds(1));
    // Lets the window finish its initialisation before the test looks at it. After a second
    // without a match, found is still null and is returned so.
    Settle();
    return found;
}

}  // namespace plat::test
