// Resource and control ids of the applet.
#pragma once

// Numbers the dialogs, strings, images, controls and the timer so that the resource tables and the
// page code name the same things. A number has to be unique only within its kind: 162 is both the
// system page's dialog and a bitmap. Several control ids are the first of a run that code reaches
// by adding an index, so the numbers after them are taken.
constexpr int IDD_MAIN_PAGE = 103;
constexpr int IDD_TUNER_PAGE = 161;
constexpr int IDD_SYSTEM_PAGE = 162;
constexpr unsigned IDS_CPL_NAME = 106;
constexpr unsigned IDS_CPL_INFO = 107;
constexpr unsigned IDS_SHEET_CAPTION = 108;
constexpr int IDI_CPL = 152;

// The main page.
constexpr int IDB_LAMP_GREEN = 141;
constexpr int IDB_LAMP_RED = 142;
constexpr int IDC_PROTOCOL = 1017;
constexpr int IDC_SNAPSHOT_SELECT = 1020;
// First of four, 1032 to 1035, one per snapshot button; IDC_SAVE follows directly.
constexpr int IDC_SNAPSHOT1 = 1032;
constexpr int IDC_SAVE = 1036;
constexpr int IDC_RECALL_LAST = 1145;
constexpr int IDC_RECALL_SNAPSHOT = 1146;
constexpr int IDC_FADER_MIDI_ONLY = 1147;
constexpr int IDC_FADER_AFFECTS_APP = 1148;
constexpr int IDC_SAMPLE_RATE = 1261;
constexpr int IDC_CLOCK_SOURCE = 1262;
constexpr int IDC_RESOLUTION = 1263;
constexpr int IDC_LEVEL1 = 1264;
constexpr int IDC_PAN1 = 1269;
constexpr int IDC_MUTE1 = 1273;
constexpr int IDC_LED_SIGNAL = 1277;
constexpr int IDC_LED_FORMAT = 1278;
constexpr int IDC_LED_LOCK = 1279;
constexpr int IDC_INPUT_ANALOG = 1324;
constexpr int IDC_INPUT_DIGITAL = 1325;
constexpr unsigned IDT_PAGE_TIMER = 1105;
constexpr unsigned SAVE_BLINK_PERIOD_MS = 300;

// The system page.
constexpr int IDC_LATENCY = 1306;
constexpr int IDC_MIDI_ONLY = 1326;
constexpr int IDC_FULL_MODE = 1327;

// The lamp control's sprite sheet.
constexpr int IDB_LED_SPRITES = 174;

// The tuner page's controls, images and poll timer.
constexpr int IDC_REF_SPIN = 1029;
constexpr int IDC_REF_EDIT = 1031;
constexpr int IDC_FLAT_ARROW = 1291;
constexpr int IDC_SHARP_ARROW = 1292;
constexpr int IDC_TUNER_CHANNEL = 1293;
constexpr int IDC_NOTE = 1294;
// Eleven segments take 1295 to 1305, right up to IDC_LATENCY at 1306.
constexpr int IDC_METER0 = 1295;
// Fifteen lamps take 1307 to 1321.
constexpr int IDC_TUNE_LED0 = 1307;
constexpr int IDB_ARROW_LEFT_RED = 162;
constexpr int IDB_ARROW_RIGHT_RED = 163;
constexpr int IDB_METER_ON = 165;
constexpr int IDB_METER_OFF = 166;
constexpr int IDB_METER_CLIP = 167;
constexpr int IDB_METER_HIGH = 168;
constexpr int IDB_ARROW_LEFT_GREEN = 169;
constexpr int IDB_ARROW_RIGHT_GREEN = 170;
constexpr int IDB_ARROW_RIGHT_DARK = 175;
constexpr int IDB_ARROW_LEFT_DARK = 176;
