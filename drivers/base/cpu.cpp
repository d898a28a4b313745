// The CPU subsystem: /sys/devices/system/cpu with the processor masks and
// the CPU modalias, and one device per processor with its crash-note files.
#include <asm/elf.h>
#include <asm/memory.h>
#include <asm/setup.h>
#include <ovrin/cpu_device.h>
#include <ovrin/cpumask.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kexec.h>
#include <ovrin/of.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

namespace {

constinit struct device *cpu_sys_devices[NR_CPUS];

int cpu_subsys_match(struct device *, struct device_driver *)
{
	return 0;
}

void cpu_device_release(struct device *)
{
	// The record belongs to the architecture and outlives the device.
}

int cpu_uevent(struct device *dev, struct kobj_uevent_env *env)
{
	char *buf = static_cast<char *>(kzalloc(PAGE_SIZE, GFP_KERNEL));
	if (buf) {
		print_cpu_modalias(nullptr, nullptr, buf);
		add_uevent_var(env, "MODALIAS=%s", buf);
		kfree(buf);
	}
	(void)dev;
	return 0;
}

ssize_t show_mask(char *buf, const struct cpumask *mask)
{
	return sysfs_emit(buf, "%*pbl\n", NR_CPUS, mask->bits);
}

ssize_t online_show(struct device *, struct device_attribute *, char *buf)
{
	return show_mask(buf, cpu_possible_mask);
}
ssize_t possible_show(struct device *, struct device_attribute *, char *buf)
{
	return show_mask(buf, cpu_possible_mask);
}
ssize_t present_show(struct device *, struct device_attribute *, char *buf)
{
	return show_mask(buf, cpu_possible_mask);
}
ssize_t kernel_max_show(struct device *, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", NR_CPUS - 1);
}
// Possible but not online: none, every possible CPU is up.
ssize_t offline_show(struct device *, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "\n");
}
ssize_t isolated_show(struct device *, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "\n");
}

DEVICE_ATTR_RO(online);
DEVICE_ATTR_RO(possible);
DEVICE_ATTR_RO(present);
DEVICE_ATTR_RO(kernel_max);
DEVICE_ATTR_RO(offline);
DEVICE_ATTR_RO(isolated);
DEVICE_ATTR_RO_NAMED(modalias, print_cpu_modalias);

struct attribute *cpu_root_attrs[] = {
	&dev_attr_online.attr,	&dev_attr_possible.attr, &dev_attr_present.attr,  &dev_attr_kernel_max.attr,
	&dev_attr_offline.attr, &dev_attr_isolated.attr, &dev_attr_modalias.attr, nullptr,
};
const struct attribute_group cpu_root_attr_group = {.attrs = cpu_root_attrs};
const struct attribute_group *cpu_root_attr_groups[] = {&cpu_root_attr_group, nullptr};

ssize_t crash_notes_show(struct device *dev, struct device_attribute *, char *buf)
{
	(void)dev;
	return sysfs_emit(buf, "%llx\n", (unsigned long long)virt_to_phys(crash_notes));
}
ssize_t crash_notes_size_show(struct device *, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%zu\n", sizeof(note_buf_t));
}
DEVICE_ATTR(crash_notes, 0400, crash_notes_show, nullptr);
DEVICE_ATTR(crash_notes_size, 0400, crash_notes_size_show, nullptr);

struct attribute *crash_note_cpu_attrs[] = {&dev_attr_crash_notes.attr, &dev_attr_crash_notes_size.attr, nullptr};
const struct attribute_group crash_note_cpu_attr_group = {.attrs = crash_note_cpu_attrs};
// The same group whether the CPU can be unplugged or not.
const struct attribute_group *common_cpu_attr_groups[] = {&crash_note_cpu_attr_group, nullptr};

void cpu_device_create_release(struct device *dev)
{
	kfree(dev);
}

} // namespace

constinit struct bus_type cpu_subsys = {
	.name = "cpu",
	.dev_name = "cpu",
	.match = cpu_subsys_match,
};

extern "C" ssize_t print_cpu_modalias(struct device *, struct device_attribute *, char *buf)
{
	ssize_t n = snprintf(buf, PAGE_SIZE, "cpu:type:%s:feature:", elf_platform);
	const unsigned int caps[2] = {elf_hwcap, elf_hwcap2};
	for (unsigned int i = 0; i < 64; i++) {
		if (!(caps[i / 32] & (1u << (i % 32))))
			continue;
		if (PAGE_SIZE < size_t(n) + 8) {
			WARN(1, "CPU features overflow page\n");
			break;
		}
		n += snprintf(buf + n, PAGE_SIZE - size_t(n), ",%04X", i);
	}
	buf[n++] = '\n';
	buf[n] = 0;
	return n;
}

extern "C" int register_cpu(struct cpu *cpu, int num)
{
	memset(&cpu->dev, 0, sizeof(cpu->dev));
	cpu->dev.id = u32(num);
	cpu->dev.bus = &cpu_subsys;
	cpu->dev.release = cpu_device_release;
	cpu->dev.offline_disabled = !cpu->hotpluggable;
	cpu->dev.offline = num != 0; // only CPU 0 is ever online
	cpu->dev.of_node = of_get_cpu_node(num, nullptr);
	cpu->dev.fwnode = of_node_to_fwnode(cpu->dev.of_node);
	cpu_subsys.uevent = cpu_uevent;
	cpu->dev.groups = common_cpu_attr_groups;
	int error = device_register(&cpu->dev);
	if (error) {
		put_device(&cpu->dev);
		return error;
	}
	cpu_sys_devices[num] = &cpu->dev;
	return 0;
}

extern "C" struct device *get_cpu_device(unsigned int cpu)
{
	return cpu < NR_CPUS ? cpu_sys_devices[cpu] : nullptr;
}

extern "C" bool cpu_is_hotpluggable(unsigned int cpu)
{
	struct device *dev = get_cpu_device(cpu);
	return dev && container_of(dev, struct cpu, dev)->hotpluggable;
}

extern "C" struct device *cpu_device_create(struct device *parent, void *drvdata, const struct attribute_group **groups,
					    const char *fmt, ...)
{
	struct device *dev = static_cast<struct device *>(kzalloc(sizeof(*dev), GFP_KERNEL));
	if (!dev)
		return static_cast<struct device *>(ERR_PTR(-ENOMEM));
	device_initialize(dev);
	dev->parent = parent;
	dev->groups = groups;
	dev->release = cpu_device_create_release;
	dev_set_drvdata(dev, drvdata);
	va_list vargs;
	va_start(vargs, fmt);
	int retval = kobject_set_name_vargs(&dev->kobj, fmt, vargs);
	va_end(vargs);
	if (!retval)
		retval = device_add(dev);
	if (retval) {
		put_device(dev);
		return static_cast<struct device *>(ERR_PTR(retval));
	}
	return dev;
}

extern "C" void __init cpu_dev_init(void)
{
	if (subsys_system_register(&cpu_subsys, cpu_root_attr_groups))
		panic("Failed to register CPU subsystem");
}
