// The main page (dialog IDD_MAIN_PAGE): status, input, monitor mix, surface and snapshots.
#pragma once

#include "platform/ui/afxdlgs.h"

// Posted by the notification worker to the page's window when the driver reports a change.
constexpr UINT WM_DEVICE_NOTIFY = WM_USER + 0x100;

class CMyPropertyPage1 : public CPropertyPage {
    DECLARE_DYNCREATE(CMyPropertyPage1)
  public:
    CMyPropertyPage1();
    ~CMyPropertyPage1() override;
    // With TRUE the members are shown in the controls; with FALSE nothing happens.
    void Refresh(BOOL show);

    void DoDataExchange(CDataExchange* dx) override { DataExchangeHandler(dx); }
    BOOL OnInitDialog() override { return InitDialogHandler(); }

  protected:
    void DataExchangeHandler(CDataExchange* dx);
    BOOL InitDialogHandler();
    static DWORD WINAPI NotifyThreadProc(LPVOID page);

    void OnSelchangeProtocol();
    void OnMasterFaderMode(UINT id);
    void OnInputMode(UINT id);
    void PanSliderHandler(UINT code, UINT pos, CScrollBar* bar);
    void LevelSliderHandler(UINT code, UINT pos, CScrollBar* bar);
    void OnMute(UINT id);
    void OnSave();
    void OnSnapshotButton(UINT id);
    void OnRecallSetting(UINT id);
    void OnSelchangeSnapshot();
    void OnTimer(UINT_PTR id);
    LRESULT OnDeviceNotify(WPARAM, LPARAM);
    void PaintHandler();
    void DestroyHandler();

    void UpdateSnapshotLabels();
    void StopSaveBlink();
    void ShowLamps(uint8_t status);
    void ShowRate(uint16_t rate);
    void ShowResolution(uint8_t wordLength24);
    void ShowClockSource(uint8_t digitalInput);
    void SendRecallSetting();

    int m_blinkPhase = 0;
    HANDLE m_notifyEvent = nullptr;
    HANDLE m_stopEvent = nullptr;
    HANDLE m_worker = nullptr;
    uint16_t m_shownRate = 0;
    uint8_t m_shownWordLength = 0;
    uint8_t m_shownClockSource = 0;
    uint8_t m_shownStatus = 0;
    bool m_shownValid = false;  // the first notification treats every shown copy as changed
    CStatic m_fmtLamp;
    CStatic m_lockLamp;
    CStatic m_signalLamp;
    int m_protocol = 0;
    int m_masterFaderMode = 0;
    int m_startupSnapshot = 0;
    int m_recallMode = 0;
    CString m_resolution;
    CString m_sampleRate;
    CString m_clockSource;
    int m_inputSelect = 0;
    CSliderCtrl m_levelSlider[4];
    CSliderCtrl m_panSlider[4];
    int m_levelPos[4]{};
    int m_panPos[4]{};
    int m_mute[4]{};
    CBitmap m_greenLamp;
    CBitmap m_redLamp;
    UINT_PTR m_blinkTimer = 0;
    int m_saveArmed = 0;

    DECLARE_MESSAGE_MAP()
};
