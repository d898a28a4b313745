// The CPU frequency core: the registered frequency driver, the policy of
// CPU 0 from its creation to its teardown, and the reference-counted
// look-ups of that policy.
#define MODULE_PARAM_PREFIX "cpufreq."

#include "cpufreq_internal.h"

#include <ovrin/cpu.h>
#include <ovrin/cpu_cooling.h>
#include <ovrin/cpu_device.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

extern "C" {
constinit struct cpufreq_driver *cpufreq_driver;
constinit struct kobject *cpufreq_global_kobject;
constinit LIST_HEAD(cpufreq_policy_list);
constinit struct cpufreq_policy *cpufreq_cpu_data;
constinit bool cpufreq_suspended;
constinit BLOCKING_NOTIFIER_HEAD(cpufreq_policy_notifier_list);
// Set by the core's start-up.
constinit struct subsys_interface cpufreq_interface;
}

namespace cpufreq_core {
constinit char default_governor[CPUFREQ_NAME_LEN];
constinit int off;
constinit int hp_online;
constinit bool freq_invariance;
} // namespace cpufreq_core

using namespace cpufreq_core;

module_param_named(off, off, int, 0444);
module_param_string(default_governor, default_governor, CPUFREQ_NAME_LEN, 0444);

namespace {

bool has_target()
{
	return cpufreq_driver->target_index || cpufreq_driver->target;
}

void add_cpu_dev_symlink(struct cpufreq_policy *policy, unsigned int cpu, struct device *dev)
{
	if (!dev || cpumask_test_cpu(cpu, &policy->real_cpus))
		return;
	cpumask_set_cpu(cpu, &policy->real_cpus);
	if (sysfs_create_link(&dev->kobj, &policy->kobj, "cpufreq"))
		dev_err(dev, "cpufreq symlink creation failed\n");
}

void remove_cpu_dev_symlink(struct cpufreq_policy *policy, struct device *dev)
{
	if (dev)
		sysfs_remove_link(&dev->kobj, "cpufreq");
	(void)policy;
}

void cpufreq_policy_put_kobj(struct cpufreq_policy *policy)
{
	// Removing the statistics files waits for their readers, which take
	// the policy's lock: it is not held across the removal.
	cpufreq_stats_free_table(policy);
	kobject_put(&policy->kobj);
	wait_for_completion(&policy->kobj_unregister);
}

struct cpufreq_policy *cpufreq_policy_alloc(unsigned int cpu)
{
	auto *policy = static_cast<struct cpufreq_policy *>(kzalloc(sizeof(struct cpufreq_policy), GFP_KERNEL));
	if (!policy)
		return nullptr;
	init_completion(&policy->kobj_unregister);
	int ret = kobject_init_and_add(&policy->kobj, &ktype_cpufreq, cpufreq_global_kobject, "policy%u", cpu);
	if (ret) {
		dev_err(get_cpu_device(cpu), "%s: failed to init policy->kobj: %d\n", __func__, ret);
		kobject_put(&policy->kobj);
		wait_for_completion(&policy->kobj_unregister);
		kfree(policy);
		return nullptr;
	}
	freq_constraints_init(&policy->constraints);
	policy->nb_min.notifier_call = cpufreq_notifier_min;
	policy->nb_max.notifier_call = cpufreq_notifier_max;
	ret = freq_qos_add_notifier(&policy->constraints, FREQ_QOS_MIN, &policy->nb_min);
	if (ret) {
		dev_err(get_cpu_device(cpu), "Failed to register MIN QoS notifier: %d (%*pbl)\n", ret, 1,
			&policy->cpus.bits[0]);
		goto err_kobj;
	}
	ret = freq_qos_add_notifier(&policy->constraints, FREQ_QOS_MAX, &policy->nb_max);
	if (ret) {
		dev_err(get_cpu_device(cpu), "Failed to register MAX QoS notifier: %d (%*pbl)\n", ret, 1,
			&policy->cpus.bits[0]);
		freq_qos_remove_notifier(&policy->constraints, FREQ_QOS_MIN, &policy->nb_min);
		goto err_kobj;
	}
	INIT_LIST_HEAD(&policy->policy_list);
	init_rwsem(&policy->rwsem);
	spin_lock_init(&policy->transition_lock);
	init_waitqueue_head(&policy->transition_wait);
	INIT_WORK(&policy->update, handle_update);
	policy->cpu = cpu;
	return policy;

err_kobj:
	kobject_put(&policy->kobj);
	wait_for_completion(&policy->kobj_unregister);
	kfree(policy);
	return nullptr;
}

int cpufreq_init_policy(struct cpufreq_policy *policy)
{
	struct cpufreq_governor *gov = nullptr;
	unsigned int pol = CPUFREQ_POLICY_UNKNOWN;
	if (has_target()) {
		gov = get_governor(policy->last_governor);
		if (!gov) {
			gov = get_governor(default_governor);
			if (!gov) {
				gov = cpufreq_default_governor();
				__module_get(gov->owner);
			}
		}
	} else {
		if (policy->last_policy)
			pol = policy->last_policy;
		else {
			pol = cpufreq_parse_policy(default_governor);
			if (!pol)
				pol = policy->policy;
		}
		if (pol != CPUFREQ_POLICY_PERFORMANCE && pol != CPUFREQ_POLICY_POWERSAVE)
			return -ENODATA;
	}
	int ret = cpufreq_set_policy(policy, gov, pol);
	if (gov)
		module_put(gov->owner);
	return ret;
}

// The driver-created files of a new policy, and its statistics.
int cpufreq_add_policy_files(struct cpufreq_policy *policy)
{
	int ret = cpufreq_add_dev_interface(policy);
	if (ret)
		return ret;
	cpufreq_stats_create_table(policy);
	return 0;
}

void cpufreq_policy_destroy(struct cpufreq_policy *policy, bool new_policy)
{
	(void)new_policy;
	if (get_cpu_device(policy->cpu) && cpumask_test_cpu(0, &policy->real_cpus)) {
		remove_cpu_dev_symlink(policy, get_cpu_device(0));
		cpumask_clear_cpu(0, &policy->real_cpus);
	}
	policy->cpus.bits[0] = 0;
	up_write(&policy->rwsem);
	if (cpufreq_driver->exit)
		cpufreq_driver->exit(policy);
	cpufreq_policy_free(policy);
}

} // namespace

extern "C" {

void disable_cpufreq(void)
{
	off = 1;
}

struct cpufreq_policy *cpufreq_cpu_get_raw(unsigned int cpu)
{
	struct cpufreq_policy *policy = cpu == 0 ? cpufreq_cpu_data : nullptr;
	return policy && cpumask_test_cpu(cpu, &policy->cpus) ? policy : nullptr;
}

struct cpufreq_policy *cpufreq_cpu_get(unsigned int cpu)
{
	if (WARN_ON(cpu >= NR_CPUS))
		return nullptr;
	ovrin::irq_save_guard irqs;
	if (!cpufreq_driver)
		return nullptr;
	struct cpufreq_policy *policy = cpufreq_cpu_get_raw(cpu);
	if (policy)
		kobject_get(&policy->kobj);
	return policy;
}

void cpufreq_cpu_put(struct cpufreq_policy *policy)
{
	kobject_put(&policy->kobj);
}

struct cpufreq_policy *cpufreq_cpu_acquire(unsigned int cpu)
{
	struct cpufreq_policy *policy = cpufreq_cpu_get(cpu);
	if (!policy)
		return nullptr;
	down_write(&policy->rwsem);
	if (policy_is_inactive(policy)) {
		cpufreq_cpu_release(policy);
		return nullptr;
	}
	return policy;
}

void cpufreq_cpu_release(struct cpufreq_policy *policy)
{
	if (WARN_ON(!policy))
		return;
	up_write(&policy->rwsem);
	cpufreq_cpu_put(policy);
}

int cpufreq_online(unsigned int cpu)
{
	struct cpufreq_policy *policy = cpufreq_cpu_data;
	bool new_policy;
	int ret;

	if (policy) {
		WARN_ON(!cpumask_test_cpu(cpu, &policy->related_cpus));
		if (!policy_is_inactive(policy)) {
			if (cpumask_test_cpu(cpu, &policy->cpus))
				return 0;
			down_write(&policy->rwsem);
			if (has_target())
				cpufreq_stop_governor(policy);
			cpumask_set_cpu(cpu, &policy->cpus);
			if (has_target()) {
				ret = cpufreq_start_governor(policy);
				if (ret)
					pr_err("cpufreq: %s: Failed to start governor\n", __func__);
			} else
				ret = 0;
			up_write(&policy->rwsem);
			return ret;
		}
		new_policy = false;
		down_write(&policy->rwsem);
		policy->cpu = cpu;
		policy->governor = nullptr;
		up_write(&policy->rwsem);
	} else {
		new_policy = true;
		policy = cpufreq_policy_alloc(cpu);
		if (!policy)
			return -ENOMEM;
	}

	if (!new_policy && cpufreq_driver->online) {
		ret = cpufreq_driver->online(policy);
		if (ret) {
			if (cpufreq_driver->exit)
				cpufreq_driver->exit(policy);
			cpufreq_policy_free(policy);
			return ret;
		}
		cpumask_copy(&policy->cpus, &policy->related_cpus);
	} else {
		cpumask_copy(&policy->cpus, cpumask_of(cpu));
		ret = cpufreq_driver->init(policy);
		if (ret) {
			cpufreq_policy_free(policy);
			return ret;
		}
		ret = cpufreq_table_validate_and_sort(policy);
		if (ret) {
			if (cpufreq_driver->exit)
				cpufreq_driver->exit(policy);
			cpufreq_policy_free(policy);
			return ret;
		}
		cpumask_copy(&policy->related_cpus, &policy->cpus);
	}

	down_write(&policy->rwsem);
	policy->cpus.bits[0] &= cpu_online_mask->bits[0];

	if (new_policy) {
		cpufreq_cpu_data = policy;
		add_cpu_dev_symlink(policy, 0, get_cpu_device(0));
		policy->min_freq_req = static_cast<struct freq_qos_request *>(
			kzalloc(2 * sizeof(struct freq_qos_request), GFP_KERNEL));
		if (!policy->min_freq_req) {
			ret = -ENOMEM;
			goto out_destroy;
		}
		ret = freq_qos_add_request(&policy->constraints, policy->min_freq_req, FREQ_QOS_MIN, 0);
		if (ret < 0) {
			kfree(policy->min_freq_req);
			policy->min_freq_req = nullptr;
			goto out_destroy;
		}
		policy->max_freq_req = policy->min_freq_req + 1;
		ret = freq_qos_add_request(&policy->constraints, policy->max_freq_req, FREQ_QOS_MAX, 2147483647);
		if (ret < 0) {
			policy->max_freq_req = nullptr;
			goto out_destroy;
		}
		blocking_notifier_call_chain(&cpufreq_policy_notifier_list, CPUFREQ_CREATE_POLICY, policy);
	}

	if (cpufreq_driver->get && has_target()) {
		policy->cur = cpufreq_driver->get(policy->cpu);
		if (!policy->cur) {
			ret = -EIO;
			pr_err("cpufreq: %s: ->get() failed\n", __func__);
			goto out_destroy;
		}
	}

	if ((cpufreq_driver->flags & CPUFREQ_NEED_INITIAL_FREQ_CHECK) && has_target()) {
		unsigned int old_freq = policy->cur;
		if (cpufreq_frequency_table_get_index(policy, old_freq) == -EINVAL) {
			// A correction that fails leaves the policy at the boot
			// frequency: the governor's first request moves it again.
			ret = __cpufreq_driver_target(policy, old_freq - 1, CPUFREQ_RELATION_L);
			if (ret)
				pr_warn("cpufreq: %s: CPU%d: correction of the unlisted frequency failed: %d\n",
					__func__, policy->cpu, ret);
			pr_info("cpufreq: %s: CPU%d: Running at unlisted initial frequency: %u KHz, changing to: %u "
				"KHz\n",
				__func__, policy->cpu, old_freq, policy->cur);
		}
	}

	if (new_policy) {
		ret = cpufreq_add_policy_files(policy);
		if (ret)
			goto out_destroy;
		list_add(&policy->policy_list, &cpufreq_policy_list);
	}

	ret = cpufreq_init_policy(policy);
	if (ret) {
		pr_err("cpufreq: %s: Failed to initialize policy for cpu: %d (%d)\n", __func__, cpu, ret);
		goto out_destroy;
	}

	up_write(&policy->rwsem);
	kobject_uevent(&policy->kobj, KOBJ_ADD);
	if (cpufreq_driver->ready)
		cpufreq_driver->ready(policy);
	if (cpufreq_driver->flags & CPUFREQ_IS_COOLING_DEV)
		policy->cdev = of_cpufreq_cooling_register(policy);
	return 0;

out_destroy:
	cpufreq_policy_destroy(policy, new_policy);
	return ret;
}

int cpufreq_add_dev(struct device *dev, struct subsys_interface *sif)
{
	(void)sif;
	unsigned int cpu = dev->id;
	if (cpu_online(cpu)) {
		int ret = cpufreq_online(cpu);
		if (ret)
			return ret;
	}
	struct cpufreq_policy *policy = cpu == 0 ? cpufreq_cpu_data : nullptr;
	if (policy)
		add_cpu_dev_symlink(policy, cpu, dev);
	return 0;
}

void __cpufreq_offline(unsigned int cpu, struct cpufreq_policy *policy)
{
	if (has_target())
		cpufreq_stop_governor(policy);
	cpumask_clear_cpu(cpu, &policy->cpus);
	if (!policy_is_inactive(policy)) {
		if (has_target() && cpufreq_start_governor(policy))
			pr_err("cpufreq: %s: Failed to start governor\n", __func__);
		return;
	}
	if (has_target())
		strscpy(policy->last_governor, policy->governor ? policy->governor->name : "", CPUFREQ_NAME_LEN);
	else
		policy->last_policy = policy->policy;
	if (cpufreq_driver->flags & CPUFREQ_IS_COOLING_DEV) {
		cpufreq_cooling_unregister(policy->cdev);
		policy->cdev = nullptr;
	}
	if (cpufreq_driver->stop_cpu)
		cpufreq_driver->stop_cpu(policy);
	if (has_target())
		cpufreq_exit_governor(policy);
	if (cpufreq_driver->offline) {
		cpufreq_driver->offline(policy);
	} else {
		if (cpufreq_driver->exit)
			cpufreq_driver->exit(policy);
		policy->freq_table = nullptr;
	}
}

int cpuhp_cpufreq_online(unsigned int cpu)
{
	cpufreq_online(cpu);
	return 0;
}

int cpuhp_cpufreq_offline(unsigned int cpu)
{
	struct cpufreq_policy *policy = cpufreq_cpu_get_raw(cpu);
	if (!policy)
		return 0;
	down_write(&policy->rwsem);
	__cpufreq_offline(cpu, policy);
	up_write(&policy->rwsem);
	return 0;
}

void cpufreq_remove_dev(struct device *dev, struct subsys_interface *sif)
{
	(void)sif;
	unsigned int cpu = dev->id;
	struct cpufreq_policy *policy = cpu == 0 ? cpufreq_cpu_data : nullptr;
	if (!policy)
		return;
	down_write(&policy->rwsem);
	if (cpu_online(cpu) && cpumask_test_cpu(cpu, &policy->cpus))
		__cpufreq_offline(cpu, policy);
	cpumask_clear_cpu(cpu, &policy->real_cpus);
	remove_cpu_dev_symlink(policy, dev);
	if (!cpumask_empty(&policy->real_cpus)) {
		up_write(&policy->rwsem);
		return;
	}
	if (cpufreq_driver->offline && cpufreq_driver->exit)
		cpufreq_driver->exit(policy);
	up_write(&policy->rwsem);
	cpufreq_policy_free(policy);
}

void cpufreq_policy_free(struct cpufreq_policy *policy)
{
	{
		ovrin::irq_save_guard irqs;
		if (!list_empty(&policy->policy_list))
			list_del_init(&policy->policy_list);
		if (cpufreq_cpu_data == policy)
			cpufreq_cpu_data = nullptr;
	}
	freq_qos_remove_notifier(&policy->constraints, FREQ_QOS_MAX, &policy->nb_max);
	freq_qos_remove_notifier(&policy->constraints, FREQ_QOS_MIN, &policy->nb_min);
	cancel_work_sync(&policy->update);
	if (policy->max_freq_req) {
		blocking_notifier_call_chain(&cpufreq_policy_notifier_list, CPUFREQ_REMOVE_POLICY, policy);
		freq_qos_remove_request(policy->max_freq_req);
	}
	if (policy->min_freq_req) {
		freq_qos_remove_request(policy->min_freq_req);
		kfree(policy->min_freq_req);
	}
	cpufreq_policy_put_kobj(policy);
	kfree(policy);
}

int cpufreq_register_driver(struct cpufreq_driver *driver_data)
{
	if (off)
		return -ENODEV;
	if (!get_cpu_device(0))
		return -EPROBE_DEFER;
	if (!driver_data || !driver_data->verify || !driver_data->init ||
	    !(driver_data->setpolicy || driver_data->target_index || driver_data->target) ||
	    (driver_data->setpolicy && (driver_data->target_index || driver_data->target)) ||
	    (!driver_data->get_intermediate != !driver_data->target_intermediate) ||
	    (!driver_data->online != !driver_data->offline))
		return -EINVAL;
	{
		ovrin::irq_save_guard irqs;
		if (cpufreq_driver)
			return -EEXIST;
		cpufreq_driver = driver_data;
	}
	if (!driver_data->setpolicy)
		freq_invariance = true;
	else
		driver_data->flags |= CPUFREQ_CONST_LOOPS;

	int ret = 0;
	bool boost_file = false;
	if (driver_data->set_boost) {
		ret = create_boost_sysfs_file();
		if (ret) {
			pr_err("cpufreq: %s: cannot register global BOOST sysfs file\n", __func__);
			goto err_null_driver;
		}
		boost_file = true;
	}
	ret = subsys_interface_register(&cpufreq_interface);
	if (ret)
		goto err_boost;
	if (!(driver_data->flags & CPUFREQ_STICKY) && list_empty(&cpufreq_policy_list)) {
		ret = -ENODEV;
		goto err_if_unreg;
	}
	ret = cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "cpufreq:online", cpuhp_cpufreq_online,
					cpuhp_cpufreq_offline);
	if (ret < 0)
		goto err_if_unreg;
	hp_online = ret;
	return 0;

err_if_unreg:
	subsys_interface_unregister(&cpufreq_interface);
err_boost:
	if (boost_file)
		remove_boost_sysfs_file();
err_null_driver:
	freq_invariance = false;
	{
		ovrin::irq_save_guard irqs;
		cpufreq_driver = nullptr;
	}
	return ret;
}

int cpufreq_unregister_driver(struct cpufreq_driver *driver)
{
	if (!cpufreq_driver || driver != cpufreq_driver)
		return -EINVAL;
	subsys_interface_unregister(&cpufreq_interface);
	if (cpufreq_driver->set_boost)
		remove_boost_sysfs_file();
	freq_invariance = false;
	cpuhp_remove_state_nocalls(hp_online);
	ovrin::irq_save_guard irqs;
	cpufreq_driver = nullptr;
	return 0;
}

bool cpufreq_supports_freq_invariance(void)
{
	return freq_invariance;
}

int __init cpufreq_core_init(void)
{
	struct cpufreq_governor *gov = cpufreq_default_governor();
	if (off)
		return -ENODEV;
	cpufreq_transition_notifier_init();
	struct device *root = cpu_subsys.dev_root;
	cpufreq_global_kobject = kobject_create_and_add("cpufreq", root ? &root->kobj : nullptr);
	// Without the directory no policy can be made: the framework stays
	// off rather than failing later at every registration.
	if (!cpufreq_global_kobject) {
		pr_err("cpufreq: cannot create the cpufreq directory\n");
		off = 1;
		return -ENOMEM;
	}
	if (!default_governor[0])
		strscpy(default_governor, gov->name, CPUFREQ_NAME_LEN);
	cpufreq_interface = {
		.name = "cpufreq",
		.subsys = &cpu_subsys,
		.add_dev = cpufreq_add_dev,
		.remove_dev = cpufreq_remove_dev,
	};
	return 0;
}

} // extern "C"

core_initcall(cpufreq_core_init);

EXPORT_SYMBOL_GPL(cpufreq_register_driver);
EXPORT_SYMBOL_GPL(cpufreq_unregister_driver);
EXPORT_SYMBOL_GPL(cpufreq_cpu_get_raw);
EXPORT_SYMBOL_GPL(cpufreq_cpu_get);
EXPORT_SYMBOL_GPL(cpufreq_cpu_put);
