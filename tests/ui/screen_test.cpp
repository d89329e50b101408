// The screen below the framework: queues and timers in virtual time, message boxes, resources,
// GDI drawing with its clipping, and pictures of a sheet compared pixel for pixel with a stored one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/ui/screen.h"
#include "tests/ui/ui_fixture.h"

namespace {

using namespace plat::test;
using namespace std::chrono_literals;
using plat::ui::Image;

struct Seen {
    UINT message;
    WPARAM wParam;
    DWORD at;
};
std::vector<Seen>* g_seen = nullptr;

LRESULT Recorder(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER || message == WM_USER + 1) g_seen->push_back({message, wParam, timeGetTime()});
    if (message == WM_USER + 2) return static_cast<LRESULT>(wParam * 2);
    if (message == WM_USER + 4) return static_cast<LRESULT>(GetCurrentThreadId());
    if (message == WM_CLOSE) return DestroyWindow(hwnd);
    if (message == WM_USER + 3) {
        KillTimer(hwnd, 7);
        return 0;
    }
    return DefDlgProcA(hwnd, message, wParam, lParam);
}

class ScreenTest : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        g_seen = &seen_;
    }
    void TearDown() override {
        UiTest::TearDown();
        g_seen = nullptr;
    }

    // A plain dialog window on the UI thread with the recorder as its procedure, in a loop until closed.
    HWND OpenRecorder() {
        StartUiThread([this] {
            HWND w = CreateWindowExA(0, "#32770", "Recorder", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 200,
                                     100, nullptr, nullptr, nullptr, nullptr);
            SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Recorder));
            ShowWindow(w, SW_SHOW);
            start_ = timeGetTime();
            SetTimer(w, 7, 100, nullptr);
            MSG msg;
            while (IsWindow(w) && GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
        });
        return WaitForWindow("Recorder");
    }

    std::vector<Seen> seen_;
    DWORD start_ = 0;
};

TEST_F(ScreenTest, TimersTickOnTheVirtualClockAndPostedMessagesKeepTheirOrder) {
    HWND w = OpenRecorder();
    ASSERT_NE(w, nullptr);
    plat::RunFor(350ms);
    PostMessageA(w, WM_USER + 1, 1, 0);
    PostMessageA(w, WM_USER + 1, 2, 0);
    EXPECT_EQ(SendMessageA(w, WM_USER + 2, 21, 0), 42);  // answered by the window's thread
    SendMessageA(w, WM_USER + 3, 0, 0);                  // kills the timer
    plat::RunFor(300ms);
    ASSERT_EQ(seen_.size(), 5u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen_[i].message, static_cast<UINT>(WM_TIMER));
        EXPECT_EQ(seen_[i].wParam, 7u);
        EXPECT_EQ(seen_[i].at - start_, static_cast<DWORD>(100 * (i + 1)));
    }
    EXPECT_EQ(seen_[3].wParam, 1u);
    EXPECT_EQ(seen_[4].wParam, 2u);
    PostMessageA(w, WM_CLOSE, 0, 0);
}

TEST_F(ScreenTest, AMessageBoxIsAnsweredByTheHandlerAndRecorded) {
    plat::ui::SetMessageBoxHandler(
        [](const plat::ui::MessageBoxCall& call) { return call.type == MB_YESNO ? IDNO : IDOK; });
    EXPECT_EQ(MessageBoxA(nullptr, "Can't find it", "Startup Error", MB_OK), IDOK);
    EXPECT_EQ(MessageBoxA(nullptr, "Save?", "Question", MB_YESNO), IDNO);
    plat::ui::SetMessageBoxHandler(nullptr);
    EXPECT_EQ(MessageBoxA(nullptr, "Retry?", nullptr, MB_RETRYCANCEL), IDRETRY);  // the first button
    auto shown = plat::ui::MessageBoxesShown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text, "Can't find it");
    EXPECT_EQ(shown[0].caption, "Startup Error");
    EXPECT_EQ(shown[0].type, MB_OK);
    EXPECT_FALSE(shown[0].hasOwner);
}

TEST_F(ScreenTest, ASendToAWindowDestroyedBeforeItsThreadTookItAnswersZero) {
    std::atomic<HWND> made{nullptr};
    StartUiThread([&] {
        HWND w = CreateWindowExA(0, "#32770", "Doomed", WS_POPUP | WS_CAPTION, 0, 0, 100, 50, nullptr,
                                 nullptr, nullptr, nullptr);
        made = w;
        Sleep(50);  // busy elsewhere: no message loop takes what was sent
        DestroyWindow(w);
    });
    ASSERT_TRUE(plat::RunUntil([&] { return made.load() != nullptr; }, 1s));
    EXPECT_EQ(SendMessageA(made.load(), WM_USER + 2, 21, 0), 0);
    EXPECT_FALSE(IsWindow(made.load()));
}

TEST_F(ScreenTest, ALookRunsOnTheWindowsThreadAndNotAtAllForAWindowGone) {
    HWND w = OpenRecorder();
    ASSERT_NE(w, nullptr);
    const auto ownThread = static_cast<DWORD>(SendMessageA(w, WM_USER + 4, 0, 0));
    DWORD lookThread = 0;
    LRESULT answer = 0;
    plat::ui::Look(w, [&] {
        lookThread = GetCurrentThreadId();
        answer = SendMessageA(w, WM_USER + 2, 21, 0);
    });
    EXPECT_NE(lookThread, GetCurrentThreadId());
    EXPECT_EQ(lookThread, ownThread);
    EXPECT_EQ(answer, 42);
    PostMessageA(w, WM_CLOSE, 0, 0);
    ASSERT_TRUE(plat::RunUntil([&] { return !IsWindow(w); }, 1s));
    bool looked = false;
    plat::ui::Look(w, [&] { looked = true; });
    EXPECT_FALSE(looked);
}

TEST_F(ScreenTest, ALookAtAWindowDestroyedBeforeItsThreadTookItIsNotRun) {
    std::atomic<HWND> made{nullptr};
    StartUiThread([&] {
        HWND w = CreateWindowExA(0, "#32770", "Doomed", WS_POPUP | WS_CAPTION, 0, 0, 100, 50, nullptr,
                                 nullptr, nullptr, nullptr);
        made = w;
        Sleep(50);  // busy elsewhere: no message loop takes the look
        DestroyWindow(w);
    });
    ASSERT_TRUE(plat::RunUntil([&] { return made.load() != nullptr; }, 1s));
    bool looked = false;
    plat::ui::Look(made.load(), [&] { looked = true; });
    EXPECT_FALSE(looked);
    EXPECT_FALSE(IsWindow(made.load()));
}

TEST_F(ScreenTest, GdiObjectsAreCountedUntilDeletedAndADialogsFontIsTheSystems) {
    const size_t before = plat::ui::GdiObjectCount();
    LOGFONTA logFont{};
    logFont.lfHeight = -20;
    HFONT font = CreateFontIndirectA(&logFont);
    HBITMAP bitmap = LoadBitmapA(TestInstance(), MAKEINTRESOURCEA(IDB_TEST_RED));
    EXPECT_EQ(plat::ui::GdiObjectCount(), before + 2);
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_EQ(plat::ui::GdiObjectCount(), before);

    // A face and size no other dialog of the program uses: the first dialog with it makes its font,
    // which stays for every later one, as a system font does, and is no object of the program's.
    static plat::ui::ResourceTable table = [] {
        plat::ui::ResourceTable t;
        plat::ui::DialogTemplate d;
        d.id = 777;
        d.style = WS_POPUP | WS_CAPTION;
        d.cx = 80;
        d.cy = 40;
        d.title = "Own Face";
        d.faceName = "Lifetime Sans";
        d.pointSize = 13;
        d.items = {{"STATIC", IDC_STATIC, SS_LEFT, 4, 4, 60, 8, "Text", 0}};
        t.dialogs = {d};
        return t;
    }();
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x5B0000));
    plat::ui::RegisterResources(instance, &table);
    std::atomic<bool> done{false};
    StartUiThread([&] {
        HWND dialog = CreateDialogParamA(instance, MAKEINTRESOURCEA(777), nullptr, nullptr, 0);
        EXPECT_NE(dialog, nullptr);
        DestroyWindow(dialog);
        done = true;
    });
    ASSERT_TRUE(plat::RunUntil([&] { return done.load(); }, 1s));
    EXPECT_EQ(plat::ui::GdiObjectCount(), before);
    plat::ui::UnregisterResources(instance);
}

TEST_F(ScreenTest, ResourcesLoadByNumberFromTheirModule) {
    char text[64];
    EXPECT_EQ(LoadStringA(TestInstance(), IDS_TEST_CAPTION, text, sizeof text), 10);
    EXPECT_STREQ(text, "Test Sheet");
    EXPECT_EQ(LoadStringA(TestInstance(), IDS_TEST_CAPTION, text, 5), 4);  // cut to the buffer
    EXPECT_STREQ(text, "Test");
    EXPECT_EQ(LoadStringA(TestInstance(), 999, text, sizeof text), 0);
    EXPECT_EQ(LoadStringA(nullptr, IDS_TEST_CAPTION, text, sizeof text), 0);
    HBITMAP bitmap = LoadBitmapA(TestInstance(), MAKEINTRESOURCEA(IDB_TEST_RED));
    ASSERT_NE(bitmap, nullptr);
    BITMAP bm{};
    EXPECT_EQ(GetObjectA(bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 20);
    EXPECT_EQ(bm.bmHeight, 10);
    EXPECT_EQ(GetObjectA(bitmap, 4, &bm), 0);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_EQ(LoadBitmapA(TestInstance(), MAKEINTRESOURCEA(999)), nullptr);
    HICON icon = LoadIconA(TestInstance(), MAKEINTRESOURCEA(IDI_TEST));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconA(TestInstance(), MAKEINTRESOURCEA(IDI_TEST)), icon);  // a shared resource
    const auto* record = plat::ui::IconOf(icon);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->images.size(), 2u);
    EXPECT_EQ(record->colors, 16);
}

TEST_F(ScreenTest, BlitsCopyFromMemoryBitmapsAndStayInsideTheirTarget) {
    const uint8_t rows[2][4] = {{0, 0, 0xFF, 0},
                                {0, 0xFF, 0, 0}};  // 24-bit pixels: red, then green (B, G, R), padded
    HBITMAP source = CreateBitmap(1, 2, 1, 24, rows);
    HBITMAP target = CreateCompatibleBitmap(nullptr, 4, 4);
    HDC from = CreateCompatibleDC(nullptr), to = CreateCompatibleDC(nullptr);
    SelectObject(from, source);
    HGDIOBJ previous = SelectObject(to, target);
    EXPECT_EQ(SelectObject(from, target), nullptr);  // a bitmap is in one DC at a time
    EXPECT_TRUE(BitBlt(to, 3, 2, 5, 5, from, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(to, 3, 2), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(to, 3, 3), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(to, 2, 2), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(to, 4, 2), CLR_INVALID);  // outside the bitmap
    EXPECT_EQ(SetBkColor(to, RGB(1, 2, 3)), RGB(255, 255, 255));
    EXPECT_EQ(GetBkColor(to), RGB(1, 2, 3));
    EXPECT_FALSE(DeleteObject(target));  // still selected
    SelectObject(to, previous);
    EXPECT_TRUE(DeleteObject(target));
    DeleteDC(from);
    DeleteDC(to);
    EXPECT_TRUE(DeleteObject(source));
}

// A colour copied into a monochrome bitmap gives 1 where it is the source's background colour; a
// monochrome one copied out takes the target's text colour for 0 and its background colour for 1;
// a memory DC's compatible bitmap has the format of the bitmap selected in it.
TEST_F(ScreenTest, BlitsConvertBetweenColourAndMonochromeAndInvert) {
    const uint8_t rows[1][8] = {
        {0xFF, 0x00, 0xFF, 0x10, 0x20, 0x30, 0, 0}};  // magenta, then RGB(0x30, 0x20, 0x10)
    HBITMAP colour = CreateBitmap(2, 1, 1, 24, rows);
    HDC from = CreateCompatibleDC(nullptr), maskDc = CreateCompatibleDC(nullptr),
        to = CreateCompatibleDC(nullptr);
    HBITMAP fresh = CreateCompatibleBitmap(maskDc, 2, 1);
    BITMAP bm{};
    GetObjectA(fresh, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    HBITMAP mask = CreateBitmap(2, 1, 1, 1, nullptr);
    HBITMAP work = CreateCompatibleBitmap(nullptr, 2, 1);
    SelectObject(from, colour);
    SelectObject(maskDc, mask);
    HGDIOBJ previous = SelectObject(to, work);
    SetBkColor(from, RGB(255, 0, 255));
    ASSERT_TRUE(BitBlt(maskDc, 0, 0, 2, 1, from, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(maskDc, 0, 0), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(maskDc, 1, 0), RGB(0, 0, 0));
    SetTextColor(to, RGB(1, 2, 3));
    SetBkColor(to, RGB(200, 100, 50));
    ASSERT_TRUE(BitBlt(to, 0, 0, 2, 1, maskDc, 0, 0, SRCCOPY));
    EXPECT_EQ(GetPixel(to, 0, 0), RGB(200, 100, 50));
    EXPECT_EQ(GetPixel(to, 1, 0), RGB(1, 2, 3));
    ASSERT_TRUE(BitBlt(to, 0, 0, 2, 1, from, 0, 0, SRCINVERT));
    EXPECT_EQ(GetPixel(to, 0, 0), RGB(200 ^ 255, 100, 50 ^ 255));
    EXPECT_EQ(GetPixel(to, 1, 0), RGB(1 ^ 0x30, 2 ^ 0x20, 3 ^ 0x10));
    EXPECT_FALSE(BitBlt(to, 0, 0, 2, 1, from, 0, 0, 0x00BB0226));  // a raster operation not drawn
    SelectObject(to, previous);
    for (HDC dc : {from, maskDc, to}) DeleteDC(dc);
    for (HBITMAP b : {colour, mask, work, fresh}) EXPECT_TRUE(DeleteObject(b));
}

TEST_F(ScreenTest, APictureWriteThatFailsNamesTheFileAndLeavesNothingBehind) {
    Image image(3, 2, 0x123456);
    image.At(2, 1) = 0xFEDCBA;
    auto dir = std::filesystem::temp_directory_path() / ("dx610-ui-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string error;
    ASSERT_TRUE(plat::ui::WritePng((dir / "a.png").string(), image, error)) << error;
    Image back;
    ASSERT_TRUE(plat::ui::ReadPng((dir / "a.png").string(), back, error)) << error;
    EXPECT_EQ(back, image);
    std::string missing = (dir / "no" / "b.png").string();
    EXPECT_FALSE(plat::ui::WritePng(missing, image, error));
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    EXPECT_FALSE(plat::ui::ReadPng((dir / "none.png").string(), back, error));
    EXPECT_EQ(back, image);  // a failed read changes nothing
    std::filesystem::remove_all(dir);
}

// A list repainted over the top edge of a group box made after it repaints the group box, which
// erases its inside; the label made after the group box, inside it and clear of the list, is painted
// again too.
TEST_F(ScreenTest, AWindowRepaintedAboveAnotherRepaintsWhatLiesAboveThatOneInTurn) {
    HWND list = nullptr, label = nullptr;
    StartUiThread([&] {
        HWND w = CreateWindowExA(0, "#32770", "Layers", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 200, 140,
                                 nullptr, nullptr, nullptr, nullptr);
        SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Recorder));  // closes on WM_CLOSE
        list = CreateWindowExA(0, "COMBOBOX", "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 10, 4, 120, 60, w,
                               nullptr, nullptr, nullptr);
        CreateWindowExA(0, "BUTTON", "Group", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 4, 56, 180, 60, w, nullptr,
                        nullptr, nullptr);
        label = CreateWindowExA(0, "STATIC", "Label", WS_CHILD | WS_VISIBLE | SS_LEFT, 20, 80, 60, 14, w,
                                nullptr, nullptr, nullptr);
        ShowWindow(w, SW_SHOW);
        MSG msg;
        while (IsWindow(w) && GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
    });
    ASSERT_NE(WaitForWindow("Layers"), nullptr);
    const Image before = plat::ui::Capture(label);
    ASSERT_NE(before, Image(before.width, before.height, before.At(0, 0))) << "the label shows no text";
    InvalidateRect(list, nullptr, TRUE);
    Settle();
    EXPECT_EQ(plat::ui::Capture(label), before);
}

// The picture of the test sheet as the user sees it, compared with the stored one. Set
// DX610_UPDATE_PICTURES to write the stored picture anew after a deliberate drawing change.
class PictureTest : public UiTest {};

class PicturePage : public CPropertyPage {
  public:
    PicturePage() : CPropertyPage(IDD_TEST_FIRST) {}
    int list = 0, radio = 1, check = 1, slider = 30;

  protected:
    void DoDataExchange(CDataExchange* dx) override {
        DDX_CBIndex(dx, IDC_TEST_LIST, list);
        DDX_Radio(dx, IDC_TEST_RADIO_A, radio);
        DDX_Check(dx, IDC_TEST_CHECK, check);
        DDX_Slider(dx, IDC_TEST_SLIDER, slider);
    }
    BOOL OnInitDialog() override {
        ::SendDlgItemMessageA(m_hWnd, IDC_TEST_LEVEL, TBM_SETRANGE, FALSE, MAKELPARAM(0, 255));
        ::SendDlgItemMessageA(m_hWnd, IDC_TEST_LEVEL, TBM_SETTICFREQ, 32, 0);
        ::SendDlgItemMessageA(m_hWnd, IDC_TEST_LEVEL, TBM_SETPOS, TRUE, 64);
        ::SendDlgItemMessageA(m_hWnd, IDC_TEST_SLIDER, TBM_SETRANGE, FALSE, MAKELPARAM(0, 255));
        return CPropertyPage::OnInitDialog();
    }
};

TEST_F(PictureTest, TheDrawnSheetMatchesItsStoredPicture) {
    auto sheet = std::make_unique<CPropertySheet>(IDS_TEST_CAPTION);
    PicturePage first;
    CPropertyPage second(IDD_TEST_SECOND);
    sheet->AddPage(&first);
    sheet->AddPage(&second);
    sheet->m_psh.dwFlags |= PSH_NOAPPLYNOW;
    StartUiThread([&] { sheet->DoModal(); });
    HWND window = WaitForWindow("Test Sheet");
    ASSERT_NE(window, nullptr);
    Image picture = plat::ui::Capture(window);
    ASSERT_GT(picture.width, 100);
    const std::string stored = std::string(DX610_UI_TEST_DATA) + "/test_sheet.png";
    std::string error;
    if (std::getenv("DX610_UPDATE_PICTURES")) {
        ASSERT_TRUE(plat::ui::WritePng(stored, picture, error)) << error;
    }
    Image expected;
    ASSERT_TRUE(plat::ui::ReadPng(stored, expected, error)) << error;
    ASSERT_EQ(picture.width, expected.width);
    ASSERT_EQ(picture.height, expected.height);
    int differ = 0;
    for (size_t i = 0; i < picture.pixels.size(); ++i) differ += picture.pixels[i] != expected.pixels[i];
    EXPECT_EQ(differ, 0) << "pixels differ from " << stored;
    // The picture changes with what the sheet shows.
    plat::ui::Click(::GetDlgItem(first.m_hWnd, IDC_TEST_CHECK));
    Settle();
    EXPECT_NE(plat::ui::Capture(window), picture);
    // A page's control alone: its part of the sheet.
    Image lamp = plat::ui::Capture(::GetDlgItem(first.m_hWnd, IDC_TEST_LAMP));
    EXPECT_EQ(lamp.width, 20);
    EXPECT_EQ(lamp.height, 10);
    EXPECT_EQ(lamp.At(5, 5), 0x00C000u);
    plat::ui::PressKey(window, VK_ESCAPE);
    ASSERT_TRUE(plat::RunUntil([&] { return UiThreadEnded(); }, 1s));
}

}  // namespace
