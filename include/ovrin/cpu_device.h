// The CPU subsystem of the driver model: a device per processor under
// /sys/devices/system/cpu, and the helpers that hang further devices
// (caches, topology) below it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/device.h>
#include <ovrin/types.h>

struct cpu {
	int node_id;
	int hotpluggable;
	struct device dev;
};

__BEGIN_DECLS
extern struct bus_type cpu_subsys;
extern struct bus_type container_subsys;

int register_cpu(struct cpu *cpu, int num);
struct device *get_cpu_device(unsigned int cpu);
bool cpu_is_hotpluggable(unsigned int cpu);
__printf(4, 5) struct device *cpu_device_create(struct device *parent, void *drvdata,
						const struct attribute_group **groups, const char *fmt, ...);
ssize_t print_cpu_modalias(struct device *dev, struct device_attribute *attr, char *buf);
void cpu_dev_init(void);
void container_dev_init(void);
int topology_sysfs_init(void);
int cacheinfo_sysfs_init(void);
// The architecture's description of a CPU's caches: -ENOENT when it has none.
int init_cache_level(unsigned int cpu);
int populate_cache_leaves(unsigned int cpu);
__END_DECLS
