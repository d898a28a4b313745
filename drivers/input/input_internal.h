// What the input core's two halves (devices and events, the views) share.
#pragma once

#include <ovrin/input.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>

// The synchronisation event that ends a packet.
constexpr struct input_value value_sync = {EV_SYN, SYN_REPORT, 1};

static inline bool is_event_supported(unsigned int code, const unsigned long *bm, unsigned int max)
{
	return code <= max && test_bit(code, bm);
}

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
// Hands a packet to the grabbing handle, or to every open handle in list
// order (filters first), each seeing what the ones before it left; then
// starts or stops the soft repeat on the key events that got through.
void input_pass_values(struct input_dev *dev, struct input_value *vals, unsigned int count);
// The key map of a device without operations of its own (input_keymap.cpp).
int input_default_getkeycode(struct input_dev *dev, struct input_keymap_entry *ke);
int input_default_setkeycode(struct input_dev *dev, const struct input_keymap_entry *ke, unsigned int *old_keycode);
__END_DECLS
