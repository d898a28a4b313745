// Inside the clock-event and tick code: the device lists, for the tests
// that start from an empty set of devices.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>

__BEGIN_DECLS
extern struct list_head clockevent_devices;
extern struct list_head clockevents_released;
__END_DECLS
