// What the streams ask of the engine: whether the device keeps their transfers going, and a restart
// when theirs fail. The busy word and the queued run live here; what a run does is the engine work
// item's callback, which the device fills with EngineWork.
#pragma once

#include "platform/kernel/ntdef.h"

class FunctionDevice;

enum EngineReason : UCHAR { ENGINE_STOP = 0, ENGINE_RESTART = 1 };

// Not stopping, not removed, not asleep: the completion routines keep their transfers going.
bool DeviceIsRunning(FunctionDevice& device);

// A restart in the work item, never waiting; true when this call queued it. A request that finds a
// run in progress is kept and runs after it. Up to DISPATCH_LEVEL.
bool QueueEngineRestart(FunctionDevice& device);

// The engine's own runs. Takes the busy word when it is free.
bool TakeEngine(FunctionDevice& device);
// With the busy word taken: the work item runs for the reason; false when it was queued already.
bool QueueEngineRun(FunctionDevice& device, EngineReason reason);
// Gives the busy word up, unless a restart was asked for while it was taken: that one runs now.
void ReleaseEngine(FunctionDevice& device);
