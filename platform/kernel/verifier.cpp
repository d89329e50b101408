#include "platform/kernel/verifier.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include "platform/kernel/host_mutex.h"

namespace plat {
namespace {

plat::HostMutex g_mutex;
VerifierHandler g_handler;
std::vector<std::string> g_findings;
// A finding repeated on every frame of a long run must not take the host's memory.
constexpr size_t kMaxFindings = 1000;

}  // namespace

void VerifierReport(const char* fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    std::string message = std::string("verifier: ") + text;

    VerifierHandler handler;
    {
        std::lock_guard<plat::HostMutex> lock(g_mutex);
        if (g_findings.size() == kMaxFindings) g_findings.erase(g_findings.begin());
        g_findings.push_back(message);
        handler = g_handler;
    }
    fprintf(stderr, "%s\n", message.c_str());
    if (handler) {
        handler(message);
        return;
    }
    // Without a handler a finding is fatal, as a bug check would be.
    abort();
}

void VerifierSetHandler(VerifierHandler handler) {
    std::lock_guard<plat::HostMutex> lock(g_mutex);
    g_handler = std::move(handler);
}

std::vector<std::string> VerifierTakeFindings() {
    std::lock_guard<plat::HostMutex> lock(g_mutex);
    std::vector<std::string> out;
    out.swap(g_findings);
    return out;
}

}  // namespace plat
