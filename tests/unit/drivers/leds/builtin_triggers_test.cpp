// The built-in triggers: their names in the trigger file, the timer's
// delay files (an off-delay of 0 is steady on, the value written is kept),
// its firmware pattern, the disk one-shots, the CPU triggers reacting to
// changes only, default-on at the LED's maximum, and the panic hand-over
// of marked LEDs only.
#include "ovtest.h"
#include "../base/dm_fixture.h"
#include "../../../../drivers/leds/leds.h"

#include <ovrin/bitops.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/kobject.h>
#include <ovrin/leds.h>
#include <ovrin/panic.h>
#include <ovrin/property.h>
#include <ovrin/string.h>
#include <ovrin/timer.h>

namespace {

void ready()
{
	dmtest::ready();
	if (!leds_class)
		leds_init();
	static bool registered;
	if (registered)
		return;
	registered = true;
	timer_trig_init();
	ledtrig_disk_init();
	ledtrig_mtd_init();
	ledtrig_cpu_init();
	defon_trig_init();
	ledtrig_panic_init();
}

int sets;
void count_set(struct led_classdev *, enum led_brightness)
{
	sets++;
}

struct test_led {
	struct led_classdev cdev = {};
	int err;
	explicit test_led(const char *name, unsigned int max = 0, struct led_init_data *init = nullptr)
	{
		ready();
		cdev.name = name;
		cdev.max_brightness = max;
		cdev.brightness_set = count_set;
		err = led_classdev_register_ext(nullptr, &cdev, init);
	}
	~test_led()
	{
		if (!err)
			led_classdev_unregister(&cdev);
	}
	struct kobject *kobj() { return &cdev.dev->kobj; }
	ssize_t set(const char *file, const char *text) { return dmtest::write(kobj(), file, text); }
	unsigned long number(const char *file)
	{
		char buf[24] = {};
		if (dmtest::read(kobj(), file, buf, sizeof(buf) - 1) <= 0)
			return ~0ul;
		unsigned long v = 0;
		for (const char *p = buf; *p >= '0' && *p <= '9'; p++)
			v = v * 10 + unsigned(*p - '0');
		return v;
	}
	bool blinking() { return test_bit(LED_WORK_BLINK_SW, &cdev.work_flags) && timer_pending(&cdev.blink_timer); }
};

} // namespace

OVTEST(ledtrig, the_trigger_file_lists_the_built_in_triggers_in_order)
{
	test_led l("lister");
	ASSERT_EQ(l.err, 0);
	char buf[512] = {};
	ASSERT_TRUE(dmtest::read(l.kobj(), "trigger", buf, sizeof(buf) - 1) > 0);
	const char *order[] = {"[none] timer ", " disk-activity disk-read disk-write ide-disk mtd nand-disk cpu cpu0 ",
			       " default-on panic"};
	const char *at = buf;
	for (const char *want : order) {
		const char *found = strstr(at, want);
		EXPECT_TRUE(found != nullptr);
		if (found)
			at = found;
	}
}

// The timer's files: what is written is read back, and the blink follows.
OVTEST(ledtrig, timer_delays_round_trip)
{
	test_led l("timed", 1);
	ASSERT_EQ(l.err, 0);
	ASSERT_EQ(l.set("trigger", "timer\n"), 6);
	EXPECT_EQ(l.number("delay_on"), 500ul);
	EXPECT_EQ(l.number("delay_off"), 500ul);
	EXPECT_TRUE(l.blinking());

	const struct {
		const char *file, *text;
		unsigned long on, off;
		bool blinking;
		unsigned int brightness; // when not blinking
	} steps[] = {
		{"delay_on", "100\n", 100, 500, true, 0},
		{"delay_off", "250", 100, 250, true, 0},
		// No off-time: steadily on.
		{"delay_off", "0", 100, 0, false, 1},
		{"delay_on", "300", 300, 0, false, 1},
		// Both 0: the default blink starts, but the 0 written is kept,
		// so its first tick ends it.
		{"delay_on", "0", 0, 500, true, 0},
	};
	for (const auto &s : steps) {
		EXPECT_EQ(l.set(s.file, s.text), ssize_t(strlen(s.text)));
		EXPECT_EQ(l.number("delay_on"), s.on);
		EXPECT_EQ(l.number("delay_off"), s.off);
		EXPECT_EQ(l.blinking(), s.blinking);
		if (!s.blinking)
			EXPECT_EQ(l.cdev.brightness, s.brightness);
	}
	// Bad text changes nothing.
	EXPECT_EQ(l.set("delay_off", "soon"), -EINVAL);
	EXPECT_EQ(l.set("delay_on", "-5"), -EINVAL);
	EXPECT_EQ(l.number("delay_on"), 0ul);
	EXPECT_EQ(l.number("delay_off"), 500ul);

	// Detached: the files go and the LED is off.
	EXPECT_EQ(l.set("trigger", "none"), 4);
	EXPECT_FALSE(dmtest::exists(l.kobj(), "delay_on"));
	EXPECT_FALSE(l.blinking());
	EXPECT_EQ(l.cdev.brightness, 0u);
}

// A default "timer" takes its delays from the firmware's "led-pattern",
// when that has exactly two values.
OVTEST(ledtrig, timer_pattern_from_firmware)
{
	ready();
	software_node_init();
	const char *const label[] = {"patterned"};
	const struct {
		u32 pattern[3];
		size_t count;
		unsigned long on, off;
		bool warns;
	} cases[] = {
		{{100, 900, 0}, 2, 100, 900, false},
		{{100, 900, 50}, 3, 500, 500, true},
	};
	for (const auto &c : cases) {
		const struct property_entry props[] = {
			{.name = "label",
			 .length = sizeof label,
			 .is_inline = false,
			 .type = DEV_PROP_STRING,
			 .pointer = label},
			{.name = "led-pattern",
			 .length = c.count * sizeof(u32),
			 .is_inline = false,
			 .type = DEV_PROP_U32,
			 .pointer = c.pattern},
			{},
		};
		struct fwnode_handle *fw = fwnode_create_software_node(props, nullptr);
		ASSERT_TRUE(!(IS_ERR(fw)));
		struct led_init_data init = {
			.fwnode = fw, .default_label = nullptr, .devicename = nullptr, .devname_mandatory = false};
		ovtest_capture_start();
		// Registered with "timer" as its default trigger.
		struct led_classdev cdev = {};
		cdev.name = "patterned";
		cdev.default_trigger = "timer";
		cdev.brightness_set = count_set;
		int err = led_classdev_register_ext(nullptr, &cdev, &init);
		ovtest_capture_stop();
		ASSERT_EQ(err, 0);
		EXPECT_TRUE(cdev.trigger != nullptr && !strcmp(cdev.trigger->name, "timer"));
		EXPECT_EQ(cdev.blink_delay_on, c.on);
		EXPECT_EQ(cdev.blink_delay_off, c.off);
		EXPECT_FALSE(cdev.flags & LED_FLAG_INIT_DEFAULT_TRIGGER);
		if (c.warns)
			EXPECT_LOGGED("Expected 2 but got 3 values for delays pattern");
		// The node is the test's: it drops it after the LED.
		led_classdev_unregister(&cdev);
		fwnode_remove_software_node(fw);
	}
}

OVTEST(ledtrig, disk_activity_one_shots)
{
	test_led act("disk-act"), rd("disk-rd"), wr("disk-wr"), ide("disk-ide");
	ASSERT_EQ(act.err + rd.err + wr.err + ide.err, 0);
	EXPECT_EQ(act.set("trigger", "disk-activity"), 13);
	EXPECT_EQ(rd.set("trigger", "disk-read"), 9);
	EXPECT_EQ(wr.set("trigger", "disk-write"), 10);
	EXPECT_EQ(ide.set("trigger", "ide-disk"), 8);

	ledtrig_disk_activity(true);
	test_led *const lit[] = {&act, &wr, &ide};
	for (test_led *l : lit) {
		EXPECT_TRUE(test_bit(LED_WORK_BLINK_ONESHOT, &l->cdev.work_flags));
		EXPECT_TRUE(timer_pending(&l->cdev.blink_timer));
		EXPECT_EQ(l->cdev.blink_delay_on, 30ul);
	}
	EXPECT_FALSE(timer_pending(&rd.cdev.blink_timer));

	// A second transfer while the one-shot runs is absorbed.
	unsigned long expires = act.cdev.blink_timer.expires;
	ledtrig_disk_activity(false);
	EXPECT_EQ(act.cdev.blink_timer.expires, expires);
	EXPECT_TRUE(timer_pending(&rd.cdev.blink_timer));
	ledtrig_mtd_activity(); // no LED on the flash triggers: nothing to do
}

OVTEST(ledtrig, cpu_triggers_follow_changes_only)
{
	test_led one("cpu-one"), all("cpu-all");
	ASSERT_EQ(one.err + all.err, 0);
	EXPECT_EQ(one.set("trigger", "cpu0"), 4);
	EXPECT_EQ(all.set("trigger", "cpu"), 3);

	ledtrig_cpu(CPU_LED_STOP);
	EXPECT_EQ(one.cdev.brightness, 0u);
	EXPECT_EQ(all.cdev.brightness, 0u);
	int before = sets;
	ledtrig_cpu(CPU_LED_START);
	EXPECT_EQ(sets, before + 2);
	EXPECT_EQ(one.cdev.brightness, 255u);
	EXPECT_EQ(all.cdev.brightness, 255u);
	ledtrig_cpu(CPU_LED_START);
	ledtrig_cpu(CPU_LED_IDLE_END);
	ledtrig_cpu(static_cast<enum cpu_led_event>(9)); // unknown: no change
	EXPECT_EQ(sets, before + 2);
	ledtrig_cpu(CPU_LED_HALTED);
	EXPECT_EQ(sets, before + 4);
	EXPECT_EQ(one.cdev.brightness, 0u);
	EXPECT_EQ(all.cdev.brightness, 0u);
	ledtrig_cpu(CPU_LED_START);
}

OVTEST(ledtrig, default_on_lights_at_the_maximum)
{
	const unsigned int maxima[] = {1, 255, 4095};
	for (unsigned int max : maxima) {
		test_led l("default-lit", max);
		ASSERT_EQ(l.err, 0);
		EXPECT_EQ(l.set("trigger", "default-on"), 10);
		EXPECT_EQ(l.cdev.brightness, max);
	}
}

OVTEST(ledtrig, panic_takes_only_marked_leds)
{
	test_led marked("panic-marked"), plain("panic-plain");
	ASSERT_EQ(marked.err + plain.err, 0);
	marked.cdev.flags |= LED_FLAG_PANIC_INDICATOR;
	EXPECT_EQ(marked.set("trigger", "timer"), 5);
	EXPECT_EQ(plain.set("trigger", "default-on"), 10);
	struct led_trigger *timer = marked.cdev.trigger;

	led_trigger_panic_notifier(nullptr, 0, nullptr);
	ASSERT_TRUE(marked.cdev.trigger != nullptr);
	EXPECT_STREQ(marked.cdev.trigger->name, "panic");
	EXPECT_TRUE(list_empty(&timer->led_cdevs));
	EXPECT_EQ(marked.cdev.blink_delay_on, 0ul);
	EXPECT_STREQ(plain.cdev.trigger->name, "default-on");

	// The panic loop's blink drives it directly.
	del_timer_sync(&marked.cdev.blink_timer);
	clear_bit(LED_WORK_BLINK_SW, &marked.cdev.work_flags);
	panic_blink(1);
	EXPECT_EQ(marked.cdev.brightness, 255u);
	panic_blink(0);
	EXPECT_EQ(marked.cdev.brightness, 0u);
	led_trigger_remove(&marked.cdev);
}
