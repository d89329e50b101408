// The applet's application object and the opening of its sheet.
#pragma once

#include "platform/ui/afxwin.h"

class DX830CplApp : public CWinApp {
    DECLARE_DYNAMIC(DX830CplApp)
  public:
    // Opens the control device and runs the sheet on the start page; returns when it has closed, or
    // at once (after the message box) when the driver is missing.
    void ShowControlPanel(int startPage);
    DECLARE_MESSAGE_MAP()
};

extern DX830CplApp g_CplApp;
