// The thread that saves the settings whenever it is woken: one per started device, stopped by flag
// and event at removal and waited for.
#pragma once

#include "platform/classlib/event_object.h"
#include "platform/classlib/system_thread_object.h"

class FunctionDevice;

struct SettingsWriterMembers {
    UCHAR settingsStop = 0;
    UCHAR settingsDirty = 0;
    SystemThreadObject settingsThread;
    EventObject settingsEvent{SynchronizationEvent, FALSE};  // auto-reset
};

// Starts the thread unless it already runs. PASSIVE_LEVEL.
NTSTATUS StartSettingsWriter(FunctionDevice& device);
// Sets the stop flag, wakes the thread and waits until it has ended; nothing is saved on the way out.
void StopSettingsWriter(FunctionDevice& device);
void SettingsWriterThread(PVOID context);

// Wakes the thread for one save; any IRQL up to DISPATCH_LEVEL.
void WakeSettingsWriter(FunctionDevice& device);
// Asks for a save after the next processed surface report, which applies what the request set.
void MarkSettingsDirty(FunctionDevice& device);
