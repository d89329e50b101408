// The thread that saves the settings whenever it is woken: one per started device, stopped by flag
// and event at removal and waited for. A save covers the surface settings, the start-up recall, the
// buffer size and the live mix (snapshot slot 4); MidiOnlyMode is left to its own request.
#pragma once

#include "platform/classlib/event_object.h"
#include "platform/classlib/registry_key_object.h"
#include "platform/classlib/system_thread_object.h"
#include "usb-driver/transfer/lockless_field.h"

class FunctionDevice;

struct SettingsWriterMembers {
    LocklessField<UCHAR> settingsStop;
    LocklessField<UCHAR> settingsDirty;
    // Raised by every wake before the event: the auto-reset event merges a wake with the stop's, and
    // the flag still tells the ending thread that a change waits to be written.
    LocklessField<UCHAR> settingsSaveWanted;
    SystemThreadObject settingsThread;
    EventObject settingsEvent{SynchronizationEvent, FALSE};  // auto-reset
    // For diagnostics: saves finished since construction, and whether one runs now.
    LocklessField<LONG> settingsSaves;
    LocklessField<UCHAR> settingsSaving;
};

// Starts the thread unless it already runs. PASSIVE_LEVEL.
NTSTATUS StartSettingsWriter(FunctionDevice& device);
// Sets the stop flag, wakes the thread and waits until it has ended; the thread still writes a change
// whose wake came before the stop, and nothing else on the way out.
void StopSettingsWriter(FunctionDevice& device);
void SettingsWriterThread(PVOID context);

// One save into the open "Parameters" key, in two steps: the surface settings and the live mix
// (snapshot slot 4), then the start-up values. SaveSettings alone is in its file, so that a module
// can link its own in its place.
void SaveSettings(FunctionDevice& device, RegistryKeyObject& parameters);
void SaveSurfaceSettings(FunctionDevice& device, RegistryKeyObject& parameters);
void SaveStartupSettings(FunctionDevice& device, RegistryKeyObject& parameters);

// Wakes the thread for one save; any IRQL up to DISPATCH_LEVEL.
void WakeSettingsWriter(FunctionDevice& device);
// Asks for a save after the next processed surface report, which applies what the request set.
void MarkSettingsDirty(FunctionDevice& device);
