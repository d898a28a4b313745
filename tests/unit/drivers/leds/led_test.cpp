// LED class devices and triggers: names made unique with "_1", "_2"; the
// software blink (0/0 is 500/500 ms, an on-time of 0 only switches off);
// brightness 0 written detaches the trigger and stops its blink; a trigger
// that refuses an LED makes the write fail; the trigger file's text,
// unknown names and duplicates; a default trigger attached when it comes.
#include "ovtest.h"
#include "../base/dm_fixture.h"
#include "../../../../drivers/leds/leds.h"

#include <ovrin/bitops.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/leds.h>
#include <ovrin/sprintf.h>
#include <ovrin/property.h>
#include <ovrin/string.h>
#include <ovrin/timer.h>
#include <ovrin/workqueue.h>

namespace {

void ready()
{
	dmtest::ready();
	if (!leds_class)
		leds_init();
}

int sets;
int last_set = -1;
void count_set(struct led_classdev *, enum led_brightness value)
{
	sets++;
	last_set = int(value);
}

// A fixture LED, unregistered with its scope.
struct test_led {
	struct led_classdev cdev = {};
	int err;
	explicit test_led(const char *name, const char *trigger = nullptr)
	{
		ready();
		cdev.name = name;
		cdev.default_trigger = trigger;
		cdev.brightness_set = count_set;
		err = led_classdev_register_ext(nullptr, &cdev, nullptr);
	}
	~test_led()
	{
		if (!err)
			led_classdev_unregister(&cdev);
	}
	struct kobject *kobj() { return &cdev.dev->kobj; }
};

int blink_activate(struct led_classdev *led)
{
	unsigned long on = 100, off = 100;
	led_blink_set(led, &on, &off);
	return 0;
}

int refuse_activate(struct led_classdev *)
{
	return -EPERM;
}

} // namespace

OVTEST(leds, colliding_names_get_a_number)
{
	ready();
	ovtest_capture_start();
	test_led a("kbd::capslock"), b("kbd::capslock"), c("kbd::capslock");
	ovtest_capture_stop();
	ASSERT_EQ(a.err + b.err + c.err, 0);
	EXPECT_STREQ(dev_name(a.cdev.dev), "kbd::capslock");
	EXPECT_STREQ(dev_name(b.cdev.dev), "kbd::capslock_1");
	EXPECT_STREQ(dev_name(c.cdev.dev), "kbd::capslock_2");
	EXPECT_LOGGED("Led kbd::capslock renamed to kbd::capslock_2 due to name collision");
	EXPECT_EQ(a.cdev.max_brightness, 255u);
}

OVTEST(leds, blinking_in_software)
{
	test_led l("blinker");
	ASSERT_EQ(l.err, 0);
	unsigned long on = 0, off = 0;
	led_blink_set(&l.cdev, &on, &off);
	EXPECT_EQ(on, 500ul);
	EXPECT_EQ(off, 500ul);
	EXPECT_TRUE(test_bit(LED_WORK_BLINK_SW, &l.cdev.work_flags));
	EXPECT_TRUE(timer_pending(&l.cdev.blink_timer));
	EXPECT_EQ(led_set_brightness_sync(&l.cdev, 5), -EBUSY);

	// A brightness while blinking waits for the next on phase.
	led_set_brightness(&l.cdev, 50);
	EXPECT_TRUE(test_bit(LED_WORK_BLINK_BRIGHTNESS_CHANGE, &l.cdev.work_flags));

	// No on-time: switched off, no timer.
	on = 0;
	off = 100;
	l.cdev.brightness = 7;
	led_blink_set(&l.cdev, &on, &off);
	EXPECT_FALSE(test_bit(LED_WORK_BLINK_SW, &l.cdev.work_flags));
	EXPECT_FALSE(timer_pending(&l.cdev.blink_timer));
	EXPECT_EQ(l.cdev.brightness, 0u);
}

// Brightness changes that reach a blinking LED before its deferred work
// runs: switching it off stops the blink, and a brightness after that
// stands once the blink has stopped; one while it blinks on waits for
// the next on phase.
OVTEST(leds, brightness_changes_while_the_blink_stops)
{
	struct row {
		const char *what;
		int steps[3]; // brightnesses asked for in turn, -1 ends
		bool blinking;
		unsigned int brightness; // what the LED ends at, when not blinking
	} rows[] = {
		{"off", {0, -1, -1}, false, 0},
		{"off, then on", {0, 200, -1}, false, 200},
		{"off, then on above the maximum", {0, 300, -1}, false, 255},
		{"off, on, then off again", {0, 200, 0}, false, 0},
		{"a new brightness only", {90, -1, -1}, true, 0},
	};
	for (const row &r : rows) {
		t->context = r.what;
		test_led l("blink-stop");
		ASSERT_EQ(l.err, 0);
		unsigned long on = 100, off = 100;
		led_blink_set(&l.cdev, &on, &off);
		ASSERT_TRUE(test_bit(LED_WORK_BLINK_SW, &l.cdev.work_flags));
		for (int step : r.steps)
			if (step >= 0)
				led_set_brightness(&l.cdev, unsigned(step));
		last_set = -1;
		flush_work(&l.cdev.set_brightness_work);
		EXPECT_EQ(test_bit(LED_WORK_BLINK_SW, &l.cdev.work_flags), r.blinking);
		EXPECT_EQ(timer_pending(&l.cdev.blink_timer), r.blinking);
		if (r.blinking) {
			EXPECT_TRUE(test_bit(LED_WORK_BLINK_BRIGHTNESS_CHANGE, &l.cdev.work_flags));
			EXPECT_EQ(l.cdev.new_blink_brightness, r.steps[0]);
			continue;
		}
		EXPECT_EQ(l.cdev.brightness, r.brightness);
		EXPECT_EQ(last_set, int(r.brightness));
		EXPECT_EQ(l.cdev.blink_delay_on, 0ul);
	}
}

OVTEST(leds, brightness_zero_detaches_the_trigger)
{
	struct led_trigger blink = {};
	blink.name = "test-blink";
	blink.activate = blink_activate;
	ASSERT_EQ(led_trigger_register(&blink), 0);
	test_led l("blink-target");
	ASSERT_EQ(l.err, 0);
	EXPECT_EQ(dmtest::write(l.kobj(), "trigger", "test-blink\n"), 11);
	EXPECT_TRUE(l.cdev.trigger == &blink);
	EXPECT_TRUE(test_bit(LED_WORK_BLINK_SW, &l.cdev.work_flags));
	char buf[128];
	ASSERT_TRUE(dmtest::read(l.kobj(), "trigger", buf, sizeof(buf)) > 0);
	EXPECT_TRUE(strstr(buf, "none") == buf);
	EXPECT_TRUE(strstr(buf, " [test-blink]") != nullptr);

	EXPECT_EQ(dmtest::write(l.kobj(), "brightness", "0"), 1);
	EXPECT_TRUE(l.cdev.trigger == nullptr);
	EXPECT_FALSE(test_bit(LED_WORK_BLINK_SW, &l.cdev.work_flags));
	EXPECT_FALSE(timer_pending(&l.cdev.blink_timer));
	EXPECT_EQ(l.cdev.brightness, 0u);
	ASSERT_TRUE(dmtest::read(l.kobj(), "trigger", buf, sizeof(buf)) > 0);
	EXPECT_TRUE(strstr(buf, "[none]") == buf);
	led_trigger_unregister(&blink);
	led_trigger_unregister(&blink); // twice is harmless
}

OVTEST(leds, trigger_file_refusals)
{
	struct led_trigger refuse = {}, dup = {}, typed_a = {}, typed_b = {};
	refuse.name = "test-refuse";
	refuse.activate = refuse_activate;
	ASSERT_EQ(led_trigger_register(&refuse), 0);
	dup.name = "test-refuse";
	EXPECT_EQ(led_trigger_register(&dup), -EEXIST);
	typed_a.name = typed_b.name = "test-typed";
	typed_a.trigger_type = 1;
	typed_b.trigger_type = 2;
	EXPECT_EQ(led_trigger_register(&typed_a), 0);
	EXPECT_EQ(led_trigger_register(&typed_b), 0);

	test_led l("refused", nullptr);
	ASSERT_EQ(l.err, 0);
	l.cdev.brightness = 9;
	// The trigger refuses the LED: no trigger, off, and the writer is told.
	EXPECT_EQ(dmtest::write(l.kobj(), "trigger", "test-refuse"), -EPERM);
	EXPECT_TRUE(l.cdev.trigger == nullptr);
	EXPECT_EQ(l.cdev.brightness, 0u);
	EXPECT_EQ(dmtest::write(l.kobj(), "trigger", "no-such-trigger"), -EINVAL);
	// Typed triggers are for LEDs of their type only.
	EXPECT_EQ(dmtest::write(l.kobj(), "trigger", "test-typed"), -EINVAL);
	l.cdev.flags |= LED_FLAG_SYSFS_DISABLE;
	EXPECT_EQ(dmtest::write(l.kobj(), "trigger", "none"), -EBUSY);
	EXPECT_EQ(dmtest::write(l.kobj(), "brightness", "1"), -EBUSY);
	l.cdev.flags &= ~LED_FLAG_SYSFS_DISABLE;
	led_trigger_unregister(&typed_b);
	led_trigger_unregister(&typed_a);
	led_trigger_unregister(&refuse);
}

OVTEST(leds, a_default_trigger_attaches_when_it_registers)
{
	test_led l("waiting", "test-later");
	ASSERT_EQ(l.err, 0);
	EXPECT_TRUE(l.cdev.trigger == nullptr);
	struct led_trigger later = {};
	later.name = "test-later";
	ASSERT_EQ(led_trigger_register(&later), 0);
	EXPECT_TRUE(l.cdev.trigger == &later);
	EXPECT_TRUE(l.cdev.flags & LED_FLAG_INIT_DEFAULT_TRIGGER);
	int before = sets;
	led_trigger_event(&later, LED_FULL);
	EXPECT_EQ(l.cdev.brightness, 255u);
	EXPECT_EQ(sets, before + 1);
	led_trigger_event(nullptr, LED_FULL); // nothing to do
	led_trigger_unregister(&later);
	EXPECT_TRUE(l.cdev.trigger == nullptr);
}

OVTEST(leds, hardware_brightness_changes)
{
	ready();
	struct led_classdev cdev = {};
	cdev.name = "hw-changes";
	cdev.brightness_set = count_set;
	cdev.flags = LED_FLAG_BRIGHT_HW_CHANGED;
	ASSERT_EQ(led_classdev_register_ext(nullptr, &cdev, nullptr), 0);
	char buf[16];
	EXPECT_EQ(dmtest::read(&cdev.dev->kobj, "brightness_hw_changed", buf, sizeof(buf)), -ENODATA);
	led_classdev_notify_brightness_hw_changed(&cdev, 7);
	EXPECT_EQ(dmtest::read(&cdev.dev->kobj, "brightness_hw_changed", buf, sizeof(buf)), 2);
	EXPECT_STREQ(buf, "7\n");
	led_classdev_unregister(&cdev);

	// Without the flag there is no such file.
	test_led plain("no-hw-changes");
	ASSERT_EQ(plain.err, 0);
	EXPECT_FALSE(dmtest::exists(plain.kobj(), "brightness_hw_changed"));
}

OVTEST(leds, a_one_shot_ignores_a_second_request)
{
	test_led l("one-shot");
	ASSERT_EQ(l.err, 0);
	unsigned long on = 30, off = 30;
	led_blink_set_oneshot(&l.cdev, &on, &off, 0);
	EXPECT_TRUE(test_bit(LED_WORK_BLINK_ONESHOT, &l.cdev.work_flags));
	EXPECT_TRUE(timer_pending(&l.cdev.blink_timer));
	unsigned long on2 = 100, off2 = 100;
	led_blink_set_oneshot(&l.cdev, &on2, &off2, 0);
	EXPECT_EQ(l.cdev.blink_delay_on, 30ul);
	EXPECT_EQ(l.cdev.blink_delay_off, 30ul);
	led_stop_software_blink(&l.cdev);
	EXPECT_FALSE(timer_pending(&l.cdev.blink_timer));
}

// The firmware node a driver names its LED by stays the driver's: the
// class device leaves the references on it as it found them, so that the
// node lives on after the LED until the driver drops its own.
OVTEST(leds, the_firmware_node_stays_the_drivers)
{
	ready();
	software_node_init();
	const char *const label[] = {"fw-named"};
	const struct property_entry props[] = {
		{.name = "label",
		 .length = sizeof label,
		 .is_inline = false,
		 .type = DEV_PROP_STRING,
		 .pointer = label},
		{},
	};
	for (int round = 0; round < 2; round++) {
		struct fwnode_handle *fw = fwnode_create_software_node(props, nullptr);
		ASSERT_TRUE(!IS_ERR(fw));
		char path[48];
		snprintf(path, sizeof path, "software_nodes/%s", fwnode_get_name(fw));
		ASSERT_TRUE(dmtest::exists(kernel_kobj, path));
		// The driver's reference, beside the one the node was made with.
		fwnode_handle_get(fw);
		struct led_init_data init = {
			.fwnode = fw, .default_label = nullptr, .devicename = nullptr, .devname_mandatory = false};
		struct led_classdev cdev = {};
		cdev.brightness_set = count_set;
		ASSERT_EQ(led_classdev_register_ext(nullptr, &cdev, &init), 0);
		EXPECT_STREQ(dev_name(cdev.dev), "fw-named");
		EXPECT_TRUE(dev_fwnode(cdev.dev) == fw);
		led_classdev_unregister(&cdev);
		fwnode_remove_software_node(fw);
		// One reference is left: the node is still there.
		EXPECT_TRUE(dmtest::exists(kernel_kobj, path));
		if (dmtest::exists(kernel_kobj, path))
			fwnode_handle_put(fw);
		EXPECT_FALSE(dmtest::exists(kernel_kobj, path));
	}
}
