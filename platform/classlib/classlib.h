// The WDM driver class library that the kernel drivers are written on.
#pragma once

#include "platform/classlib/at_unload.h"
#include "platform/classlib/device_base.h"
#include "platform/classlib/driver_base.h"
#include "platform/classlib/event_object.h"
#include "platform/classlib/held_irp_queue.h"
#include "platform/classlib/item_fifo.h"
#include "platform/classlib/kernel_unknown.h"
#include "platform/classlib/lower_device_link.h"
#include "platform/classlib/object_ref.h"
#include "platform/classlib/pnp_device_base.h"
#include "platform/classlib/registry_key_object.h"
#include "platform/classlib/system_thread_object.h"
#include "platform/classlib/trace_channel.h"
