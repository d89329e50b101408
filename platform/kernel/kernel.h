// What kernel-mode code of the simulated machine includes: the executive and kernel services.
#pragma once

#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/io_workitem.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/mdl.h"
#include "platform/kernel/ntdef.h"
#include "platform/kernel/object.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/process_attach.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/rtl_registry.h"
#include "platform/kernel/rtl_string.h"
#include "platform/kernel/spinlock.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/workqueue.h"
