// Polled devices (the default interval and its bound, "poll" written and
// refused, the poll on opening, a long interval rounded to whole
// seconds), force feedback (the slot limits, rumble emulated, owners'
// rights, waveform changes, erase and flush by file, gain and playback
// events) and the LED handler (a device per named LED, brightness
// injected as an LED event).
#include "input_fixture.h"

#include <ovrin/leds.h>
#include "../../../../drivers/leds/leds.h"

using inputtest::fake_device;
using inputtest::recorder;

namespace {

int polls;

void count_poll(struct input_dev *)
{
	polls++;
}

unsigned int preset_interval;

void polled(struct input_dev *d)
{
	__set_bit(EV_KEY, d->evbit);
	__set_bit(KEY_A, d->keybit);
	BUG_ON(input_setup_polling(d, count_poll));
	if (preset_interval)
		input_set_poll_interval(d, preset_interval);
}

const char *attr(struct input_dev *d, const char *name)
{
	static char buf[64];
	ssize_t n = dmtest::read(&d->dev.kobj, name, buf, sizeof buf);
	if (n < 0)
		snprintf(buf, sizeof buf, "error %d", int(n));
	return buf;
}

} // namespace

OVTEST(input_poller, default_interval_bounds_and_the_poll_file)
{
	preset_interval = 0;
	fake_device f(polled, "polled");
	ASSERT_TRUE(f.registered);
	struct input_dev *d = f.dev;
	// 500 ms unless set, and the maximum follows it.
	EXPECT_EQ(input_get_poll_interval(d), 500);
	EXPECT_STREQ(attr(d, "poll"), "500\n");
	EXPECT_STREQ(attr(d, "max"), "500\n");
	EXPECT_STREQ(attr(d, "min"), "0\n");
	EXPECT_EQ(dmtest::write(&d->dev.kobj, "poll", "600"), -EINVAL);
	EXPECT_EQ(dmtest::write(&d->dev.kobj, "poll", "x"), -EINVAL);
	EXPECT_EQ(dmtest::write(&d->dev.kobj, "poll", "250"), 3);
	EXPECT_EQ(input_get_poll_interval(d), 250);

	// Opening polls at once and queues the next poll; 0 stops polling.
	polls = 0;
	recorder r;
	EXPECT_EQ(polls, 1);
	EXPECT_TRUE(delayed_work_pending(&d->poller->work));
	EXPECT_EQ(dmtest::write(&d->dev.kobj, "poll", "0"), 1);
	EXPECT_FALSE(delayed_work_pending(&d->poller->work));

	// A device that is not polled has no such files and no interval.
	fake_device plain;
	EXPECT_FALSE(dmtest::exists(&plain.dev->dev.kobj, "poll"));
	EXPECT_EQ(input_get_poll_interval(plain.dev), -EINVAL);
	ovtest_capture_start();
	input_set_poll_interval(plain.dev, 10);
	ovtest_capture_stop();
	EXPECT_LOGGED("poller structure has not been set up\n");
}

OVTEST(input_poller, a_long_interval_waits_for_a_whole_second)
{
	constexpr struct {
		unsigned int ms;
		bool whole_second;
	} rows[] = {{1500, true}, {300, false}};
	for (const auto &row : rows) {
		preset_interval = row.ms;
		fake_device f(polled, "polled");
		ASSERT_TRUE(f.registered);
		recorder r;
		struct delayed_work *w = &f.dev->poller->work;
		ASSERT_TRUE(delayed_work_pending(w));
		unsigned long delay = w->timer.expires - jiffies;
		if (row.whole_second) {
			EXPECT_EQ(w->timer.expires % HZ, 0ul);
			// Rounded to the nearest second, a quarter down at most.
			EXPECT_TRUE(delay + HZ / 4 >= msecs_to_jiffies(row.ms) &&
				    delay < msecs_to_jiffies(row.ms) + HZ);
		} else {
			EXPECT_EQ(delay, msecs_to_jiffies(row.ms));
		}
	}
	preset_interval = 0;
}

namespace {

struct ff_log {
	int uploads, erases, plays, last_play_id, last_play_value;
	int gain;
	int erase_error;
};
ff_log fl;

int ff_upload(struct input_dev *, struct ff_effect *, struct ff_effect *)
{
	fl.uploads++;
	return 0;
}

int ff_erase(struct input_dev *, int)
{
	fl.erases++;
	return fl.erase_error;
}

int ff_playback(struct input_dev *, int id, int value)
{
	fl.plays++;
	fl.last_play_id = id;
	fl.last_play_value = value;
	return 0;
}

void ff_gain(struct input_dev *, u16 gain)
{
	fl.gain = gain;
}

int ff_create_result;

// A device that plays periodic sine and square waves and has a gain.
void rumbler(struct input_dev *d)
{
	__set_bit(FF_PERIODIC, d->ffbit);
	__set_bit(FF_SINE, d->ffbit);
	__set_bit(FF_SQUARE, d->ffbit);
	__set_bit(FF_GAIN, d->ffbit);
	ff_create_result = input_ff_create(d, FF_MAX_EFFECTS);
	if (ff_create_result)
		return;
	d->ff->upload = ff_upload;
	d->ff->erase = ff_erase;
	d->ff->playback = ff_playback;
	d->ff->set_gain = ff_gain;
}

struct ff_effect periodic(s16 id, u16 waveform)
{
	struct ff_effect e = {};
	e.type = FF_PERIODIC;
	e.id = id;
	e.u.periodic.waveform = waveform;
	e.u.periodic.period = 10;
	return e;
}

} // namespace

OVTEST(input_ff, effect_slots_owners_and_events)
{
	fl = {};
	fake_device f(rumbler, "rumbler");
	ASSERT_TRUE(f.registered);
	ASSERT_EQ(ff_create_result, 0);
	struct input_dev *d = f.dev;
	// Rumble is advertised, played as a sine wave.
	EXPECT_TRUE(test_bit(FF_RUMBLE, d->ffbit));
	EXPECT_FALSE(test_bit(FF_RUMBLE, d->ff->ffbit));
	auto *a = reinterpret_cast<struct file *>(0x1000);
	auto *b = reinterpret_cast<struct file *>(0x2000);
	struct ff_effect rumble = {};
	rumble.type = FF_RUMBLE;
	rumble.id = -1;
	rumble.u.rumble.strong_magnitude = 0x1234;
	ASSERT_EQ(input_ff_upload(d, &rumble, a), 0);
	EXPECT_EQ(rumble.id, 0);
	const struct ff_effect &stored = d->ff->effects[0];
	EXPECT_EQ(stored.type, FF_PERIODIC);
	EXPECT_EQ(stored.u.periodic.waveform, FF_SINE);
	EXPECT_EQ(stored.u.periodic.period, 50);
	EXPECT_EQ(stored.u.periodic.magnitude, 0x7fff);

	// Type and waveform checks.
	struct ff_effect bad = periodic(-1, FF_TRIANGLE);
	EXPECT_EQ(input_ff_upload(d, &bad, a), -EINVAL);
	bad.type = FF_SPRING;
	EXPECT_EQ(input_ff_upload(d, &bad, a), -EINVAL);

	// Every slot taken: -ENOSPC.
	for (int i = 1; i < FF_MAX_EFFECTS; i++) {
		struct ff_effect e = periodic(-1, FF_SINE);
		ASSERT_EQ(input_ff_upload(d, &e, i < 50 ? a : b), 0);
	}
	struct ff_effect more = periodic(-1, FF_SINE);
	EXPECT_EQ(input_ff_upload(d, &more, a), -ENOSPC);

	// Another file's effect: -EACCES; a waveform change: -EINVAL.
	struct ff_effect update = periodic(0, FF_SINE);
	EXPECT_EQ(input_ff_upload(d, &update, b), -EACCES);
	update.u.periodic.waveform = FF_SQUARE;
	EXPECT_EQ(input_ff_upload(d, &update, a), -EINVAL);
	update.u.periodic.waveform = FF_SINE;
	EXPECT_EQ(input_ff_upload(d, &update, a), 0);
	EXPECT_EQ(input_ff_erase(d, 0, b), -EACCES);
	EXPECT_EQ(input_ff_erase(d, FF_MAX_EFFECTS, a), -EINVAL);

	// Playback and gain through the event stream; gain past 16 bits is ignored.
	input_event(d, EV_FF, 3, 2);
	EXPECT_EQ(fl.last_play_id, 3);
	EXPECT_EQ(fl.last_play_value, 2);
	input_event(d, EV_FF, FF_GAIN, 0x10000);
	EXPECT_EQ(fl.gain, 0);
	input_event(d, EV_FF, FF_GAIN, 0x8000);
	EXPECT_EQ(fl.gain, 0x8000);

	// An erase the driver refuses leaves the slot with its owner.
	fl.erase_error = -EIO;
	EXPECT_EQ(input_ff_erase(d, 0, a), -EIO);
	EXPECT_TRUE(d->ff->effect_owners[0] == a);
	fl.erase_error = 0;
	ASSERT_EQ(input_ff_erase(d, 0, a), 0);
	EXPECT_TRUE(d->ff->effect_owners[0] == nullptr);
	EXPECT_EQ(fl.last_play_value, 0);

	// Flushing a file erases its effects only.
	input_ff_flush(d, a);
	for (int i = 1; i < FF_MAX_EFFECTS; i++) {
		if (d->ff->effect_owners[i] != (i < 50 ? nullptr : b)) {
			ovtest_fail(t, __FILE__, __LINE__, "flush", "a slot kept or lost wrongly");
			break;
		}
	}
}

OVTEST(input_ff, effect_counts_refused)
{
	inputtest::ready();
	struct input_dev *d = input_allocate_device();
	ASSERT_TRUE(d != nullptr);
	ovtest_capture_start();
	EXPECT_EQ(input_ff_create(d, 0), -EINVAL);
	EXPECT_EQ(input_ff_create(d, FF_MAX_EFFECTS + 1), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("cannot allocate device without any effects\n");
	EXPECT_LOGGED("cannot allocate more than FF_MAX_EFFECTS effects\n");
	EXPECT_TRUE(d->ff == nullptr);
	// Without FF, uploads and erases are not available.
	struct ff_effect e = periodic(-1, FF_SINE);
	EXPECT_EQ(input_ff_upload(d, &e, nullptr), -ENOSYS);
	EXPECT_EQ(input_ff_erase(d, 0, nullptr), -ENOSYS);
	input_free_device(d);
}

namespace {

void lit_keyboard(struct input_dev *d)
{
	fake_device::keyboard(d);
	__set_bit(EV_LED, d->evbit);
	__set_bit(0, d->ledbit);  // numlock
	__set_bit(1, d->ledbit);  // capslock
	__set_bit(2, d->ledbit);  // scrolllock
	__set_bit(12, d->ledbit); // no name
}

} // namespace

namespace {

// The registered LED of that name, or null.
struct led_classdev *find_led(const char *name)
{
	struct device *dev = class_find_device(leds_class, nullptr, name, device_match_name);
	if (!dev)
		return nullptr;
	put_device(dev);
	return static_cast<struct led_classdev *>(dev_get_drvdata(dev));
}

} // namespace

OVTEST(input_leds, a_device_per_named_led)
{
	if (!leds_class)
		ASSERT_EQ(leds_init(), 0);
	inputtest::ready();
	// The handler for this case only: others list the handlers there are.
	ASSERT_EQ(input_leds_init(), 0);
	char name[48];
	{
		fake_device f(lit_keyboard, "lit keyboard");
		ASSERT_TRUE(f.registered);
		const char *input = dev_name(&f.dev->dev);
		constexpr const char *names[] = {"numlock", "capslock", "scrolllock"};
		for (const char *n : names) {
			snprintf(name, sizeof name, "%s::%s", input, n);
			EXPECT_TRUE(find_led(name) != nullptr);
		}
		snprintf(name, sizeof name, "%s::capslock", input);
		struct led_classdev *caps = find_led(name);
		ASSERT_TRUE(caps != nullptr);
		EXPECT_EQ(caps->max_brightness, 1u);
		// Brightness 5 is an LED event of value 1 for code 1.
		led_set_brightness(caps, 5);
		EXPECT_TRUE(test_bit(1, f.dev->led));
		EXPECT_EQ(int(caps->brightness_get(caps)), 1);
		led_set_brightness(caps, 0);
		EXPECT_FALSE(test_bit(1, f.dev->led));
	}
	// The device gone, its LEDs are too.
	EXPECT_TRUE(find_led(name) == nullptr);
	input_leds_exit();
}
