// Key maps: the default map of a device's keycode table by index or
// scancode, and the calls that read and change a device's map through
// its own operations (a key held under the old code is released).
#include "input_internal.h"

#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/input_mt.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/kobject.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/rcupdate.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/uaccess.h>

namespace {

int input_fetch_keycode(struct input_dev *dev, unsigned int index)
{
	switch (dev->keycodesize) {
	case 1:
		return static_cast<u8 *>(dev->keycode)[index];
	case 2:
		return static_cast<u16 *>(dev->keycode)[index];
	default:
		return int(static_cast<u32 *>(dev->keycode)[index]);
	}
}

// The entry of the default map a request names, by index or by scancode:
// 0 and *index, or the error.
int keymap_index(struct input_dev *dev, const struct input_keymap_entry *ke, unsigned int *index)
{
	if (!dev->keycodesize)
		return -EINVAL;
	if (ke->flags & INPUT_KEYMAP_BY_INDEX) {
		*index = ke->index;
	} else {
		int error = input_scancode_to_scalar(ke, index);
		if (error)
			return error;
	}
	return *index < dev->keycodemax ? 0 : -EINVAL;
}

} // namespace

int input_default_getkeycode(struct input_dev *dev, struct input_keymap_entry *ke)
{
	unsigned int index;
	if (int error = keymap_index(dev, ke, &index))
		return error;
	ke->keycode = unsigned(input_fetch_keycode(dev, index));
	ke->index = __u16(index);
	ke->len = sizeof(index);
	memcpy(ke->scancode, &index, sizeof(index));
	return 0;
}

int input_default_setkeycode(struct input_dev *dev, const struct input_keymap_entry *ke, unsigned int *old_keycode)
{
	unsigned int index;
	if (int error = keymap_index(dev, ke, &index))
		return error;
	if (dev->keycodesize < sizeof(ke->keycode) && (ke->keycode >> (dev->keycodesize * 8)))
		return -EINVAL;

	switch (dev->keycodesize) {
	case 1: {
		u8 *k = static_cast<u8 *>(dev->keycode);
		*old_keycode = k[index];
		k[index] = u8(ke->keycode);
		break;
	}
	case 2: {
		u16 *k = static_cast<u16 *>(dev->keycode);
		*old_keycode = k[index];
		k[index] = u16(ke->keycode);
		break;
	}
	default: {
		u32 *k = static_cast<u32 *>(dev->keycode);
		*old_keycode = k[index];
		k[index] = ke->keycode;
		break;
	}
	}

	if (*old_keycode <= KEY_MAX) {
		__clear_bit(*old_keycode, dev->keybit);
		for (unsigned int i = 0; i < dev->keycodemax; i++) {
			if (unsigned(input_fetch_keycode(dev, i)) == *old_keycode) {
				__set_bit(*old_keycode, dev->keybit);
				break;
			}
		}
	}
	__set_bit(ke->keycode, dev->keybit);
	return 0;
}

int input_scancode_to_scalar(const struct input_keymap_entry *ke, unsigned int *scancode)
{
	switch (ke->len) {
	case 1:
		*scancode = ke->scancode[0];
		break;
	case 2: {
		u16 v;
		memcpy(&v, ke->scancode, sizeof v);
		*scancode = v;
		break;
	}
	case 4: {
		u32 v;
		memcpy(&v, ke->scancode, sizeof v);
		*scancode = v;
		break;
	}
	default:
		return -EINVAL;
	}
	return 0;
}

int input_get_keycode(struct input_dev *dev, struct input_keymap_entry *ke)
{
	ovrin::spin_lock_irqsave_guard g(dev->event_lock);
	return dev->getkeycode(dev, ke);
}

int input_set_keycode(struct input_dev *dev, const struct input_keymap_entry *ke)
{
	if (ke->keycode > KEY_MAX)
		return -EINVAL;

	ovrin::spin_lock_irqsave_guard g(dev->event_lock);
	unsigned int old_keycode;
	int retval = dev->setkeycode(dev, ke, &old_keycode);
	if (retval)
		return retval;
	__clear_bit(KEY_RESERVED, dev->keybit);

	if (old_keycode > KEY_MAX) {
		dev_warn(&dev->dev, "%s: got too big old keycode %#x\n", __func__, old_keycode);
	} else if (test_bit(EV_KEY, dev->evbit) && !is_event_supported(old_keycode, dev->keybit, KEY_MAX) &&
		   __test_and_clear_bit(old_keycode, dev->key)) {
		// The key is held but no longer in the map: let it go.
		struct input_value vals[] = {{EV_KEY, __u16(old_keycode), 0}, value_sync};
		input_pass_values(dev, vals, 2);
	}
	return 0;
}
