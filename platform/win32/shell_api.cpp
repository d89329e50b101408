/*
 * Records launches and appends to paths. One lock guards the launch list and the Control Panel
 * handler, and ShellLaunches hands out a copy, so later launches do not disturb a reader.
 * PathAppendA shares none of this state and works on the caller's buffer alone.
 */
#include "platform/win32/shell_api.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

#include "platform/kernel/host_mutex.h"
#include "platform/kernel/object.h"
#include "platform/win32/process_api.h"

namespace {

plat::HostMutex g_lock;
std::vector<plat::win32::ShellLaunch> g_launches;
std::function<void(const std::string&)> g_controlPanel;

std::string Lower(std::string text) {
    // The character is taken as unsigned because tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool IsRundll32(const std::string& file) {
    const std::string name = Lower(file);
    const std::string exe = "rundll32.exe";
    // A longer name must have a backslash before the program name, so "myrundll32.exe" does not
    // match.
    return name == exe || (name.size() > exe.size() && name.ends_with("\\" + exe));
}

}  // namespace

HINSTANCE ShellExecuteA(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                        INT showCommand) {
    if (!file || !*file) return reinterpret_cast<HINSTANCE>(SE_ERR_FNF);
    plat::win32::ShellLaunch launch{
        GetCurrentProcessId(),        operation ? operation : "open", file,
        parameters ? parameters : "", directory ? directory : "",     showCommand};
    // Copied under the lock but called after its release, so a handler may itself call the
    // functions here that take g_lock.
    std::function<void(const std::string&)> controlPanel;
    {
        std::lock_guard<plat::HostMutex> guard(g_lock);
        g_launches.push_back(launch);
        controlPanel = g_controlPanel;
    }
    constexpr char kRunApplet[] = "shell32.dll,Control_RunDLL ";
    // The prefix is matched with its case. It is 27 characters long, sizeof less the NUL, and the
    // rest goes to the handler.
    if (controlPanel && IsRundll32(launch.file) && launch.parameters.starts_with(kRunApplet))
        controlPanel(launch.parameters.substr(sizeof kRunApplet - 1));
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));
}

BOOL PathAppendA(LPSTR path, LPCSTR more) {
    if (!path || !more) return FALSE;
    while (*more == '\\') ++more;
    size_t length = std::strlen(path);
    const bool separator = length > 0 && path[length - 1] != '\\' && *more;
    // The result and its NUL must fit: 250 characters, a separator and 8 more make 259 and pass,
    // while 9 more are refused. Nothing is written before this check.
    if (length + (separator ? 1 : 0) + std::strlen(more) >= MAX_PATH) return FALSE;
    if (separator) path[length++] = '\\';
    std::strcpy(path + length, more);
    return TRUE;
}

namespace plat::win32 {

std::vector<ShellLaunch> ShellLaunches() {
    std::lock_guard<plat::HostMutex> guard(g_lock);
    return g_launches;
}

void ShellClearLaunches() {
    std::lock_guard<plat::HostMutex> guard(g_lock);
    g_launches.clear();
}

void SetControlPanelHandler(std::function<void(const std::string& appletPath)> handler) {
    std::lock_guard<plat::HostMutex> guard(g_lock);
    g_controlPanel = std::move(handler);
}

}  // namespace plat::win32
