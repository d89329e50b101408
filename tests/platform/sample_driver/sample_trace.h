// The sample driver's trace channel; its lines begin with "Sample : ".
#pragma once

#include "platform/classlib/trace_channel.h"

extern TraceChannel g_sampleTrace;
