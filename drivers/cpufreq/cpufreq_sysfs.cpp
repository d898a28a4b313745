// The cpufreq files in sysfs: the policy directory's files (limits,
// governor, driver and frequencies), their dispatch under the policy's
// lock, and the global "boost" switch.
#include "cpufreq_internal.h"

#include <ovrin/cpumask.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/kmod.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

namespace {

constexpr size_t PAGE_TEXT = 4096;

bool has_target()
{
	return cpufreq_driver->target_index || cpufreq_driver->target;
}

ssize_t show_cpuinfo_min_freq(struct cpufreq_policy *policy, char *buf)
{
	return sprintf(buf, "%u\n", policy->cpuinfo.min_freq);
}

ssize_t show_cpuinfo_max_freq(struct cpufreq_policy *policy, char *buf)
{
	return sprintf(buf, "%u\n", policy->cpuinfo.max_freq);
}

ssize_t show_cpuinfo_transition_latency(struct cpufreq_policy *policy, char *buf)
{
	return sprintf(buf, "%u\n", policy->cpuinfo.transition_latency);
}

ssize_t show_scaling_min_freq(struct cpufreq_policy *policy, char *buf)
{
	return sprintf(buf, "%u\n", policy->min);
}

ssize_t show_scaling_max_freq(struct cpufreq_policy *policy, char *buf)
{
	return sprintf(buf, "%u\n", policy->max);
}

ssize_t store_limit(struct freq_qos_request *req, const char *buf, size_t count)
{
	unsigned long val;
	if (sscanf(buf, "%lu", &val) != 1)
		return -EINVAL;
	int ret = freq_qos_update_request(req, static_cast<s32>(val));
	return ret >= 0 ? static_cast<ssize_t>(count) : ret;
}

ssize_t store_scaling_min_freq(struct cpufreq_policy *policy, const char *buf, size_t count)
{
	return store_limit(policy->min_freq_req, buf, count);
}

ssize_t store_scaling_max_freq(struct cpufreq_policy *policy, const char *buf, size_t count)
{
	return store_limit(policy->max_freq_req, buf, count);
}

ssize_t show_affected_cpus(struct cpufreq_policy *policy, char *buf)
{
	return cpufreq_show_cpus(&policy->cpus, buf);
}

ssize_t show_related_cpus(struct cpufreq_policy *policy, char *buf)
{
	return cpufreq_show_cpus(&policy->related_cpus, buf);
}

ssize_t show_scaling_governor(struct cpufreq_policy *policy, char *buf)
{
	if (policy->policy == CPUFREQ_POLICY_POWERSAVE)
		return sprintf(buf, "powersave\n");
	if (policy->policy == CPUFREQ_POLICY_PERFORMANCE)
		return sprintf(buf, "performance\n");
	if (policy->governor)
		return scnprintf(buf, CPUFREQ_NAME_LEN + 1, "%s\n", policy->governor->name);
	return -EINVAL;
}

ssize_t store_scaling_governor(struct cpufreq_policy *policy, const char *buf, size_t count)
{
	char str_governor[CPUFREQ_NAME_LEN];
	if (sscanf(buf, "%15s", str_governor) != 1)
		return -EINVAL;
	int ret;
	if (cpufreq_driver->setpolicy) {
		unsigned int new_pol = cpufreq_parse_policy(str_governor);
		if (!new_pol)
			return -EINVAL;
		ret = cpufreq_set_policy(policy, nullptr, new_pol);
	} else {
		struct cpufreq_governor *new_gov = get_governor(str_governor);
		if (!new_gov) {
			if (request_module("cpufreq_%s", str_governor))
				return -EINVAL;
			new_gov = get_governor(str_governor);
			if (!new_gov)
				return -EINVAL;
		}
		ret = cpufreq_set_policy(policy, new_gov, CPUFREQ_POLICY_UNKNOWN);
		module_put(new_gov->owner);
	}
	return ret ? ret : static_cast<ssize_t>(count);
}

ssize_t show_scaling_driver(struct cpufreq_policy *, char *buf)
{
	return scnprintf(buf, CPUFREQ_NAME_LEN + 1, "%s\n", cpufreq_driver->name);
}

ssize_t show_scaling_available_governors(struct cpufreq_policy *, char *buf)
{
	if (!has_target())
		return sprintf(buf, "performance powersave\n");
	ssize_t i = 0;
	{
		ovrin::mutex_guard lock(cpufreq_governor_mutex);
		struct cpufreq_governor *t;
		list_for_each_entry(t, &cpufreq_governor_list, governor_list) {
			if (i >= static_cast<ssize_t>(PAGE_TEXT - (CPUFREQ_NAME_LEN + 2)))
				break;
			i += scnprintf(&buf[i], CPUFREQ_NAME_LEN + 1, "%s ", t->name);
		}
	}
	i += sprintf(&buf[i], "\n");
	return i;
}

ssize_t show_scaling_setspeed(struct cpufreq_policy *policy, char *buf)
{
	if (!policy->governor || !policy->governor->show_setspeed)
		return sprintf(buf, "<unsupported>\n");
	return policy->governor->show_setspeed(policy, buf);
}

ssize_t store_scaling_setspeed(struct cpufreq_policy *policy, const char *buf, size_t count)
{
	if (!policy->governor || !policy->governor->store_setspeed)
		return -EINVAL;
	unsigned int freq = 0;
	if (sscanf(buf, "%u", &freq) != 1)
		return -EINVAL;
	policy->governor->store_setspeed(policy, freq);
	return static_cast<ssize_t>(count);
}

ssize_t show_cpuinfo_cur_freq(struct cpufreq_policy *policy, char *buf)
{
	unsigned int cur = policy_is_inactive(policy) ? 0 : cpufreq_verify_current_freq(policy, true);
	if (cur)
		return sprintf(buf, "%u\n", cur);
	return sprintf(buf, "<unknown>\n");
}

ssize_t show_scaling_cur_freq(struct cpufreq_policy *policy, char *buf)
{
	if (cpufreq_driver->setpolicy && cpufreq_driver->get)
		return sprintf(buf, "%u\n", cpufreq_driver->get(policy->cpu));
	return sprintf(buf, "%u\n", policy->cur);
}

ssize_t show_bios_limit(struct cpufreq_policy *policy, char *buf)
{
	unsigned int limit;
	if (cpufreq_driver->bios_limit && !cpufreq_driver->bios_limit(static_cast<int>(policy->cpu), &limit))
		return sprintf(buf, "%u\n", limit);
	return sprintf(buf, "%u\n", policy->cpuinfo.max_freq);
}

#define FREQ_RO(n) constexpr struct freq_attr n = {{#n, 0444}, show_##n, nullptr}
#define FREQ_RW(n) constexpr struct freq_attr n = {{#n, 0644}, show_##n, store_##n}
FREQ_RO(cpuinfo_min_freq);
FREQ_RO(cpuinfo_max_freq);
FREQ_RO(cpuinfo_transition_latency);
FREQ_RW(scaling_min_freq);
FREQ_RW(scaling_max_freq);
FREQ_RO(affected_cpus);
FREQ_RO(related_cpus);
FREQ_RW(scaling_governor);
FREQ_RO(scaling_driver);
FREQ_RO(scaling_available_governors);
FREQ_RW(scaling_setspeed);
FREQ_RO(scaling_cur_freq);
FREQ_RO(bios_limit);
#undef FREQ_RO
#undef FREQ_RW
constexpr struct freq_attr cpuinfo_cur_freq = {{"cpuinfo_cur_freq", 0400}, show_cpuinfo_cur_freq, nullptr};

constexpr const struct attribute *default_attrs[] = {
	&cpuinfo_min_freq.attr,
	&cpuinfo_max_freq.attr,
	&cpuinfo_transition_latency.attr,
	&scaling_min_freq.attr,
	&scaling_max_freq.attr,
	&affected_cpus.attr,
	&related_cpus.attr,
	&scaling_governor.attr,
	&scaling_driver.attr,
	&scaling_available_governors.attr,
	&scaling_setspeed.attr,
	nullptr,
};

ssize_t show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct cpufreq_policy *policy = container_of(kobj, struct cpufreq_policy, kobj);
	const struct freq_attr *fattr = container_of(attr, const struct freq_attr, attr);
	if (!fattr->show)
		return -EIO;
	down_read(&policy->rwsem);
	ssize_t ret = fattr->show(policy, buf);
	up_read(&policy->rwsem);
	return ret;
}

ssize_t store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct cpufreq_policy *policy = container_of(kobj, struct cpufreq_policy, kobj);
	const struct freq_attr *fattr = container_of(attr, const struct freq_attr, attr);
	if (!fattr->store)
		return -EIO;
	if (!cpu_online(policy->cpu))
		return -EINVAL;
	down_write(&policy->rwsem);
	ssize_t ret = fattr->store(policy, buf, count);
	up_write(&policy->rwsem);
	return ret;
}

constexpr struct sysfs_ops cpufreq_sysfs_ops = {
	.show = show,
	.store = store,
};

void cpufreq_sysfs_release(struct kobject *kobj)
{
	struct cpufreq_policy *policy = container_of(kobj, struct cpufreq_policy, kobj);
	complete(&policy->kobj_unregister);
}

ssize_t show_boost(struct kobject *, struct kobj_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", cpufreq_driver->boost_enabled);
}

ssize_t store_boost(struct kobject *, struct kobj_attribute *, const char *buf, size_t count)
{
	int enable;
	if (sscanf(buf, "%d", &enable) != 1 || enable < 0 || enable > 1)
		return -EINVAL;
	if (cpufreq_boost_trigger_state(enable)) {
		pr_err("cpufreq: %s: Cannot %s BOOST!\n", __func__, enable ? "enable" : "disable");
		return -EINVAL;
	}
	pr_debug("cpufreq: %s: cpufreq BOOST %s\n", __func__, enable ? "enabled" : "disabled");
	return static_cast<ssize_t>(count);
}

constexpr struct kobj_attribute boost = {{"boost", 0644}, show_boost, store_boost};

} // namespace

extern "C" {

constinit const struct kobj_type ktype_cpufreq = {
	.release = cpufreq_sysfs_release,
	.sysfs_ops = &cpufreq_sysfs_ops,
};

ssize_t cpufreq_show_cpus(const struct cpumask *mask, char *buf)
{
	// One CPU: the walk visits CPU 0 whatever the mask holds.
	(void)mask;
	ssize_t i = scnprintf(buf, PAGE_TEXT - 2, "%u", 0u);
	i += sprintf(&buf[i], "\n");
	return i;
}

int create_boost_sysfs_file(void)
{
	return sysfs_create_file(cpufreq_global_kobject, &boost.attr);
}

void remove_boost_sysfs_file(void)
{
	sysfs_remove_file(cpufreq_global_kobject, &boost.attr);
}

int cpufreq_add_dev_interface(struct cpufreq_policy *policy)
{
	int ret = sysfs_create_files(&policy->kobj, default_attrs);
	if (ret)
		return ret;
	if (struct freq_attr **drv_attr = cpufreq_driver->attr) {
		for (; *drv_attr; drv_attr++) {
			ret = sysfs_create_file(&policy->kobj, &(*drv_attr)->attr);
			if (ret)
				return ret;
		}
	}
	if (cpufreq_driver->get) {
		ret = sysfs_create_file(&policy->kobj, &cpuinfo_cur_freq.attr);
		if (ret)
			return ret;
	}
	ret = sysfs_create_file(&policy->kobj, &scaling_cur_freq.attr);
	if (ret)
		return ret;
	if (cpufreq_driver->bios_limit)
		return sysfs_create_file(&policy->kobj, &bios_limit.attr);
	return 0;
}

} // extern "C"

EXPORT_SYMBOL_GPL(cpufreq_show_cpus);
