/*
 * Runs the driver's tuner and draws what it reports. Activation starts the tuner, and deactivation
 * or destruction stops it; a timer set when the dialog opens reads one 4-byte record per tick
 * until the window goes. Poll lights the level meter by thresholds, writes the note's name and
 * turns the cents into one deviation class that picks both the lamp and the arrows. The last level
 * and class are kept so that unchanged ones are not redrawn. Changes of channel and reference go
 * straight to the driver once the dialog is ready.
 */
#include "control-panel/pages/tuner_page.h"

#include <iterator>

#include "control-panel/resources/resource_ids.h"
#include "shared/control_codes.h"
#include "shared/device_access.h"
#include "shared/panel_records.h"

IMPLEMENT_DYNCREATE(PropPageTuner, CPropertyPage)

const char* const NoteNames[13] = {"A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A"};

// Lamps 0 and 14 take everything beyond 35 cents, so the division at the end sees only 6 to 35 and
// stays within lamps 1 to 13: 6 gives 7 + 5/5 = 8, 35 gives 7 + 34/5 = 13, and -16 gives 7 - 15/5
// = 4.
int TunerDeviationClass(uint8_t note, int8_t cents) {
    if (note == TUNER_NO_NOTE) return TUNER_LAMP_NONE;
    const int c = cents;  // NOLINT(bugprone-signed-char-misuse): a signed number, not a character
    if (c < -35) return 0;
    if (c > 35) return 14;
    if (c >= -5 && c <= 5) return TUNER_LAMP_CENTRE;
    // Five cents a lamp on each side of the centre's -5..5.
    return c < 0 ? TUNER_LAMP_CENTRE - (-c - 1) / 5 : TUNER_LAMP_CENTRE + (c - 1) / 5;
}

const char* TunerNoteText(uint8_t note) {
    return note < std::size(NoteNames) ? NoteNames[note] : " ";
}

namespace {

// A read request with no input and a 4-byte output; true only when exactly 4 bytes came back.
bool ReadFour(DWORD code, void* out) {
    if (!g_hDevice) return false;
    DWORD returned = 0;
    if (!DeviceIoControl(g_hDevice, code, nullptr, 0, out, 4, &returned, nullptr)) return false;
    return returned == 4;
}

void Send(DWORD code) {
    if (!g_hDevice) return;
    DWORD returned = 0;
    DeviceIoControl(g_hDevice, code, nullptr, 0, nullptr, 0, &returned, nullptr);
}

struct MeterStep {
    // Compared with >=, so the clip step needs 65535, the largest 16-bit level.
    unsigned threshold;
    int lit;  // 0 on, 1 high, 2 clip
};
// Segment i (0 at the top) lights when the level reaches its threshold.
constexpr MeterStep kMeter[TUNER_METER_SEGMENTS] = {{65535, 2}, {32767, 1}, {16383, 0}, {8191, 0},
                                                    {4095, 0},  {2047, 0},  {1023, 0},  {511, 0},
                                                    {255, 0},   {127, 0},   {63, 0}};

}  // namespace

BEGIN_MESSAGE_MAP(PropPageTuner, CPropertyPage)
ON_WM_KILLFOCUS()
ON_WM_DESTROY()
ON_CBN_SELCHANGE(IDC_TUNER_CHANNEL, &PropPageTuner::OnSelchangeChannel)
ON_EN_CHANGE(IDC_REF_EDIT, &PropPageTuner::OnChangeReference)
ON_WM_TIMER()
END_MESSAGE_MAP()

PropPageTuner::PropPageTuner() : CPropertyPage(IDD_TUNER_PAGE) {}

void PropPageTuner::DoDataExchange(CDataExchange* dx) {
    CPropertyPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_REF_SPIN, m_reference);
    DDX_Control(dx, IDC_NOTE, m_note);
    DDX_Control(dx, IDC_FLAT_ARROW, m_flatArrow);
    DDX_Control(dx, IDC_SHARP_ARROW, m_sharpArrow);
    DDX_CBIndex(dx, IDC_TUNER_CHANNEL, m_inputChannel);
    // The lamp and segment ids run on from their first one, so the array index is also the offset
    // of the control's id.
    for (int i = 0; i < TUNER_LAMPS; ++i) DDX_Control(dx, IDC_TUNE_LED0 + i, m_lamps[i]);
    for (int i = 0; i < TUNER_METER_SEGMENTS; ++i) DDX_Control(dx, IDC_METER0 + i, m_segments[i]);
}

BOOL PropPageTuner::OnInitDialog() {
    CPropertyPage::OnInitDialog();

    LOGFONTA font{};
    if (CFont* pageFont = GetFont()) pageFont->GetLogFont(&font);
    // Multiplying keeps the sign, which tells a cell height from a character height. m_noteFont is
    // a member because the control uses the font without owning it.
    font.lfHeight *= 4;
    font.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    m_noteFont.CreateFontIndirect(&font);
    m_note.SetFont(&m_noteFont, TRUE);

    m_timer = SetTimer(IDT_PAGE_TIMER, TUNER_POLL_PERIOD_MS, nullptr);
    m_reference.SetRange(TUNING_REFERENCE_MIN, TUNING_REFERENCE_MAX);

    DWORD value = 0;
    if (ReadFour(IOCTL_PANEL_GET_TUNING_STANDARD, &value) && value >= TUNING_REFERENCE_MIN &&
        value <= TUNING_REFERENCE_MAX)
        m_reference.SetPos(static_cast<int>(value));
    // A failed read or a channel above 3 leaves index 0, which UpdateData then selects in the
    // list.
    if (ReadFour(IOCTL_PANEL_GET_TUNER_INPUT_CHANNEL, &value) && value <= 3)
        m_inputChannel = static_cast<int>(value);
    UpdateData(FALSE);

    // The template's images make way for the page's own.
    for (auto& segment : m_segments)
        if (HBITMAP old = segment.SetBitmap(nullptr)) ::DeleteObject(old);
    for (CStatic* arrow : {&m_flatArrow, &m_sharpArrow})
        if (HBITMAP old = arrow->SetBitmap(nullptr)) ::DeleteObject(old);
    m_meterOff.LoadBitmap(IDB_METER_OFF);
    m_meterOn.LoadBitmap(IDB_METER_ON);
    m_meterHigh.LoadBitmap(IDB_METER_HIGH);
    m_meterClip.LoadBitmap(IDB_METER_CLIP);
    m_arrowRightDark.LoadBitmap(IDB_ARROW_RIGHT_DARK);
    m_arrowRightRed.LoadBitmap(IDB_ARROW_RIGHT_RED);
    m_arrowRightGreen.LoadBitmap(IDB_ARROW_RIGHT_GREEN);
    m_arrowLeftDark.LoadBitmap(IDB_ARROW_LEFT_DARK);
    m_arrowLeftRed.LoadBitmap(IDB_ARROW_LEFT_RED);
    m_arrowLeftGreen.LoadBitmap(IDB_ARROW_LEFT_GREEN);

    for (auto& segment : m_segments) segment.SetBitmap(m_meterOff);
    // Both arrows point inwards at the note: the sharp one stands to its right and points left.
    m_sharpArrow.SetBitmap(m_arrowLeftDark);
    m_flatArrow.SetBitmap(m_arrowRightDark);

    // Setting up the spin control rewrites its edit field, which raises EN_CHANGE. Until this flag
    // is set the handlers drop such changes instead of sending them back to the driver.
    m_ready = 1;
    return TRUE;
}

BOOL PropPageTuner::OnSetActive() {
    Send(IOCTL_PANEL_TUNER_START);
    m_tunerRunning = true;
    return CPropertyPage::OnSetActive();
}

BOOL PropPageTuner::OnKillActive() {
    Send(IOCTL_PANEL_TUNER_STOP);
    m_tunerRunning = false;
    return CPropertyPage::OnKillActive();
}

void PropPageTuner::OnKillFocus(CWnd* newWindow) {
    CPropertyPage::OnKillFocus(newWindow);
}

void PropPageTuner::OnDestroy() {
    CPropertyPage::OnDestroy();
    // Closed with Close, Escape or the close box while active: no deactivation stopped the tuner.
    if (m_tunerRunning) {
        Send(IOCTL_PANEL_TUNER_STOP);
        m_tunerRunning = false;
    }
    if (m_timer) KillTimer(m_timer);
    m_timer = 0;
    // The statics still show the images; they are let go of before the images are deleted.
    for (auto& segment : m_segments)
        if (segment.m_hWnd) segment.SetBitmap(nullptr);
    for (CStatic* arrow : {&m_flatArrow, &m_sharpArrow})
        if (arrow->m_hWnd) arrow->SetBitmap(nullptr);
    for (CBitmap* b :
         {&m_meterOff, &m_meterOn, &m_meterHigh, &m_meterClip, &m_arrowRightDark, &m_arrowRightRed,
          &m_arrowRightGreen, &m_arrowLeftDark, &m_arrowLeftRed, &m_arrowLeftGreen})
        b->DeleteObject();
}

void PropPageTuner::OnSelchangeChannel() {
    if (!m_ready) return;
    UpdateData(TRUE);
    IoctlSetValue(IOCTL_PANEL_SET_TUNER_INPUT_CHANNEL, static_cast<DWORD>(m_inputChannel));
}

void PropPageTuner::OnChangeReference() {
    if (!m_ready) return;
    // The control answers with the position in the low word and an error flag in the high word.
    IoctlSetValue(IOCTL_PANEL_SET_TUNING_STANDARD, static_cast<DWORD>(LOWORD(m_reference.GetPos())));
}

void PropPageTuner::OnTimer(UINT_PTR id) {
    CPropertyPage::OnTimer(id);
    Poll();
}

void PropPageTuner::Poll() {
    TunerReading reading{};
    // A failed read leaves the last picture standing.
    if (!ReadFour(IOCTL_PANEL_GET_TUNER_READING, &reading)) return;

    if (reading.level != m_lastLevel) {
        for (int i = 0; i < TUNER_METER_SEGMENTS; ++i) {
            // The image belongs to the segment, not to the level: at 40000 segment 1 shows high,
            // segments 2 to 10 stay normal and segment 0 is off.
            const CBitmap* lit = kMeter[i].lit == 2   ? &m_meterClip
                                 : kMeter[i].lit == 1 ? &m_meterHigh
                                                      : &m_meterOn;
            m_segments[i].SetBitmap(reading.level >= kMeter[i].threshold ? *lit : m_meterOff);
        }
        m_lastLevel = reading.level;
    }

    m_note.SetWindowText(TunerNoteText(reading.note));

    const int deviationClass = TunerDeviationClass(reading.note, reading.cents);
    // m_lastClass starts at -1, a class that no reading produces, so the first one is drawn.
    if (deviationClass == m_lastClass) return;
    ShowClass(deviationClass);
    m_lastClass = deviationClass;
}

// TUNER_LAMP_NONE is 16, past the last lamp index 14, so it takes the final branch and matches no
// lamp: both arrows and all lamps go dark.
void PropPageTuner::ShowClass(int deviationClass) {
    if (deviationClass == TUNER_LAMP_CENTRE) {
        m_sharpArrow.SetBitmap(m_arrowLeftGreen);
        m_flatArrow.SetBitmap(m_arrowRightGreen);
    } else if (deviationClass < TUNER_LAMP_CENTRE) {
        m_sharpArrow.SetBitmap(m_arrowLeftDark);
        m_flatArrow.SetBitmap(m_arrowRightRed);
    } else if (deviationClass < TUNER_LAMPS) {
        m_sharpArrow.SetBitmap(m_arrowLeftRed);
        m_flatArrow.SetBitmap(m_arrowRightDark);
    } else {
        m_sharpArrow.SetBitmap(m_arrowLeftDark);
        m_flatArrow.SetBitmap(m_arrowRightDark);
    }
    for (int i = 0; i < TUNER_LAMPS; ++i) {
        const int row = i == TUNER_LAMP_CENTRE ? LED_ROW_GREEN : LED_ROW_RED;
        m_lamps[i].SetState(row, i == deviationClass ? LED_COL_LIT : LED_COL_DARK, 0);
    }
}
