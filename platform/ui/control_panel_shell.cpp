/*
 * Takes a Control Panel applet module from load to unload within one call and returns what it
 * answered. ControlRunDll splits a rundll32 command tail into path and parameters, maps the path
 * and hands both to RunControlPanelApplet, which does the loading and messaging. A failed load, a
 * missing export or a refused CPL_INIT comes back as text in the result.
 */
#include "platform/ui/control_panel_shell.h"

#include "platform/win32/module_api.h"

namespace plat::ui {

AppletRun RunControlPanelApplet(const std::string& path, const char* parameters) {
    AppletRun run;
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        run.error = path + ": the applet module cannot be loaded";
        return run;
    }
    auto applet = plat::win32::ProcAddress<APPLET_PROC>(module, "CPlApplet");
    if (!applet) {
        run.error = path + ": the module exports no CPlApplet";
        FreeLibrary(module);
        return run;
    }
    run.loaded = true;
    // A zero reply skips the other messages, CPL_EXIT included, and goes straight to unloading.
    run.initResult = applet(nullptr, CPL_INIT, 0, 0);
    if (run.initResult) {
        run.count = applet(nullptr, CPL_GETCOUNT, 0, 0);
        for (LONG i = 0; i < run.count && i < 64; ++i) {
            CPLINFO info{};
            applet(nullptr, CPL_INQUIRE, i, reinterpret_cast<LPARAM>(&info));
            run.applets.push_back(info);
        }
        if (run.count > 0) {
            LPARAM data = run.applets.empty() ? 0 : run.applets.front().lData;
            run.openResult = parameters
                                 ? applet(nullptr, CPL_STARTWPARMSA, 0, reinterpret_cast<LPARAM>(parameters))
                                 : applet(nullptr, CPL_DBLCLK, 0, data);
            // Uses the inquiry loop's bound, so applets[i] exists: a count of 70 gives 64 entries
            // and 64 stops.
            for (LONG i = 0; i < run.count && i < 64; ++i) applet(nullptr, CPL_STOP, i, run.applets[i].lData);
        }
        applet(nullptr, CPL_EXIT, 0, 0);
    } else {
        run.error = path + ": the applet refused CPL_INIT";
    }
    FreeLibrary(module);
    return run;
}

// "a.cpl,@0,x,y" opens a.cpl with "x,y" and "a.cpl,@0" opens it without parameters. "a.cpl,"
// passes an empty, non-null string, which still selects CPL_STARTWPARMSA.
AppletRun ControlRunDll(const std::string& commandTail,
                        const std::function<std::string(const std::string&)>& mapPath) {
    std::string path = commandTail;
    std::string rest;
    bool hasParameters = false;
    if (auto comma = commandTail.find(','); comma != std::string::npos) {
        path = commandTail.substr(0, comma);
        rest = commandTail.substr(comma + 1);
        // An applet number (@N) comes first; this shell opens the module's first applet.
        if (rest.starts_with("@")) {
            auto next = rest.find(',');
            rest = next == std::string::npos ? std::string() : rest.substr(next + 1);
            hasParameters = next != std::string::npos;
        } else {
            hasParameters = true;
        }
    }
    if (mapPath) path = mapPath(path);
    return RunControlPanelApplet(path, hasParameters ? rest.c_str() : nullptr);
}

}  // namespace plat::ui
