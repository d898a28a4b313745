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
void count_set(struct led_classdev *, enum led_brightness)
{
	sets++;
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
