/*
 * Opens the trace channel from a static initializer, registers its closing for unload, and reads
 * the registry switch for the optional traces.
 */
#include "usb-driver/support/diagnostics.h"

#include "platform/classlib/at_unload.h"
#include "platform/classlib/registry_key_object.h"

TraceChannel g_trace;
UCHAR g_diagEnabled = 0;

namespace {

constexpr char TRACE_PREFIX[] = "DX-610 ";

void CloseGlobalTrace(PVOID) {
    g_trace.Initialize("", 0);
}

// Runs while the module loads, before the driver's entry.
bool InitGlobalTrace() {
    g_trace.Initialize(TRACE_PREFIX);
    return NT_SUCCESS(AtUnload(CloseGlobalTrace));
}

// Defined for its initializer, which makes the set-up run at load.
[[maybe_unused]] const bool g_traceReady = InitGlobalTrace();

}  // namespace

void ReadDiagnosticSwitch() {
    UNICODE_STRING services;
    RtlInitUnicodeString(&services, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services");
    RegistryKeyObject key;
    if (!NT_SUCCESS(key.Open(&services, u"DbgMsg", KEY_READ))) return;
    ULONG value = 0;
    // Any nonzero value is stored as 1, so 5 becomes 1.
    if (NT_SUCCESS(key.QueryDword(u"DX830Diag", &value))) g_diagEnabled = value != 0 ? 1 : 0;
}
