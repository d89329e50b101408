/*
 * Builds the applet's dialogs, strings, bitmaps and icon in code and hands them out as one
 * read-only table. Page makes an empty dialog frame, the page functions list its controls, and the
 * drawing functions paint each image pixel by pixel; Make joins the results into the table once,
 * and CplResources returns a reference to it. The order of the controls matters as well as their
 * ids, since it decides the radio groups, the tab order and which field the spin control adopts.
 */
#include "control-panel/resources/resources.h"

#include "control-panel/resources/resource_ids.h"

namespace {

// The 16 colours of the icon's palette that it uses.
constexpr uint32_t kBlack = 0x000000, kGrey = 0x808080, kSilver = 0xC0C0C0, kWhite = 0xFFFFFF,
                   kNavy = 0x000080, kRed = 0xFF0000, kLime = 0x00FF00;

// The device's face in small: a dark panel with three fader slots and their knobs, a red lamp.
plat::ui::Image Icon(int size) {
    plat::ui::Image image(size, size, kSilver);
    auto fill = [&](int x0, int y0, int x1, int y1, uint32_t c) {
        // Coordinates are on a 32 x 32 grid and scaled with rounding down; the upper bounds are
        // exclusive. At size 16 the panel's 2..30 becomes 1..15, and the navy face's 3..29 becomes
        // 1..14, so the black rim remains only on the right and bottom.
        for (int y = y0 * size / 32; y < y1 * size / 32; ++y)
            for (int x = x0 * size / 32; x < x1 * size / 32; ++x) image.At(x, y) = c;
    };
    fill(2, 4, 30, 28, kBlack);
    fill(3, 5, 29, 27, kNavy);
    for (int i = 0; i < 3; ++i) {
        // Slots start at 7, 15 and 23, and the knobs step down by 4. A knob is 6 wide around a
        // slot of 2. The lamps at 25 clear the last slot, which ends at 24, and sit above its knob
        // at 18.
        int x = 7 + i * 8;
        fill(x, 8, x + 2, 24, kGrey);
        int knob = 10 + i * 4;
        fill(x - 2, knob, x + 4, knob + 3, kWhite);
    }
    fill(25, 7, 28, 9, kRed);
    fill(25, 11, 28, 13, kLime);
    return image;
}

// A lamp: a 20 x 10 face of one colour with a darker rim.
plat::ui::Image Lamp(uint32_t face, uint32_t rim) {
    plat::ui::Image image(20, 10, rim);
    for (int y = 1; y < 9; ++y)
        for (int x = 1; x < 19; ++x) image.At(x, y) = face;
    return image;
}

plat::ui::DialogItem Item(const char* cls, int id, DWORD style, short x, short y, short cx, short cy,
                          const char* text = "", WORD image = 0) {
    return {cls, id, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, text, image};
}
plat::ui::DialogItem Label(const char* text, short x, short y, short cx, short cy = 8) {
    return Item("STATIC", IDC_STATIC, SS_LEFT, x, y, cx, cy, text);
}
plat::ui::DialogItem Group(const char* text, short x, short y, short cx, short cy) {
    return Item("BUTTON", IDC_STATIC, BS_GROUPBOX, x, y, cx, cy, text);
}
// Auto radio buttons clear the others of their group, and a group runs until the next control with
// WS_GROUP. Just the first button of a set therefore carries it, and its place in the set is the
// index that a radio data exchange uses.
plat::ui::DialogItem Radio(int id, const char* text, short x, short y, short cx, bool first) {
    return Item("BUTTON", id, BS_AUTORADIOBUTTON | (first ? WS_GROUP | WS_TABSTOP : 0), x, y, cx, 10, text);
}

// Left: surface, input with its lamps, status. Right: one monitor strip per input, recall and snapshots.
void MainPageControls(plat::ui::DialogTemplate& t) {
    const DWORD list = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP;
    const DWORD lamp = SS_BITMAP;
    // Order is part of the layout here: the analog button's WS_GROUP closes the fader pair, and
    // the signal lamp's WS_GROUP closes the analog and digital pair. The label after the second
    // fader button continues that button's text on a new line.
    t.items = {
        Group("Control Surface", 7, 4, 142, 68),
        Label("Protocol", 14, 18, 30),
        Item("COMBOBOX", IDC_PROTOCOL, list, 48, 16, 94, 60),
        Radio(IDC_FADER_MIDI_ONLY, "Master fader sends MIDI only", 14, 34, 130, true),
        Radio(IDC_FADER_AFFECTS_APP, "Master fader affects application", 14, 46, 130, false),
        Label("output and sends MIDI", 26, 57, 110),
        Group("Input", 7, 74, 142, 50),
        Radio(IDC_INPUT_ANALOG, "Analog", 14, 87, 50, true),
        Radio(IDC_INPUT_DIGITAL, "Digital  ----", 14, 103, 54, false),
        Item("STATIC", IDC_LED_SIGNAL, lamp | WS_GROUP, 72, 103, 14, 8, "", IDB_LAMP_GREEN),
        Item("STATIC", IDC_LED_FORMAT, lamp, 96, 103, 14, 8, "", IDB_LAMP_GREEN),
        Item("STATIC", IDC_LED_LOCK, lamp, 120, 103, 14, 8, "", IDB_LAMP_RED),
        Label("Signal", 70, 91, 24),
        Label("Fmt", 97, 91, 20),
        Label("Lock", 120, 91, 20),
        Group("Status", 7, 128, 142, 66),
        Label("Clock source:", 14, 142, 52),
        Item("STATIC", IDC_CLOCK_SOURCE, SS_LEFT, 72, 142, 70, 8, "Internal"),
        Label("Sample rate:", 14, 158, 52),
        Item("STATIC", IDC_SAMPLE_RATE, SS_LEFT, 72, 158, 70, 8, "44100"),
        Label("Resolution:", 14, 174, 52),
        Item("STATIC", IDC_RESOLUTION, SS_LEFT, 72, 174, 70, 8, "24 Bit"),
        Group("Input Monitor", 154, 4, 147, 124),
    };
    static const char* const kLetters[2] = {"A", "B"};
    for (short i = 0; i < 2; ++i) {
        // Strips start at 160 and 232; the second one's pan slider ends at 232 + 16 + 48 = 296,
        // inside the group's right edge at 301.
        short x = static_cast<short>(160 + i * 72);
        t.items.push_back(Label("Mute", x, 18, 20));
        t.items.push_back(Item("BUTTON", IDC_MUTE1 + i, BS_AUTOCHECKBOX | WS_TABSTOP,
                               static_cast<short>(x + 24), 17, 10, 10));
        t.items.push_back(Label("Pan", x, 34, 20));
        t.items.push_back(Item(TRACKBAR_CLASSA, IDC_PAN1 + i, TBS_HORZ | TBS_NOTICKS | WS_TABSTOP,
                               static_cast<short>(x + 16), 31, 48, 14));
        // A vertical trackbar has position 0 at its top and reports through WM_VSCROLL, while the
        // horizontal pan sliders report through WM_HSCROLL.
        t.items.push_back(Item(TRACKBAR_CLASSA, IDC_LEVEL1 + i,
                               TBS_VERT | TBS_AUTOTICKS | TBS_BOTH | WS_TABSTOP, static_cast<short>(x + 22),
                               48, 24, 66));
        t.items.push_back(
            Item("STATIC", IDC_STATIC, SS_CENTER, static_cast<short>(x + 30), 116, 8, 8, kLetters[i]));
    }
    // The combo box's WS_GROUP ends the recall pair. Its CBS_SORT leaves the entries 1 to 4 in
    // their given order, so the list index stays the snapshot number less one.
    t.items.insert(
        t.items.end(),
        {
            Group("At Startup Recall", 154, 132, 72, 62),
            Radio(IDC_RECALL_LAST, "Last settings", 160, 144, 62, true),
            Radio(IDC_RECALL_SNAPSHOT, "Snapshot", 160, 158, 62, false),
            Item("COMBOBOX", IDC_SNAPSHOT_SELECT, list | CBS_SORT, 160, 172, 40, 60),
            Group("Snapshots", 230, 132, 71, 62),
            Item("BUTTON", IDC_SAVE, BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 236, 146, 59, 14, "Save"),
        });
    static const char* const kDigits[4] = {"1", "2", "3", "4"};
    // Buttons stand at 236, 251, 266 and 281; the last ends at 295, level with the Save button
    // above.
    for (short n = 0; n < 4; ++n)
        t.items.push_back(Item("BUTTON", IDC_SNAPSHOT1 + n, BS_PUSHBUTTON | WS_TABSTOP,
                               static_cast<short>(236 + n * 15), 168, 14, 14, kDigits[n]));
    t.initData = {{IDC_PROTOCOL, {"DX-610 Native", "DX-830 Emulation"}},
                  {IDC_SNAPSHOT_SELECT, {"1", "2", "3", "4"}}};
}

// A latency slider of four positions with their buffer sizes under it, and the two modes.
void SystemPageControls(plat::ui::DialogTemplate& t) {
    // The size labels follow the slider's positions from left to right. The full mode button comes
    // first although its id is the higher one, because creation order and not the id gives the
    // radio index.
    t.items = {
        Group("Latency", 7, 7, 140, 60),
        Item(TRACKBAR_CLASSA, IDC_LATENCY, TBS_HORZ | TBS_AUTOTICKS | WS_TABSTOP | WS_GROUP, 20, 22, 100, 26),
        Label("256", 20, 50, 20),
        Label("512", 48, 50, 20),
        Label("1024", 78, 50, 20),
        Label("2048", 106, 50, 20),
        Group("USB Bandwidth Usage", 7, 74, 140, 48),
        Radio(IDC_FULL_MODE, "Midi and audio enabled", 14, 88, 124, true),
        Radio(IDC_MIDI_ONLY, "Midi enabled, Audio disabled", 14, 104, 124, false),
    };
}

// The lamps' sprite sheet: 3 columns (lit, dark, grey) by 8 rows of 16 x 16 cells on magenta, four
// colours of circular lamps over four of square ones, in the 16-colour palette.
plat::ui::Image LedSprites() {
    constexpr uint32_t kMagenta = 0xFF00FF;
    constexpr uint32_t kColours[4][2] = {
        {0xFF0000, 0x800000}, {0x00FF00, 0x008000}, {0xFFFF00, 0x808000}, {0x0000FF, 0x000080}};
    plat::ui::Image image(48, 128, kMagenta);
    for (int row = 0; row < 8; ++row)
        for (int column = 0; column < 3; ++column) {
            // Rows 4 to 7 reuse the colours of rows 0 to 3, so row 5 is the square green lamp. The
            // grey column is the same for every colour.
            const uint32_t fill = column == 2 ? kSilver : kColours[row % 4][column];
            const int x0 = column * 16, y0 = row * 16;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) {
                    uint32_t& p = image.At(x0 + x, y0 + y);
                    if (row < 4) {
                        // A disc of radius 7 with a rim: grey on the upper left, white on the lower right.
                        const double dx = x - 7.5, dy = y - 7.5, d = dx * dx + dy * dy;
                        // The centre 7.5 lies between two pixels, which keeps the disc symmetric
                        // in an even cell. Along y = 7, x = 0 gives 56.5 and stays magenta, x = 1
                        // and 2 give 42.5 and 30.5 and form the rim, and x = 3 gives 20.5 and
                        // takes the fill.
                        if (d > 7.0 * 7.0) continue;
                        p = d > 5.5 * 5.5 ? (dx + dy < 0 ? kGrey : kWhite) : fill;
                    } else {
                        // A raised frame: white on the top and left, grey on the bottom and right.
                        if (x == 0 || y == 0 || x == 15 || y == 15) continue;
                        // Bottom and right are tested first, so the corners at (14, 1) and (1, 14)
                        // are grey. The fill is left with 2 to 13 each way.
                        p = (x == 14 || y == 14) ? kGrey : (x == 1 || y == 1) ? kWhite : fill;
                    }
                }
            if (row < 4) {
                image.At(x0 + 5, y0 + 5) = kWhite;  // the highlight
                image.At(x0 + 6, y0 + 5) = kWhite;
                image.At(x0 + 5, y0 + 6) = kWhite;
            }
        }
    return image;
}

plat::ui::DialogTemplate Page(int id, short cx, short cy, const char* title) {
    plat::ui::DialogTemplate t;
    t.id = static_cast<WORD>(id);
    // DS_CONTROL lets the keyboard move through the page's controls as part of the sheet around
    // it, and the caption supplies the tab's text.
    t.style = WS_CHILD | WS_CAPTION | DS_CONTROL;
    t.cx = cx;
    t.cy = cy;
    t.title = title;
    return t;
}

// The tuner page's 8 x 8 meter segments and its 15 x 15 arrows (pointing right or left).
plat::ui::Image Square(uint32_t colour) {
    plat::ui::Image image(8, 8, kGrey);
    for (int y = 1; y < 7; ++y)
        for (int x = 1; x < 7; ++x) image.At(x, y) = colour;
    return image;
}
plat::ui::Image Arrow(uint32_t colour, bool right) {
    plat::ui::Image image(15, 15, kSilver);
    for (int x = 0; x < 15; ++x) {
        // Columns go in pairs of equal height. Pointing right, x = 0 reaches 7 and fills all 15
        // rows, and x = 14 reaches 0 and leaves the single point; pointing left mirrors this.
        const int reach = right ? 7 - x / 2 : x / 2;  // a triangle, its point at one end
        for (int y = 7 - reach; y <= 7 + reach; ++y) image.At(x, y) = colour;
    }
    return image;
}

plat::ui::DialogTemplate TunerPage() {
    plat::ui::DialogTemplate t = Page(IDD_TUNER_PAGE, 305, 178, "Tuner");
    t.items = {
        {"BUTTON", IDC_STATIC, BS_GROUPBOX, 7, 7, 70, 164, "Input", 0},
        {"STATIC", IDC_STATIC, SS_LEFT, 14, 20, 40, 8, "Channel", 0},
        {"COMBOBOX", IDC_TUNER_CHANNEL, CBS_DROPDOWNLIST | CBS_SORT | WS_TABSTOP, 14, 30, 40, 40, "", 0},
        {"STATIC", IDC_STATIC, SS_LEFT, 30, 60, 30, 8, "Level", 0},
    };
    // Segment 0 is the topmost, as the tuner page's threshold table expects. The counts 11 here
    // and 15 below repeat TUNER_METER_SEGMENTS and TUNER_LAMPS and have to change with them.
    for (int i = 0; i < 11; ++i)
        t.items.push_back({"STATIC", IDC_METER0 + i, SS_BITMAP, 16, static_cast<short>(56 + 4 * i), 5, 5, "",
                           IDB_METER_ON});
    t.items.push_back({"BUTTON", IDC_STATIC, BS_GROUPBOX, 84, 7, 214, 100, "Tuning", 0});
    for (int i = 0; i < 15; ++i) {
        // Distance from the centre lamp, which bends the row into an arc: lamp 7 sits at y 56,
        // lamps 0 and 14 at 70.
        const int off = i < 7 ? 7 - i : i - 7;
        t.items.push_back({"STATIC", IDC_TUNE_LED0 + i, SS_LEFT, static_cast<short>(108 + 10 * i),
                           static_cast<short>(56 + 2 * off), 10, 8, "", 0});
    }
    const char* labels[] = {"-35", "-25", "-15", "-5", "5", "15", "25", "35"};
    // Each label is the bound beyond which its lamp lights, not the middle of its range: lamp 4 is
    // marked -15 and covers -16 to -20. The x offset of 106 centres a 14-wide label under a
    // 10-wide lamp at 108.
    const int lamps[] = {0, 2, 4, 6, 8, 10, 12, 14};
    for (int k = 0; k < 8; ++k) {
        const int i = lamps[k], off = i < 7 ? 7 - i : i - 7;
        t.items.push_back({"STATIC", IDC_STATIC, SS_CENTER, static_cast<short>(106 + 10 * i),
                           static_cast<short>(68 + 2 * off), 14, 8, labels[k], 0});
    }
    t.items.push_back({"STATIC", IDC_STATIC, SS_CENTER, 176, 44, 14, 8, "0", 0});
    t.items.push_back({"STATIC", IDC_STATIC, SS_LEFT, 96, 24, 20, 8, "Flat", 0});
    t.items.push_back({"STATIC", IDC_FLAT_ARROW, SS_BITMAP, 118, 22, 10, 10, "", IDB_ARROW_RIGHT_RED});
    t.items.push_back({"STATIC", IDC_SHARP_ARROW, SS_BITMAP, 238, 22, 10, 10, "", IDB_ARROW_LEFT_RED});
    t.items.push_back({"STATIC", IDC_STATIC, SS_LEFT, 252, 24, 24, 8, "Sharp", 0});
    t.items.push_back({"STATIC", IDC_NOTE, SS_CENTER, 150, 78, 70, 26, "Note", 0});
    t.items.push_back({"BUTTON", IDC_STATIC, BS_GROUPBOX, 84, 112, 214, 59, "Reference", 0});
    t.items.push_back({"STATIC", IDC_STATIC, SS_LEFT, 96, 128, 40, 8, "Tuning", 0});
    t.items.push_back({"STATIC", IDC_STATIC, SS_LEFT, 96, 138, 40, 8, "Standard", 0});
    // UDS_AUTOBUDDY adopts the control created just before the spin, so this field and the next
    // entry must stay neighbours. The field is read-only: its number comes from the spin through
    // UDS_SETBUDDYINT.
    t.items.push_back({"EDIT", IDC_REF_EDIT, ES_READONLY | ES_NUMBER | WS_BORDER, 140, 130, 30, 12, "", 0});
    t.items.push_back({UPDOWN_CLASSA, IDC_REF_SPIN,
                       UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS, 0, 0, 10, 12, "",
                       0});
    t.initData = {{IDC_TUNER_CHANNEL, {"A", "B"}}};
    return t;
}

plat::ui::ResourceTable Make() {
    plat::ui::ResourceTable t;
    // The pages' controls come with the pages themselves.
    t.dialogs = {Page(IDD_MAIN_PAGE, 308, 201, "DX-610 Control Panel"), TunerPage(),
                 Page(IDD_SYSTEM_PAGE, 305, 178, "System")};
    // The indexes follow the order of the dialog list above. The tuner page at 1 is skipped
    // because TunerPage has already filled in its controls.
    MainPageControls(t.dialogs[0]);
    SystemPageControls(t.dialogs[2]);
    t.strings = {{IDS_CPL_NAME, "DX-610"},
                 {IDS_CPL_INFO, "Changes the DX-610 settings."},
                 {IDS_SHEET_CAPTION, "Velmor DX-610 Control Panel"}};
    t.bitmaps.push_back({static_cast<WORD>(IDB_LAMP_GREEN), Lamp(kLime, 0x008000)});
    t.bitmaps.push_back({static_cast<WORD>(IDB_LAMP_RED), Lamp(kRed, 0x800000)});
    t.bitmaps.push_back({static_cast<WORD>(IDB_LED_SPRITES), LedSprites()});
    // The dark arrows are a deep red rather than grey, and an unlit meter segment is silver inside
    // its grey border.
    const std::pair<int, plat::ui::Image> tuner[] = {
        {IDB_METER_OFF, Square(kSilver)},
        {IDB_METER_ON, Square(kLime)},
        {IDB_METER_HIGH, Square(0xFFFF00)},
        {IDB_METER_CLIP, Square(kRed)},
        {IDB_ARROW_RIGHT_DARK, Arrow(0x800000, true)},
        {IDB_ARROW_RIGHT_RED, Arrow(kRed, true)},
        {IDB_ARROW_RIGHT_GREEN, Arrow(kLime, true)},
        {IDB_ARROW_LEFT_DARK, Arrow(0x800000, false)},
        {IDB_ARROW_LEFT_RED, Arrow(kRed, false)},
        {IDB_ARROW_LEFT_GREEN, Arrow(kLime, false)},
    };
    for (const auto& [id, image] : tuner) t.bitmaps.push_back({static_cast<WORD>(id), image});
    t.icons = {{static_cast<WORD>(IDI_CPL), {Icon(32), Icon(16)}, 16}};
    return t;
}

// Made as the module loads, not at the first attach: a loader that hands out an unloaded instance
// again, with its data as the load left it, then finds it made, and the program's end destroys it once.
const plat::ui::ResourceTable g_table = Make();

}  // namespace

// The reference is good once this file's static objects are made and until the program's end
// destroys them; callers share the one table.
const plat::ui::ResourceTable& CplResources() {
    return g_table;
}
