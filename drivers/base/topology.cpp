// The "topology" directory of each CPU device: where the processor sits
// among packages, dies and cores.  One processor: it is its own sibling.
#include <ovrin/cpu_device.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/cpumask.h>
#include <ovrin/init.h>
#include <ovrin/sysfs.h>

namespace {

ssize_t show_id(char *buf, int id)
{
	return sysfs_emit(buf, "%d\n", id);
}
ssize_t physical_package_id_show(struct device *, struct device_attribute *, char *buf)
{
	return show_id(buf, -1);
}
ssize_t die_id_show(struct device *, struct device_attribute *, char *buf)
{
	return show_id(buf, -1);
}
ssize_t core_id_show(struct device *, struct device_attribute *, char *buf)
{
	return show_id(buf, 0);
}

// Every mask of a CPU is that CPU alone.
ssize_t own_mask(struct device *dev, char *buf)
{
	return sysfs_emit(buf, "%*pb\n", NR_CPUS, cpumask_of(dev->id)->bits);
}
ssize_t own_list(struct device *dev, char *buf)
{
	return sysfs_emit(buf, "%*pbl\n", NR_CPUS, cpumask_of(dev->id)->bits);
}

#define MASK_ATTRS(_name)                                                                   \
	ssize_t _name##_show(struct device *dev, struct device_attribute *, char *buf)      \
	{                                                                                   \
		return own_mask(dev, buf);                                                  \
	}                                                                                   \
	ssize_t _name##_list_show(struct device *dev, struct device_attribute *, char *buf) \
	{                                                                                   \
		return own_list(dev, buf);                                                  \
	}                                                                                   \
	DEVICE_ATTR_RO(_name);                                                              \
	DEVICE_ATTR_RO(_name##_list)

DEVICE_ATTR_RO(physical_package_id);
DEVICE_ATTR_RO(die_id);
DEVICE_ATTR_RO(core_id);
MASK_ATTRS(thread_siblings);
MASK_ATTRS(core_cpus);
MASK_ATTRS(core_siblings);
MASK_ATTRS(die_cpus);
MASK_ATTRS(package_cpus);

struct attribute *default_attrs[] = {
	&dev_attr_physical_package_id.attr,
	&dev_attr_die_id.attr,
	&dev_attr_core_id.attr,
	&dev_attr_thread_siblings.attr,
	&dev_attr_thread_siblings_list.attr,
	&dev_attr_core_cpus.attr,
	&dev_attr_core_cpus_list.attr,
	&dev_attr_core_siblings.attr,
	&dev_attr_core_siblings_list.attr,
	&dev_attr_die_cpus.attr,
	&dev_attr_die_cpus_list.attr,
	&dev_attr_package_cpus.attr,
	&dev_attr_package_cpus_list.attr,
	nullptr,
};

const struct attribute_group topology_attr_group = {
	.name = "topology",
	.attrs = default_attrs,
};

int topology_add_dev(unsigned int cpu)
{
	struct device *dev = get_cpu_device(cpu);
	return dev ? sysfs_create_group(&dev->kobj, &topology_attr_group) : 0;
}

int topology_remove_dev(unsigned int cpu)
{
	if (struct device *dev = get_cpu_device(cpu))
		sysfs_remove_group(&dev->kobj, &topology_attr_group);
	return 0;
}

} // namespace

extern "C" int __init topology_sysfs_init(void)
{
	return cpuhp_setup_state(CPUHP_TOPOLOGY_PREPARE, "base/topology:prepare", topology_add_dev,
				 topology_remove_dev);
}
device_initcall(topology_sysfs_init);
