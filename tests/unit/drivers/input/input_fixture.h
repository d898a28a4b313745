// The input core as its tests use it: brought up once (the test image runs
// no initcalls), a fake device (a keyboard unless a case describes another)
// fed events by hand, and a recording handler that attaches to every device
// and writes what its handle receives as text: one packet per call,
// "key30=1 syn0=0", packets separated by " | ".
#pragma once

#include "ovtest.h"
#include "../base/dm_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/cdev.h>
#include <ovrin/kdev_t.h>
#include <ovrin/input.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace inputtest {

inline void ready()
{
	static bool done;
	if (done)
		return;
	done = true;
	dmtest::ready();
	BUG_ON(input_init());
	// No test opens a node: the major goes back, for the tests of the
	// character-device regions that claim it.
	unregister_chrdev_region(MKDEV(13, 0), 1024);
}

inline const char *type_name(unsigned int type)
{
	switch (type) {
	case EV_SYN:
		return "syn";
	case EV_KEY:
		return "key";
	case EV_REL:
		return "rel";
	case EV_ABS:
		return "abs";
	case EV_MSC:
		return "msc";
	case EV_LED:
		return "led";
	case EV_REP:
		return "rep";
	default:
		return "ev";
	}
}

// A handler that takes every device and records what reaches it.
struct recorder {
	struct input_handler handler;
	struct input_handle handles[4];
	int nhandles;
	char log[1024];
	size_t len;

	static struct recorder *of(struct input_handler *h) { return container_of(h, struct recorder, handler); }

	void add(const char *s)
	{
		size_t n = strlen(s);
		if (len + n < sizeof log) {
			memcpy(log + len, s, n + 1);
			len += n;
		}
	}

	static void events(struct input_handle *handle, const struct input_value *vals, unsigned int count)
	{
		struct recorder *r = of(handle->handler);
		if (r->len)
			r->add(" | ");
		for (unsigned int i = 0; i < count; i++) {
			char one[32];
			snprintf(one, sizeof one, "%s%s%u=%d", i ? " " : "", type_name(vals[i].type), vals[i].code,
				 vals[i].value);
			r->add(one);
		}
	}

	static int connect(struct input_handler *h, struct input_dev *dev, const struct input_device_id *)
	{
		struct recorder *r = of(h);
		if (r->nhandles == 4)
			return -ENOSPC;
		struct input_handle *handle = &r->handles[r->nhandles++];
		*handle = {};
		handle->dev = dev;
		handle->handler = h;
		handle->name = h->name;
		int error = input_register_handle(handle);
		if (!error)
			error = input_open_device(handle);
		return error;
	}

	static void disconnect(struct input_handle *handle)
	{
		struct recorder *r = of(handle->handler);
		if (r->len)
			r->add(" | ");
		r->add("disconnect");
		input_close_device(handle);
		input_unregister_handle(handle);
	}

	// Every device matches: an entry with no bits, kept from ending the
	// table by its driver_info.
	static constexpr struct input_device_id any[] = {{.driver_info = 1}, {}};

	explicit recorder(const char *name = "recorder")
	{
		ready();
		handler = {};
		handler.events = events;
		handler.connect = connect;
		handler.disconnect = disconnect;
		handler.name = name;
		handler.id_table = any;
		nhandles = 0;
		clear();
		BUG_ON(input_register_handler(&handler));
	}
	~recorder() { input_unregister_handler(&handler); }
	recorder(const recorder &) = delete;

	void clear()
	{
		len = 0;
		log[0] = '\0';
	}
	// What was recorded since the last look, which starts a new record.
	const char *take()
	{
		static char copy[sizeof log];
		memcpy(copy, log, len + 1);
		clear();
		return copy;
	}
};

// A test-only device: a keyboard of every key (with auto-repeat) unless a
// setup describes another; registered on creation, unregistered when it
// goes out of scope (unless the case did it).
struct fake_device {
	struct input_dev *dev;
	bool registered = false;
	int opens = 0, closes = 0;
	int register_error = 0;

	static int open(struct input_dev *d)
	{
		static_cast<struct fake_device *>(input_get_drvdata(d))->opens++;
		return 0;
	}
	static void close(struct input_dev *d) { static_cast<struct fake_device *>(input_get_drvdata(d))->closes++; }

	static void keyboard(struct input_dev *d)
	{
		__set_bit(EV_KEY, d->evbit);
		__set_bit(EV_REP, d->evbit);
		for (unsigned int k = 1; k < KEY_CNT; k++)
			__set_bit(k, d->keybit);
	}

	explicit fake_device(void (*setup)(struct input_dev *) = keyboard, const char *name = "fake keyboard")
	{
		ready();
		dev = input_allocate_device();
		BUG_ON(!dev);
		dev->name = name;
		dev->open = open;
		dev->close = close;
		input_set_drvdata(dev, this);
		setup(dev);
		register_error = input_register_device(dev);
		registered = register_error == 0;
	}
	~fake_device()
	{
		if (registered)
			input_unregister_device(dev);
		else if (dev)
			input_free_device(dev);
	}
	fake_device(const fake_device &) = delete;

	void unregister()
	{
		input_unregister_device(dev);
		registered = false;
		dev = nullptr;
	}
	void key(unsigned int code, int value) { input_event(dev, EV_KEY, code, value); }
	void sync() { input_event(dev, EV_SYN, SYN_REPORT, 0); }
	void press(unsigned int code)
	{
		key(code, 1);
		sync();
	}
	void release(unsigned int code)
	{
		key(code, 0);
		sync();
	}
};

} // namespace inputtest
