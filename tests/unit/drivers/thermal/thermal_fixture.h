// The thermal tests' pieces: the thermal class started once, a zone whose
// temperature, trips and callbacks the test sets, and a cooling device
// that records the states it is set to.
#pragma once

#include "../base/dm_fixture.h"
#include "../../../../drivers/thermal/thermal_core.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/reboot.h>
#include <ovrin/string.h>
#include <ovrin/thermal.h>

namespace thermal_test {

inline void ready()
{
	static bool done;
	dmtest::ready();
	if (done)
		return;
	done = true;
	ovtest_capture_start();
	thermal_init();
	ovtest_capture_stop();
}

// While alive, the orderly power-off's work only counts its runs: the test
// image must not shut itself down.
struct poweroff_recorder {
	static inline unsigned int runs;
	work_func_t saved;
	bool triggered;
	static void count(struct work_struct *) { runs++; }
	poweroff_recorder() : saved(poweroff_work.func), triggered(power_off_triggered)
	{
		runs = 0;
		power_off_triggered = false;
		poweroff_work.func = count;
	}
	~poweroff_recorder()
	{
		flush_work(&poweroff_work);
		poweroff_work.func = saved;
		power_off_triggered = triggered;
	}
	poweroff_recorder(const poweroff_recorder &) = delete;
	poweroff_recorder &operator=(const poweroff_recorder &) = delete;
};

struct trip_spec {
	int temp;
	enum thermal_trip_type type;
	int hyst;
};

// A sensor with up to 12 trips.  `fail_trip_temp` makes the trip
// temperature callback fail after writing `garbage`, as a driver whose
// sensor went away might.
struct fake_zone {
	struct thermal_zone_device_ops ops = {};
	struct thermal_zone_params params = {};
	trip_spec trips[THERMAL_MAX_TRIPS] = {};
	int ntrips = 0;
	int temp = 25000;
	int read_error = 0;
	bool fail_trip_temp = false;
	int garbage = 0;
	int change_modes = 0;
	int window_low = 0, window_high = 0, windows = 0;
	struct thermal_zone_device *tz = nullptr;

	static fake_zone *of(struct thermal_zone_device *tz) { return static_cast<fake_zone *>(tz->devdata); }

	static int get_temp(struct thermal_zone_device *tz, int *t)
	{
		fake_zone *z = of(tz);
		if (z->read_error)
			return z->read_error;
		*t = z->temp;
		return 0;
	}
	static int get_trip_type(struct thermal_zone_device *tz, int trip, enum thermal_trip_type *type)
	{
		*type = of(tz)->trips[trip].type;
		return 0;
	}
	static int get_trip_temp(struct thermal_zone_device *tz, int trip, int *t)
	{
		fake_zone *z = of(tz);
		if (z->fail_trip_temp) {
			*t = z->garbage;
			return -EIO;
		}
		*t = z->trips[trip].temp;
		return 0;
	}
	static int get_trip_hyst(struct thermal_zone_device *tz, int trip, int *h)
	{
		*h = of(tz)->trips[trip].hyst;
		return 0;
	}
	static int set_trip_hyst(struct thermal_zone_device *tz, int trip, int h)
	{
		of(tz)->trips[trip].hyst = h;
		return 0;
	}
	static int set_trips(struct thermal_zone_device *tz, int low, int high)
	{
		fake_zone *z = of(tz);
		z->window_low = low;
		z->window_high = high;
		z->windows++;
		return 0;
	}
	static int change_mode(struct thermal_zone_device *tz, enum thermal_device_mode)
	{
		of(tz)->change_modes++;
		return 0;
	}

	fake_zone()
	{
		ops.get_temp = get_temp;
		ops.get_trip_type = get_trip_type;
		ops.get_trip_temp = get_trip_temp;
		ops.change_mode = change_mode;
	}
	~fake_zone() { thermal_zone_device_unregister(tz); }
	fake_zone(const fake_zone &) = delete;
	fake_zone &operator=(const fake_zone &) = delete;

	void add_trip(int t, enum thermal_trip_type type, int hyst = 0) { trips[ntrips++] = {t, type, hyst}; }

	// Registers (with the given governor, "" for the default) and enables.
	int start(const char *type, const char *governor = nullptr, int passive_delay = 0, int polling_delay = 0)
	{
		struct thermal_zone_params *p = nullptr;
		if (governor) {
			strscpy(params.governor_name, governor, sizeof params.governor_name);
			p = &params;
		}
		tz = thermal_zone_device_register(type, ntrips, 0, this, &ops, p, passive_delay, polling_delay);
		if (IS_ERR(tz)) {
			int err = static_cast<int>(PTR_ERR(tz));
			tz = nullptr;
			return err;
		}
		return thermal_zone_device_enable(tz);
	}

	void update(int t)
	{
		temp = t;
		thermal_zone_device_update(tz, THERMAL_EVENT_UNSPECIFIED);
	}
};

struct fake_cooler {
	unsigned long max = 3;
	unsigned long cur = 0;
	int set_error = 0;
	unsigned long history[16] = {};
	unsigned int sets = 0;
	struct thermal_cooling_device *cdev = nullptr;
	struct thermal_cooling_device_ops ops = {};

	static fake_cooler *of(struct thermal_cooling_device *c) { return static_cast<fake_cooler *>(c->devdata); }
	static int get_max(struct thermal_cooling_device *c, unsigned long *s)
	{
		*s = of(c)->max;
		return 0;
	}
	static int get_cur(struct thermal_cooling_device *c, unsigned long *s)
	{
		*s = of(c)->cur;
		return 0;
	}
	static int set_cur(struct thermal_cooling_device *c, unsigned long s)
	{
		fake_cooler *f = of(c);
		if (f->set_error)
			return f->set_error;
		f->cur = s;
		if (f->sets < 16)
			f->history[f->sets] = s;
		f->sets++;
		return 0;
	}

	explicit fake_cooler(const char *type = "fake", unsigned long max_state = 3) : max(max_state)
	{
		ops.get_max_state = get_max;
		ops.get_cur_state = get_cur;
		ops.set_cur_state = set_cur;
		cdev = thermal_cooling_device_register(type, this, &ops);
	}
	~fake_cooler()
	{
		if (!IS_ERR_OR_NULL(cdev))
			thermal_cooling_device_unregister(cdev);
	}
	fake_cooler(const fake_cooler &) = delete;
	fake_cooler &operator=(const fake_cooler &) = delete;
};

// Binding as the zone drivers' callbacks do, under the list lock.
inline int bind(struct thermal_zone_device *tz, int trip, struct thermal_cooling_device *cdev,
		unsigned long upper = THERMAL_STATE_UNLIMITED, unsigned long lower = THERMAL_STATE_UNLIMITED,
		unsigned int weight = 0)
{
	ovrin::mutex_guard g(thermal_list_lock);
	return thermal_zone_bind_cooling_device(tz, trip, cdev, upper, lower, weight);
}

} // namespace thermal_test
