// The system page (dialog IDD_SYSTEM_PAGE): the ASIO buffer size as a latency slider and the
// full or MIDI-only mode, which the driver applies at the device's next start.
#pragma once

#include "platform/ui/afxdlgs.h"

class PropPageSystem2 : public CPropertyPage {
    DECLARE_DYNCREATE(PropPageSystem2)
  public:
    PropPageSystem2();

    void DoDataExchange(CDataExchange* dx) override { DataExchangeHandler(dx); }
    BOOL OnInitDialog() override { return InitDialogHandler(); }

  protected:
    void DataExchangeHandler(CDataExchange* dx);
    BOOL InitDialogHandler();
    void LatencySliderHandler(UINT code, UINT pos, CScrollBar* bar);
    void OnMidiOnlyMode();
    void OnFullMode();

    CSliderCtrl m_latencySlider;
    int m_latencyIndex = 0;
    int m_mode = 0;

    DECLARE_MESSAGE_MAP()
};
