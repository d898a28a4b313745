// The input core's event path with a fake keyboard and a recording
// handler: duplicate key states, auto-repeat values, the jitter filter,
// packets and their end markers, grabs and injection, the keys released
// when a device goes, soft repeat's timing, key maps, matching, and the
// input that is refused.
#include "input_fixture.h"

#include "../../arch/arm/lib/user_window.h"
#include "../../kernel/actors.h"

#include <ovrin/jiffies.h>
#include <ovrin/kstrtox.h>

using inputtest::fake_device;
using inputtest::recorder;

namespace {

void key30_only(struct input_dev *d)
{
	input_set_capability(d, EV_KEY, KEY_A);
}

OVTEST(input, events_pass_only_when_they_change_something)
{
	recorder r;
	fake_device kbd;
	ASSERT_TRUE(kbd.registered);
	EXPECT_EQ(kbd.opens, 1);

	struct {
		unsigned int type, code;
		int value;
		const char *seen; // after the sync that follows the event
	} const cases[] = {
		{EV_KEY, KEY_A, 1, "key30=1 syn0=0"},
		{EV_KEY, KEY_A, 1, ""},		      // already down: dropped
		{EV_KEY, KEY_A, 2, "key30=2 syn0=0"}, // a repeat always passes...
		{EV_KEY, KEY_A, 0, "key30=0 syn0=0"}, // ...and left the key down
		{EV_KEY, KEY_A, 0, ""},
		{EV_KEY, KEY_CNT, 1, ""}, // past the highest code
		{EV_REL, 0, 5, ""},	  // a type the device lacks
		{EV_SYN, 7, 0, ""},	  // an unknown synchronisation
	};
	for (const auto &c : cases) {
		t->context = c.seen;
		input_event(kbd.dev, c.type, c.code, c.value);
		kbd.sync();
		EXPECT_STREQ(r.take(), c.seen);
	}
	t->context = nullptr;
	EXPECT_FALSE(test_bit(KEY_A, kbd.dev->key));
}

void abs_axis(struct input_dev *d)
{
	input_set_abs_params(d, ABS_X, 0, 1000, 4, 0);
}

// Devices are named "input<n>", each registration taking the next number
// (never one a removed device had).
OVTEST(input, each_device_takes_the_next_number)
{
	auto number = [](struct input_dev *d, unsigned long *n) {
		const char *name = dev_name(&d->dev);
		return strncmp(name, "input", 5) == 0 && kstrtoul(name + 5, 10, n) == 0;
	};
	unsigned long first, second, third;
	{
		fake_device a(key30_only);
		ASSERT_TRUE(a.registered);
		ASSERT_TRUE(number(a.dev, &first));
	}
	fake_device b(key30_only), c(key30_only);
	ASSERT_TRUE(b.registered && c.registered);
	ASSERT_TRUE(number(b.dev, &second));
	ASSERT_TRUE(number(c.dev, &third));
	EXPECT_EQ(second, first + 1);
	EXPECT_EQ(third, first + 2);
}

OVTEST(input, the_jitter_filter_smooths_small_moves)
{
	recorder r;
	fake_device pad(abs_axis, "fake pad");
	ASSERT_TRUE(pad.registered);
	input_event(pad.dev, EV_ABS, ABS_X, 100);
	pad.sync();
	EXPECT_STREQ(r.take(), "abs0=100 syn0=0");

	// Fuzz 4, each move from 100: within 2 the old value stays, within 4
	// a quarter of the move counts (103 gives 100), within 8 half, and
	// beyond that the value.
	struct {
		int value;
		const char *seen;
		int kept;
	} const moves[] = {
		{101, "", 100},
		{103, "", 100},
		{106, "abs0=103 syn0=0", 103},
		{110, "abs0=110 syn0=0", 110},
	};
	for (const auto &m : moves) {
		t->context = m.seen;
		pad.dev->absinfo[ABS_X].value = 100;
		input_event(pad.dev, EV_ABS, ABS_X, m.value);
		pad.sync();
		EXPECT_STREQ(r.take(), m.seen);
		EXPECT_EQ(pad.dev->absinfo[ABS_X].value, m.kept);
	}
	t->context = nullptr;
}

OVTEST(input, packets_end_at_a_sync_or_when_full)
{
	recorder r;
	fake_device kbd(key30_only, "one key");
	ASSERT_TRUE(kbd.registered);
	// A packet of its end marker alone is not passed.
	kbd.sync();
	EXPECT_STREQ(r.take(), "");

	// One key: 1 + 7 values per packet, and room for 2 more.
	EXPECT_EQ(kbd.dev->hint_events_per_packet, 8u);
	EXPECT_EQ(kbd.dev->max_vals, 10u);
	for (int i = 0; i < 4; i++) {
		kbd.key(KEY_A, 1);
		kbd.key(KEY_A, 0);
	}
	// The eighth value filled the packet: it went with an end marker of
	// its own.
	EXPECT_STREQ(r.take(), "key30=1 key30=0 key30=1 key30=0 key30=1 key30=0 key30=1 key30=0 syn0=1");
	kbd.sync();
	EXPECT_STREQ(r.take(), "");
}

OVTEST(input, a_grab_keeps_events_to_the_grabbing_handle)
{
	recorder a("first"), b("second");
	fake_device kbd;
	ASSERT_TRUE(kbd.registered);
	ASSERT_EQ(a.nhandles, 1);
	ASSERT_EQ(b.nhandles, 1);

	EXPECT_EQ(input_grab_device(&a.handles[0]), 0);
	EXPECT_EQ(input_grab_device(&b.handles[0]), -EBUSY);
	kbd.press(KEY_A);
	EXPECT_STREQ(a.take(), "key30=1 syn0=0");
	EXPECT_STREQ(b.take(), "");
	// Injection through the other handle is dropped; through the
	// grabbing one it goes to it.
	input_inject_event(&b.handles[0], EV_KEY, KEY_A, 0);
	input_inject_event(&b.handles[0], EV_SYN, SYN_REPORT, 0);
	EXPECT_STREQ(a.take(), "");
	input_inject_event(&a.handles[0], EV_KEY, KEY_A, 0);
	input_inject_event(&a.handles[0], EV_SYN, SYN_REPORT, 0);
	EXPECT_STREQ(a.take(), "key30=0 syn0=0");

	input_release_device(&a.handles[0]);
	kbd.press(KEY_A);
	EXPECT_STREQ(a.take(), "key30=1 syn0=0");
	EXPECT_STREQ(b.take(), "key30=1 syn0=0");
}

OVTEST(input, keys_held_at_unregistration_are_released_first)
{
	recorder r;
	fake_device kbd;
	ASSERT_TRUE(kbd.registered);
	kbd.press(KEY_A);
	kbd.press(KEY_LEFTSHIFT);
	r.clear();
	kbd.unregister();
	EXPECT_STREQ(r.take(), "key30=0 | key42=0 | syn0=1 | disconnect");
	EXPECT_EQ(kbd.closes, 1);
}

void only_delay(struct input_dev *d)
{
	fake_device::keyboard(d);
	d->rep[REP_DELAY] = 500;
}

OVTEST(input, soft_repeat_starts_after_250_ms_then_every_33)
{
	recorder r;
	fake_device kbd;
	ASSERT_TRUE(kbd.registered);
	EXPECT_EQ(kbd.dev->rep[REP_DELAY], 250);
	EXPECT_EQ(kbd.dev->rep[REP_PERIOD], 33);
	kbd.press(KEY_A);
	r.clear();
	// At 250 Hz 250 ms are 62.5 ticks and 33 ms 8.25: the timer asks for
	// 63, then 9 after each repeat.  (The tests move time in leaps: a
	// timer fires at the first pass after its time, once.)
	EXPECT_EQ(kbd.dev->timer.expires - jiffies, 63ul);
	actors::pass_ticks(62);
	EXPECT_STREQ(r.take(), "");
	for (int i = 0; i < 3; i++) {
		actors::pass_ticks(16);
		EXPECT_STREQ(r.take(), "key30=2 syn0=1");
		EXPECT_EQ(kbd.dev->timer.expires - jiffies, 9ul);
	}
	kbd.release(KEY_A);
	r.clear();
	actors::pass_ticks(100);
	EXPECT_STREQ(r.take(), "");

	// A driver that sets a delay repeats by itself: the core does not.
	fake_device own(only_delay, "repeats itself");
	ASSERT_TRUE(own.registered);
	own.press(KEY_A);
	r.clear();
	actors::pass_ticks(200);
	EXPECT_STREQ(r.take(), "");
	own.release(KEY_A);
}

unsigned short keymap[4] = {KEY_A, KEY_S, KEY_T, KEY_H};

void mapped_keys(struct input_dev *d)
{
	d->keycode = keymap;
	d->keycodesize = sizeof keymap[0];
	d->keycodemax = 4;
	__set_bit(EV_KEY, d->evbit);
	for (unsigned short k : keymap)
		__set_bit(k, d->keybit);
}

OVTEST(input, key_maps_by_scan_code_and_index)
{
	recorder r;
	fake_device kbd(mapped_keys, "mapped");
	ASSERT_TRUE(kbd.registered);

	struct input_keymap_entry ke = {};
	struct {
		unsigned char len;
		unsigned int scancode;
		int result;
		unsigned int keycode;
	} const looks[] = {
		{1, 2, 0, KEY_T},   {2, 3, 0, KEY_H},	{4, 1, 0, KEY_S},
		{3, 1, -EINVAL, 0}, {0, 1, -EINVAL, 0}, {4, 4, -EINVAL, 0},
	};
	for (const auto &l : looks) {
		ke = {};
		ke.len = l.len;
		memcpy(ke.scancode, &l.scancode, sizeof l.scancode);
		EXPECT_EQ(input_get_keycode(kbd.dev, &ke), l.result);
		if (!l.result)
			EXPECT_EQ(ke.keycode, l.keycode);
	}

	// A key held while the map drops it is released.
	kbd.press(KEY_T);
	r.clear();
	ke = {};
	ke.flags = INPUT_KEYMAP_BY_INDEX;
	ke.index = 2;
	ke.keycode = KEY_ESC;
	EXPECT_EQ(input_set_keycode(kbd.dev, &ke), 0);
	EXPECT_STREQ(r.take(), "key20=0 syn0=1");
	EXPECT_FALSE(test_bit(KEY_T, kbd.dev->keybit));
	EXPECT_TRUE(test_bit(KEY_ESC, kbd.dev->keybit));

	// Codes past the highest key, or too wide for the map's entries.
	ke.keycode = KEY_MAX + 1;
	EXPECT_EQ(input_set_keycode(kbd.dev, &ke), -EINVAL);
	ke.keycode = 0x10000;
	EXPECT_EQ(input_set_keycode(kbd.dev, &ke), -EINVAL);
	EXPECT_EQ(keymap[2], KEY_ESC);
}

OVTEST(input, an_id_entry_never_compares_the_highest_code)
{
	fake_device kbd(key30_only, "one key");
	ASSERT_TRUE(kbd.registered);
	struct input_device_id id = {};
	__set_bit(EV_KEY, id.evbit);
	__set_bit(KEY_MAX, id.keybit);
	EXPECT_TRUE(input_match_device_id(kbd.dev, &id));
	__set_bit(KEY_S, id.keybit);
	EXPECT_FALSE(input_match_device_id(kbd.dev, &id));
	__clear_bit(KEY_S, id.keybit);
	id.flags = INPUT_DEVICE_ID_MATCH_VENDOR;
	id.vendor = 7;
	EXPECT_FALSE(input_match_device_id(kbd.dev, &id));
	kbd.dev->id.vendor = 7;
	EXPECT_TRUE(input_match_device_id(kbd.dev, &id));
}

void abs_without_info(struct input_dev *d)
{
	__set_bit(EV_ABS, d->evbit);
	__set_bit(ABS_X, d->absbit);
}

OVTEST(input, bad_descriptions_and_records_are_refused)
{
	fake_device bad(abs_without_info, "no absinfo");
	EXPECT_EQ(bad.register_error, -EINVAL);

	struct input_dev *dev = input_allocate_device();
	ASSERT_TRUE(dev != nullptr);
	ovtest_capture_start();
	input_set_capability(dev, EV_KEY, KEY_MAX + 1);
	input_set_capability(dev, EV_REP, 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("invalid code 768 for type 1");
	EXPECT_LOGGED("unknown type 20 (code 0)");
	EXPECT_FALSE(test_bit(EV_KEY, dev->evbit));
	EXPECT_FALSE(test_bit(EV_REP, dev->evbit));
	input_free_device(dev);

	{
		using namespace user_window_detail;
		user_window w;
		struct input_event ev = {};
		EXPECT_EQ(input_event_from_user(w.at<const char>(PG_HOLE, 0), &ev), -EFAULT);
		EXPECT_EQ(input_event_to_user(w.at<char>(PG_RO, 0), &ev), -EFAULT);
		EXPECT_EQ(input_event_to_user(w.at<char>(PG_RW0, 0), &ev), 0);
	}
	struct ff_effect effect;
	char record[sizeof effect + 4] = {};
	EXPECT_EQ(input_ff_effect_from_user(ovtest_user<const char>(record), sizeof effect - 4, &effect), -EINVAL);
	EXPECT_EQ(input_ff_effect_from_user(ovtest_user<const char>(record), sizeof effect + 4, &effect), -EINVAL);
	EXPECT_EQ(input_ff_effect_from_user(ovtest_user<const char>(record), sizeof effect, &effect), 0);
}

} // namespace
