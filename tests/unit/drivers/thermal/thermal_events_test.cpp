// The thermal trace events: a zone's temperature after each read, the
// step-wise governor's passive trip and a hot trip passed, the cooling
// device's new state, recorded while the "thermal" events are on; and the
// power events' records (CPU mask, load array, device names) rendered.
#include "thermal_fixture.h"
#include "../../kernel/trace/events_fixture.h"

#include <ovrin/cpumask.h>
#include <ovrin/devfreq.h>

using namespace thermal_test;
using namespace traceevtest;

namespace {
char trace_text[8192];
}

OVTEST(thermal_events, zone_updates_trips_and_cooling_are_recorded)
{
	ready();
	instance e("thermal-ev");
	ASSERT_TRUE(e.tr);
	fake_zone z;
	z.add_trip(50000, THERMAL_TRIP_PASSIVE);
	z.add_trip(80000, THERMAL_TRIP_HOT);
	z.temp = 30000;
	ASSERT_EQ(z.start("evzone", "step_wise", 100, 0), 0);
	fake_cooler c("evfan", 5);
	ASSERT_EQ(bind(z.tz, 0, c.cdev, 3, 0), 0);
	ASSERT_EQ(e.write("set_event", "thermal:*"), 9L);
	z.update(60000);
	z.update(85000);
	// A failed read records nothing.
	z.read_error = -EIO;
	ovtest_capture_start();
	z.update(90000);
	ovtest_capture_stop();
	ASSERT_EQ(e.write("set_event", "!thermal:*"), 10L);
	const int id = z.tz->id;

	const struct {
		const char *name;
		bool fired;
		const char *line;
	} cases[] = {
		{"thermal_temperature", true, text("thermal_zone=evzone id=%d temp_prev=30000 temp=60000\n", id)},
		{"thermal_zone_trip", true, text("thermal_zone=evzone id=%d trip=0 trip_type=PASSIVE\n", id)},
		{"cdev_update", true, "type=evfan target=1\n"},
		{"thermal_temperature", true, text("thermal_zone=evzone id=%d temp_prev=60000 temp=85000\n", id)},
		{"thermal_zone_trip", true, text("thermal_zone=evzone id=%d trip=0 trip_type=PASSIVE\n", id)},
		{"cdev_update", true, "type=evfan target=2\n"},
		{"thermal_zone_trip", true, text("thermal_zone=evzone id=%d trip=1 trip_type=HOT\n", id)},
	};
	ASSERT_TRUE(e.read("trace", trace_text, sizeof trace_text) > 0);
	expect_lines_in_order(t, trace_text, cases);
	EXPECT_FALSE(strstr(trace_text, "temp=90000"));
}

OVTEST(thermal_events, power_records_render_masks_arrays_and_names)
{
	instance e("thermal-power");
	ASSERT_TRUE(e.tr);
	static struct cpumask cpus = {{1}};
	static const u32 load[] = {40, 7};
	static struct thermal_cooling_device cdev = {};
	static char type[] = "gpu-cool";
	cdev.type = type;
	static struct thermal_cooling_device nameless = {};
	static struct devfreq_dev_status busy = {};
	busy.busy_time = 300;
	busy.total_time = 400;
	static struct devfreq_dev_status unmeasured = {};
	const struct {
		const char *name;
		bool fired;
		const char *line;
	} cases[] = {
		{"thermal_power_cpu_get_power",
		 fire(e.tr, "thermal", "thermal_power_cpu_get_power", static_cast<const struct cpumask *>(&cpus),
		      800000ul, load, size_t(2), 1200u),
		 "cpus=00000001 freq=800000 load={{0x28,0x7}} dynamic_power=1200\n"},
		{"thermal_power_cpu_limit",
		 fire(e.tr, "thermal", "thermal_power_cpu_limit", static_cast<const struct cpumask *>(&cpus), 400000u,
		      2ul, 900u),
		 "cpus=00000001 freq=400000 cdev_state=2 power=900\n"},
		{"thermal_power_devfreq_get_power",
		 fire(e.tr, "thermal", "thermal_power_devfreq_get_power",
		      static_cast<const struct thermal_cooling_device *>(&cdev),
		      static_cast<const struct devfreq_dev_status *>(&busy), 500000000ul, 300u, 20u, 320u),
		 "type=gpu-cool freq=500000000 load=75 dynamic_power=300 static_power=20 power=320\n"},
		{"thermal_power_devfreq_get_power",
		 fire(e.tr, "thermal", "thermal_power_devfreq_get_power",
		      static_cast<const struct thermal_cooling_device *>(&nameless),
		      static_cast<const struct devfreq_dev_status *>(&unmeasured), 100ul, 0u, 0u, 0u),
		 "type=(null) freq=100 load=0 dynamic_power=0 static_power=0 power=0\n"},
		{"thermal_power_devfreq_limit",
		 fire(e.tr, "thermal", "thermal_power_devfreq_limit",
		      static_cast<const struct thermal_cooling_device *>(&cdev), 250000000ul, 3ul, 150u),
		 "type=gpu-cool freq=250000000 cdev_state=3 power=150\n"},
	};
	ASSERT_TRUE(e.read("trace", trace_text, sizeof trace_text) > 0);
	expect_lines_in_order(t, trace_text, cases);
}
