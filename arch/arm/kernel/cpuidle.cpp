// CPU-idle glue: the simple wait-for-interrupt state, and deeper states
// through an operations table chosen by the CPU node's "enable-method".
// No enable method of this build has idle operations, so the table of
// methods is empty and only the simple state exists.
#include <asm/cpuidle.h>
#include <asm/proc-fns.h>
#include <ovrin/errno.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

namespace {
struct of_cpuidle_method {
	const char *method;
	const struct cpuidle_ops *ops;
};

constexpr struct of_cpuidle_method cpuidle_methods[] = {
	{nullptr, nullptr},
};

// The operations of the one CPU, once an enable method provided them.
struct cpuidle_ops cpuidle_ops_cpu0;

const struct cpuidle_ops *lookup_ops(const char *method)
{
	for (const auto *m = cpuidle_methods; m->method; m++)
		if (!strcmp(m->method, method))
			return m->ops;
	return nullptr;
}

int read_ops(struct device_node *dn, int)
{
	const char *enable_method = static_cast<const char *>(of_get_property(dn, "enable-method", nullptr));
	if (!enable_method)
		return -ENOENT;
	const struct cpuidle_ops *ops = lookup_ops(enable_method);
	if (!ops) {
		pr_warn("%pOF: unsupported enable-method property: %s\n", dn, enable_method);
		return -EOPNOTSUPP;
	}
	if (!ops->init || !ops->suspend) {
		pr_warn("cpuidle_ops '%s': no init or suspend callback\n", enable_method);
		return -EOPNOTSUPP;
	}
	cpuidle_ops_cpu0 = *ops;
	pr_notice("cpuidle: enable-method property '%s' found operations\n", enable_method);
	return 0;
}
} // namespace

extern "C" int arm_cpuidle_simple_enter(struct cpuidle_device *, struct cpuidle_driver *, int index)
{
	cpu_feroceon_do_idle();
	return index;
}

extern "C" int arm_cpuidle_suspend(int index)
{
	if (!cpuidle_ops_cpu0.suspend)
		return -EOPNOTSUPP;
	return cpuidle_ops_cpu0.suspend(index);
}

extern "C" int arm_cpuidle_init(int cpu)
{
	struct device_node *cpu_node = of_get_cpu_node(cpu, nullptr);
	if (!cpu_node)
		return -ENODEV;
	int ret = read_ops(cpu_node, cpu);
	if (!ret)
		ret = cpuidle_ops_cpu0.init ? cpuidle_ops_cpu0.init(cpu_node, cpu) : 0;
	of_node_put(cpu_node);
	return ret;
}
