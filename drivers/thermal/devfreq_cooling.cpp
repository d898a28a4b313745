// The device-frequency cooling device: the states are the scaled device's
// operating points from the highest frequency down.  With no per-device
// frequency limits in this system a state is checked and recorded but
// caps nothing; a driver's power model converts states and milliwatts.
#include <ovrin/devfreq.h>
#include <ovrin/devfreq_cooling.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/pm_opp.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/thermal.h>
#include <ovrin/trace_thermal.h>

namespace {

constinit struct ida devfreq_ida;
BSS_INIT_FIELD(devfreq_ida_flags, devfreq_ida.xa.xa_flags, IDA_INIT_FLAGS);

struct devfreq_cooling_device *of(struct thermal_cooling_device *cdev)
{
	return static_cast<struct devfreq_cooling_device *>(cdev->devdata);
}

int devfreq_cooling_get_max_state(struct thermal_cooling_device *cdev, unsigned long *state)
{
	*state = of(cdev)->freq_table_size - 1;
	return 0;
}

int devfreq_cooling_get_cur_state(struct thermal_cooling_device *cdev, unsigned long *state)
{
	*state = of(cdev)->cooling_state;
	return 0;
}

int devfreq_cooling_set_cur_state(struct thermal_cooling_device *cdev, unsigned long state)
{
	struct devfreq_cooling_device *dfc = of(cdev);
	if (state == dfc->cooling_state)
		return 0;
	dev_dbg(dfc->devfreq->dev.parent, "Setting cooling state %lu\n", state);
	if (state >= dfc->freq_table_size)
		return -EINVAL;
	dfc->cooling_state = state;
	return 0;
}

// The state whose frequency is freq, or -1.
int get_perf_idx(struct devfreq_cooling_device *dfc, unsigned long freq)
{
	for (size_t i = 0; i < dfc->freq_table_size; i++)
		if (dfc->freq_table[i] == freq)
			return static_cast<int>(i);
	return -1;
}

unsigned long get_voltage(struct devfreq *df, unsigned long freq)
{
	struct device *dev = df->dev.parent;
	struct dev_pm_opp *opp = dev_pm_opp_find_freq_exact(dev, freq, true);
	if (PTR_ERR(opp) == -ERANGE)
		opp = dev_pm_opp_find_freq_exact(dev, freq, false);
	if (IS_ERR(opp)) {
		if (printk_ratelimit())
			dev_err(dev, "Failed to find OPP for frequency %lu: %ld\n", freq, PTR_ERR(opp));
		return 0;
	}
	unsigned long voltage = dev_pm_opp_get_voltage(opp) / 1000; // mV
	dev_pm_opp_put(opp);
	if (voltage == 0 && printk_ratelimit())
		dev_err(dev, "Failed to get voltage for frequency %lu\n", freq);
	return voltage;
}

unsigned long get_static_power(struct devfreq_cooling_device *dfc, unsigned long freq)
{
	struct devfreq *df = dfc->devfreq;
	if (!dfc->power_ops->get_static_power)
		return 0;
	unsigned long voltage = get_voltage(df, freq);
	if (voltage == 0)
		return 0;
	return dfc->power_ops->get_static_power(df, voltage);
}

unsigned long get_dynamic_power(struct devfreq_cooling_device *dfc, unsigned long freq, unsigned long voltage)
{
	struct devfreq_cooling_power *dfc_power = dfc->power_ops;
	if (dfc_power->get_dynamic_power)
		return dfc_power->get_dynamic_power(dfc->devfreq, freq, voltage);
	u64 power = static_cast<u64>(dfc_power->dyn_power_coeff) * (freq / 1000000);
	power = power * voltage * voltage / 1000000000;
	return static_cast<unsigned long>(power);
}

unsigned long get_total_power(struct devfreq_cooling_device *dfc, unsigned long freq, unsigned long voltage)
{
	return get_static_power(dfc, freq) + get_dynamic_power(dfc, freq, voltage);
}

int devfreq_cooling_get_requested_power(struct thermal_cooling_device *cdev, u32 *power)
{
	struct devfreq_cooling_device *dfc = of(cdev);
	struct devfreq *df = dfc->devfreq;
	struct devfreq_dev_status *status = &df->last_status;
	unsigned long freq = status->current_frequency;
	int state = get_perf_idx(dfc, freq);
	if (state < 0) {
		dfc->res_util = 100;
		return -EAGAIN;
	}
	if (dfc->power_ops->get_real_power) {
		unsigned long voltage = get_voltage(df, freq);
		if (voltage == 0) {
			dfc->res_util = 100;
			return -EINVAL;
		}
		int res = dfc->power_ops->get_real_power(df, power, freq, voltage);
		if (res) {
			dfc->res_util = 100;
			return res;
		}
		dfc->res_util = dfc->power_table[dfc->capped_state] * 100;
		if (*power > 1)
			dfc->res_util /= *power;
		trace_event_unpatched(thermal_power_devfreq_get_power, cdev, status, freq, 0, 0, *power);
		return 0;
	}
	// A status covering no time says nothing about the load.
	if (!status->total_time)
		return -EINVAL;
	u64 dyn_power = static_cast<u64>(dfc->power_table[state]) * status->busy_time / status->total_time;
	unsigned long static_power = get_static_power(dfc, freq);
	*power = static_cast<u32>(dyn_power + static_power);
	trace_event_unpatched(thermal_power_devfreq_get_power, cdev, status, freq, u32(dyn_power), u32(static_power),
			      *power);
	return 0;
}

int devfreq_cooling_state2power(struct thermal_cooling_device *cdev, unsigned long state, u32 *power)
{
	struct devfreq_cooling_device *dfc = of(cdev);
	if (state >= dfc->freq_table_size)
		return -EINVAL;
	unsigned long freq = dfc->freq_table[state];
	*power = static_cast<u32>(dfc->power_table[state] + get_static_power(dfc, freq));
	return 0;
}

int devfreq_cooling_power2state(struct thermal_cooling_device *cdev, u32 power, unsigned long *state)
{
	struct devfreq_cooling_device *dfc = of(cdev);
	struct devfreq *df = dfc->devfreq;
	struct devfreq_dev_status *status = &df->last_status;
	unsigned long freq = status->current_frequency;
	s32 est_power;
	if (dfc->power_ops->get_real_power) {
		est_power = static_cast<s32>(power * dfc->res_util / 100);
	} else {
		unsigned long static_power = get_static_power(dfc, freq);
		s32 dyn_power = static_cast<s32>(power - static_power);
		dyn_power = dyn_power > 0 ? dyn_power : 0;
		unsigned long busy = status->busy_time ? status->busy_time : 1;
		est_power = static_cast<s32>(static_cast<u64>(dyn_power) * status->total_time / busy);
	}
	size_t i;
	for (i = 0; i + 1 < dfc->freq_table_size; i++)
		if (dfc->power_table[i] <= static_cast<u32>(est_power))
			break;
	*state = i;
	dfc->capped_state = static_cast<int>(i);
	trace_event_unpatched(thermal_power_devfreq_limit, cdev, freq, *state, power);
	return 0;
}

// The operating points of the parent, highest first; with a power model
// also their power.
int devfreq_cooling_gen_tables(struct devfreq_cooling_device *dfc, int num_opps)
{
	struct devfreq *df = dfc->devfreq;
	struct device *dev = df->dev.parent;
	size_t n = static_cast<size_t>(num_opps);
	u32 *power_table = nullptr;
	if (dfc->power_ops) {
		power_table = static_cast<u32 *>(kcalloc(n, sizeof(*power_table), GFP_KERNEL));
		if (!power_table)
			return -ENOMEM;
	}
	u32 *freq_table = static_cast<u32 *>(kcalloc(n, sizeof(*freq_table), GFP_KERNEL));
	if (!freq_table) {
		kfree(power_table);
		return -ENOMEM;
	}
	unsigned long freq = ~0ul;
	for (size_t i = 0; i < n; i++, freq--) {
		struct dev_pm_opp *opp = dev_pm_opp_find_freq_floor(dev, &freq);
		if (IS_ERR(opp)) {
			kfree(power_table);
			kfree(freq_table);
			return static_cast<int>(PTR_ERR(opp));
		}
		unsigned long voltage = dev_pm_opp_get_voltage(opp) / 1000; // mV
		dev_pm_opp_put(opp);
		if (dfc->power_ops) {
			unsigned long power;
			if (dfc->power_ops->get_real_power)
				power = get_total_power(dfc, freq, voltage);
			else
				power = get_dynamic_power(dfc, freq, voltage);
			dev_dbg(dev, "Power table: %lu MHz @ %lu mV: %lu = %lu mW\n", freq / 1000000, voltage, power,
				power);
			power_table[i] = static_cast<u32>(power);
		}
		freq_table[i] = static_cast<u32>(freq);
	}
	dfc->power_table = power_table;
	dfc->freq_table = freq_table;
	dfc->freq_table_size = n;
	return 0;
}

constexpr struct thermal_cooling_device_ops devfreq_cooling_ops = {
	.get_max_state = devfreq_cooling_get_max_state,
	.get_cur_state = devfreq_cooling_get_cur_state,
	.set_cur_state = devfreq_cooling_set_cur_state,
};

constexpr struct thermal_cooling_device_ops devfreq_cooling_power_ops = {
	.get_max_state = devfreq_cooling_get_max_state,
	.get_cur_state = devfreq_cooling_get_cur_state,
	.set_cur_state = devfreq_cooling_set_cur_state,
	.get_requested_power = devfreq_cooling_get_requested_power,
	.state2power = devfreq_cooling_state2power,
	.power2state = devfreq_cooling_power2state,
};

} // namespace

extern "C" {

struct thermal_cooling_device *of_devfreq_cooling_register_power(struct device_node *np, struct devfreq *df,
								 struct devfreq_cooling_power *dfc_power)
{
	// A device without operating points has no state to offer.
	int num_opps = dev_pm_opp_get_opp_count(df->dev.parent);
	if (num_opps <= 0)
		return static_cast<struct thermal_cooling_device *>(ERR_PTR(-EINVAL));
	auto *dfc = static_cast<struct devfreq_cooling_device *>(
		kzalloc(sizeof(struct devfreq_cooling_device), GFP_KERNEL));
	if (!dfc)
		return static_cast<struct thermal_cooling_device *>(ERR_PTR(-ENOMEM));
	dfc->devfreq = df;
	dfc->power_ops = dfc_power;
	int err = devfreq_cooling_gen_tables(dfc, num_opps);
	if (err) {
		kfree(dfc);
		return static_cast<struct thermal_cooling_device *>(ERR_PTR(err));
	}
	err = ida_alloc(&devfreq_ida, GFP_KERNEL);
	if (err < 0)
		goto free_tables;
	dfc->id = err;
	char dev_name[THERMAL_NAME_LENGTH];
	snprintf(dev_name, sizeof(dev_name), "thermal-devfreq-%d", dfc->id);
	{
		struct thermal_cooling_device *cdev = thermal_of_cooling_device_register(
			np, dev_name, dfc, dfc_power ? &devfreq_cooling_power_ops : &devfreq_cooling_ops);
		if (IS_ERR(cdev)) {
			err = static_cast<int>(PTR_ERR(cdev));
			dev_err(df->dev.parent, "Failed to register devfreq cooling device (%d)\n", err);
			ida_free(&devfreq_ida, static_cast<unsigned int>(dfc->id));
			goto free_tables;
		}
		dfc->cdev = cdev;
		return cdev;
	}

free_tables:
	kfree(dfc->power_table);
	kfree(dfc->freq_table);
	kfree(dfc);
	return static_cast<struct thermal_cooling_device *>(ERR_PTR(err));
}

struct thermal_cooling_device *of_devfreq_cooling_register(struct device_node *np, struct devfreq *df)
{
	return of_devfreq_cooling_register_power(np, df, nullptr);
}

struct thermal_cooling_device *devfreq_cooling_register(struct devfreq *df)
{
	return of_devfreq_cooling_register(nullptr, df);
}

void devfreq_cooling_unregister(struct thermal_cooling_device *cdev)
{
	if (!cdev)
		return;
	struct devfreq_cooling_device *dfc = of(cdev);
	thermal_cooling_device_unregister(dfc->cdev);
	ida_free(&devfreq_ida, static_cast<unsigned int>(dfc->id));
	kfree(dfc->power_table);
	kfree(dfc->freq_table);
	kfree(dfc);
}

} // extern "C"

EXPORT_SYMBOL_GPL(of_devfreq_cooling_register_power);
EXPORT_SYMBOL_GPL(of_devfreq_cooling_register);
EXPORT_SYMBOL_GPL(devfreq_cooling_register);
EXPORT_SYMBOL_GPL(devfreq_cooling_unregister);
