// The lamp control against its sprite sheet, pixel for pixel: where the cell lands in client areas
// of each size, the background that shows through its magenta, and the state a paint redraws.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "control-panel/pages/led.h"
#include "control-panel/resources/resource_ids.h"
#include "control-panel/resources/resources.h"
#include "platform/ui/screen.h"
#include "tests/ui/ui_fixture.h"

namespace {

using namespace plat::test;
using plat::ui::Image;

constexpr UINT WM_RUN = WM_APP + 1;
constexpr int kLampId = 100;
const HINSTANCE kCplInstance = reinterpret_cast<HINSTANCE>(0x7A000000);

LRESULT Runner(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_RUN) {
        (*reinterpret_cast<std::function<void()>*>(lParam))();
        return 0;
    }
    return DefDlgProcA(hwnd, message, wParam, lParam);
}

class LedTest : public UiTest {
  protected:
    void SetUp() override {
        UiTest::SetUp();
        plat::ui::RegisterResources(kCplInstance, &CplResources());
        AfxSetResourceHandle(kCplInstance);
        for (const auto& b : CplResources().bitmaps)
            if (b.id == IDB_LED_SPRITES) sprites_ = b.image;
    }
    void TearDown() override {
        if (parent_) {
            auto* call = new std::function<void()>([this] { DestroyWindow(parent_); });
            PostMessageA(parent_, WM_RUN, 0, reinterpret_cast<LPARAM>(call));
            Settle();
            delete call;
        }
        UiTest::TearDown();
        plat::ui::UnregisterResources(kCplInstance);
    }

    // A window with static controls of the given client sizes, each taken over by a lamp (lamp i has
    // the id 100 + i); `before` runs on each lamp before it has its window.
    void Open(std::vector<SIZE> sizes, std::function<void(CLed&)> before = {}) {
        StartUiThread([this, sizes, before] {
            std::vector<std::unique_ptr<CLed>> lamps;
            HWND parent = CreateWindowExA(0, "#32770", "Lamp", WS_POPUP | WS_CAPTION, 0, 0, 200, 80, nullptr,
                                          nullptr, nullptr, nullptr);
            SetWindowLongPtrA(parent, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Runner));
            for (size_t i = 0; i < sizes.size(); ++i) {
                auto& lamp = *lamps.emplace_back(std::make_unique<CLed>());
                if (before) before(lamp);
                int id = kLampId + static_cast<int>(i);
                CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 4 + 30 * static_cast<int>(i), 10,
                                sizes[i].cx, sizes[i].cy, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
                lamp.SubclassDlgItem(id, CWnd::FromHandle(parent));
                lamps_.push_back(&lamp);
            }
            ShowWindow(parent, SW_SHOW);
            MSG msg;
            while (IsWindow(parent) && GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
            lamps_.clear();
        });
        parent_ = WaitForWindow("Lamp");
        ASSERT_NE(parent_, nullptr);
        Settle();
    }
    // Runs fn on the UI thread with lamp i.
    void OnLamp(std::function<void(CLed&)> fn, size_t i = 0) {
        auto* call = new std::function<void()>([this, fn, i] { fn(*lamps_.at(i)); });
        PostMessageA(parent_, WM_RUN, 0, reinterpret_cast<LPARAM>(call));
        Settle();
        delete call;
    }
    // Paints the lamp's whole client area in a colour, as the dialog's background under it.
    void Background(COLORREF colour, size_t i = 0) {
        OnLamp(
            [colour](CLed& lamp) {
                CClientDC dc(&lamp);
                RECT r{};
                lamp.GetClientRect(&r);
                dc.FillSolidRect(&r, colour);
            },
            i);
    }
    Image LampPicture(size_t i = 0) {
        return plat::ui::Capture(::GetDlgItem(parent_, kLampId + static_cast<int>(i)));
    }
    // What a lamp of that state shows over the background: the cell at (left, top), magenta see-through.
    Image Expected(int width, int height, int left, int top, int row, int column, uint32_t background) {
        Image image(width, height, background);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                uint32_t p = sprites_.At(column * 16 + x, row + y);
                if (p != 0xFF00FF && left + x < width && top + y < height) image.At(left + x, top + y) = p;
            }
        return image;
    }

    HWND parent_ = nullptr;
    std::vector<CLed*> lamps_;
    Image sprites_;
};

TEST_F(LedTest, TheSpriteSheetHoldsThreeColumnsOfEightRowsOnMagenta) {
    ASSERT_EQ(sprites_.width, 48);
    ASSERT_EQ(sprites_.height, 128);
    EXPECT_EQ(sprites_.At(0, 0), 0xFF00FFu);
    EXPECT_EQ(sprites_.At(8, 16 + 8), 0x00FF00u);       // row 16, column 0: bright green, circular
    EXPECT_EQ(sprites_.At(16 + 8, 8), 0x800000u);       // row 0, column 1: dark red
    EXPECT_EQ(sprites_.At(16 + 8, 48 + 8), 0x000080u);  // row 48, column 1: navy
    EXPECT_EQ(sprites_.At(32 + 8, 64 + 8), 0xC0C0C0u);  // row 64, column 2: grey, square
    EXPECT_EQ(sprites_.At(32 + 1, 64 + 1), 0xFFFFFFu);  // its raised frame
    EXPECT_EQ(sprites_.At(32 + 14, 64 + 8), 0x808080u);
    EXPECT_EQ(sprites_.At(32, 64), 0xFF00FFu);
}

struct DrawCase {
    int width, height, left, top, row, column;
    COLORREF background;
};

TEST_F(LedTest, TheCellLandsInTheMiddleOrAtTheOriginClippedAndMagentaShowsTheBackground) {
    const DrawCase cases[] = {
        {20, 20, 2, 2, LED_ROW_RED, LED_COL_DARK, RGB(10, 20, 30)},
        {16, 16, 0, 0, LED_ROW_GREEN, LED_COL_LIT, RGB(212, 208, 200)},
        {15, 13, 0, 0, LED_ROW_RED + LED_ROW_SQUARE, LED_COL_GREY, RGB(0, 0, 255)},
        {21, 19, 2, 1, LED_ROW_BLUE, LED_COL_LIT, RGB(255, 255, 255)},
    };
    std::vector<SIZE> sizes;
    for (const auto& c : cases) sizes.push_back(SIZE{c.width, c.height});
    Open(sizes);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(testing::Message()
                     << c.width << " x " << c.height << ", row " << c.row << ", column " << c.column);
        Background(c.background, i);
        OnLamp([&](CLed& lamp) { lamp.SetState(c.row, c.column, 0); }, i);
        const uint32_t background =
            (GetRValue(c.background) << 16) | (GetGValue(c.background) << 8) | GetBValue(c.background);
        EXPECT_EQ(LampPicture(i), Expected(c.width, c.height, c.left, c.top, c.row, c.column, background));
    }
}

TEST_F(LedTest, ALampSetBeforeItHasAWindowKeepsTheStateAndAPaintRedrawsIt) {
    Open({SIZE{16, 16}}, [](CLed& lamp) {
        lamp.SetState(LED_ROW_GREEN, LED_COL_LIT, 0);  // no window yet: nothing is drawn
    });
    OnLamp([](CLed& lamp) {
        EXPECT_EQ(lamp.Row(), LED_ROW_GREEN);
        EXPECT_EQ(lamp.Column(), LED_COL_LIT);
    });
    // Covered by something else, then uncovered: the paint draws the last state over the background.
    Background(RGB(1, 2, 3));
    OnLamp([](CLed& lamp) { lamp.Invalidate(); });
    EXPECT_EQ(LampPicture(), Expected(16, 16, 0, 0, LED_ROW_GREEN, LED_COL_LIT, 0x010203));
}

TEST_F(LedTest, ANewLampShowsDarkRed) {
    Open({SIZE{16, 16}});
    Background(RGB(9, 9, 9));
    OnLamp([](CLed& lamp) { lamp.Invalidate(); });
    EXPECT_EQ(LampPicture(), Expected(16, 16, 0, 0, LED_ROW_RED, LED_COL_DARK, 0x090909));
}

}  // namespace
