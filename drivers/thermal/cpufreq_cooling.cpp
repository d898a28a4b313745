// The CPU-frequency cooling device: each cooling state caps the policy's
// maximum at the next lower valid frequency of its table, through a
// maximum-frequency request on the policy's constraints.
#include <ovrin/cpu_cooling.h>
#include <ovrin/cpu_device.h>
#include <ovrin/cpufreq.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/mutex.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/thermal.h>

namespace {

constinit struct ida cpufreq_ida;
BSS_INIT_FIELD(cpufreq_ida_flags, cpufreq_ida.xa.xa_flags, IDA_INIT_FLAGS);
// Guards cpufreq_cdev_list.
constinit struct mutex cooling_list_lock;
BSS_INIT_LIST_HEAD(cooling_list_lock_waiters, &cooling_list_lock.wait_list);
constinit struct list_head cpufreq_cdev_list;
BSS_INIT_LIST_HEAD(cpufreq_cdev_list_init, &cpufreq_cdev_list);

unsigned int count_valid_entries(const struct cpufreq_policy *policy)
{
	unsigned int count = 0;
	if (!policy->freq_table)
		return 0;
	for (const struct cpufreq_frequency_table *pos = policy->freq_table; pos->frequency != CPUFREQ_TABLE_END; pos++)
		if (pos->frequency != CPUFREQ_ENTRY_INVALID)
			count++;
	return count;
}

// The frequency of a state: the state-th valid entry from the highest.
// Invalid entries are stepped over, so no state can land on one.
unsigned int get_state_freq(struct cpufreq_cooling_device *cpufreq_cdev, unsigned long state)
{
	struct cpufreq_policy *policy = cpufreq_cdev->policy;
	unsigned long wanted =
		policy->freq_table_sorted == CPUFREQ_TABLE_SORTED_ASCENDING ? cpufreq_cdev->max_level - state : state;
	unsigned long seen = 0;
	for (const struct cpufreq_frequency_table *pos = policy->freq_table; pos->frequency != CPUFREQ_TABLE_END;
	     pos++) {
		if (pos->frequency == CPUFREQ_ENTRY_INVALID)
			continue;
		if (seen++ == wanted)
			return pos->frequency;
	}
	return 0;
}

int cpufreq_get_max_state(struct thermal_cooling_device *cdev, unsigned long *state)
{
	*state = static_cast<struct cpufreq_cooling_device *>(cdev->devdata)->max_level;
	return 0;
}

int cpufreq_get_cur_state(struct thermal_cooling_device *cdev, unsigned long *state)
{
	*state = static_cast<struct cpufreq_cooling_device *>(cdev->devdata)->cpufreq_state;
	return 0;
}

int cpufreq_set_cur_state(struct thermal_cooling_device *cdev, unsigned long state)
{
	auto *cpufreq_cdev = static_cast<struct cpufreq_cooling_device *>(cdev->devdata);
	if (state > cpufreq_cdev->max_level)
		return -EINVAL;
	if (cpufreq_cdev->cpufreq_state == state)
		return 0;
	int ret =
		freq_qos_update_request(&cpufreq_cdev->qos_req, static_cast<s32>(get_state_freq(cpufreq_cdev, state)));
	if (ret < 0)
		return ret;
	cpufreq_cdev->cpufreq_state = static_cast<unsigned int>(state);
	return 0;
}

constexpr struct thermal_cooling_device_ops cpufreq_cooling_ops = {
	.get_max_state = cpufreq_get_max_state,
	.get_cur_state = cpufreq_get_cur_state,
	.set_cur_state = cpufreq_set_cur_state,
};

struct thermal_cooling_device *__cpufreq_cooling_register(struct device_node *np, struct cpufreq_policy *policy)
{
	if (IS_ERR_OR_NULL(policy)) {
		pr_err("%s: cpufreq policy isn't valid: %p\n", __func__, policy);
		return static_cast<struct thermal_cooling_device *>(ERR_PTR(-EINVAL));
	}
	if (!get_cpu_device(policy->cpu)) {
		pr_warn("No cpu device for cpu %d\n", policy->cpu);
		return static_cast<struct thermal_cooling_device *>(ERR_PTR(-ENODEV));
	}
	unsigned int count = count_valid_entries(policy);
	if (!count) {
		pr_debug("%s: CPUFreq table not found or has no valid entries\n", __func__);
		return static_cast<struct thermal_cooling_device *>(ERR_PTR(-ENODEV));
	}
	auto *cpufreq_cdev = static_cast<struct cpufreq_cooling_device *>(
		kzalloc(sizeof(struct cpufreq_cooling_device), GFP_KERNEL));
	if (!cpufreq_cdev)
		return static_cast<struct thermal_cooling_device *>(ERR_PTR(-ENOMEM));
	cpufreq_cdev->policy = policy;
	// One record per related CPU: this system has one.
	cpufreq_cdev->idle_time =
		static_cast<struct time_in_idle *>(kcalloc(1, sizeof(struct time_in_idle), GFP_KERNEL));
	struct thermal_cooling_device *cdev;
	char dev_name[THERMAL_NAME_LENGTH];
	int ret;
	if (!cpufreq_cdev->idle_time) {
		cdev = static_cast<struct thermal_cooling_device *>(ERR_PTR(-ENOMEM));
		goto free_cdev;
	}
	cpufreq_cdev->max_level = count - 1;
	ret = ida_alloc(&cpufreq_ida, GFP_KERNEL);
	if (ret < 0) {
		cdev = static_cast<struct thermal_cooling_device *>(ERR_PTR(ret));
		goto free_idle_time;
	}
	cpufreq_cdev->id = ret;
	snprintf(dev_name, sizeof(dev_name), "thermal-cpufreq-%d", cpufreq_cdev->id);
	if (policy->freq_table_sorted == CPUFREQ_TABLE_UNSORTED) {
		pr_err("%s: unsorted frequency tables are not supported\n", __func__);
		cdev = static_cast<struct thermal_cooling_device *>(ERR_PTR(-EINVAL));
		goto remove_ida;
	}
	ret = freq_qos_add_request(&policy->constraints, &cpufreq_cdev->qos_req, FREQ_QOS_MAX,
				   static_cast<s32>(get_state_freq(cpufreq_cdev, 0)));
	if (ret < 0) {
		pr_err("%s: Failed to add freq constraint (%d)\n", __func__, ret);
		cdev = static_cast<struct thermal_cooling_device *>(ERR_PTR(ret));
		goto remove_ida;
	}
	cdev = thermal_of_cooling_device_register(np, dev_name, cpufreq_cdev, &cpufreq_cooling_ops);
	if (IS_ERR(cdev))
		goto remove_qos_req;
	{
		ovrin::mutex_guard lock(cooling_list_lock);
		list_add(&cpufreq_cdev->node, &cpufreq_cdev_list);
	}
	return cdev;

remove_qos_req:
	freq_qos_remove_request(&cpufreq_cdev->qos_req);
remove_ida:
	ida_free(&cpufreq_ida, static_cast<unsigned int>(cpufreq_cdev->id));
free_idle_time:
	kfree(cpufreq_cdev->idle_time);
free_cdev:
	kfree(cpufreq_cdev);
	return cdev;
}

} // namespace

extern "C" {

struct thermal_cooling_device *cpufreq_cooling_register(struct cpufreq_policy *policy)
{
	return __cpufreq_cooling_register(nullptr, policy);
}

struct thermal_cooling_device *of_cpufreq_cooling_register(struct cpufreq_policy *policy)
{
	struct device_node *np = of_cpu_device_node_get(static_cast<int>(policy->cpu));
	if (!np) {
		pr_err("cpufreq_cooling: OF node not available for cpu%d\n", policy->cpu);
		return nullptr;
	}
	struct thermal_cooling_device *cdev = nullptr;
	if (of_find_property(np, "#cooling-cells", nullptr)) {
		cdev = __cpufreq_cooling_register(np, policy);
		if (IS_ERR(cdev)) {
			pr_err("cpufreq_cooling: cpu%d failed to register as cooling device: %ld\n", policy->cpu,
			       PTR_ERR(cdev));
			cdev = nullptr;
		}
	}
	of_node_put(np);
	return cdev;
}

void cpufreq_cooling_unregister(struct thermal_cooling_device *cdev)
{
	if (!cdev)
		return;
	auto *cpufreq_cdev = static_cast<struct cpufreq_cooling_device *>(cdev->devdata);
	{
		ovrin::mutex_guard lock(cooling_list_lock);
		list_del(&cpufreq_cdev->node);
	}
	thermal_cooling_device_unregister(cdev);
	freq_qos_remove_request(&cpufreq_cdev->qos_req);
	ida_free(&cpufreq_ida, static_cast<unsigned int>(cpufreq_cdev->id));
	kfree(cpufreq_cdev->idle_time);
	kfree(cpufreq_cdev);
}

} // extern "C"

EXPORT_SYMBOL_GPL(cpufreq_cooling_register);
EXPORT_SYMBOL_GPL(of_cpufreq_cooling_register);
EXPORT_SYMBOL_GPL(cpufreq_cooling_unregister);
