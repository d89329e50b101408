// Kernel debug output, captured line by line.
#include "platform/kernel/debug.h"
#include "platform/kernel/host_mutex.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <string_view>

namespace {

constexpr size_t kMaxLines = 100000;

// The lock guards both the lines and the echo flag; text of an unfinished line stays outside, per
// thread, and needs no lock.
struct DebugLog {
    plat::HostMutex lock;
    std::deque<std::string> lines;
    bool echo = false;
};

DebugLog g_log;
thread_local std::string t_partial;  // this thread's text since its last newline

void AddLine(std::string line) {
    std::lock_guard<plat::HostMutex> guard(g_log.lock);
    if (g_log.echo) std::fprintf(stderr, "%s\n", line.c_str());
    if (g_log.lines.size() == kMaxLines) g_log.lines.pop_front();
    g_log.lines.push_back(std::move(line));
}

void EndLine() {
    AddLine(std::move(t_partial));
    // A moved-from string has unspecified contents, so it is emptied before the next line starts.
    t_partial.clear();
}

}  // namespace

ULONG DbgPrint(PCSTR format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return static_cast<ULONG>(STATUS_INVALID_PARAMETER);
    try {
        // vsnprintf returns the length the whole text would have had. With n = 600 only 511
        // characters are in the buffer, the last byte being the terminator; with n = 511
        // everything fits.
        size_t length = static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1;
        for (char c : std::string_view(buffer, length)) {
            if (c != '\n') {
                t_partial += c;
                continue;
            }
            // Printing "a\nb" adds the line "a" here and leaves "b" waiting for a later call.
            EndLine();
        }
        if (length < static_cast<size_t>(n)) EndLine();  // cut short: its newline was lost with the rest
    } catch (const std::bad_alloc&) {
        // Lines completed before the allocation failed stay in the log.
        return static_cast<ULONG>(STATUS_NO_MEMORY);
    }
    return STATUS_SUCCESS;
}

namespace plat {

std::vector<std::string> DebugLines() {
    std::lock_guard<plat::HostMutex> guard(g_log.lock);
    return {g_log.lines.begin(), g_log.lines.end()};
}

std::vector<std::string> DebugTakeLines() {
    std::lock_guard<plat::HostMutex> guard(g_log.lock);
    // Copying and clearing under one lock puts a line from another thread either in this batch or
    // in the next.
    std::vector<std::string> taken(g_log.lines.begin(), g_log.lines.end());
    g_log.lines.clear();
    return taken;
}

void DebugSetEcho(bool echo) {
    std::lock_guard<plat::HostMutex> guard(g_log.lock);
    g_log.echo = echo;
}

void DebugBoot() {
    std::lock_guard<plat::HostMutex> guard(g_log.lock);
    g_log.lines.clear();
    t_partial.clear();
}

}  // namespace plat
