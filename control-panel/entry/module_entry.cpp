// The module's entries: CPlApplet, its only export, and the load-time entry that registers the
// module's resources under its instance.
#include "control-panel/applet/cpl_app.h"
#include "control-panel/entry/cpl_export.h"
#include "control-panel/resources/resource_ids.h"
#include "control-panel/resources/resources.h"
#include "platform/ui/cpl.h"
#include "platform/win32/module_api.h"

CPL_EXPORT LONG CPlApplet(HWND, UINT message, LPARAM, LPARAM parameter2) {
    switch (message) {
        case CPL_INIT:      // nothing to set up
        case CPL_GETCOUNT:  // one applet
            return 1;
        case CPL_INQUIRE: {
            auto* info = reinterpret_cast<CPLINFO*>(parameter2);
            if (info)
                *info = CPLINFO{IDI_CPL, static_cast<int>(IDS_CPL_NAME), static_cast<int>(IDS_CPL_INFO), 0};
            return 0;
        }
        case CPL_DBLCLK: g_CplApp.ShowControlPanel(0); return 0;
        case CPL_STARTWPARMSA: {
            // A null argument reads as an empty one; any first character but a page's digit opens the first
            // page.
            auto* text = reinterpret_cast<const char*>(parameter2);
            char first = text ? text[0] : '\0';
            g_CplApp.ShowControlPanel(first >= '0' && first <= '2' ? first - '0' : 0);
            return 1;
        }
        default: return 0;
    }
}

extern "C" BOOL CplModuleMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        plat::ui::RegisterResources(instance, &CplResources());
        AfxSetResourceHandle(instance);
        g_CplApp.m_hInstance = instance;
    } else if (reason == DLL_PROCESS_DETACH) {
        plat::ui::UnregisterResources(instance);
    }
    return TRUE;
}
