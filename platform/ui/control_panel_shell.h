// The Control Panel shell: loads an applet module by path in the calling thread's process and drives
// its CPlApplet as the Control Panel does (CPL_INIT, CPL_GETCOUNT, CPL_INQUIRE for each applet, then
// CPL_DBLCLK, or CPL_STARTWPARMSA with parameters, on the first, then CPL_STOP and CPL_EXIT), and
// rundll32's "shell32.dll,Control_RunDLL" form. The calling thread is the applet's UI thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/cpl.h"

namespace plat::ui {

struct AppletRun {
    bool loaded = false;
    std::string error;  // why nothing ran, naming the module
    LONG initResult = 0;
    LONG count = 0;
    std::vector<CPLINFO> applets;
    LONG openResult = 0;  // what CPL_DBLCLK or CPL_STARTWPARMSA returned
};

// parameters null: the applet is opened with CPL_DBLCLK.
AppletRun RunControlPanelApplet(const std::string& path, const char* parameters = nullptr);

// The text after "shell32.dll,Control_RunDLL ": PATH[,@N][,PARAMETERS]. The path is given to
// mapPath first when one is set (a Windows path to the module's file on this machine).
AppletRun ControlRunDll(const std::string& commandTail,
                        const std::function<std::string(const std::string&)>& mapPath = nullptr);

}  // namespace plat::ui
