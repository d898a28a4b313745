// The input core's devices, handlers and event path: registration and
// matching of devices against handlers, opens, grabs, the checks each event
// goes through (capabilities, duplicate states, jitter), packets ended by a
// synchronisation event, delivery through the filters to the handles, and
// key auto-repeat.  Key maps live in input_keymap.cpp.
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

extern "C" {

constinit DEFINE_MUTEX(input_mutex);
constinit LIST_HEAD(input_dev_list);
constinit LIST_HEAD(input_handler_list);

constinit const unsigned int input_max_code[EV_CNT] = {
	0,	 KEY_MAX, REL_MAX, ABS_MAX, MSC_MAX, SW_MAX,		    // 0x00-0x05: SYN, KEY, REL, ABS, MSC, SW
	0,	 0,	  0,	   0,	    0,	     0,	     0, 0, 0, 0, 0, // 0x06-0x10
	LED_MAX, SND_MAX, 0,	   0,	    FF_MAX,			    // 0x11-0x15: LED, SND, -, REP, FF
};

} // extern "C"

namespace {

// Names devices: the first one is input0.
constinit atomic_t input_no = ATOMIC_INIT(-1);

enum disposition : unsigned {
	IGNORE_EVENT = 0,
	PASS_TO_HANDLERS = 1,
	PASS_TO_DEVICE = 2,
	SLOT = 4,
	FLUSH = 8,
	PASS_TO_ALL = PASS_TO_HANDLERS | PASS_TO_DEVICE,
};

int input_defuzz_abs_event(int value, int old_val, int fuzz)
{
	if (fuzz) {
		if (value > old_val - fuzz / 2 && value < old_val + fuzz / 2)
			return old_val;
		if (value > old_val - fuzz && value < old_val + fuzz)
			return (old_val * 3 + value) / 4;
		if (value > old_val - fuzz * 2 && value < old_val + fuzz * 2)
			return (old_val + value) / 2;
	}
	return value;
}

unsigned int input_to_handler(struct input_handle *handle, struct input_value *vals, unsigned int count)
{
	struct input_handler *handler = handle->handler;
	if (handler->filter) {
		struct input_value *end = vals;
		for (struct input_value *v = vals; v != vals + count; v++) {
			if (handler->filter(handle, v->type, v->code, v->value))
				continue;
			if (end != v)
				*end = *v;
			end++;
		}
		count = unsigned(end - vals);
	}
	if (!count)
		return 0;
	if (handler->events)
		handler->events(handle, vals, count);
	else if (handler->event)
		for (struct input_value *v = vals; v != vals + count; v++)
			handler->event(handle, v->type, v->code, v->value);
	return count;
}

void input_start_autorepeat(struct input_dev *dev, unsigned int code)
{
	if (test_bit(EV_REP, dev->evbit) && dev->rep[REP_PERIOD] && dev->rep[REP_DELAY] && dev->timer.function) {
		dev->repeat_key = code;
		mod_timer(&dev->timer, jiffies + msecs_to_jiffies(unsigned(dev->rep[REP_DELAY])));
	}
}

void input_stop_autorepeat(struct input_dev *dev)
{
	del_timer(&dev->timer);
}

} // namespace

void input_pass_values(struct input_dev *dev, struct input_value *vals, unsigned int count)
{
	if (!count)
		return;
	rcu_read_lock();
	struct input_handle *handle = READ_ONCE(dev->grab);
	if (handle) {
		count = input_to_handler(handle, vals, count);
	} else {
		list_for_each_entry(handle, &dev->h_list, d_node) {
			if (handle->open) {
				count = input_to_handler(handle, vals, count);
				if (!count)
					break;
			}
		}
	}
	rcu_read_unlock();

	if (test_bit(EV_REP, dev->evbit) && test_bit(EV_KEY, dev->evbit)) {
		for (struct input_value *v = vals; v != vals + count; v++) {
			if (v->type == EV_KEY && v->value != 2) {
				if (v->value)
					input_start_autorepeat(dev, v->code);
				else
					input_stop_autorepeat(dev);
			}
		}
	}
}

namespace {

void input_pass_event(struct input_dev *dev, unsigned int type, unsigned int code, int value)
{
	struct input_value vals[] = {{__u16(type), __u16(code), value}};
	input_pass_values(dev, vals, 1);
}

// A key release for every key held, and a synchronisation after them.
void input_dev_release_keys(struct input_dev *dev)
{
	if (!is_event_supported(EV_KEY, dev->evbit, EV_MAX))
		return;
	bool need_sync = false;
	unsigned int code;
	for_each_set_bit(code, dev->key, KEY_CNT) {
		input_pass_event(dev, EV_KEY, code, 0);
		need_sync = true;
	}
	if (need_sync)
		input_pass_event(dev, EV_SYN, SYN_REPORT, 1);
	bitmap_zero(dev->key, KEY_CNT);
}

void input_repeat_key(struct timer_list *t)
{
	struct input_dev *dev = from_timer(dev, t, timer);
	ovrin::spin_lock_irqsave_guard g(dev->event_lock);
	if (test_bit(dev->repeat_key, dev->key) && is_event_supported(dev->repeat_key, dev->keybit, KEY_MAX)) {
		input_set_timestamp(dev, ktime_get());
		struct input_value vals[] = {{EV_KEY, __u16(dev->repeat_key), 2}, value_sync};
		input_pass_values(dev, vals, 2);
		if (dev->rep[REP_PERIOD])
			mod_timer(&dev->timer, jiffies + msecs_to_jiffies(unsigned(dev->rep[REP_PERIOD])));
	}
}

unsigned input_handle_abs_event(struct input_dev *dev, unsigned int code, int *pval)
{
	struct input_mt *mt = dev->mt;
	// The slot selector changes the slot the contact axes that follow
	// go to; it is passed on with the first of them.
	if (code == ABS_MT_SLOT) {
		if (mt && *pval >= 0 && *pval < mt->num_slots)
			mt->slot = *pval;
		return IGNORE_EVENT;
	}
	bool is_mt_event = code >= ABS_MT_TOUCH_MAJOR && code <= ABS_MT_TOOL_Y;
	int *pold = nullptr;
	if (!is_mt_event)
		pold = &dev->absinfo[code].value;
	else if (mt)
		pold = &mt->slots[mt->slot].abs[code - ABS_MT_FIRST];
	// Without slot state the contact axes have no old value to filter
	// against.
	if (pold) {
		*pval = input_defuzz_abs_event(*pval, *pold, dev->absinfo[code].fuzz);
		if (*pold == *pval)
			return IGNORE_EVENT;
		*pold = *pval;
	}
	if (is_mt_event && mt && mt->slot != dev->absinfo[ABS_MT_SLOT].value) {
		dev->absinfo[ABS_MT_SLOT].value = mt->slot;
		return PASS_TO_HANDLERS | SLOT;
	}
	return PASS_TO_HANDLERS;
}

unsigned input_get_disposition(struct input_dev *dev, unsigned int type, unsigned int code, int *pval)
{
	int value = *pval;
	unsigned disposition = IGNORE_EVENT;

	switch (type) {
	case EV_SYN:
		switch (code) {
		case SYN_CONFIG:
			disposition = PASS_TO_ALL;
			break;
		case SYN_REPORT:
			disposition = PASS_TO_HANDLERS | FLUSH;
			break;
		case SYN_MT_REPORT:
			disposition = PASS_TO_HANDLERS;
			break;
		}
		break;
	case EV_KEY:
		if (is_event_supported(code, dev->keybit, KEY_MAX)) {
			if (value == 2) {
				disposition = PASS_TO_HANDLERS;
				break;
			}
			if (!!test_bit(code, dev->key) != !!value) {
				__change_bit(code, dev->key);
				disposition = PASS_TO_HANDLERS;
			}
		}
		break;
	case EV_SW:
		if (is_event_supported(code, dev->swbit, SW_MAX) && !!test_bit(code, dev->sw) != !!value) {
			__change_bit(code, dev->sw);
			disposition = PASS_TO_HANDLERS;
		}
		break;
	case EV_ABS:
		if (is_event_supported(code, dev->absbit, ABS_MAX))
			disposition = input_handle_abs_event(dev, code, &value);
		break;
	case EV_REL:
		if (is_event_supported(code, dev->relbit, REL_MAX) && value)
			disposition = PASS_TO_HANDLERS;
		break;
	case EV_MSC:
		if (is_event_supported(code, dev->mscbit, MSC_MAX))
			disposition = PASS_TO_ALL;
		break;
	case EV_LED:
		if (is_event_supported(code, dev->ledbit, LED_MAX) && !!test_bit(code, dev->led) != !!value) {
			__change_bit(code, dev->led);
			disposition = PASS_TO_ALL;
		}
		break;
	case EV_SND:
		if (is_event_supported(code, dev->sndbit, SND_MAX)) {
			if (!!test_bit(code, dev->snd) != !!value)
				__change_bit(code, dev->snd);
			disposition = PASS_TO_ALL;
		}
		break;
	case EV_REP:
		if (code <= REP_MAX && value >= 0 && dev->rep[code] != value) {
			dev->rep[code] = value;
			disposition = PASS_TO_ALL;
		}
		break;
	case EV_FF:
		if (value >= 0)
			disposition = PASS_TO_ALL;
		break;
	case EV_PWR:
		disposition = PASS_TO_ALL;
		break;
	}
	*pval = value;
	return disposition;
}

// Under the event lock.
void input_handle_event(struct input_dev *dev, unsigned int type, unsigned int code, int value)
{
	unsigned disposition = input_get_disposition(dev, type, code, &value);
	if (disposition != IGNORE_EVENT && type != EV_SYN)
		add_input_randomness(type, code, unsigned(value));
	if ((disposition & PASS_TO_DEVICE) && dev->event)
		dev->event(dev, type, code, value);
	if (!dev->vals)
		return;
	if (disposition & PASS_TO_HANDLERS) {
		if (disposition & SLOT)
			dev->vals[dev->num_vals++] = {__u16(EV_ABS), __u16(ABS_MT_SLOT), dev->mt->slot};
		dev->vals[dev->num_vals++] = {__u16(type), __u16(code), value};
	}
	if (disposition & FLUSH) {
		// A packet of its end marker alone is no packet.
		if (dev->num_vals >= 2)
			input_pass_values(dev, dev->vals, dev->num_vals);
		dev->num_vals = 0;
		dev->timestamp[INPUT_CLK_MONO] = ktime_set(0, 0);
	} else if (dev->num_vals >= dev->max_vals - 2) {
		dev->vals[dev->num_vals++] = value_sync;
		input_pass_values(dev, dev->vals, dev->num_vals);
		dev->num_vals = 0;
	}
}

const struct input_device_id *input_match_device(struct input_handler *handler, struct input_dev *dev)
{
	for (const struct input_device_id *id = handler->id_table; id->flags || id->driver_info; id++)
		if (input_match_device_id(dev, id) && (!handler->match || handler->match(handler, dev)))
			return id;
	return nullptr;
}

int input_attach_handler(struct input_dev *dev, struct input_handler *handler)
{
	const struct input_device_id *id = input_match_device(handler, dev);
	if (!id)
		return -ENODEV;
	int error = handler->connect(handler, dev, id);
	if (error && error != -ENODEV)
		pr_err("input: failed to attach handler %s to device %s, error: %d\n", handler->name,
		       kobject_name(&dev->dev.kobj), error);
	return error;
}

// Whoever holds a grab through this handle lets go; the other open
// handles are told they get events again.  Under the device's mutex.
void __input_release_device(struct input_handle *handle)
{
	struct input_dev *dev = handle->dev;
	if (dev->grab != handle)
		return;
	{
		ovrin::spin_lock_irqsave_guard g(dev->event_lock);
		WRITE_ONCE(dev->grab, nullptr);
	}
	synchronize_rcu();
	struct input_handle *h;
	list_for_each_entry(h, &dev->h_list, d_node)
		if (h->open && h->handler->start)
			h->handler->start(h);
}

// The device is going away: no new opens, every held key released to the
// handlers, and no event through any handle after this.
void input_disconnect_device(struct input_dev *dev)
{
	{
		ovrin::mutex_guard g(dev->mutex);
		dev->going_away = true;
	}
	ovrin::spin_lock_irqsave_guard g(dev->event_lock);
	input_dev_release_keys(dev);
	struct input_handle *handle;
	list_for_each_entry(handle, &dev->h_list, d_node)
		handle->open = 0;
}

void __input_unregister_device(struct input_dev *dev)
{
	input_disconnect_device(dev);
	{
		ovrin::mutex_guard g(input_mutex);
		struct input_handle *handle, *next;
		list_for_each_entry_safe(handle, next, &dev->h_list, d_node)
			handle->handler->disconnect(handle);
		WARN_ON(!list_empty(&dev->h_list));
		del_timer_sync(&dev->timer);
		list_del_init(&dev->node);
		input_wakeup_procfs_readers();
	}
	device_del(&dev->dev);
}

void input_put_device(struct input_dev *dev)
{
	if (dev)
		put_device(&dev->dev);
}

void devm_input_device_release(void *data)
{
	input_put_device(static_cast<struct input_dev *>(data));
}

void devm_input_device_unregister(void *data)
{
	__input_unregister_device(static_cast<struct input_dev *>(data));
}

// The bitmaps of the types the device does not report are cleared, so
// that a stray bit never matches a handler.
void input_cleanse_bitmasks(struct input_dev *dev)
{
	struct {
		unsigned int type;
		unsigned long *bits;
		unsigned int count;
	} const masks[] = {
		{EV_KEY, dev->keybit, KEY_CNT}, {EV_REL, dev->relbit, REL_CNT}, {EV_ABS, dev->absbit, ABS_CNT},
		{EV_MSC, dev->mscbit, MSC_CNT}, {EV_LED, dev->ledbit, LED_CNT}, {EV_SND, dev->sndbit, SND_CNT},
		{EV_FF, dev->ffbit, FF_CNT},	{EV_SW, dev->swbit, SW_CNT},
	};
	for (const auto &m : masks)
		if (!test_bit(m.type, dev->evbit))
			bitmap_zero(m.bits, m.count);
}

} // namespace

extern "C" {

void input_dev_release(struct device *device)
{
	struct input_dev *dev = to_input_dev(device);
	input_ff_destroy(dev);
	input_mt_destroy_slots(dev);
	kfree(dev->poller);
	kfree(dev->absinfo);
	kfree(dev->vals);
	kfree(dev);
	module_put(THIS_MODULE);
}

// ---- devices ----

struct input_dev *input_allocate_device(void)
{
	auto *dev = static_cast<struct input_dev *>(kzalloc(sizeof(struct input_dev), GFP_KERNEL));
	if (!dev)
		return nullptr;
	dev->dev.type = &input_dev_type;
	dev->dev.class_ = &input_class;
	device_initialize(&dev->dev);
	mutex_init(&dev->mutex);
	spin_lock_init(&dev->event_lock);
	timer_setup(&dev->timer, nullptr, 0);
	INIT_LIST_HEAD(&dev->h_list);
	INIT_LIST_HEAD(&dev->node);
	dev_set_name(&dev->dev, "input%lu", static_cast<unsigned long>(atomic_inc_return(&input_no)));
	__module_get(THIS_MODULE);
	return dev;
}

struct input_dev *devm_input_allocate_device(struct device *parent)
{
	struct input_dev *dev = input_allocate_device();
	if (!dev)
		return nullptr;
	dev->dev.parent = parent;
	dev->devres_managed = true;
	if (devm_add_action(parent, devm_input_device_release, dev)) {
		input_put_device(dev);
		return nullptr;
	}
	return dev;
}

void input_free_device(struct input_dev *dev)
{
	if (!dev)
		return;
	if (dev->devres_managed)
		devm_remove_action(dev->dev.parent, devm_input_device_release, dev);
	input_put_device(dev);
}

void input_set_timestamp(struct input_dev *dev, ktime_t timestamp)
{
	dev->timestamp[INPUT_CLK_MONO] = timestamp;
	dev->timestamp[INPUT_CLK_REAL] = ktime_mono_to_any(timestamp, TK_OFFS_REAL);
	dev->timestamp[INPUT_CLK_BOOT] = ktime_mono_to_any(timestamp, TK_OFFS_BOOT);
}

ktime_t *input_get_timestamp(struct input_dev *dev)
{
	if (!ktime_to_ns(dev->timestamp[INPUT_CLK_MONO]))
		input_set_timestamp(dev, ktime_get());
	return dev->timestamp;
}

void input_alloc_absinfo(struct input_dev *dev)
{
	if (dev->absinfo)
		return;
	dev->absinfo = static_cast<struct input_absinfo *>(kcalloc(ABS_CNT, sizeof(struct input_absinfo), GFP_KERNEL));
	if (!dev->absinfo)
		dev_err(&dev->dev, "%s: unable to allocate memory\n", __func__);
}

void input_set_abs_params(struct input_dev *dev, unsigned int axis, int min, int max, int fuzz, int flat)
{
	input_alloc_absinfo(dev);
	if (!dev->absinfo || axis > ABS_MAX)
		return;
	struct input_absinfo *absinfo = &dev->absinfo[axis];
	absinfo->minimum = min;
	absinfo->maximum = max;
	absinfo->fuzz = fuzz;
	absinfo->flat = flat;
	__set_bit(EV_ABS, dev->evbit);
	__set_bit(axis, dev->absbit);
}

void input_set_capability(struct input_dev *dev, unsigned int type, unsigned int code)
{
	if (type < EV_CNT && input_max_code[type] && code > input_max_code[type]) {
		pr_err("input: %s: invalid code %u for type %u\n", dev->name, code, type);
		dump_stack();
		return;
	}
	switch (type) {
	case EV_KEY:
		__set_bit(code, dev->keybit);
		break;
	case EV_REL:
		__set_bit(code, dev->relbit);
		break;
	case EV_ABS:
		input_alloc_absinfo(dev);
		if (!dev->absinfo)
			return;
		__set_bit(code, dev->absbit);
		break;
	case EV_MSC:
		__set_bit(code, dev->mscbit);
		break;
	case EV_SW:
		__set_bit(code, dev->swbit);
		break;
	case EV_LED:
		__set_bit(code, dev->ledbit);
		break;
	case EV_SND:
		__set_bit(code, dev->sndbit);
		break;
	case EV_FF:
		__set_bit(code, dev->ffbit);
		break;
	case EV_PWR:
		break;
	default:
		pr_err("input: %s: unknown type %u (code %u)\n", dev->name, type, code);
		dump_stack();
		return;
	}
	__set_bit(type, dev->evbit);
}

void input_enable_softrepeat(struct input_dev *dev, int delay, int period)
{
	dev->timer.function = input_repeat_key;
	dev->rep[REP_DELAY] = delay;
	dev->rep[REP_PERIOD] = period;
}

unsigned int input_estimate_events_per_packet(struct input_dev *dev)
{
	unsigned int mt_slots = 0;
	if (dev->mt) {
		mt_slots = unsigned(dev->mt->num_slots);
	} else if (test_bit(ABS_MT_TRACKING_ID, dev->absbit)) {
		int n = dev->absinfo[ABS_MT_TRACKING_ID].maximum - dev->absinfo[ABS_MT_TRACKING_ID].minimum + 1;
		mt_slots = unsigned(n < 2 ? 2 : n > 32 ? 32 : n);
	} else if (test_bit(ABS_MT_POSITION_X, dev->absbit)) {
		mt_slots = 2;
	}

	unsigned int events = mt_slots + 1; // count SYN_MT_REPORT and SYN_REPORT
	if (test_bit(EV_ABS, dev->evbit)) {
		unsigned int i;
		for_each_set_bit(i, dev->absbit, ABS_CNT)
			events += (i >= ABS_MT_SLOT && i <= ABS_MT_TOOL_Y) ? mt_slots : 1;
	}
	if (test_bit(EV_REL, dev->evbit)) {
		unsigned int i;
		for_each_set_bit(i, dev->relbit, REL_CNT)
			events++;
	}
	// Room for key and miscellaneous events.
	events += 7;
	return events;
}

int input_register_device(struct input_dev *dev)
{
	if (test_bit(EV_ABS, dev->evbit) && !dev->absinfo) {
		dev_err(&dev->dev, "Absolute device without dev->absinfo, refusing to register\n");
		return -EINVAL;
	}

	__set_bit(EV_SYN, dev->evbit);
	__clear_bit(KEY_RESERVED, dev->keybit);
	input_cleanse_bitmasks(dev);

	unsigned int packet_size = input_estimate_events_per_packet(dev);
	if (dev->hint_events_per_packet < packet_size)
		dev->hint_events_per_packet = packet_size;
	dev->max_vals = dev->hint_events_per_packet + 2;
	dev->vals = static_cast<struct input_value *>(kcalloc(dev->max_vals, sizeof(*dev->vals), GFP_KERNEL));
	if (!dev->vals)
		return -ENOMEM;

	// A driver that set either value repeats by itself.
	if (!dev->rep[REP_DELAY] && !dev->rep[REP_PERIOD])
		input_enable_softrepeat(dev, 250, 33);
	if (!dev->getkeycode)
		dev->getkeycode = input_default_getkeycode;
	if (!dev->setkeycode)
		dev->setkeycode = input_default_setkeycode;
	if (dev->poller)
		input_dev_poller_finalize(dev->poller);

	int error = device_add(&dev->dev);
	if (error)
		goto err_free_vals;

	{
		char *path = kobject_get_path(&dev->dev.kobj, GFP_KERNEL);
		pr_info("input: %s as %s\n", dev->name ? dev->name : "Unspecified device", path ? path : "N/A");
		kfree(path);
	}

	error = mutex_lock_interruptible(&input_mutex);
	if (error)
		goto err_device_del;
	{
		list_add_tail(&dev->node, &input_dev_list);
		struct input_handler *handler;
		list_for_each_entry(handler, &input_handler_list, node)
			input_attach_handler(dev, handler);
		input_wakeup_procfs_readers();
	}
	mutex_unlock(&input_mutex);

	if (dev->devres_managed && devm_add_action(dev->dev.parent, devm_input_device_unregister, dev)) {
		__input_unregister_device(dev);
		error = -ENOMEM;
		goto err_free_vals;
	}
	return 0;

err_device_del:
	device_del(&dev->dev);
err_free_vals:
	kfree(dev->vals);
	dev->vals = nullptr;
	return error;
}

void input_unregister_device(struct input_dev *dev)
{
	if (dev->devres_managed) {
		devm_remove_action(dev->dev.parent, devm_input_device_unregister, dev);
		__input_unregister_device(dev);
		// The parent's release action drops the reference.
	} else {
		__input_unregister_device(dev);
		input_put_device(dev);
	}
}

void input_reset_device(struct input_dev *dev)
{
	ovrin::mutex_guard m(dev->mutex);
	ovrin::spin_lock_irqsave_guard g(dev->event_lock);
	if (dev->event) {
		unsigned int code;
		if (test_bit(EV_LED, dev->evbit))
			for_each_set_bit(code, dev->ledbit, LED_CNT)
				dev->event(dev, EV_LED, code, test_bit(code, dev->led));
		if (test_bit(EV_SND, dev->evbit))
			for_each_set_bit(code, dev->sndbit, SND_CNT)
				dev->event(dev, EV_SND, code, test_bit(code, dev->snd));
		if (test_bit(EV_REP, dev->evbit) && dev->rep[REP_PERIOD] && dev->rep[REP_DELAY] &&
		    dev->timer.function) {
			dev->event(dev, EV_REP, REP_PERIOD, dev->rep[REP_PERIOD]);
			dev->event(dev, EV_REP, REP_DELAY, dev->rep[REP_DELAY]);
		}
	}
	input_dev_release_keys(dev);
}

// ---- events ----

void input_event(struct input_dev *dev, unsigned int type, unsigned int code, int value)
{
	if (!is_event_supported(type, dev->evbit, EV_MAX))
		return;
	ovrin::spin_lock_irqsave_guard g(dev->event_lock);
	input_handle_event(dev, type, code, value);
}

void input_inject_event(struct input_handle *handle, unsigned int type, unsigned int code, int value)
{
	struct input_dev *dev = handle->dev;
	if (!is_event_supported(type, dev->evbit, EV_MAX))
		return;
	ovrin::spin_lock_irqsave_guard g(dev->event_lock);
	rcu_read_lock();
	struct input_handle *grab = READ_ONCE(dev->grab);
	if (!grab || grab == handle)
		input_handle_event(dev, type, code, value);
	rcu_read_unlock();
}

// ---- handlers and handles ----

bool input_match_device_id(const struct input_dev *dev, const struct input_device_id *id)
{
	if ((id->flags & INPUT_DEVICE_ID_MATCH_BUS) && id->bustype != dev->id.bustype)
		return false;
	if ((id->flags & INPUT_DEVICE_ID_MATCH_VENDOR) && id->vendor != dev->id.vendor)
		return false;
	if ((id->flags & INPUT_DEVICE_ID_MATCH_PRODUCT) && id->product != dev->id.product)
		return false;
	if ((id->flags & INPUT_DEVICE_ID_MATCH_VERSION) && id->version != dev->id.version)
		return false;
	// The highest code of each range is not compared.
	return bitmap_subset(id->evbit, dev->evbit, EV_MAX) && bitmap_subset(id->keybit, dev->keybit, KEY_MAX) &&
	       bitmap_subset(id->relbit, dev->relbit, REL_MAX) && bitmap_subset(id->absbit, dev->absbit, ABS_MAX) &&
	       bitmap_subset(id->mscbit, dev->mscbit, MSC_MAX) && bitmap_subset(id->ledbit, dev->ledbit, LED_MAX) &&
	       bitmap_subset(id->sndbit, dev->sndbit, SND_MAX) && bitmap_subset(id->ffbit, dev->ffbit, FF_MAX) &&
	       bitmap_subset(id->swbit, dev->swbit, SW_MAX) && bitmap_subset(id->propbit, dev->propbit, INPUT_PROP_MAX);
}

int input_register_handler(struct input_handler *handler)
{
	int error = mutex_lock_interruptible(&input_mutex);
	if (error)
		return error;
	INIT_LIST_HEAD(&handler->h_list);
	list_add_tail(&handler->node, &input_handler_list);
	struct input_dev *dev;
	list_for_each_entry(dev, &input_dev_list, node)
		input_attach_handler(dev, handler);
	input_wakeup_procfs_readers();
	mutex_unlock(&input_mutex);
	return 0;
}

void input_unregister_handler(struct input_handler *handler)
{
	ovrin::mutex_guard g(input_mutex);
	struct input_handle *handle, *next;
	list_for_each_entry_safe(handle, next, &handler->h_list, h_node)
		handler->disconnect(handle);
	WARN_ON(!list_empty(&handler->h_list));
	list_del_init(&handler->node);
	input_wakeup_procfs_readers();
}

int input_handler_for_each_handle(struct input_handler *handler, void *data,
				  int (*fn)(struct input_handle *handle, void *data))
{
	int retval = 0;
	rcu_read_lock();
	struct input_handle *handle;
	list_for_each_entry(handle, &handler->h_list, h_node) {
		retval = fn(handle, data);
		if (retval)
			break;
	}
	rcu_read_unlock();
	return retval;
}

int input_register_handle(struct input_handle *handle)
{
	struct input_handler *handler = handle->handler;
	struct input_dev *dev = handle->dev;
	int error = mutex_lock_interruptible(&dev->mutex);
	if (error)
		return error;
	{
		// Events may arrive from interrupts: the list changes under
		// the event lock.  Filters go first.
		ovrin::spin_lock_irqsave_guard g(dev->event_lock);
		if (handler->filter)
			list_add(&handle->d_node, &dev->h_list);
		else
			list_add_tail(&handle->d_node, &dev->h_list);
	}
	mutex_unlock(&dev->mutex);
	list_add_tail(&handle->h_node, &handler->h_list);
	if (handler->start)
		handler->start(handle);
	return 0;
}

void input_unregister_handle(struct input_handle *handle)
{
	struct input_dev *dev = handle->dev;
	list_del_init(&handle->h_node);
	{
		ovrin::mutex_guard m(dev->mutex);
		ovrin::spin_lock_irqsave_guard g(dev->event_lock);
		list_del_init(&handle->d_node);
	}
	synchronize_rcu();
}

int input_grab_device(struct input_handle *handle)
{
	struct input_dev *dev = handle->dev;
	int retval = mutex_lock_interruptible(&dev->mutex);
	if (retval)
		return retval;
	if (dev->grab) {
		retval = -EBUSY;
	} else {
		ovrin::spin_lock_irqsave_guard g(dev->event_lock);
		WRITE_ONCE(dev->grab, handle);
	}
	mutex_unlock(&dev->mutex);
	return retval;
}

void input_release_device(struct input_handle *handle)
{
	ovrin::mutex_guard g(handle->dev->mutex);
	__input_release_device(handle);
}

int input_open_device(struct input_handle *handle)
{
	struct input_dev *dev = handle->dev;
	int retval = mutex_lock_interruptible(&dev->mutex);
	if (retval)
		return retval;
	if (dev->going_away) {
		retval = -ENODEV;
	} else {
		handle->open++;
		if (dev->users++ == 0 && dev->open) {
			retval = dev->open(dev);
			if (retval) {
				dev->users--;
				handle->open--;
				// Events the failed open let through are gone
				// before the caller hears of the failure.
				synchronize_rcu();
			}
		}
		if (!retval && dev->users == 1 && dev->poller)
			input_dev_poller_start(dev->poller);
	}
	mutex_unlock(&dev->mutex);
	return retval;
}

void input_close_device(struct input_handle *handle)
{
	struct input_dev *dev = handle->dev;
	ovrin::mutex_guard g(dev->mutex);
	__input_release_device(handle);
	if (!--dev->users) {
		if (dev->poller)
			input_dev_poller_stop(dev->poller);
		if (dev->close)
			dev->close(dev);
	}
	if (!--handle->open)
		synchronize_rcu();
}

int input_flush_device(struct input_handle *handle, struct file *file)
{
	struct input_dev *dev = handle->dev;
	int retval = mutex_lock_interruptible(&dev->mutex);
	if (retval)
		return retval;
	if (dev->flush)
		retval = dev->flush(dev, file);
	mutex_unlock(&dev->mutex);
	return retval;
}

// ---- records of user space ----

int input_event_from_user(user_ptr<const char> buffer, struct input_event *event)
{
	return copy_from_user(event, buffer, sizeof(struct input_event)) ? -EFAULT : 0;
}

int input_event_to_user(user_ptr<char> buffer, const struct input_event *event)
{
	return copy_to_user(buffer, event, sizeof(struct input_event)) ? -EFAULT : 0;
}

int input_ff_effect_from_user(user_ptr<const char> buffer, size_t size, struct ff_effect *effect)
{
	if (size != sizeof(struct ff_effect))
		return -EINVAL;
	return copy_from_user(effect, buffer, sizeof(struct ff_effect)) ? -EFAULT : 0;
}

} // extern "C"
