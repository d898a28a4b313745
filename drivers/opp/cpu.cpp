// What CPU-frequency drivers ask of operating-point tables: a frequency
// table in kHz made from a CPU's points, which CPUs share a table (as
// recorded, or as the device tree says), the tables of a CPU mask from
// the device tree, and the energy model of a CPU's points.  This system
// has one CPU: the walks over a CPU mask visit CPU 0 only.
#include <ovrin/cpu_device.h>
#include <ovrin/cpufreq.h>
#include <ovrin/cpumask.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/of.h>
#include <ovrin/pm_opp.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>

extern "C" {

int dev_pm_opp_init_cpufreq_table(struct device *dev, struct cpufreq_frequency_table **opp_table)
{
	int max_opps = dev_pm_opp_get_opp_count(dev);
	if (max_opps <= 0)
		return max_opps ? max_opps : -ENODATA;
	auto *freq_table = static_cast<struct cpufreq_frequency_table *>(
		kcalloc(static_cast<size_t>(max_opps) + 1, sizeof(struct cpufreq_frequency_table), GFP_KERNEL));
	if (!freq_table)
		return -ENOMEM;
	unsigned long rate = 0;
	int i;
	for (i = 0; i < max_opps; i++, rate++) {
		struct dev_pm_opp *opp = dev_pm_opp_find_freq_ceil(dev, &rate);
		if (IS_ERR(opp)) {
			kfree(freq_table);
			return static_cast<int>(PTR_ERR(opp));
		}
		freq_table[i].driver_data = static_cast<u32>(i);
		freq_table[i].frequency = static_cast<u32>(rate / 1000);
		if (dev_pm_opp_is_turbo(opp))
			freq_table[i].flags = CPUFREQ_BOOST_FREQ;
		dev_pm_opp_put(opp);
	}
	freq_table[i].driver_data = static_cast<u32>(i);
	freq_table[i].frequency = CPUFREQ_TABLE_END;
	*opp_table = freq_table;
	return 0;
}

void dev_pm_opp_free_cpufreq_table(struct device *, struct cpufreq_frequency_table **opp_table)
{
	if (!opp_table)
		return;
	kfree(*opp_table);
	*opp_table = nullptr;
}

void _dev_pm_opp_cpumask_remove_table(const struct cpumask *cpumask, int last_cpu)
{
	WARN_ON(cpumask_empty(cpumask));
	constexpr int cpu = 0;
	if (cpu == last_cpu)
		return;
	struct device *cpu_dev = get_cpu_device(cpu);
	if (!cpu_dev) {
		pr_err("cpu: %s: failed to get cpu%d device\n", __func__, cpu);
		return;
	}
	dev_pm_opp_remove_table(cpu_dev);
}

void dev_pm_opp_cpumask_remove_table(const struct cpumask *cpumask)
{
	_dev_pm_opp_cpumask_remove_table(cpumask, -1);
}

int dev_pm_opp_set_sharing_cpus(struct device *cpu_dev, const struct cpumask *)
{
	struct opp_table *opp_table = _find_opp_table(cpu_dev);
	if (IS_ERR(opp_table))
		return static_cast<int>(PTR_ERR(opp_table));
	constexpr int cpu = 0;
	struct device *dev = get_cpu_device(cpu);
	if (dev != cpu_dev) {
		if (!dev) {
			dev_err(cpu_dev, "%s: failed to get cpu%d device\n", __func__, cpu);
		} else if (!_add_opp_dev(dev, opp_table)) {
			dev_err(dev, "%s: failed to add opp-dev for cpu%d device\n", __func__, cpu);
		} else {
			opp_table->shared_opp = OPP_TABLE_ACCESS_SHARED;
		}
	}
	dev_pm_opp_put_opp_table(opp_table);
	return 0;
}

int dev_pm_opp_get_sharing_cpus(struct device *cpu_dev, struct cpumask *cpumask)
{
	struct opp_table *opp_table = _find_opp_table(cpu_dev);
	if (IS_ERR(opp_table))
		return static_cast<int>(PTR_ERR(opp_table));
	int ret = 0;
	if (opp_table->shared_opp == OPP_TABLE_ACCESS_UNKNOWN) {
		ret = -EINVAL;
	} else {
		cpumask->bits[0] = 0;
		if (opp_table->shared_opp == OPP_TABLE_ACCESS_SHARED) {
			ovrin::mutex_guard lock(opp_table->lock);
			struct opp_device *opp_dev;
			// A device numbered beyond the mask names no CPU.
			list_for_each_entry(opp_dev, &opp_table->dev_list, node)
				if (opp_dev->dev->id < NR_CPUS)
					cpumask_set_cpu(opp_dev->dev->id, cpumask);
		} else if (cpu_dev->id < NR_CPUS) {
			cpumask_set_cpu(cpu_dev->id, cpumask);
		}
	}
	dev_pm_opp_put_opp_table(opp_table);
	return ret;
}

int dev_pm_opp_of_cpumask_add_table(const struct cpumask *cpumask)
{
	if (WARN_ON(cpumask_empty(cpumask)))
		return -ENODEV;
	constexpr int cpu = 0;
	if (!cpumask_test_cpu(cpu, cpumask))
		return 0;
	struct device *cpu_dev = get_cpu_device(cpu);
	if (!cpu_dev) {
		pr_err("of: %s: failed to get cpu%d device\n", __func__, cpu);
		return -ENODEV;
	}
	int ret = dev_pm_opp_of_add_table(cpu_dev);
	if (ret) {
		pr_debug("of: %s: couldn't find opp table for cpu:%d, %d\n", __func__, cpu, ret);
		// The CPUs before the failing one: none.
		_dev_pm_opp_cpumask_remove_table(cpumask, cpu);
	}
	return ret;
}

void dev_pm_opp_of_cpumask_remove_table(const struct cpumask *cpumask)
{
	_dev_pm_opp_cpumask_remove_table(cpumask, -1);
}

int dev_pm_opp_of_get_sharing_cpus(struct device *cpu_dev, struct cpumask *cpumask)
{
	struct device_node *np = dev_pm_opp_of_get_opp_desc_node(cpu_dev);
	if (!np) {
		dev_dbg(cpu_dev, "%s: Couldn't find opp node.\n", __func__);
		return -ENOENT;
	}
	if (cpu_dev->id < NR_CPUS)
		cpumask_set_cpu(cpu_dev->id, cpumask);
	int ret = 0;
	constexpr int cpu = 0;
	if (of_property_read_bool(np, "opp-shared") && cpu_dev->id != u32(cpu)) {
		struct device_node *cpu_np = of_cpu_device_node_get(cpu);
		struct device_node *tmp_np = cpu_np ? of_parse_phandle(cpu_np, "operating-points-v2", 0) : nullptr;
		if (!cpu_np) {
			dev_err(cpu_dev, "%s: failed to get cpu%d node\n", __func__, cpu);
			ret = -ENOENT;
		} else if (!tmp_np) {
			pr_err("of: %pOF: Couldn't find opp node\n", cpu_np);
			ret = -ENOENT;
		} else if (tmp_np == np) {
			cpumask_set_cpu(cpu, cpumask);
		}
		of_node_put(tmp_np);
		of_node_put(cpu_np);
	}
	of_node_put(np);
	return ret;
}

// There is no energy-model framework to register a performance domain
// with: every path ends refused, but the checks before it still tell the
// caller which of its inputs is missing.
int dev_pm_opp_of_register_em(struct device *dev, struct cpumask *)
{
	int ret = -EINVAL;
	u32 cap = 0;
	if (IS_ERR_OR_NULL(dev))
		goto failed;
	if (dev_pm_opp_get_opp_count(dev) <= 0 || !dev->of_node)
		goto failed;
	if (of_property_read_u32(dev->of_node, "dynamic-power-coefficient", &cap) || !cap) {
		dev_dbg(dev, "Couldn't find proper 'dynamic-power-coefficient' in DT\n");
		goto failed;
	}
failed:
	if (!IS_ERR_OR_NULL(dev))
		dev_dbg(dev, "Couldn't register Energy Model %d\n", ret);
	return ret;
}

} // extern "C"

EXPORT_SYMBOL_GPL(dev_pm_opp_init_cpufreq_table);
EXPORT_SYMBOL_GPL(dev_pm_opp_free_cpufreq_table);
EXPORT_SYMBOL_GPL(dev_pm_opp_cpumask_remove_table);
EXPORT_SYMBOL_GPL(dev_pm_opp_set_sharing_cpus);
EXPORT_SYMBOL_GPL(dev_pm_opp_get_sharing_cpus);
EXPORT_SYMBOL_GPL(dev_pm_opp_of_cpumask_add_table);
EXPORT_SYMBOL_GPL(dev_pm_opp_of_cpumask_remove_table);
EXPORT_SYMBOL_GPL(dev_pm_opp_of_get_sharing_cpus);
EXPORT_SYMBOL_GPL(dev_pm_opp_of_register_em);
