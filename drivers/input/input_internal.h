// What the input core's two halves (devices and events, the views) share.
#pragma once

#include <ovrin/input.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>

__BEGIN_DECLS
// Guards both lists and the attachment of handlers to devices.
extern struct mutex input_mutex;
extern struct list_head input_dev_list;
extern struct list_head input_handler_list;
// The release of a device's last reference.
void input_dev_release(struct device *device);
// Polling: the defaults at registration, the first open and the last close.
void input_dev_poller_finalize(struct input_dev_poller *poller);
void input_dev_poller_start(struct input_dev_poller *poller);
void input_dev_poller_stop(struct input_dev_poller *poller);
__END_DECLS
