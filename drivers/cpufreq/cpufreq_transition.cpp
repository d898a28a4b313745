// Frequency changes of a policy, with the before and after notifications
// that serialise them, and the governors: their registry, their operations
// on a policy and the switch from one governor to another.
#include "cpufreq_internal.h"

#include <asm/delay.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/kallsyms.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/trace_power.h>

using namespace cpufreq_core;

extern "C" {
constinit LIST_HEAD(cpufreq_governor_list);
constinit DEFINE_MUTEX(cpufreq_governor_mutex);
struct srcu_notifier_head cpufreq_transition_notifier_list;
constinit int cpufreq_fast_switch_count;
}

namespace {

constinit DEFINE_MUTEX(cpufreq_fast_switch_lock);

unsigned int clamp_freq(const struct cpufreq_policy *policy, unsigned int freq)
{
	if (freq > policy->max)
		freq = policy->max;
	if (freq < policy->min)
		freq = policy->min;
	return freq;
}

void transition(struct cpufreq_policy *policy, unsigned int old_freq, unsigned int new_freq, int failed)
{
	struct cpufreq_freqs freqs = {.old = old_freq, .new_freq = new_freq};
	cpufreq_freq_transition_begin(policy, &freqs);
	cpufreq_freq_transition_end(policy, &freqs, failed);
}

} // namespace

extern "C" {

void cpufreq_transition_notifier_init(void)
{
	srcu_init_notifier_head(&cpufreq_transition_notifier_list);
}

void cpufreq_notify_transition(struct cpufreq_policy *policy, struct cpufreq_freqs *freqs, unsigned int state)
{
	if (off)
		return;
	freqs->policy = policy;
	freqs->flags = static_cast<u8>(cpufreq_driver->flags);
	if (state == CPUFREQ_PRECHANGE) {
		if (policy->cur && policy->cur != freqs->old)
			freqs->old = policy->cur;
		srcu_notifier_call_chain(&cpufreq_transition_notifier_list, CPUFREQ_PRECHANGE, freqs);
		adjust_jiffies(CPUFREQ_PRECHANGE, freqs);
	} else {
		adjust_jiffies(CPUFREQ_POSTCHANGE, freqs);
		srcu_notifier_call_chain(&cpufreq_transition_notifier_list, CPUFREQ_POSTCHANGE, freqs);
		trace_cpu_frequency(freqs->new_freq, policy->cpu);
		cpufreq_stats_record_transition(policy, freqs->new_freq);
		policy->cur = freqs->new_freq;
	}
}

void cpufreq_freq_transition_begin(struct cpufreq_policy *policy, struct cpufreq_freqs *freqs)
{
	WARN_ON(!(cpufreq_driver->flags & CPUFREQ_ASYNC_NOTIFICATION) && current == policy->transition_task);
	for (;;) {
		wait_event(policy->transition_wait, !policy->transition_ongoing);
		spin_lock(&policy->transition_lock);
		if (!policy->transition_ongoing)
			break;
		spin_unlock(&policy->transition_lock);
	}
	policy->transition_ongoing = true;
	policy->transition_task = current;
	spin_unlock(&policy->transition_lock);
	cpufreq_notify_transition(policy, freqs, CPUFREQ_PRECHANGE);
}

void cpufreq_freq_transition_end(struct cpufreq_policy *policy, struct cpufreq_freqs *freqs, int transition_failed)
{
	if (WARN_ON(!policy->transition_ongoing))
		return;
	cpufreq_notify_transition(policy, freqs, CPUFREQ_POSTCHANGE);
	if (transition_failed) {
		unsigned int t = freqs->old;
		freqs->old = freqs->new_freq;
		freqs->new_freq = t;
		cpufreq_notify_transition(policy, freqs, CPUFREQ_PRECHANGE);
		cpufreq_notify_transition(policy, freqs, CPUFREQ_POSTCHANGE);
	}
	spin_lock(&policy->transition_lock);
	policy->transition_ongoing = false;
	policy->transition_task = nullptr;
	spin_unlock(&policy->transition_lock);
	wake_up(&policy->transition_wait);
}

int __cpufreq_driver_target(struct cpufreq_policy *policy, unsigned int target_freq, unsigned int relation)
{
	if (off)
		return -ENODEV;
	unsigned int target = clamp_freq(policy, target_freq);
	if (target == policy->cur && !(cpufreq_driver->flags & CPUFREQ_NEED_UPDATE_LIMITS))
		return 0;
	policy->restore_freq = policy->cur;
	if (cpufreq_driver->target)
		return cpufreq_driver->target(policy, target, relation);
	if (!cpufreq_driver->target_index)
		return -EINVAL;

	int index = cpufreq_frequency_table_target(policy, target, relation);
	if (index < 0)
		return -EINVAL;
	unsigned int new_freq = policy->freq_table[index].frequency;
	if (new_freq == policy->cur)
		return 0;

	bool notify = !(cpufreq_driver->flags & CPUFREQ_ASYNC_NOTIFICATION);
	unsigned int intermediate = 0;
	struct cpufreq_freqs freqs = {.old = policy->cur, .new_freq = new_freq};
	if (notify) {
		if (cpufreq_driver->get_intermediate) {
			intermediate = cpufreq_driver->get_intermediate(policy, index);
			if (intermediate) {
				struct cpufreq_freqs ifreqs = {.old = policy->cur, .new_freq = intermediate};
				cpufreq_freq_transition_begin(policy, &ifreqs);
				int ret = cpufreq_driver->target_intermediate(policy, index);
				cpufreq_freq_transition_end(policy, &ifreqs, ret);
				if (ret) {
					pr_err("cpufreq: %s: Failed to change to intermediate frequency: %d\n",
					       __func__, ret);
					return ret;
				}
				freqs.old = intermediate;
			}
		}
		cpufreq_freq_transition_begin(policy, &freqs);
	}
	int ret = cpufreq_driver->target_index(policy, index);
	if (ret)
		pr_err("cpufreq: %s: Failed to change cpu frequency: %d\n", __func__, ret);
	if (notify) {
		cpufreq_freq_transition_end(policy, &freqs, ret);
		if (ret && intermediate)
			transition(policy, intermediate, policy->restore_freq, 0);
	}
	return ret;
}

int cpufreq_driver_target(struct cpufreq_policy *policy, unsigned int target_freq, unsigned int relation)
{
	down_write(&policy->rwsem);
	int ret = __cpufreq_driver_target(policy, target_freq, relation);
	up_write(&policy->rwsem);
	return ret;
}

unsigned int cpufreq_verify_current_freq(struct cpufreq_policy *policy, bool update)
{
	unsigned int new_freq = cpufreq_driver->get(policy->cpu);
	if (!new_freq)
		return 0;
	if (policy->fast_switch_enabled || !(cpufreq_driver->target_index || cpufreq_driver->target))
		return new_freq;
	if (policy->cur != new_freq) {
		transition(policy, policy->cur, new_freq, 0);
		if (update)
			schedule_work(&policy->update);
	}
	return new_freq;
}

unsigned int cpufreq_driver_resolve_freq(struct cpufreq_policy *policy, unsigned int target_freq)
{
	target_freq = clamp_freq(policy, target_freq);
	policy->cached_target_freq = target_freq;
	if (cpufreq_driver->target_index) {
		int idx = cpufreq_frequency_table_target(policy, target_freq, CPUFREQ_RELATION_L);
		policy->cached_resolved_idx = static_cast<unsigned int>(idx);
		return policy->freq_table[idx].frequency;
	}
	if (cpufreq_driver->resolve_freq)
		return cpufreq_driver->resolve_freq(policy, target_freq);
	return target_freq;
}

unsigned int cpufreq_driver_fast_switch(struct cpufreq_policy *policy, unsigned int target_freq)
{
	unsigned int freq = cpufreq_driver->fast_switch(policy, clamp_freq(policy, target_freq));
	if (!freq)
		return 0;
	policy->cur = freq;
	cpufreq_stats_record_transition(policy, freq);
	return freq;
}

void cpufreq_enable_fast_switch(struct cpufreq_policy *policy)
{
	if (!policy->fast_switch_possible)
		return;
	ovrin::mutex_guard lock(cpufreq_fast_switch_lock);
	if (cpufreq_fast_switch_count >= 0) {
		cpufreq_fast_switch_count++;
		policy->fast_switch_enabled = true;
		return;
	}
	pr_warn("cpufreq: CPU%u: Fast frequency switching not enabled\n", policy->cpu);
	pr_info("cpufreq: Registered transition notifiers:\n");
	for (struct notifier_block *nb = cpufreq_transition_notifier_list.head; nb; nb = nb->next)
		pr_info("cpufreq: %pS\n", reinterpret_cast<void *>(nb->notifier_call));
}

void cpufreq_disable_fast_switch(struct cpufreq_policy *policy)
{
	ovrin::mutex_guard lock(cpufreq_fast_switch_lock);
	if (policy->fast_switch_enabled) {
		policy->fast_switch_enabled = false;
		if (!WARN_ON(cpufreq_fast_switch_count <= 0))
			cpufreq_fast_switch_count--;
	}
}

int cpufreq_register_notifier(struct notifier_block *nb, unsigned int list)
{
	if (off)
		return -EINVAL;
	switch (list) {
	case CPUFREQ_TRANSITION_NOTIFIER: {
		ovrin::mutex_guard lock(cpufreq_fast_switch_lock);
		if (cpufreq_fast_switch_count > 0)
			return -EBUSY;
		int ret = srcu_notifier_chain_register(&cpufreq_transition_notifier_list, nb);
		if (!ret)
			cpufreq_fast_switch_count--;
		return ret;
	}
	case CPUFREQ_POLICY_NOTIFIER:
		return blocking_notifier_chain_register(&cpufreq_policy_notifier_list, nb);
	default:
		return -EINVAL;
	}
}

int cpufreq_unregister_notifier(struct notifier_block *nb, unsigned int list)
{
	if (off)
		return -EINVAL;
	switch (list) {
	case CPUFREQ_TRANSITION_NOTIFIER: {
		ovrin::mutex_guard lock(cpufreq_fast_switch_lock);
		int ret = srcu_notifier_chain_unregister(&cpufreq_transition_notifier_list, nb);
		if (!ret && !WARN_ON(cpufreq_fast_switch_count >= 0))
			cpufreq_fast_switch_count++;
		return ret;
	}
	case CPUFREQ_POLICY_NOTIFIER:
		return blocking_notifier_chain_unregister(&cpufreq_policy_notifier_list, nb);
	default:
		return -EINVAL;
	}
}

struct cpufreq_governor *find_governor(const char *str)
{
	struct cpufreq_governor *t;
	list_for_each_entry(t, &cpufreq_governor_list, governor_list)
		if (!strncasecmp(str, t->name, CPUFREQ_NAME_LEN))
			return t;
	return nullptr;
}

struct cpufreq_governor *get_governor(const char *str)
{
	ovrin::mutex_guard lock(cpufreq_governor_mutex);
	struct cpufreq_governor *t = find_governor(str);
	if (t && !try_module_get(t->owner))
		return nullptr;
	return t;
}

unsigned int cpufreq_parse_policy(const char *str)
{
	if (!strncasecmp(str, "performance", CPUFREQ_NAME_LEN))
		return CPUFREQ_POLICY_PERFORMANCE;
	if (!strncasecmp(str, "powersave", CPUFREQ_NAME_LEN))
		return CPUFREQ_POLICY_POWERSAVE;
	return CPUFREQ_POLICY_UNKNOWN;
}

int cpufreq_register_governor(struct cpufreq_governor *governor)
{
	if (!governor)
		return -EINVAL;
	if (off)
		return -ENODEV;
	ovrin::mutex_guard lock(cpufreq_governor_mutex);
	if (find_governor(governor->name))
		return -EBUSY;
	list_add(&governor->governor_list, &cpufreq_governor_list);
	return 0;
}

void cpufreq_unregister_governor(struct cpufreq_governor *governor)
{
	if (!governor || off)
		return;
	struct cpufreq_policy *policy;
	list_for_each_entry(policy, &cpufreq_policy_list, policy_list) {
		if (!policy_is_inactive(policy))
			continue;
		if (!strcmp(policy->last_governor, governor->name)) {
			policy->governor = nullptr;
			policy->last_governor[0] = '\0';
		}
	}
	ovrin::mutex_guard lock(cpufreq_governor_mutex);
	list_del(&governor->governor_list);
}

int cpufreq_init_governor(struct cpufreq_policy *policy)
{
	if (cpufreq_suspended)
		return 0;
	if (!policy->governor)
		return -EINVAL;
	if ((policy->governor->flags & CPUFREQ_GOV_DYNAMIC_SWITCHING) &&
	    (cpufreq_driver->flags & CPUFREQ_NO_AUTO_DYNAMIC_SWITCHING)) {
		struct cpufreq_governor *gov = cpufreq_fallback_governor();
		if (!gov)
			return -EINVAL;
		pr_warn("cpufreq: Can't use %s governor as dynamic switching is disallowed. Fallback to %s governor\n",
			policy->governor->name, gov->name);
		policy->governor = gov;
	}
	if (!try_module_get(policy->governor->owner))
		return -EINVAL;
	if (policy->governor->init) {
		int ret = policy->governor->init(policy);
		if (ret) {
			module_put(policy->governor->owner);
			return ret;
		}
	}
	policy->strict_target = !!(policy->governor->flags & CPUFREQ_GOV_STRICT_TARGET);
	return 0;
}

void cpufreq_exit_governor(struct cpufreq_policy *policy)
{
	if (cpufreq_suspended || !policy->governor)
		return;
	if (policy->governor->exit)
		policy->governor->exit(policy);
	module_put(policy->governor->owner);
}

int cpufreq_start_governor(struct cpufreq_policy *policy)
{
	if (cpufreq_suspended)
		return 0;
	if (!policy->governor)
		return -EINVAL;
	if (cpufreq_driver->get)
		cpufreq_verify_current_freq(policy, false);
	if (policy->governor->start) {
		int ret = policy->governor->start(policy);
		if (ret)
			return ret;
	}
	if (policy->governor->limits)
		policy->governor->limits(policy);
	return 0;
}

void cpufreq_stop_governor(struct cpufreq_policy *policy)
{
	if (cpufreq_suspended || !policy->governor)
		return;
	if (policy->governor->stop)
		policy->governor->stop(policy);
}

void cpufreq_governor_limits(struct cpufreq_policy *policy)
{
	if (cpufreq_suspended || !policy->governor)
		return;
	if (policy->governor->limits)
		policy->governor->limits(policy);
}

} // extern "C"

EXPORT_SYMBOL_GPL(__cpufreq_driver_target);
EXPORT_SYMBOL_GPL(cpufreq_driver_target);
EXPORT_SYMBOL_GPL(cpufreq_freq_transition_begin);
EXPORT_SYMBOL_GPL(cpufreq_freq_transition_end);
EXPORT_SYMBOL_GPL(cpufreq_driver_resolve_freq);
EXPORT_SYMBOL_GPL(cpufreq_driver_fast_switch);
EXPORT_SYMBOL_GPL(cpufreq_enable_fast_switch);
EXPORT_SYMBOL_GPL(cpufreq_disable_fast_switch);
EXPORT_SYMBOL(cpufreq_register_notifier);
EXPORT_SYMBOL(cpufreq_unregister_notifier);
EXPORT_SYMBOL_GPL(cpufreq_register_governor);
EXPORT_SYMBOL_GPL(cpufreq_unregister_governor);
