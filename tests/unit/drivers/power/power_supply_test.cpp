// Power supplies: the files of a fixture battery (enums as text, values off
// the table as numbers, text written matched by exact case, the USB type
// list), reads refused while registering, the thermal zone in
// millidegrees, the LED triggers named after the supply (a charging blink
// that stops when full), a failing read's report rate limited, the system
// supplied without any supply, and the open-circuit-voltage interpolation.
#include "ovtest.h"
#include "../base/dm_fixture.h"
#include "../thermal/thermal_fixture.h"
#include "../../../../drivers/leds/leds.h"

#include <ovrin/bitops.h>
#include <ovrin/err.h>
#include <ovrin/leds.h>
#include <ovrin/power_supply.h>
#include <ovrin/ratelimit.h>
#include <ovrin/string.h>
#include <ovrin/timer.h>
#include <ovrin/workqueue.h>

namespace {

void ready()
{
	thermal_test::ready();
	if (!leds_class)
		leds_init();
	power_supply_class_init();
}

constexpr enum power_supply_property bat_props[] = {
	POWER_SUPPLY_PROP_STATUS,     POWER_SUPPLY_PROP_TEMP,	  POWER_SUPPLY_PROP_USB_TYPE,
	POWER_SUPPLY_PROP_MODEL_NAME, POWER_SUPPLY_PROP_CAPACITY,
};
constexpr enum power_supply_usb_type usb_types[] = {POWER_SUPPLY_USB_TYPE_SDP, POWER_SUPPLY_USB_TYPE_DCP};

// The battery's values, set by the tests.
struct bat_state {
	int status = POWER_SUPPLY_STATUS_DISCHARGING;
	int temp = 255;
	int usb_type = POWER_SUPPLY_USB_TYPE_DCP;
	int capacity = -ENODATA; // an error to report, or the value
} state;

int bat_get(struct power_supply *, enum power_supply_property psp, union power_supply_propval *val)
{
	switch (psp) {
	case POWER_SUPPLY_PROP_STATUS:
		val->intval = state.status;
		return 0;
	case POWER_SUPPLY_PROP_TEMP:
		val->intval = state.temp;
		return 0;
	case POWER_SUPPLY_PROP_USB_TYPE:
		val->intval = state.usb_type;
		return 0;
	case POWER_SUPPLY_PROP_MODEL_NAME:
		val->strval = "TB-1";
		return 0;
	case POWER_SUPPLY_PROP_CAPACITY:
		if (state.capacity < 0)
			return state.capacity;
		val->intval = state.capacity;
		return 0;
	default:
		return -EINVAL;
	}
}

int bat_set(struct power_supply *, enum power_supply_property psp, const union power_supply_propval *val)
{
	if (psp != POWER_SUPPLY_PROP_STATUS)
		return -EINVAL;
	state.status = val->intval;
	return 0;
}

int bat_writeable(struct power_supply *, enum power_supply_property psp)
{
	return psp == POWER_SUPPLY_PROP_STATUS;
}

constexpr struct power_supply_desc bat_desc = {
	.name = "test-bat",
	.type = POWER_SUPPLY_TYPE_BATTERY,
	.usb_types = usb_types,
	.num_usb_types = ARRAY_SIZE(usb_types),
	.properties = bat_props,
	.num_properties = ARRAY_SIZE(bat_props),
	.get_property = bat_get,
	.set_property = bat_set,
	.property_is_writeable = bat_writeable,
	.external_power_changed = nullptr,
	.set_charged = nullptr,
	.no_thermal = false,
	.use_for_apm = 0,
};

// The fixture battery, registered without a parent, for one scope.
struct test_bat {
	struct power_supply *psy;
	test_bat()
	{
		ready();
		state = bat_state();
		psy = power_supply_register(nullptr, &bat_desc, nullptr);
	}
	~test_bat()
	{
		if (!IS_ERR(psy))
			power_supply_unregister(psy);
	}
	struct kobject *kobj() { return &psy->dev.kobj; }
	ssize_t read(const char *file, char *buf, size_t len) { return dmtest::read(kobj(), file, buf, len); }
};

int sets;
void count_set(struct led_classdev *, enum led_brightness)
{
	sets++;
}

} // namespace

OVTEST(power_supply, registration_without_a_parent_warns)
{
	ready();
	ovtest_capture_start();
	test_bat b;
	ovtest_capture_stop();
	ASSERT_TRUE(!(IS_ERR(b.psy)));
	EXPECT_LOGGED("__power_supply_register: Expected proper parent device for 'test-bat'");
	EXPECT_EQ(power_supply_get_drvdata(b.psy), nullptr);
	// A USB_TYPE without its list of types is refused.
	struct power_supply_desc bad = bat_desc;
	bad.num_usb_types = 0;
	EXPECT_EQ(PTR_ERR(power_supply_register(nullptr, &bad, nullptr)), -EINVAL);
	bad = bat_desc;
	bad.num_properties = 0;
	EXPECT_EQ(PTR_ERR(power_supply_register(nullptr, &bad, nullptr)), -EINVAL);
}

OVTEST(power_supply, files_show_enums_by_their_text)
{
	test_bat b;
	ASSERT_TRUE(!(IS_ERR(b.psy)));
	const struct {
		int status;
		const char *text;
	} shown[] = {
		{POWER_SUPPLY_STATUS_CHARGING, "Charging\n"},
		{POWER_SUPPLY_STATUS_NOT_CHARGING, "Not charging\n"},
		{7, "7\n"},
		{-1, "-1\n"},
	};
	char buf[64];
	for (const auto &s : shown) {
		state.status = s.status;
		ASSERT_TRUE(b.read("status", buf, sizeof(buf)) > 0);
		EXPECT_STREQ(buf, s.text);
	}
	// The type file even though TYPE is not listed; the USB types with
	// the current one in brackets; strings as they are.
	const struct {
		const char *file, *text;
	} files[] = {{"type", "Battery\n"}, {"usb_type", "SDP [DCP]\n"}, {"model_name", "TB-1\n"}, {"temp", "255\n"}};
	for (const auto &f : files) {
		ASSERT_TRUE(b.read(f.file, buf, sizeof(buf)) > 0);
		EXPECT_STREQ(buf, f.text);
	}
	EXPECT_FALSE(dmtest::exists(b.kobj(), "online"));
	EXPECT_EQ(b.read("capacity", buf, sizeof(buf)), -ENODATA);
	state.usb_type = POWER_SUPPLY_USB_TYPE_C;
	ovtest_capture_start();
	EXPECT_EQ(b.read("usb_type", buf, sizeof(buf)), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("driver reporting unsupported connected type");

	// Writes: text by exact case, else a number; bad text changes nothing.
	const struct {
		const char *text;
		ssize_t ret;
		int status;
	} writes[] = {
		{"Full\n", 5, POWER_SUPPLY_STATUS_FULL},
		{"3", 1, 3},
		{"full", -EINVAL, 3},
		{"Charging", 8, POWER_SUPPLY_STATUS_CHARGING},
		{"Full of", -EINVAL, POWER_SUPPLY_STATUS_CHARGING},
	};
	for (const auto &w : writes) {
		EXPECT_EQ(dmtest::write(b.kobj(), "status", w.text), w.ret);
		EXPECT_EQ(state.status, w.status);
	}
}

OVTEST(power_supply, refused_while_registering)
{
	test_bat b;
	ASSERT_TRUE(!(IS_ERR(b.psy)));
	// As it is between its device's addition and its completion.
	atomic_set(&b.psy->use_cnt, 0);
	b.psy->initialized = false;
	union power_supply_propval v;
	EXPECT_EQ(power_supply_get_property(b.psy, POWER_SUPPLY_PROP_STATUS, &v), -EAGAIN);
	char buf[32];
	ovtest_capture_start();
	EXPECT_EQ(b.read("status", buf, sizeof(buf)), -EAGAIN);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("driver failed"));
	struct kobj_uevent_env env = {};
	EXPECT_EQ(power_supply_uevent(&b.psy->dev, &env), -EAGAIN);
	atomic_set(&b.psy->use_cnt, 1);
	b.psy->initialized = true;
	env = {};
	ASSERT_EQ(power_supply_uevent(&b.psy->dev, &env), 0);
	const char *want[] = {"POWER_SUPPLY_NAME=test-bat",	 "POWER_SUPPLY_TYPE=Battery",
			      "POWER_SUPPLY_STATUS=Discharging", "POWER_SUPPLY_TEMP=255",
			      "POWER_SUPPLY_USB_TYPE=SDP [DCP]", "POWER_SUPPLY_MODEL_NAME=TB-1"};
	// No data: CAPACITY is left out, the rest is there.
	ASSERT_EQ(env.envp_idx, int(ARRAY_SIZE(want)));
	for (int i = 0; i < env.envp_idx; i++)
		EXPECT_STREQ(env.envp[i], want[i]);
}

// A driver that keeps failing a read is reported at most a burst's worth
// of times per interval, however often the file is polled (no other case
// makes a read fail with an error that is reported).
OVTEST(power_supply, failed_reads_reported_rate_limited)
{
	test_bat b;
	ASSERT_TRUE(!(IS_ERR(b.psy)));
	state.capacity = -EIO;
	char buf[32];
	constexpr int reads = 3 * DEFAULT_RATELIMIT_BURST;
	ovtest_capture_start();
	for (int i = 0; i < reads; i++)
		EXPECT_EQ(b.read("capacity", buf, sizeof(buf)), -EIO);
	ovtest_capture_stop();
	static const char text[] = "driver failed to report `capacity' property: -5";
	unsigned int n = 0;
	for (const char *p = ovtest_captured(); (p = strstr(p, text)); p += sizeof text - 1)
		n++;
	EXPECT_TRUE(n >= 1);
	EXPECT_TRUE(n <= unsigned(DEFAULT_RATELIMIT_BURST));
}

OVTEST(power_supply, temperature_zone_in_millidegrees)
{
	test_bat b;
	ASSERT_TRUE(!(IS_ERR(b.psy)));
	ASSERT_TRUE(b.psy->tzd != nullptr);
	int temp = 0;
	EXPECT_EQ(thermal_zone_get_temp(b.psy->tzd, &temp), 0);
	EXPECT_EQ(temp, 25500);
}

OVTEST(power_supply, led_triggers_follow_the_status)
{
	test_bat b;
	ASSERT_TRUE(!(IS_ERR(b.psy)));
	const char *names[] = {"test-bat-charging-or-full", "test-bat-charging", "test-bat-full",
			       "test-bat-charging-blink-full-solid"};
	struct led_classdev leds[4] = {};
	char lname[4][8] = {"psy-a", "psy-b", "psy-c", "psy-d"};
	for (int i = 0; i < 4; i++) {
		leds[i].name = lname[i];
		leds[i].brightness_set = count_set;
		leds[i].default_trigger = names[i];
		ASSERT_EQ(led_classdev_register_ext(nullptr, &leds[i], nullptr), 0);
		ASSERT_TRUE(leds[i].trigger != nullptr);
		EXPECT_STREQ(leds[i].trigger->name, names[i]);
	}
	const struct {
		int status;
		unsigned int bright[3];
		bool blinking;
	} steps[] = {
		{POWER_SUPPLY_STATUS_CHARGING, {255, 255, 0}, true},
		{POWER_SUPPLY_STATUS_FULL, {255, 0, 255}, false},
		{POWER_SUPPLY_STATUS_DISCHARGING, {0, 0, 0}, false},
	};
	for (const auto &s : steps) {
		state.status = s.status;
		power_supply_update_leds(b.psy);
		flush_scheduled_work();
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(leds[i].brightness, s.bright[i]);
		EXPECT_EQ(test_bit(LED_WORK_BLINK_SW, &leds[3].work_flags), s.blinking);
	}
	for (auto &l : leds)
		led_classdev_unregister(&l);
}

OVTEST(power_supply, system_supplied_without_any_supply)
{
	ready();
	EXPECT_EQ(power_supply_is_system_supplied(), 1);
	{
		test_bat b;
		ASSERT_TRUE(!(IS_ERR(b.psy)));
		EXPECT_EQ(power_supply_is_system_supplied(), 0);
		EXPECT_EQ(power_supply_am_i_supplied(b.psy), -ENODEV);
		struct power_supply *found = power_supply_get_by_name("test-bat");
		ASSERT_TRUE(found == b.psy);
		EXPECT_EQ(atomic_read(&b.psy->use_cnt), 2);
		power_supply_put(found);
		EXPECT_TRUE(power_supply_get_by_name("no-such-supply") == nullptr);
	}
	EXPECT_EQ(power_supply_is_system_supplied(), 1);
}

OVTEST(power_supply, open_circuit_voltage_interpolation)
{
	const struct power_supply_battery_ocv_table table[] = {{4200000, 100}, {3800000, 50}, {3400000, 0}};
	const struct {
		int ocv, capacity;
	} cases[] = {{4300000, 100}, {4200000, 100}, {4000000, 75}, {3600000, 25}, {3400000, 0}, {3000000, 0}};
	for (const auto &c : cases)
		EXPECT_EQ(power_supply_ocv2cap_simple(table, 3, c.ocv), c.capacity);

	// The table of the nearest temperature; a tie goes to the first.
	struct power_supply_battery_info info = {};
	const struct power_supply_battery_ocv_table cold[] = {{4000000, 100}, {3000000, 0}};
	EXPECT_EQ(power_supply_batinfo_ocv2cap(&info, 3500000, 20), -EINVAL);
	info.ocv_table[0] = const_cast<struct power_supply_battery_ocv_table *>(cold);
	info.ocv_table_size[0] = 2;
	info.ocv_temp[0] = 0;
	info.ocv_table[1] = const_cast<struct power_supply_battery_ocv_table *>(table);
	info.ocv_table_size[1] = 3;
	info.ocv_temp[1] = 20;
	EXPECT_EQ(power_supply_batinfo_ocv2cap(&info, 3500000, 5), 50);
	EXPECT_EQ(power_supply_batinfo_ocv2cap(&info, 4000000, 10), 100);
	EXPECT_EQ(power_supply_batinfo_ocv2cap(&info, 4000000, 15), 75);

	const struct power_supply_resistance_temp_table resist[] = {{40, 80}, {20, 100}, {0, 150}};
	EXPECT_EQ(power_supply_temp2resist_simple(resist, 3, 10), 125);
	EXPECT_EQ(power_supply_temp2resist_simple(resist, 3, 50), 80);
}
