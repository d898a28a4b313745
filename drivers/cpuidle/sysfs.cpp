// The CPU idle core in sysfs: the global files (driver and governors, with
// the governor switch) and, under the CPU device, one directory per idle
// state with its parameters, its statistics and the user's disable switch.
#include <ovrin/cpu_device.h>
#include <ovrin/cpuidle.h>
#include <ovrin/completion.h>
#include <ovrin/cred.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/kobject.h>
#include <ovrin/kstrtox.h>
#include <ovrin/mutex.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

namespace {

constexpr size_t PAGE_TEXT = 4096;

// Global files.

ssize_t show_available_governors(struct device *, struct device_attribute *, char *buf)
{
	ssize_t i = 0;
	{
		ovrin::mutex_guard g(cpuidle_lock);
		struct cpuidle_governor *tmp;
		list_for_each_entry(tmp, &cpuidle_governors, governor_list) {
			if (i >= static_cast<ssize_t>(PAGE_TEXT - (CPUIDLE_NAME_LEN + 2)))
				break;
			i += scnprintf(&buf[i], CPUIDLE_NAME_LEN + 1, "%s ", tmp->name);
		}
	}
	i += sprintf(&buf[i], "\n");
	return i;
}

ssize_t show_current_driver(struct device *, struct device_attribute *, char *buf)
{
	struct cpuidle_driver *drv = cpuidle_get_driver();
	if (drv)
		return sprintf(buf, "%s\n", drv->name);
	return sprintf(buf, "none\n");
}

ssize_t show_current_governor(struct device *, struct device_attribute *, char *buf)
{
	ovrin::mutex_guard g(cpuidle_lock);
	if (cpuidle_curr_governor)
		return sprintf(buf, "%s\n", cpuidle_curr_governor->name);
	return sprintf(buf, "none\n");
}

ssize_t store_current_governor(struct device *, struct device_attribute *, const char *buf, size_t count)
{
	char gov_name[CPUIDLE_NAME_LEN + 1];
	if (sscanf(buf, "%16s", gov_name) != 1)
		return -EINVAL;
	int ret = -EINVAL;
	{
		ovrin::mutex_guard g(cpuidle_lock);
		struct cpuidle_governor *gov;
		list_for_each_entry(gov, &cpuidle_governors, governor_list) {
			if (!strncmp(gov->name, gov_name, CPUIDLE_NAME_LEN)) {
				ret = cpuidle_switch_governor(gov);
				break;
			}
		}
	}
	return ret ? ret : static_cast<ssize_t>(count);
}

constexpr struct device_attribute dev_attr_available_governors = {
	{"available_governors", 0444}, show_available_governors, nullptr};
constexpr struct device_attribute dev_attr_current_driver = {{"current_driver", 0444}, show_current_driver, nullptr};
constexpr struct device_attribute dev_attr_current_governor = {
	{"current_governor", 0644}, show_current_governor, store_current_governor};
constexpr struct device_attribute dev_attr_current_governor_ro = {
	{"current_governor_ro", 0444}, show_current_governor, nullptr};

constexpr struct attribute *const cpuidle_attrs[] = {
	const_cast<struct attribute *>(&dev_attr_available_governors.attr),
	const_cast<struct attribute *>(&dev_attr_current_driver.attr),
	const_cast<struct attribute *>(&dev_attr_current_governor.attr),
	const_cast<struct attribute *>(&dev_attr_current_governor_ro.attr),
	nullptr,
};

constexpr struct attribute_group cpuidle_attr_group = {
	.name = "cpuidle",
	.attrs = const_cast<struct attribute **>(cpuidle_attrs),
};

// The device directory: no files of its own.

struct cpuidle_device_kobj {
	struct cpuidle_device *dev;
	struct completion kobj_unregister;
	struct kobject kobj;
};

struct cpuidle_state_kobj {
	struct cpuidle_state *state;
	struct cpuidle_state_usage *state_usage;
	struct completion kobj_unregister;
	struct kobject kobj;
	struct cpuidle_device *device;
};

struct cpuidle_attr {
	struct attribute attr;
	ssize_t (*show)(struct cpuidle_device *dev, char *buf);
	ssize_t (*store)(struct cpuidle_device *dev, const char *buf, size_t count);
};

ssize_t cpuidle_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	auto *kdev = container_of(kobj, struct cpuidle_device_kobj, kobj);
	auto *cattr = container_of(attr, const struct cpuidle_attr, attr);
	if (!cattr->show)
		return -EIO;
	ovrin::mutex_guard g(cpuidle_lock);
	return cattr->show(kdev->dev, buf);
}

ssize_t cpuidle_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	auto *kdev = container_of(kobj, struct cpuidle_device_kobj, kobj);
	auto *cattr = container_of(attr, const struct cpuidle_attr, attr);
	if (!cattr->store)
		return -EIO;
	ovrin::mutex_guard g(cpuidle_lock);
	return cattr->store(kdev->dev, buf, count);
}

constexpr struct sysfs_ops cpuidle_sysfs_ops = {
	.show = cpuidle_show,
	.store = cpuidle_store,
};

void cpuidle_sysfs_release(struct kobject *kobj)
{
	complete(&container_of(kobj, struct cpuidle_device_kobj, kobj)->kobj_unregister);
}

constexpr struct kobj_type ktype_cpuidle = {
	.release = cpuidle_sysfs_release,
	.sysfs_ops = &cpuidle_sysfs_ops,
};

// The state directories.

struct cpuidle_state_attr {
	struct attribute attr;
	ssize_t (*show)(struct cpuidle_state *state, struct cpuidle_state_usage *usage, char *buf);
	ssize_t (*store)(struct cpuidle_state *state, struct cpuidle_state_usage *usage, const char *buf, size_t size);
};

// Nanoseconds as signed microseconds, truncated toward zero.
unsigned long long ns_to_us(u64 ns)
{
	return static_cast<unsigned long long>(static_cast<s64>(ns) / 1000);
}

ssize_t show_state_name(struct cpuidle_state *state, struct cpuidle_state_usage *, char *buf)
{
	return sprintf(buf, "%s\n", state->name[0] ? state->name : "<null>");
}

ssize_t show_state_desc(struct cpuidle_state *state, struct cpuidle_state_usage *, char *buf)
{
	return sprintf(buf, "%s\n", state->desc[0] ? state->desc : "<null>");
}

ssize_t show_state_exit_latency(struct cpuidle_state *state, struct cpuidle_state_usage *, char *buf)
{
	return sprintf(buf, "%llu\n", ns_to_us(state->exit_latency_ns));
}

ssize_t show_state_target_residency(struct cpuidle_state *state, struct cpuidle_state_usage *, char *buf)
{
	return sprintf(buf, "%llu\n", ns_to_us(state->target_residency_ns));
}

ssize_t show_state_power_usage(struct cpuidle_state *state, struct cpuidle_state_usage *, char *buf)
{
	return sprintf(buf, "%u\n", static_cast<unsigned int>(state->power_usage));
}

ssize_t show_state_usage(struct cpuidle_state *, struct cpuidle_state_usage *usage, char *buf)
{
	return sprintf(buf, "%llu\n", usage->usage);
}

ssize_t show_state_rejected(struct cpuidle_state *, struct cpuidle_state_usage *usage, char *buf)
{
	return sprintf(buf, "%llu\n", usage->rejected);
}

ssize_t show_state_time(struct cpuidle_state *, struct cpuidle_state_usage *usage, char *buf)
{
	return sprintf(buf, "%llu\n", ns_to_us(usage->time_ns));
}

ssize_t show_state_disable(struct cpuidle_state *, struct cpuidle_state_usage *usage, char *buf)
{
	return sprintf(buf, "%llu\n", usage->disable & CPUIDLE_STATE_DISABLED_BY_USER);
}

ssize_t store_state_disable(struct cpuidle_state *, struct cpuidle_state_usage *usage, const char *buf, size_t size)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	unsigned int value;
	int err = kstrtouint(buf, 0, &value);
	if (err)
		return err;
	if (value)
		usage->disable |= CPUIDLE_STATE_DISABLED_BY_USER;
	else
		usage->disable &= ~CPUIDLE_STATE_DISABLED_BY_USER;
	return static_cast<ssize_t>(size);
}

ssize_t show_state_above(struct cpuidle_state *, struct cpuidle_state_usage *usage, char *buf)
{
	return sprintf(buf, "%llu\n", usage->above);
}

ssize_t show_state_below(struct cpuidle_state *, struct cpuidle_state_usage *usage, char *buf)
{
	return sprintf(buf, "%llu\n", usage->below);
}

ssize_t show_state_default_status(struct cpuidle_state *state, struct cpuidle_state_usage *, char *buf)
{
	return sprintf(buf, "%s\n", state->flags & CPUIDLE_FLAG_OFF ? "disabled" : "enabled");
}

#define STATE_RO(file, fn) constexpr struct cpuidle_state_attr attr_##file = {{#file, 0444}, show_state_##fn, nullptr}
STATE_RO(name, name);
STATE_RO(desc, desc);
STATE_RO(latency, exit_latency);
STATE_RO(residency, target_residency);
STATE_RO(power, power_usage);
STATE_RO(usage, usage);
STATE_RO(rejected, rejected);
STATE_RO(time, time);
STATE_RO(above, above);
STATE_RO(below, below);
STATE_RO(default_status, default_status);
#undef STATE_RO
constexpr struct cpuidle_state_attr attr_disable = {{"disable", 0644}, show_state_disable, store_state_disable};

constexpr const struct attribute *const cpuidle_state_default_attrs[] = {
	&attr_name.attr,
	&attr_desc.attr,
	&attr_latency.attr,
	&attr_residency.attr,
	&attr_power.attr,
	&attr_usage.attr,
	&attr_rejected.attr,
	&attr_time.attr,
	&attr_disable.attr,
	&attr_above.attr,
	&attr_below.attr,
	&attr_default_status.attr,
	nullptr,
};

struct cpuidle_state_kobj *to_state_kobj(struct kobject *kobj)
{
	return container_of(kobj, struct cpuidle_state_kobj, kobj);
}

ssize_t cpuidle_state_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct cpuidle_state_kobj *sk = to_state_kobj(kobj);
	auto *cattr = container_of(attr, const struct cpuidle_state_attr, attr);
	if (!cattr->show)
		return -EIO;
	return cattr->show(sk->state, sk->state_usage, buf);
}

ssize_t cpuidle_state_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t size)
{
	struct cpuidle_state_kobj *sk = to_state_kobj(kobj);
	auto *cattr = container_of(attr, const struct cpuidle_state_attr, attr);
	ssize_t ret = cattr->store ? cattr->store(sk->state, sk->state_usage, buf, size) : -EIO;
	// A changed state may change how long polling pays.
	sk->device->poll_limit_ns = 0;
	return ret;
}

constexpr struct sysfs_ops cpuidle_state_sysfs_ops = {
	.show = cpuidle_state_show,
	.store = cpuidle_state_store,
};

void cpuidle_state_sysfs_release(struct kobject *kobj)
{
	complete(&to_state_kobj(kobj)->kobj_unregister);
}

constexpr struct kobj_type ktype_state_cpuidle = {
	.release = cpuidle_state_sysfs_release,
	.sysfs_ops = &cpuidle_state_sysfs_ops,
};

void cpuidle_free_state_kobj(struct cpuidle_device *device, int i)
{
	struct cpuidle_state_kobj *sk = to_state_kobj(device->kobjs[i]);
	kobject_put(&sk->kobj);
	wait_for_completion(&sk->kobj_unregister);
	kfree(sk);
	device->kobjs[i] = nullptr;
}

} // namespace

extern "C" {

int cpuidle_add_interface(struct device *dev)
{
	return sysfs_create_group(&dev->kobj, &cpuidle_attr_group);
}

void cpuidle_remove_interface(struct device *dev)
{
	sysfs_remove_group(&dev->kobj, &cpuidle_attr_group);
}

int cpuidle_add_sysfs(struct cpuidle_device *dev)
{
	struct device *cpu_dev = get_cpu_device(dev->cpu);
	if (!cpu_dev)
		return -ENODEV;
	auto *kdev = static_cast<struct cpuidle_device_kobj *>(kzalloc(sizeof(struct cpuidle_device_kobj), GFP_KERNEL));
	if (!kdev)
		return -ENOMEM;
	kdev->dev = dev;
	init_completion(&kdev->kobj_unregister);
	int error = kobject_init_and_add(&kdev->kobj, &ktype_cpuidle, &cpu_dev->kobj, "cpuidle");
	if (error) {
		kobject_put(&kdev->kobj);
		kfree(kdev);
		return error;
	}
	dev->kobj_dev = &kdev->kobj;
	kobject_uevent(&kdev->kobj, KOBJ_ADD);
	return 0;
}

void cpuidle_remove_sysfs(struct cpuidle_device *dev)
{
	if (!dev->kobj_dev)
		return;
	auto *kdev = container_of(dev->kobj_dev, struct cpuidle_device_kobj, kobj);
	kobject_put(&kdev->kobj);
	wait_for_completion(&kdev->kobj_unregister);
	kfree(kdev);
	dev->kobj_dev = nullptr;
}

int cpuidle_add_device_sysfs(struct cpuidle_device *device)
{
	struct cpuidle_driver *drv = cpuidle_get_cpu_driver(device);
	if (!drv || !device->kobj_dev)
		return -ENODEV;
	int i;
	int ret = -ENOMEM;
	for (i = 0; i < drv->state_count; i++) {
		auto *sk = static_cast<struct cpuidle_state_kobj *>(
			kzalloc(sizeof(struct cpuidle_state_kobj), GFP_KERNEL));
		if (!sk) {
			ret = -ENOMEM;
			goto error_state;
		}
		sk->state = &drv->states[i];
		sk->state_usage = &device->states_usage[i];
		sk->device = device;
		init_completion(&sk->kobj_unregister);
		ret = kobject_init_and_add(&sk->kobj, &ktype_state_cpuidle, device->kobj_dev, "state%d", i);
		if (!ret)
			ret = sysfs_create_files(&sk->kobj, cpuidle_state_default_attrs);
		if (ret) {
			kobject_put(&sk->kobj);
			wait_for_completion(&sk->kobj_unregister);
			kfree(sk);
			goto error_state;
		}
		kobject_uevent(&sk->kobj, KOBJ_ADD);
		device->kobjs[i] = &sk->kobj;
	}
	return 0;

error_state:
	for (i = i - 1; i >= 0; i--)
		cpuidle_free_state_kobj(device, i);
	return ret;
}

void cpuidle_remove_device_sysfs(struct cpuidle_device *device)
{
	for (int i = 0; i < CPUIDLE_STATE_MAX; i++)
		if (device->kobjs[i])
			cpuidle_free_state_kobj(device, i);
}

} // extern "C"
