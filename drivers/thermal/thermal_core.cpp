// The thermal core: zones with their registration, the update cycle that
// reads a zone's sensor and walks its trips, the critical trip's power-off,
// polling, the hardware trip window, the governor registry and the start
// of the thermal class.  Locks, outermost first: the governor lock, the
// list lock, a zone's lock, a cooling device's lock.
#include "thermal_core.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/printk.h>
#include <ovrin/reboot.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/timer.h>

extern "C" {
constinit LIST_HEAD(thermal_tz_list);
constinit LIST_HEAD(thermal_cdev_list);
constinit LIST_HEAD(thermal_governor_list);
constinit DEFINE_MUTEX(thermal_list_lock);
constinit DEFINE_MUTEX(thermal_governor_lock);
constinit struct thermal_governor *def_governor;
constinit DEFINE_IDA(thermal_tz_ida);
constinit DEFINE_IDA(thermal_cdev_ida);
constinit bool power_off_triggered;
}

namespace {

constinit DEFINE_MUTEX(poweroff_lock);

void thermal_release(struct device *dev)
{
	if (!strncmp(dev_name(dev), "thermal_zone", sizeof "thermal_zone" - 1)) {
		auto *tz = container_of(dev, struct thermal_zone_device, device);
		thermal_zone_destroy_device_groups(tz);
		kfree(tz);
	} else if (!strncmp(dev_name(dev), "cooling_device", sizeof "cooling_device" - 1)) {
		kfree(container_of(dev, struct thermal_cooling_device, device));
	}
}

void thermal_zone_device_init(struct thermal_zone_device *tz)
{
	struct thermal_instance *pos;
	tz->temperature = THERMAL_TEMP_UNREAD;
	tz->passive = 0;
	tz->prev_low_trip = -INT_MAX;
	tz->prev_high_trip = INT_MAX;
	list_for_each_entry(pos, &tz->thermal_instances, tz_node)
		pos->initialized = false;
}

void monitor_thermal_zone(struct thermal_zone_device *tz)
{
	bool enabled = thermal_zone_device_is_enabled(tz);
	ovrin::mutex_guard g(tz->lock);
	if (enabled && tz->passive)
		thermal_zone_device_set_polling(tz, tz->passive_delay);
	else if (enabled && tz->polling_delay)
		thermal_zone_device_set_polling(tz, tz->polling_delay);
	else
		thermal_zone_device_set_polling(tz, 0);
}

void handle_critical_trips(struct thermal_zone_device *tz, int trip, int trip_temp, enum thermal_trip_type trip_type)
{
	if (trip_temp <= 0 || tz->temperature < trip_temp)
		return;
	trace_event_unpatched(thermal_zone_trip, tz, trip, trip_type);
	if (tz->ops->notify)
		tz->ops->notify(tz, trip, trip_type);
	if (trip_type != THERMAL_TRIP_CRITICAL)
		return;
	dev_emerg(&tz->device, "critical temperature reached (%d C), shutting down\n", tz->temperature / 1000);
	ovrin::mutex_guard g(poweroff_lock);
	if (!power_off_triggered) {
		// Queues work: safe from the polling work and sensor interrupts.
		orderly_poweroff(true);
		power_off_triggered = true;
	}
}

void handle_thermal_trip(struct thermal_zone_device *tz, int trip)
{
	if (test_bit(trip, &tz->trips_disabled))
		return;

	int trip_temp;
	enum thermal_trip_type type;
	// A trip whose temperature or type cannot be read is judged on
	// nothing: skipped, lest garbage power the board off.
	if (!tz->ops->get_trip_temp(tz, trip, &trip_temp) && !tz->ops->get_trip_type(tz, trip, &type)) {
		if (type == THERMAL_TRIP_CRITICAL || type == THERMAL_TRIP_HOT) {
			handle_critical_trips(tz, trip, trip_temp, type);
		} else {
			struct thermal_governor *gov = tz->governor ? tz->governor : def_governor;
			if (gov)
				gov->throttle(tz, trip);
		}
	}
	monitor_thermal_zone(tz);
}

void update_temperature(struct thermal_zone_device *tz)
{
	int temp;
	int ret = thermal_zone_get_temp(tz, &temp);
	if (ret) {
		if (ret != -EAGAIN)
			dev_warn(&tz->device, "failed to read out thermal zone (%d)\n", ret);
		return;
	}
	ovrin::mutex_guard g(tz->lock);
	tz->last_temperature = tz->temperature;
	tz->temperature = temp;
	trace_event_unpatched(thermal_temperature, tz);
}

void thermal_zone_device_check(struct work_struct *work)
{
	auto *tz = container_of(to_delayed_work(work), struct thermal_zone_device, poll_queue);
	thermal_zone_device_update(tz, THERMAL_EVENT_UNSPECIFIED);
}

bool zone_type_matches(const char *a, const char *b)
{
	return !strncasecmp(a, b, THERMAL_NAME_LENGTH);
}

} // namespace

extern "C" {

constinit struct class_ thermal_class = {
	.name = "thermal",
	.dev_release = thermal_release,
};

bool thermal_zone_on_list(struct thermal_zone_device *tz)
{
	struct thermal_zone_device *pos;
	list_for_each_entry(pos, &thermal_tz_list, node)
		if (pos == tz)
			return true;
	return false;
}

bool thermal_cdev_on_list(struct thermal_cooling_device *cdev)
{
	struct thermal_cooling_device *pos;
	list_for_each_entry(pos, &thermal_cdev_list, node)
		if (pos == cdev)
			return true;
	return false;
}

// --- Governors ------------------------------------------------------------------

struct thermal_governor *__find_governor(const char *name)
{
	struct thermal_governor *pos;
	if (!name || !name[0])
		return def_governor;
	list_for_each_entry(pos, &thermal_governor_list, governor_list)
		if (zone_type_matches(name, pos->name))
			return pos;
	return nullptr;
}

int thermal_set_governor(struct thermal_zone_device *tz, struct thermal_governor *new_gov)
{
	if (tz->governor && tz->governor->unbind_from_tz)
		tz->governor->unbind_from_tz(tz);
	if (new_gov && new_gov->bind_to_tz) {
		int ret = new_gov->bind_to_tz(tz);
		if (ret) {
			struct thermal_governor *old = tz->governor;
			if (old && old->bind_to_tz && old->bind_to_tz(tz)) {
				dev_err(&tz->device,
					"governor %s failed to bind and the previous one (%s) failed to bind again, "
					"thermal zone %s has no governor\n",
					new_gov->name, old->name, tz->type);
				tz->governor = nullptr;
			}
			return ret;
		}
	}
	tz->governor = new_gov;
	return 0;
}

int thermal_register_governor(struct thermal_governor *gov)
{
	if (!gov)
		return -EINVAL;
	ovrin::mutex_guard g(thermal_governor_lock);
	int err = -EBUSY;
	struct thermal_governor *pos0;
	bool exists = false;
	list_for_each_entry(pos0, &thermal_governor_list, governor_list)
		if (zone_type_matches(gov->name, pos0->name))
			exists = true;
	if (!exists) {
		err = 0;
		list_add(&gov->governor_list, &thermal_governor_list);
		if (!def_governor && !strncmp(gov->name, "step_wise", THERMAL_NAME_LENGTH))
			def_governor = gov;
	}

	ovrin::mutex_guard l(thermal_list_lock);
	struct thermal_zone_device *pos;
	list_for_each_entry(pos, &thermal_tz_list, node) {
		if (pos->governor || !pos->tzp)
			continue;
		if (!zone_type_matches(pos->tzp->governor_name, gov->name))
			continue;
		int ret = thermal_set_governor(pos, gov);
		if (ret)
			dev_err(&pos->device, "Failed to set governor %s for thermal zone %s: %d\n", gov->name,
				pos->type, ret);
	}
	return err;
}

void thermal_unregister_governor(struct thermal_governor *gov)
{
	if (!gov)
		return;
	ovrin::mutex_guard g(thermal_governor_lock);
	struct thermal_governor *pos;
	bool found = false;
	list_for_each_entry(pos, &thermal_governor_list, governor_list)
		if (pos == gov)
			found = true;
	if (!found)
		return;
	{
		ovrin::mutex_guard l(thermal_list_lock);
		struct thermal_zone_device *tz;
		list_for_each_entry(tz, &thermal_tz_list, node)
			if (tz->governor && !strncasecmp(tz->governor->name, gov->name, THERMAL_NAME_LENGTH))
				thermal_set_governor(tz, nullptr);
	}
	list_del(&gov->governor_list);
}

int thermal_zone_device_set_policy(struct thermal_zone_device *tz, char *policy)
{
	ovrin::mutex_guard g(thermal_governor_lock);
	ovrin::mutex_guard z(tz->lock);
	policy = strim(policy);
	struct thermal_governor *gov = __find_governor(policy);
	if (!gov)
		return -EINVAL;
	return thermal_set_governor(tz, gov);
}

int thermal_build_list_of_policies(char *buf)
{
	constexpr size_t PAGE = 4096;
	size_t count = 0;
	ovrin::mutex_guard g(thermal_governor_lock);
	struct thermal_governor *pos;
	list_for_each_entry(pos, &thermal_governor_list, governor_list)
		count += scnprintf(buf + count, PAGE - count, "%s ", pos->name);
	count += scnprintf(buf + count, PAGE - count, "\n");
	return static_cast<int>(count);
}

int for_each_thermal_governor(int (*cb)(struct thermal_governor *, void *), void *data)
{
	ovrin::mutex_guard g(thermal_governor_lock);
	struct thermal_governor *gov;
	list_for_each_entry(gov, &thermal_governor_list, governor_list) {
		int ret = cb(gov, data);
		if (ret)
			return ret;
	}
	return 0;
}

int for_each_thermal_cooling_device(int (*cb)(struct thermal_cooling_device *, void *), void *data)
{
	ovrin::mutex_guard g(thermal_list_lock);
	struct thermal_cooling_device *cdev;
	list_for_each_entry(cdev, &thermal_cdev_list, node) {
		int ret = cb(cdev, data);
		if (ret)
			return ret;
	}
	return 0;
}

int for_each_thermal_zone(int (*cb)(struct thermal_zone_device *, void *), void *data)
{
	ovrin::mutex_guard g(thermal_list_lock);
	struct thermal_zone_device *tz;
	list_for_each_entry(tz, &thermal_tz_list, node) {
		int ret = cb(tz, data);
		if (ret)
			return ret;
	}
	return 0;
}

struct thermal_zone_device *thermal_zone_get_by_id(int id)
{
	ovrin::mutex_guard g(thermal_list_lock);
	struct thermal_zone_device *tz;
	list_for_each_entry(tz, &thermal_tz_list, node)
		if (tz->id == id)
			return tz;
	return nullptr;
}

struct thermal_zone_device *thermal_zone_get_zone_by_name(const char *name)
{
	if (!name)
		return static_cast<struct thermal_zone_device *>(ERR_PTR(-EINVAL));
	ovrin::mutex_guard g(thermal_list_lock);
	struct thermal_zone_device *pos, *ref = nullptr;
	unsigned int found = 0;
	list_for_each_entry(pos, &thermal_tz_list, node) {
		if (zone_type_matches(name, pos->type)) {
			found++;
			ref = pos;
		}
	}
	if (!found)
		return static_cast<struct thermal_zone_device *>(ERR_PTR(-ENODEV));
	if (found > 1)
		return static_cast<struct thermal_zone_device *>(ERR_PTR(-EEXIST));
	return ref;
}

// --- Temperatures ----------------------------------------------------------------

int thermal_zone_get_temp(struct thermal_zone_device *tz, int *temp)
{
	if (IS_ERR_OR_NULL(tz) || !tz->ops->get_temp)
		return -EINVAL;
	ovrin::mutex_guard g(tz->lock);
	return tz->ops->get_temp(tz, temp);
}

enum thermal_trend get_tz_trend(struct thermal_zone_device *tz, int trip)
{
	enum thermal_trend trend;
	if (tz->emul_temperature || !tz->ops->get_trend || tz->ops->get_trend(tz, trip, &trend)) {
		if (tz->temperature > tz->last_temperature)
			trend = THERMAL_TREND_RAISING;
		else if (tz->temperature < tz->last_temperature)
			trend = THERMAL_TREND_DROPPING;
		else
			trend = THERMAL_TREND_STABLE;
	}
	return trend;
}

int thermal_zone_get_slope(struct thermal_zone_device *tz)
{
	return tz && tz->tzp ? tz->tzp->slope : 1;
}

int thermal_zone_get_offset(struct thermal_zone_device *tz)
{
	return tz && tz->tzp ? tz->tzp->offset : 0;
}

void thermal_zone_set_trips(struct thermal_zone_device *tz)
{
	ovrin::mutex_guard g(tz->lock);
	if (!tz->ops->set_trips || !tz->ops->get_trip_hyst)
		return;
	int low = -INT_MAX, high = INT_MAX;
	for (int i = 0; i < tz->trips; i++) {
		int trip_temp = 0, hyst = 0;
		tz->ops->get_trip_temp(tz, i, &trip_temp);
		tz->ops->get_trip_hyst(tz, i, &hyst);
		// In 64 bits: a hysteresis written from user space may be anything.
		s64 trip_low = static_cast<s64>(trip_temp) - hyst;
		if (trip_low < tz->temperature && trip_low > low)
			low = static_cast<int>(trip_low);
		if (trip_temp > tz->temperature && trip_temp < high)
			high = trip_temp;
	}
	if (tz->prev_low_trip == low && tz->prev_high_trip == high)
		return;
	tz->prev_low_trip = low;
	tz->prev_high_trip = high;
	dev_dbg(&tz->device, "new temperature boundaries: %d < x < %d\n", low, high);
	int ret = tz->ops->set_trips(tz, low, high);
	if (ret)
		dev_err(&tz->device, "Failed to set trips: %d\n", ret);
}

// --- The update cycle -----------------------------------------------------------

void thermal_zone_device_set_polling(struct thermal_zone_device *tz, int delay)
{
	if (delay > 1000)
		mod_delayed_work(system_freezable_power_efficient_wq, &tz->poll_queue,
				 round_jiffies_relative(msecs_to_jiffies(static_cast<unsigned int>(delay))));
	else if (delay)
		mod_delayed_work(system_freezable_power_efficient_wq, &tz->poll_queue,
				 msecs_to_jiffies(static_cast<unsigned int>(delay)));
	else
		cancel_delayed_work(&tz->poll_queue);
}

void thermal_zone_device_update(struct thermal_zone_device *tz, enum thermal_notify_event event)
{
	if (!thermal_zone_device_is_enabled(tz) || !tz->ops->get_temp)
		return;
	update_temperature(tz);
	thermal_zone_set_trips(tz);
	tz->notify_event = event;
	for (int i = 0; i < tz->trips; i++)
		handle_thermal_trip(tz, i);
}

void thermal_notify_framework(struct thermal_zone_device *tz, int trip)
{
	handle_thermal_trip(tz, trip);
}

int thermal_zone_device_set_mode(struct thermal_zone_device *tz, enum thermal_device_mode mode)
{
	int ret = 0;
	{
		ovrin::mutex_guard g(tz->lock);
		if (mode == tz->mode)
			return 0;
		if (tz->ops->change_mode)
			ret = tz->ops->change_mode(tz, mode);
		if (!ret)
			tz->mode = mode;
	}
	thermal_zone_device_update(tz, THERMAL_EVENT_UNSPECIFIED);
	return ret;
}

int thermal_zone_device_enable(struct thermal_zone_device *tz)
{
	return thermal_zone_device_set_mode(tz, THERMAL_DEVICE_ENABLED);
}

int thermal_zone_device_disable(struct thermal_zone_device *tz)
{
	return thermal_zone_device_set_mode(tz, THERMAL_DEVICE_DISABLED);
}

int thermal_zone_device_is_enabled(struct thermal_zone_device *tz)
{
	ovrin::mutex_guard g(tz->lock);
	return tz->mode == THERMAL_DEVICE_ENABLED;
}

// --- Zones ----------------------------------------------------------------------

struct thermal_zone_device *thermal_zone_device_register(const char *type, int trips, int mask, void *devdata,
							 struct thermal_zone_device_ops *ops,
							 struct thermal_zone_params *tzp, int passive_delay,
							 int polling_delay)
{
	auto fail = [](long err) { return static_cast<struct thermal_zone_device *>(ERR_PTR(err)); };
	if (!type || !type[0]) {
		pr_err("thermal_sys: Error: No thermal zone type defined\n");
		return fail(-EINVAL);
	}
	if (strlen(type) >= THERMAL_NAME_LENGTH) {
		pr_err("thermal_sys: Error: Thermal zone name (%s) too long, should be under %d chars\n", type,
		       THERMAL_NAME_LENGTH);
		return fail(-EINVAL);
	}
	if (trips > THERMAL_MAX_TRIPS || trips < 0 || (trips < 32 && (static_cast<unsigned int>(mask) >> trips))) {
		pr_err("thermal_sys: Error: Incorrect number of thermal trips\n");
		return fail(-EINVAL);
	}
	if (!ops) {
		pr_err("thermal_sys: Error: Thermal zone device ops not defined\n");
		return fail(-EINVAL);
	}
	if (trips > 0 && (!ops->get_trip_type || !ops->get_trip_temp))
		return fail(-EINVAL);

	auto *tz = static_cast<struct thermal_zone_device *>(kzalloc(sizeof(struct thermal_zone_device), GFP_KERNEL));
	if (!tz)
		return fail(-ENOMEM);
	INIT_LIST_HEAD(&tz->thermal_instances);
	ida_init(&tz->ida);
	mutex_init(&tz->lock);
	int id = ida_alloc(&thermal_tz_ida, GFP_KERNEL);
	if (id < 0) {
		kfree(tz);
		return fail(id);
	}
	tz->id = id;
	strscpy(tz->type, type, sizeof tz->type);
	tz->ops = ops;
	tz->tzp = tzp;
	tz->device.class_ = &thermal_class;
	tz->devdata = devdata;
	tz->trips = trips;
	tz->passive_delay = passive_delay;
	tz->polling_delay = polling_delay;

	int ret = thermal_zone_create_device_groups(tz, mask);
	if (ret) {
		ida_free(&thermal_tz_ida, static_cast<unsigned int>(id));
		kfree(tz);
		return fail(ret);
	}

	atomic_set(&tz->need_update, 1);
	dev_set_name(&tz->device, "thermal_zone%d", tz->id);
	ret = device_register(&tz->device);
	if (ret) {
		ida_free(&thermal_tz_ida, static_cast<unsigned int>(id));
		// The class release frees the zone and its groups.
		put_device(&tz->device);
		return fail(ret);
	}

	for (int i = 0; i < trips; i++) {
		enum thermal_trip_type trip_type;
		int trip_temp;
		if (tz->ops->get_trip_type(tz, i, &trip_type) || tz->ops->get_trip_temp(tz, i, &trip_temp) ||
		    !trip_temp)
			set_bit(i, &tz->trips_disabled);
	}

	{
		ovrin::mutex_guard g(thermal_governor_lock);
		struct thermal_governor *gov = tzp ? __find_governor(tzp->governor_name) : def_governor;
		ret = thermal_set_governor(tz, gov);
	}
	if (ret) {
		ida_free(&thermal_tz_ida, static_cast<unsigned int>(id));
		device_unregister(&tz->device);
		return fail(ret);
	}

	{
		ovrin::mutex_guard g(thermal_list_lock);
		list_add_tail(&tz->node, &thermal_tz_list);
	}
	if (tz->tzp || tz->ops->bind)
		bind_tz(tz);

	INIT_DELAYED_WORK(&tz->poll_queue, thermal_zone_device_check);
	thermal_zone_device_init(tz);
	if (atomic_xchg(&tz->need_update, 0))
		thermal_zone_device_update(tz, THERMAL_EVENT_UNSPECIFIED);
	return tz;
}

void thermal_zone_device_unregister(struct thermal_zone_device *tz)
{
	if (!tz)
		return;
	{
		ovrin::mutex_guard g(thermal_list_lock);
		if (!thermal_zone_on_list(tz))
			return;
		list_del(&tz->node);
		struct thermal_cooling_device *cdev;
		const struct thermal_zone_params *tzp = tz->tzp;
		list_for_each_entry(cdev, &thermal_cdev_list, node) {
			if (tz->ops->unbind) {
				tz->ops->unbind(tz, cdev);
				continue;
			}
			if (!tzp || !tzp->tbp)
				break;
			for (int i = 0; i < tzp->num_tbps; i++) {
				if (tzp->tbp[i].cdev == cdev) {
					thermal_unbind_mask(tz, tzp->tbp[i].trip_mask, cdev);
					tzp->tbp[i].cdev = nullptr;
				}
			}
		}
	}
	cancel_delayed_work_sync(&tz->poll_queue);
	{
		ovrin::mutex_guard g(thermal_governor_lock);
		thermal_set_governor(tz, nullptr);
	}
	ida_free(&thermal_tz_ida, static_cast<unsigned int>(tz->id));
	ida_destroy(&tz->ida);
	device_unregister(&tz->device);
}

// --- Start-up -------------------------------------------------------------------

int __init thermal_init(void)
{
	struct thermal_governor *const governors[] = {
		&thermal_gov_fair_share,
		&thermal_gov_bang_bang,
		&thermal_gov_step_wise,
		&thermal_gov_user_space,
	};
	size_t done = 0;
	int ret = 0;
	for (; done < ARRAY_SIZE(governors); done++) {
		ret = thermal_register_governor(governors[done]);
		if (ret) {
			pr_err("thermal_sys: Failed to register governor: '%s'", governors[done]->name);
			break;
		}
		pr_info("thermal_sys: Registered thermal governor '%s'", governors[done]->name);
	}
	if (!ret) {
		ret = class_register(&thermal_class);
		if (!ret) {
			ret = of_parse_thermal_zones();
			if (!ret)
				return 0;
			class_unregister(&thermal_class);
		}
	}
	while (done)
		thermal_unregister_governor(governors[--done]);
	ida_destroy(&thermal_tz_ida);
	ida_destroy(&thermal_cdev_ida);
	return ret;
}

EXPORT_SYMBOL_GPL(thermal_zone_device_register);
EXPORT_SYMBOL_GPL(thermal_zone_device_unregister);
EXPORT_SYMBOL_GPL(thermal_zone_device_enable);
EXPORT_SYMBOL_GPL(thermal_zone_device_disable);
EXPORT_SYMBOL_GPL(thermal_zone_device_update);
EXPORT_SYMBOL_GPL(thermal_notify_framework);
EXPORT_SYMBOL_GPL(thermal_zone_get_zone_by_name);
EXPORT_SYMBOL_GPL(thermal_zone_get_temp);
EXPORT_SYMBOL_GPL(thermal_zone_get_slope);
EXPORT_SYMBOL_GPL(thermal_zone_get_offset);
EXPORT_SYMBOL_GPL(get_tz_trend);
EXPORT_SYMBOL_GPL(thermal_zone_set_trips);

} // extern "C"

postcore_initcall(thermal_init);
