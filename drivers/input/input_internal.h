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
__END_DECLS
