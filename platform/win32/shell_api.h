// The shell's ShellExecuteA and shlwapi's PathAppendA. A simulated machine starts no programs: each
// launch is recorded (process, verb, file, arguments) for tests and the rig, and a launch of rundll32
// with "shell32.dll,Control_RunDLL PATH" goes to the Control Panel handler once one is set.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/module_api.h"
#include "platform/win32/win_types.h"

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

constexpr INT_PTR SE_ERR_FNF = 2;
constexpr INT_PTR SE_ERR_NOASSOC = 31;

// A value above 32 (as an instance handle) when the launch was taken, else an SE_ERR code.
HINSTANCE ShellExecuteA(HWND window, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                        INT showCommand);

// Appends "more" to the path with one backslash between them; FALSE when the result would not fit in
// MAX_PATH characters (the path is then left as it was).
BOOL PathAppendA(LPSTR path, LPCSTR more);

namespace plat::win32 {

struct ShellLaunch {
    DWORD processId = 0;
    std::string verb;  // "open" when none was given
    std::string file;
    std::string parameters;
    std::string directory;
    int showCommand = 0;
};

std::vector<ShellLaunch> ShellLaunches();
void ShellClearLaunches();
// Where rundll32's Control_RunDLL launches go (the applet's path); none by default.
void SetControlPanelHandler(std::function<void(const std::string& appletPath)> handler);

}  // namespace plat::win32
