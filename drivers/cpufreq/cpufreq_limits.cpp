// Frequency limits as QoS requests set them, queries of the current driver
// and policy, ready-made operations for drivers, loops_per_jiffy scaling,
// suspend before shutdown and boost.
#include "cpufreq_internal.h"

#include <asm/delay.h>
#include <ovrin/clk.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/jiffies.h>
#include <ovrin/kernel_stat.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>
#include <ovrin/trace_power.h>
#include <ovrin/tick.h>
#include <ovrin/workqueue.h>

using namespace cpufreq_core;

namespace {

constinit unsigned long l_p_j_ref;
constinit unsigned int l_p_j_ref_freq;

bool has_target()
{
	return cpufreq_driver->target_index || cpufreq_driver->target;
}

} // namespace

extern "C" {

const char *cpufreq_get_current_driver(void)
{
	return cpufreq_driver ? cpufreq_driver->name : nullptr;
}

void *cpufreq_get_driver_data(void)
{
	return cpufreq_driver ? cpufreq_driver->driver_data : nullptr;
}

bool cpufreq_driver_test_flags(u16 flags)
{
	return cpufreq_driver && (cpufreq_driver->flags & flags);
}

bool have_governor_per_policy(void)
{
	return cpufreq_driver_test_flags(CPUFREQ_HAVE_GOVERNOR_PER_POLICY);
}

bool cpufreq_boost_enabled(void)
{
	return cpufreq_driver && cpufreq_driver->boost_enabled;
}

unsigned int cpufreq_quick_get(unsigned int cpu)
{
	if (cpufreq_driver && cpufreq_driver->setpolicy && cpufreq_driver->get)
		return cpufreq_driver->get(cpu);
	struct cpufreq_policy *policy = cpufreq_cpu_get(cpu);
	if (!policy)
		return 0;
	unsigned int freq = policy->cur;
	cpufreq_cpu_put(policy);
	return freq;
}

unsigned int cpufreq_quick_get_max(unsigned int cpu)
{
	struct cpufreq_policy *policy = cpufreq_cpu_get(cpu);
	if (!policy)
		return 0;
	unsigned int freq = policy->max;
	cpufreq_cpu_put(policy);
	return freq;
}

unsigned int cpufreq_get_hw_max_freq(unsigned int cpu)
{
	struct cpufreq_policy *policy = cpufreq_cpu_get(cpu);
	if (!policy)
		return 0;
	unsigned int freq = policy->cpuinfo.max_freq;
	cpufreq_cpu_put(policy);
	return freq;
}

unsigned int cpufreq_get(unsigned int cpu)
{
	struct cpufreq_policy *policy = cpufreq_cpu_get(cpu);
	if (!policy)
		return 0;
	unsigned int freq = 0;
	down_read(&policy->rwsem);
	if (cpufreq_driver->get && !policy_is_inactive(policy))
		freq = cpufreq_verify_current_freq(policy, true);
	up_read(&policy->rwsem);
	cpufreq_cpu_put(policy);
	return freq;
}

int cpufreq_get_policy(struct cpufreq_policy *policy, unsigned int cpu)
{
	if (!policy)
		return -EINVAL;
	struct cpufreq_policy *cpu_policy = cpufreq_cpu_get(cpu);
	if (!cpu_policy)
		return -EINVAL;
	memcpy(policy, cpu_policy, sizeof(*policy));
	cpufreq_cpu_put(cpu_policy);
	return 0;
}

int cpufreq_set_policy(struct cpufreq_policy *policy, struct cpufreq_governor *new_gov, unsigned int new_pol)
{
	struct cpufreq_policy_data new_data = {
		.cpuinfo = policy->cpuinfo,
		.freq_table = policy->freq_table,
		.cpu = policy->cpu,
		.min = static_cast<unsigned int>(freq_qos_read_value(&policy->constraints, FREQ_QOS_MIN)),
		.max = static_cast<unsigned int>(freq_qos_read_value(&policy->constraints, FREQ_QOS_MAX)),
	};
	int ret = cpufreq_driver->verify(&new_data);
	if (ret)
		return ret;
	policy->min = new_data.min;
	policy->max = new_data.max;
	trace_cpu_frequency_limits(policy);
	policy->cached_target_freq = ~0u;

	if (cpufreq_driver->setpolicy) {
		policy->policy = new_pol;
		return cpufreq_driver->setpolicy(policy);
	}
	if (new_gov == policy->governor) {
		cpufreq_governor_limits(policy);
		return 0;
	}
	struct cpufreq_governor *old_gov = policy->governor;
	if (old_gov) {
		cpufreq_stop_governor(policy);
		cpufreq_exit_governor(policy);
	}
	policy->governor = new_gov;
	ret = cpufreq_init_governor(policy);
	if (!ret) {
		ret = cpufreq_start_governor(policy);
		if (!ret)
			return 0;
		cpufreq_exit_governor(policy);
	}
	if (old_gov) {
		policy->governor = old_gov;
		if (cpufreq_init_governor(policy))
			policy->governor = nullptr;
		else
			cpufreq_start_governor(policy);
	}
	return ret;
}

void refresh_frequency_limits(struct cpufreq_policy *policy)
{
	if (!policy_is_inactive(policy))
		cpufreq_set_policy(policy, policy->governor, policy->policy);
}

void handle_update(struct work_struct *work)
{
	struct cpufreq_policy *policy = container_of(work, struct cpufreq_policy, update);
	down_write(&policy->rwsem);
	refresh_frequency_limits(policy);
	up_write(&policy->rwsem);
}

int cpufreq_notifier_min(struct notifier_block *nb, unsigned long, void *)
{
	schedule_work(&container_of(nb, struct cpufreq_policy, nb_min)->update);
	return 0;
}

int cpufreq_notifier_max(struct notifier_block *nb, unsigned long, void *)
{
	schedule_work(&container_of(nb, struct cpufreq_policy, nb_max)->update);
	return 0;
}

void cpufreq_update_policy(unsigned int cpu)
{
	struct cpufreq_policy *policy = cpufreq_cpu_acquire(cpu);
	if (!policy)
		return;
	bool refresh = true;
	if (cpufreq_driver->get && has_target()) {
		if (cpufreq_suspended)
			refresh = false;
		else if (WARN_ON(!cpufreq_verify_current_freq(policy, false)))
			refresh = false;
	}
	if (refresh)
		refresh_frequency_limits(policy);
	cpufreq_cpu_release(policy);
}

void cpufreq_update_limits(unsigned int cpu)
{
	struct cpufreq_policy *policy = cpufreq_cpu_get(cpu);
	if (!policy)
		return;
	cpufreq_cpu_put(policy);
	if (cpufreq_driver->update_limits)
		cpufreq_driver->update_limits(cpu);
	else
		cpufreq_update_policy(cpu);
}

void cpufreq_generic_init(struct cpufreq_policy *policy, struct cpufreq_frequency_table *table,
			  unsigned int transition_latency)
{
	policy->freq_table = table;
	policy->cpuinfo.transition_latency = transition_latency;
	cpumask_setall(&policy->cpus);
}

unsigned int cpufreq_generic_get(unsigned int cpu)
{
	struct cpufreq_policy *policy = cpufreq_cpu_get_raw(cpu);
	if (!policy || IS_ERR_OR_NULL(policy->clk)) {
		pr_err("cpufreq: %s: No %s associated to cpu: %d\n", __func__, policy ? "clk" : "policy", cpu);
		return 0;
	}
	return static_cast<unsigned int>(clk_get_rate(policy->clk) / 1000);
}

int cpufreq_generic_suspend(struct cpufreq_policy *policy)
{
	if (!policy->suspend_freq)
		return 0;
	int ret = __cpufreq_driver_target(policy, policy->suspend_freq, CPUFREQ_RELATION_H);
	if (ret)
		pr_err("cpufreq: %s: unable to set suspend-freq: %u. err: %d\n", __func__, policy->suspend_freq, ret);
	return ret;
}

unsigned int cpufreq_policy_transition_delay_us(struct cpufreq_policy *policy)
{
	if (policy->transition_delay_us)
		return policy->transition_delay_us;
	unsigned int latency = policy->cpuinfo.transition_latency / 1000;
	if (latency)
		return latency * 1000 < 10000 ? latency * 1000 : 10000;
	return 1000;
}

u64 get_cpu_idle_time(unsigned int cpu, u64 *wall, int io_busy)
{
	u64 idle_time = get_cpu_idle_time_us(static_cast<int>(cpu), io_busy ? wall : nullptr);
	if (idle_time == ~0ull) {
		u64 cur_wall = jiffies64_to_nsecs(get_jiffies_64());
		const u64 *s = kernel_cpustat.cpustat;
		u64 busy = s[CPUTIME_USER] + s[CPUTIME_NICE] + s[CPUTIME_SYSTEM] + s[CPUTIME_IRQ] + s[CPUTIME_SOFTIRQ] +
			   s[CPUTIME_STEAL];
		u64 idle = cur_wall - busy;
		if (wall)
			*wall = cur_wall / 1000;
		return idle / 1000;
	}
	if (!io_busy)
		idle_time += get_cpu_iowait_time_us(static_cast<int>(cpu), wall);
	return idle_time;
}

int cpufreq_boost_set_sw(struct cpufreq_policy *policy, int)
{
	if (!policy->freq_table)
		return -ENXIO;
	int ret = cpufreq_frequency_table_cpuinfo(policy, policy->freq_table);
	if (ret) {
		pr_err("cpufreq: %s: Policy frequency update failed\n", __func__);
		return ret;
	}
	ret = freq_qos_update_request(policy->max_freq_req, static_cast<s32>(policy->max));
	return ret < 0 ? ret : 0;
}

int cpufreq_enable_boost_support(void)
{
	if (!cpufreq_driver)
		return -EINVAL;
	if (cpufreq_driver->set_boost)
		return 0;
	cpufreq_driver->set_boost = cpufreq_boost_set_sw;
	return create_boost_sysfs_file();
}

int cpufreq_boost_trigger_state(int state)
{
	if (cpufreq_driver->boost_enabled == !!state)
		return 0;
	cpufreq_driver->boost_enabled = !!state;
	struct cpufreq_policy *policy;
	list_for_each_entry(policy, &cpufreq_policy_list, policy_list) {
		if (policy_is_inactive(policy))
			continue;
		int ret = cpufreq_driver->set_boost(policy, state);
		if (ret) {
			cpufreq_driver->boost_enabled = !state;
			pr_err("cpufreq: %s: Cannot %s BOOST\n", __func__, state ? "enable" : "disable");
			return ret;
		}
	}
	return 0;
}

void cpufreq_suspend(void)
{
	if (!cpufreq_driver)
		return;
	if (has_target() || cpufreq_driver->suspend) {
		struct cpufreq_policy *policy;
		list_for_each_entry(policy, &cpufreq_policy_list, policy_list) {
			if (policy_is_inactive(policy))
				continue;
			if (has_target()) {
				down_write(&policy->rwsem);
				cpufreq_stop_governor(policy);
				up_write(&policy->rwsem);
			}
			if (cpufreq_driver->suspend && cpufreq_driver->suspend(policy))
				pr_err("cpufreq: %s: Failed to suspend driver: %s\n", __func__, cpufreq_driver->name);
		}
	}
	cpufreq_suspended = true;
}

void cpufreq_resume(void)
{
	if (!cpufreq_driver || !cpufreq_suspended)
		return;
	cpufreq_suspended = false;
	if (!has_target() && !cpufreq_driver->resume)
		return;
	struct cpufreq_policy *policy;
	list_for_each_entry(policy, &cpufreq_policy_list, policy_list) {
		if (policy_is_inactive(policy))
			continue;
		if (cpufreq_driver->resume && cpufreq_driver->resume(policy)) {
			pr_err("cpufreq: %s: Failed to resume driver: %p\n", __func__, policy);
			continue;
		}
		if (has_target()) {
			down_write(&policy->rwsem);
			int ret = cpufreq_start_governor(policy);
			up_write(&policy->rwsem);
			if (ret)
				pr_err("cpufreq: %s: Failed to start governor for policy: %p\n", __func__, policy);
		}
	}
}

void adjust_jiffies(unsigned long val, struct cpufreq_freqs *ci)
{
	if (ci->flags & CPUFREQ_CONST_LOOPS)
		return;
	if (!l_p_j_ref_freq) {
		l_p_j_ref = loops_per_jiffy;
		l_p_j_ref_freq = ci->old;
	}
	if (val == CPUFREQ_POSTCHANGE && ci->old != ci->new_freq && l_p_j_ref_freq)
		loops_per_jiffy =
			static_cast<unsigned long>(static_cast<u64>(l_p_j_ref) * ci->new_freq / l_p_j_ref_freq);
}

} // extern "C"

EXPORT_SYMBOL_GPL(cpufreq_get_current_driver);
EXPORT_SYMBOL_GPL(cpufreq_get_driver_data);
EXPORT_SYMBOL_GPL(have_governor_per_policy);
EXPORT_SYMBOL_GPL(cpufreq_boost_enabled);
EXPORT_SYMBOL(cpufreq_quick_get);
EXPORT_SYMBOL(cpufreq_quick_get_max);
EXPORT_SYMBOL(cpufreq_get_hw_max_freq);
EXPORT_SYMBOL(cpufreq_get);
EXPORT_SYMBOL(cpufreq_get_policy);
EXPORT_SYMBOL(cpufreq_update_policy);
EXPORT_SYMBOL(cpufreq_update_limits);
EXPORT_SYMBOL(refresh_frequency_limits);
EXPORT_SYMBOL_GPL(cpufreq_generic_init);
EXPORT_SYMBOL_GPL(cpufreq_generic_get);
EXPORT_SYMBOL(cpufreq_generic_suspend);
EXPORT_SYMBOL_GPL(cpufreq_policy_transition_delay_us);
EXPORT_SYMBOL_GPL(get_cpu_idle_time);
EXPORT_SYMBOL_GPL(cpufreq_enable_boost_support);
