// The tuner page (dialog IDD_TUNER_PAGE): runs the driver's tuner while it is the active page and
// shows its reading, polled every 100 ms, as a note name, 15 deviation lamps, two arrows and a meter.
#pragma once

#include <cstdint>

#include "control-panel/pages/led.h"
#include "platform/ui/afxdlgs.h"

constexpr unsigned TUNER_POLL_PERIOD_MS = 100;
constexpr int TUNING_REFERENCE_MIN = 430;
constexpr int TUNING_REFERENCE_MAX = 450;
constexpr int TUNER_LAMP_CENTRE = 7;
constexpr int TUNER_LAMP_NONE = 16;
constexpr int TUNER_LAMPS = 15;
constexpr int TUNER_METER_SEGMENTS = 11;

extern const char* const NoteNames[13];

// The lamp of a reading: TUNER_LAMP_NONE without a note, else the class of its cents.
int TunerDeviationClass(uint8_t note, int8_t cents);
// The note text of a reading: one space for no note or a number outside the name table.
const char* TunerNoteText(uint8_t note);

class PropPageTuner : public CPropertyPage {
    DECLARE_DYNCREATE(PropPageTuner)
  public:
    PropPageTuner();

  protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;

    void OnKillFocus(CWnd* newWindow);
    void OnDestroy();
    void OnSelchangeChannel();
    void OnChangeReference();
    void OnTimer(UINT_PTR id);
    DECLARE_MESSAGE_MAP()

  private:
    void Poll();
    void ShowClass(int deviationClass);

    CSpinButtonCtrl m_reference;
    CStatic m_note;
    CStatic m_flatArrow;
    CStatic m_sharpArrow;
    int m_inputChannel = 0;
    uint8_t m_ready = 0;
    CFont m_noteFont;
    CLed m_lamps[TUNER_LAMPS];
    CStatic m_segments[TUNER_METER_SEGMENTS];
    CBitmap m_meterOff, m_meterOn, m_meterHigh, m_meterClip;
    CBitmap m_arrowRightDark, m_arrowRightRed, m_arrowRightGreen;
    CBitmap m_arrowLeftDark, m_arrowLeftRed, m_arrowLeftGreen;
    uint16_t m_lastLevel = 0x1234;
    int m_lastClass = -1;  // unset
    UINT_PTR m_timer = 0;
    bool m_tunerRunning = false;  // started at the last activation and not stopped since
};
