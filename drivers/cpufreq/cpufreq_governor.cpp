// The sampling-governor framework: per-policy sampling state, the load
// computed from each CPU's idle time, the scheduler hook that decides when
// a sample is due, the work item that runs the governor's update, and the
// tunables directory shared by the policies that use it.
#include <ovrin/cpufreq_governor.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/kernel_stat.h>
#include <ovrin/kstrtox.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/slab.h>

extern "C" {
constinit struct cpu_dbs_info cpu_dbs[NR_CPUS];
}

namespace {

constinit DEFINE_MUTEX(gov_dbs_data_mutex);

struct governor_attr *to_gov_attr(struct attribute *attr)
{
	return container_of(attr, struct governor_attr, attr);
}

void dbs_work_handler(struct work_struct *work)
{
	struct policy_dbs_info *policy_dbs = container_of(work, struct policy_dbs_info, work);
	struct cpufreq_policy *policy = policy_dbs->policy;
	struct dbs_governor *gov = dbs_governor_of(policy);
	{
		ovrin::mutex_guard lock(policy_dbs->update_mutex);
		unsigned int delay_us = gov->gov_dbs_update(policy);
		policy_dbs->sample_delay_ns = static_cast<s64>(delay_us) * 1000;
	}
	atomic_set(&policy_dbs->work_count, 0);
	WRITE_ONCE(policy_dbs->work_in_progress, false);
}

void dbs_irq_work(struct irq_work *irq_work)
{
	struct policy_dbs_info *policy_dbs = container_of(irq_work, struct policy_dbs_info, irq_work);
	schedule_work_on(0, &policy_dbs->work);
}

struct policy_dbs_info *alloc_policy_dbs_info(struct cpufreq_policy *policy, struct dbs_governor *gov)
{
	struct policy_dbs_info *policy_dbs = gov->alloc();
	if (!policy_dbs)
		return nullptr;
	policy_dbs->policy = policy;
	mutex_init(&policy_dbs->update_mutex);
	atomic_set(&policy_dbs->work_count, 0);
	init_irq_work(&policy_dbs->irq_work, dbs_irq_work);
	INIT_WORK(&policy_dbs->work, dbs_work_handler);
	for (unsigned int j = 0; j < NR_CPUS; j++)
		if (cpumask_test_cpu(j, &policy->related_cpus))
			cpu_dbs[j].policy_dbs = policy_dbs;
	return policy_dbs;
}

void free_policy_dbs_info(struct policy_dbs_info *policy_dbs, struct dbs_governor *gov)
{
	for (unsigned int j = 0; j < NR_CPUS; j++) {
		if (!cpumask_test_cpu(j, &policy_dbs->policy->related_cpus))
			continue;
		cpu_dbs[j].policy_dbs = nullptr;
		cpu_dbs[j].update_util.func = nullptr;
	}
	gov->free(policy_dbs);
}

} // namespace

extern "C" {

ssize_t governor_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct gov_attr_set *attr_set = container_of(kobj, struct gov_attr_set, kobj);
	struct governor_attr *gattr = to_gov_attr(attr);
	return gattr->show ? gattr->show(attr_set, buf) : -EIO;
}

ssize_t governor_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct gov_attr_set *attr_set = container_of(kobj, struct gov_attr_set, kobj);
	struct governor_attr *gattr = to_gov_attr(attr);
	ovrin::mutex_guard lock(attr_set->update_lock);
	if (!attr_set->usage_count)
		return -EBUSY;
	return gattr->store ? gattr->store(attr_set, buf, count) : -EIO;
}

constinit const struct sysfs_ops governor_sysfs_ops = {
	.show = governor_show,
	.store = governor_store,
};

void gov_attr_set_init(struct gov_attr_set *attr_set, struct list_head *list_node)
{
	INIT_LIST_HEAD(&attr_set->policy_list);
	mutex_init(&attr_set->update_lock);
	attr_set->usage_count = 1;
	list_add(list_node, &attr_set->policy_list);
}

void gov_attr_set_get(struct gov_attr_set *attr_set, struct list_head *list_node)
{
	ovrin::mutex_guard lock(attr_set->update_lock);
	attr_set->usage_count++;
	list_add(list_node, &attr_set->policy_list);
}

unsigned int gov_attr_set_put(struct gov_attr_set *attr_set, struct list_head *list_node)
{
	unsigned int count;
	{
		ovrin::mutex_guard lock(attr_set->update_lock);
		list_del(list_node);
		count = static_cast<unsigned int>(--attr_set->usage_count);
	}
	if (!count)
		kobject_put(&attr_set->kobj);
	return count;
}

struct kobject *get_governor_parent_kobj(struct cpufreq_policy *policy)
{
	return have_governor_per_policy() ? &policy->kobj : cpufreq_global_kobject;
}

ssize_t store_sampling_rate(struct gov_attr_set *attr_set, const char *buf, size_t count)
{
	struct dbs_data *dbs_data = container_of(attr_set, struct dbs_data, attr_set);
	unsigned int rate;
	if (kstrtouint(buf, 10, &rate) || rate < MIN_SAMPLING_RATE)
		return -EINVAL;
	dbs_data->sampling_rate = rate;
	struct policy_dbs_info *policy_dbs;
	list_for_each_entry(policy_dbs, &attr_set->policy_list, list) {
		ovrin::mutex_guard lock(policy_dbs->update_mutex);
		policy_dbs->sample_delay_ns = 0;
	}
	return static_cast<ssize_t>(count);
}

void gov_update_cpu_data(struct dbs_data *dbs_data)
{
	struct policy_dbs_info *policy_dbs;
	list_for_each_entry(policy_dbs, &dbs_data->attr_set.policy_list, list) {
		for (unsigned int j = 0; j < NR_CPUS; j++) {
			if (!cpumask_test_cpu(j, &policy_dbs->policy->cpus))
				continue;
			struct cpu_dbs_info *j_cdbs = &cpu_dbs[j];
			j_cdbs->prev_cpu_idle = get_cpu_idle_time(j, &j_cdbs->prev_update_time, dbs_data->io_is_busy);
			if (dbs_data->ignore_nice_load)
				j_cdbs->prev_cpu_nice = kernel_cpustat.cpustat[CPUTIME_NICE];
		}
	}
}

unsigned int dbs_update(struct cpufreq_policy *policy)
{
	struct policy_dbs_info *policy_dbs = static_cast<struct policy_dbs_info *>(policy->governor_data);
	struct dbs_data *dbs_data = policy_dbs->dbs_data;
	unsigned int ignore_nice = dbs_data->ignore_nice_load;
	unsigned int max_load = 0, idle_periods = ~0u;
	unsigned int sampling_rate = dbs_data->sampling_rate * policy_dbs->rate_mult;
	for (unsigned int j = 0; j < NR_CPUS; j++) {
		if (!cpumask_test_cpu(j, &policy->cpus))
			continue;
		struct cpu_dbs_info *j_cdbs = &cpu_dbs[j];
		u64 update_time;
		u64 cur_idle_time = get_cpu_idle_time(j, &update_time, dbs_data->io_is_busy);
		unsigned int time_elapsed = static_cast<unsigned int>(update_time - j_cdbs->prev_update_time);
		j_cdbs->prev_update_time = update_time;
		unsigned int idle_time = cur_idle_time > j_cdbs->prev_cpu_idle
						 ? static_cast<unsigned int>(cur_idle_time - j_cdbs->prev_cpu_idle)
						 : 0;
		j_cdbs->prev_cpu_idle = cur_idle_time;
		if (ignore_nice) {
			u64 cur_nice = kernel_cpustat.cpustat[CPUTIME_NICE];
			idle_time += static_cast<unsigned int>((cur_nice - j_cdbs->prev_cpu_nice) / 1000);
			j_cdbs->prev_cpu_nice = cur_nice;
		}
		unsigned int load;
		if (!time_elapsed) {
			load = j_cdbs->prev_load;
		} else if (idle_time > 2 * sampling_rate && j_cdbs->prev_load) {
			// A long idle spell after a busy one: the busy load once more,
			// so the frequency does not drop at the first idle sample.
			load = j_cdbs->prev_load;
			j_cdbs->prev_load = 0;
		} else {
			load = time_elapsed > idle_time ? 100 * (time_elapsed - idle_time) / time_elapsed : 0;
			j_cdbs->prev_load = load;
		}
		if (idle_time > 2 * sampling_rate) {
			unsigned int periods = idle_time / sampling_rate;
			if (periods < idle_periods)
				idle_periods = periods;
		}
		if (load > max_load)
			max_load = load;
	}
	policy_dbs->idle_periods = idle_periods;
	return max_load;
}

void dbs_update_util_handler(struct update_util_data *data, u64 time, unsigned int)
{
	struct cpu_dbs_info *cdbs = container_of(data, struct cpu_dbs_info, update_util);
	struct policy_dbs_info *policy_dbs = cdbs->policy_dbs;
	if (!policy_dbs || !cpufreq_this_cpu_can_update(policy_dbs->policy) || READ_ONCE(policy_dbs->work_in_progress))
		return;
	u64 lst = READ_ONCE(policy_dbs->last_sample_time);
	if (static_cast<s64>(time - lst) < policy_dbs->sample_delay_ns)
		return;
	if (policy_dbs->is_shared) {
		if (!atomic_add_unless(&policy_dbs->work_count, 1, 1))
			return;
		if (unlikely(lst != READ_ONCE(policy_dbs->last_sample_time))) {
			atomic_set(&policy_dbs->work_count, 0);
			return;
		}
	}
	policy_dbs->last_sample_time = time;
	policy_dbs->work_in_progress = true;
	irq_work_queue(&policy_dbs->irq_work);
}

int cpufreq_dbs_governor_init(struct cpufreq_policy *policy)
{
	struct dbs_governor *gov = dbs_governor_of(policy);
	if (policy->governor_data)
		return -EBUSY;
	struct policy_dbs_info *policy_dbs = alloc_policy_dbs_info(policy, gov);
	if (!policy_dbs)
		return -ENOMEM;

	int ret = 0;
	struct dbs_data *dbs_data;
	{
		ovrin::mutex_guard lock(gov_dbs_data_mutex);
		dbs_data = gov->gdbs_data;
		if (dbs_data) {
			if (WARN_ON(have_governor_per_policy())) {
				ret = -EINVAL;
			} else {
				policy_dbs->dbs_data = dbs_data;
				policy->governor_data = policy_dbs;
				gov_attr_set_get(&dbs_data->attr_set, &policy_dbs->list);
				return 0;
			}
		} else {
			dbs_data = static_cast<struct dbs_data *>(kzalloc(sizeof(struct dbs_data), GFP_KERNEL));
			if (!dbs_data) {
				ret = -ENOMEM;
			} else {
				gov_attr_set_init(&dbs_data->attr_set, &policy_dbs->list);
				ret = gov->init(dbs_data);
				if (ret) {
					kfree(dbs_data);
				} else {
					unsigned int delay = cpufreq_policy_transition_delay_us(policy);
					dbs_data->sampling_rate = delay > MIN_SAMPLING_RATE ? delay : MIN_SAMPLING_RATE;
					if (!have_governor_per_policy())
						gov->gdbs_data = dbs_data;
					policy_dbs->dbs_data = dbs_data;
					policy->governor_data = policy_dbs;
					gov->kobj_type.sysfs_ops = &governor_sysfs_ops;
					ret = kobject_init_and_add(&dbs_data->attr_set.kobj, &gov->kobj_type,
								   get_governor_parent_kobj(policy), "%s",
								   gov->gov.name);
					if (!ret)
						return 0;
					pr_err("cpufreq_governor: initialization failed (dbs_data kobject init error "
					       "%d)\n",
					       ret);
					kobject_put(&dbs_data->attr_set.kobj);
					policy->governor_data = nullptr;
					if (!have_governor_per_policy())
						gov->gdbs_data = nullptr;
					gov->exit(dbs_data);
					kfree(dbs_data);
				}
			}
		}
	}
	free_policy_dbs_info(policy_dbs, gov);
	return ret;
}

void cpufreq_dbs_governor_exit(struct cpufreq_policy *policy)
{
	struct dbs_governor *gov = dbs_governor_of(policy);
	struct policy_dbs_info *policy_dbs = static_cast<struct policy_dbs_info *>(policy->governor_data);
	struct dbs_data *dbs_data = policy_dbs->dbs_data;
	ovrin::mutex_guard lock(gov_dbs_data_mutex);
	unsigned int count = gov_attr_set_put(&dbs_data->attr_set, &policy_dbs->list);
	policy->governor_data = nullptr;
	if (!count) {
		if (!have_governor_per_policy())
			gov->gdbs_data = nullptr;
		gov->exit(dbs_data);
		kfree(dbs_data);
	}
	free_policy_dbs_info(policy_dbs, gov);
}

int cpufreq_dbs_governor_start(struct cpufreq_policy *policy)
{
	struct dbs_governor *gov = dbs_governor_of(policy);
	struct policy_dbs_info *policy_dbs = static_cast<struct policy_dbs_info *>(policy->governor_data);
	if (!policy->cur)
		return -EINVAL;
	struct dbs_data *dbs_data = policy_dbs->dbs_data;
	unsigned int weight = 0;
	for (unsigned int j = 0; j < NR_CPUS; j++)
		weight += cpumask_test_cpu(j, &policy->cpus);
	policy_dbs->is_shared = weight > 1;
	policy_dbs->rate_mult = 1;
	for (unsigned int j = 0; j < NR_CPUS; j++) {
		if (!cpumask_test_cpu(j, &policy->cpus))
			continue;
		struct cpu_dbs_info *j_cdbs = &cpu_dbs[j];
		j_cdbs->prev_cpu_idle = get_cpu_idle_time(j, &j_cdbs->prev_update_time, dbs_data->io_is_busy);
		j_cdbs->prev_load = 0;
		if (dbs_data->ignore_nice_load)
			j_cdbs->prev_cpu_nice = kernel_cpustat.cpustat[CPUTIME_NICE];
	}
	gov->start(policy);
	policy_dbs->sample_delay_ns = static_cast<s64>(dbs_data->sampling_rate) * 1000;
	policy_dbs->last_sample_time = 0;
	for (unsigned int j = 0; j < NR_CPUS; j++)
		if (cpumask_test_cpu(j, &policy->cpus))
			cpufreq_add_update_util_hook(static_cast<int>(j), &cpu_dbs[j].update_util,
						     dbs_update_util_handler);
	return 0;
}

void cpufreq_dbs_governor_stop(struct cpufreq_policy *policy)
{
	struct policy_dbs_info *policy_dbs = static_cast<struct policy_dbs_info *>(policy->governor_data);
	for (unsigned int j = 0; j < NR_CPUS; j++)
		if (cpumask_test_cpu(j, &policy->cpus))
			cpufreq_remove_update_util_hook(static_cast<int>(j));
	synchronize_rcu();
	irq_work_sync(&policy_dbs->irq_work);
	cancel_work_sync(&policy_dbs->work);
	atomic_set(&policy_dbs->work_count, 0);
	policy_dbs->work_in_progress = false;
}

void cpufreq_dbs_governor_limits(struct cpufreq_policy *policy)
{
	ovrin::mutex_guard lock(gov_dbs_data_mutex);
	struct policy_dbs_info *policy_dbs = static_cast<struct policy_dbs_info *>(policy->governor_data);
	if (!policy_dbs)
		return;
	ovrin::mutex_guard update(policy_dbs->update_mutex);
	if (policy->max < policy->cur)
		__cpufreq_driver_target(policy, policy->max, CPUFREQ_RELATION_H);
	else if (policy->min > policy->cur)
		__cpufreq_driver_target(policy, policy->min, CPUFREQ_RELATION_L);
	policy_dbs->sample_delay_ns = 0;
}

} // extern "C"

EXPORT_SYMBOL_GPL(cpufreq_dbs_governor_init);
EXPORT_SYMBOL_GPL(cpufreq_dbs_governor_exit);
EXPORT_SYMBOL_GPL(cpufreq_dbs_governor_start);
EXPORT_SYMBOL_GPL(cpufreq_dbs_governor_stop);
EXPORT_SYMBOL_GPL(cpufreq_dbs_governor_limits);
EXPORT_SYMBOL_GPL(dbs_update);
EXPORT_SYMBOL_GPL(gov_update_cpu_data);
EXPORT_SYMBOL_GPL(store_sampling_rate);
EXPORT_SYMBOL_GPL(gov_attr_set_init);
EXPORT_SYMBOL_GPL(gov_attr_set_get);
EXPORT_SYMBOL_GPL(gov_attr_set_put);
EXPORT_SYMBOL_GPL(governor_sysfs_ops);
EXPORT_SYMBOL_GPL(get_governor_parent_kobj);
