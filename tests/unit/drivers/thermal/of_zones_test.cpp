// Zones built from the device tree: which zones are built, their trips,
// parameters and maps, a sensor attaching (and one too early), and the
// binding of cooling devices by node.
#include "thermal_fixture.h"
#include "../of/of_test.h"

using namespace thermal_test;

namespace {

int sensor_temp = 30000;

int sensor_get_temp(void *data, int *temp)
{
	*temp = *static_cast<int *>(data);
	return 0;
}

constexpr struct thermal_zone_of_device_ops sensor_ops = {.get_temp = sensor_get_temp};

void drop_zone(const char *name)
{
	struct thermal_zone_device *tz = thermal_zone_get_zone_by_name(name);
	if (!IS_ERR(tz))
		thermal_zone_device_unregister(tz);
}

} // namespace

OVTEST(thermal_of, zones_from_the_tree)
{
	ready();
	oftest::live_tree(oftest::thermal_dtb().begin);
	ovtest_capture_start();
	EXPECT_EQ(of_parse_thermal_zones(), 0);
	ovtest_capture_stop();
	EXPECT_LOGGED("thermal_sys: no-polling: missing polling-delay property\n");
	EXPECT_LOGGED("thermal_sys: failed to build thermal zone no-polling: -22\n");
	EXPECT_LOGGED("thermal_sys: wrong trip type property\n");
	EXPECT_LOGGED("thermal_sys: failed to build thermal zone bad-type: -19\n");
	EXPECT_LOGGED("thermal_sys: wrong reference to cooling device, missing limits\n");
	EXPECT_EQ(PTR_ERR(thermal_zone_get_zone_by_name("no-polling")), long(-ENODEV));
	EXPECT_EQ(PTR_ERR(thermal_zone_get_zone_by_name("bad-type")), long(-ENODEV));

	struct thermal_zone_device *tz = thermal_zone_get_zone_by_name("board");
	ASSERT_TRUE(!IS_ERR(tz));
	EXPECT_FALSE(thermal_zone_device_is_enabled(tz));
	EXPECT_EQ(of_thermal_get_ntrips(tz), 3);
	EXPECT_EQ(tz->passive_delay, 250);
	EXPECT_EQ(tz->polling_delay, 1000);
	EXPECT_EQ(thermal_zone_get_slope(tz), 2);
	EXPECT_EQ(thermal_zone_get_offset(tz), -5000);
	EXPECT_EQ(tz->tzp->sustainable_power, 2500u);
	enum thermal_trip_type type;
	EXPECT_EQ(tz->ops->get_trip_type(tz, 1, &type), 0);
	EXPECT_EQ(type, THERMAL_TRIP_CRITICAL);
	int crit;
	EXPECT_EQ(tz->ops->get_crit_temp(tz, &crit), 0);
	EXPECT_EQ(crit, 90000);
	EXPECT_EQ(tz->ops->get_trip_temp(tz, 3, &crit), -EDOM);
	struct thermal_zone_device *plain = thermal_zone_get_zone_by_name("plain");
	ASSERT_TRUE(!IS_ERR(plain));
	EXPECT_EQ(plain->ops->get_crit_temp(plain, &crit), -EINVAL);
	// No sensor yet: nothing to read.
	EXPECT_EQ(thermal_zone_get_temp(tz, &crit), -EINVAL);

	// Cooling devices with a node bind by the maps; one without limits
	// binds with 0 and 0.
	struct device_node *fan_np = of_find_node_by_path("/fan");
	struct device_node *thin_np = of_find_node_by_path("/thin-fan");
	fake_cooler shell("shell", 3);
	struct thermal_cooling_device *fan = thermal_of_cooling_device_register(fan_np, "fan", &shell, &shell.ops);
	struct thermal_cooling_device *thin = thermal_of_cooling_device_register(thin_np, "thin", &shell, &shell.ops);
	ASSERT_TRUE(!IS_ERR(fan) && !IS_ERR(thin));
	struct thermal_instance *fi = get_thermal_instance(tz, fan, 0);
	struct thermal_instance *ti = get_thermal_instance(tz, thin, 0);
	ASSERT_TRUE(fi && ti);
	EXPECT_EQ(fi->lower, 1ul);
	EXPECT_EQ(fi->upper, 2ul);
	EXPECT_EQ(fi->weight, 3u);
	EXPECT_EQ(ti->lower, 0ul);
	EXPECT_EQ(ti->upper, 0ul);

	// Sensors: the one of "board" attaches and enables its zone; one whose
	// zone was never built is told to come back later; an unknown id has
	// no zone.
	struct device sensor = {}, sensor2 = {};
	sensor.of_node = of_find_node_by_path("/sensor");
	sensor2.of_node = of_find_node_by_path("/sensor2");
	EXPECT_EQ(PTR_ERR(thermal_zone_of_sensor_register(&sensor2, 5, &sensor_temp, &sensor_ops)),
		  long(-EPROBE_DEFER));
	EXPECT_EQ(PTR_ERR(thermal_zone_of_sensor_register(&sensor2, 9, &sensor_temp, &sensor_ops)), long(-ENODEV));
	EXPECT_EQ(PTR_ERR(thermal_zone_of_sensor_register(&sensor2, 7, &sensor_temp, nullptr)), long(-EINVAL));
	sensor_temp = 30000;
	EXPECT_EQ(thermal_zone_of_sensor_register(&sensor, 0, &sensor_temp, &sensor_ops), tz);
	EXPECT_TRUE(thermal_zone_device_is_enabled(tz));
	EXPECT_EQ(tz->temperature, 30000);
	EXPECT_TRUE(delayed_work_pending(&tz->poll_queue));

	thermal_zone_of_sensor_unregister(&sensor, tz);
	EXPECT_FALSE(thermal_zone_device_is_enabled(tz));
	EXPECT_EQ(thermal_zone_get_temp(tz, &crit), -EINVAL);

	thermal_cooling_device_unregister(fan);
	thermal_cooling_device_unregister(thin);
	drop_zone("board");
	drop_zone("plain");
}
