#include "control-panel/resources/resources.h"

#include "control-panel/resources/resource_ids.h"

namespace {

// The 16 colours of the icon's palette that it uses.
constexpr uint32_t kBlack = 0x000000, kGrey = 0x808080, kSilver = 0xC0C0C0, kWhite = 0xFFFFFF, kNavy = 0x000080,
                   kRed = 0xFF0000, kLime = 0x00FF00;

// The device's face in small: a dark panel with three fader slots and their knobs, a red lamp.
plat::ui::Image Icon(int size) {
    plat::ui::Image image(size, size, kSilver);
    auto fill = [&](int x0, int y0, int x1, int y1, uint32_t c) {
        for (int y = y0 * size / 32; y < y1 * size / 32; ++y)
            for (int x = x0 * size / 32; x < x1 * size / 32; ++x) image.At(x, y) = c;
    };
    fill(2, 4, 30, 28, kBlack);
    fill(3, 5, 29, 27, kNavy);
    for (int i = 0; i < 3; ++i) {
        int x = 7 + i * 8;
        fill(x, 8, x + 2, 24, kGrey);
        int knob = 10 + i * 4;
        fill(x - 2, knob, x + 4, knob + 3, kWhite);
    }
    fill(25, 7, 28, 9, kRed);
    fill(25, 11, 28, 13, kLime);
    return image;
}

plat::ui::DialogTemplate Page(int id, short cx, short cy, const char* title) {
    plat::ui::DialogTemplate t;
    t.id = static_cast<WORD>(id);
    t.style = WS_CHILD | WS_CAPTION | DS_CONTROL;
    t.cx = cx;
    t.cy = cy;
    t.title = title;
    return t;
}

plat::ui::ResourceTable Make() {
    plat::ui::ResourceTable t;
    // The pages' controls come with the pages themselves.
    t.dialogs = {Page(IDD_MAIN_PAGE, 308, 201, "DX-610 Control Panel"), Page(IDD_TUNER_PAGE, 305, 178, "Tuner"),
                 Page(IDD_SYSTEM_PAGE, 305, 178, "System")};
    t.strings = {{IDS_CPL_NAME, "DX-610"},
                 {IDS_CPL_INFO, "Changes the DX-610 settings."},
                 {IDS_SHEET_CAPTION, "Velmor DX-610 Control Panel"}};
    t.icons = {{static_cast<WORD>(IDI_CPL), {Icon(32), Icon(16)}, 16}};
    return t;
}

}  // namespace

const plat::ui::ResourceTable& CplResources() {
    static const plat::ui::ResourceTable table = Make();
    return table;
}
