#include "control-panel/applet/cpl_app.h"

#include "control-panel/applet/property_sheet.h"
#include "shared/device_access.h"

IMPLEMENT_DYNAMIC(DX830CplApp, CWinApp)

BEGIN_MESSAGE_MAP(DX830CplApp, CWinApp)
END_MESSAGE_MAP()

DX830CplApp g_CplApp;

void DX830CplApp::ShowControlPanel(int startPage) {
    OpenControlDevice();
    if (!g_hDevice || g_hDevice == INVALID_HANDLE_VALUE) {
        ::MessageBoxA(nullptr, "Can't find the DX-610 driver", "DX-610 Control Panel Startup Error", MB_OK);
        return;
    }
    {
        CMyPropertySheet sheet;
        sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
        sheet.SetActivePage(startPage);
        sheet.DoModal();  // every change was sent when it was made: OK and Close both just end
    }
    // The handle goes with the sheet, so a closed panel never keeps the device from sleeping.
    CloseControlDevice();
}
