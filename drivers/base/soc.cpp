// The SoC identification bus: the platform's description of its
// system-on-chip as a device "socN" with a file per known string, kept in
// an early slot until the bus exists, and the glob matching drivers use to
// tell revisions apart.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/glob.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/slab.h>
#include <ovrin/sys_soc.h>
#include <ovrin/sysfs.h>

struct soc_device {
	struct device dev;
	struct soc_device_attribute *attr;
	int soc_dev_num;
};

constinit struct bus_type soc_bus_type = {
	.name = "soc",
};

namespace {

DEFINE_IDA(soc_ida);
constinit struct soc_device_attribute *early_soc_dev_attr;
constinit bool soc_bus_registered;

struct soc_device *to_soc(struct device *dev)
{
	return container_of(dev, struct soc_device, dev);
}

const char *soc_field(const struct soc_device_attribute *a, int i)
{
	const char *const f[] = {a->machine, a->family, a->serial_number, a->soc_id, a->revision};
	return f[i];
}

#define SOC_ATTR(_name, _i)                                                            \
	ssize_t _name##_show(struct device *dev, struct device_attribute *, char *buf) \
	{                                                                              \
		return sysfs_emit(buf, "%s\n", soc_field(to_soc(dev)->attr, _i));      \
	}                                                                              \
	DEVICE_ATTR_RO(_name)

SOC_ATTR(machine, 0);
SOC_ATTR(family, 1);
SOC_ATTR(serial_number, 2);
SOC_ATTR(soc_id, 3);
SOC_ATTR(revision, 4);

struct attribute *soc_attrs[] = {
	&dev_attr_machine.attr, &dev_attr_family.attr,	 &dev_attr_serial_number.attr,
	&dev_attr_soc_id.attr,	&dev_attr_revision.attr, nullptr,
};

// A file only for the strings the description has.
umode_t soc_attribute_mode(struct kobject *kobj, struct attribute *attr, int index)
{
	struct device *dev = kobj_to_dev(kobj);
	return soc_field(to_soc(dev)->attr, index) ? attr->mode : 0;
}

const struct attribute_group soc_attr_group = {
	.is_visible = soc_attribute_mode,
	.attrs = soc_attrs,
};

void soc_release(struct device *dev)
{
	struct soc_device *soc_dev = to_soc(dev);
	ida_free(&soc_ida, unsigned(soc_dev->soc_dev_num));
	kfree(dev->groups);
	kfree(soc_dev);
}

bool soc_device_match_attr(const struct soc_device_attribute *attr, const struct soc_device_attribute *match)
{
	const char *const have[] = {attr->machine, attr->family, attr->revision, attr->soc_id};
	const char *const want[] = {match->machine, match->family, match->revision, match->soc_id};
	for (int i = 0; i < 4; i++)
		if (want[i] && (!have[i] || !glob_match(want[i], have[i])))
			return false;
	return true;
}

int soc_device_match_one(struct device *dev, void *arg)
{
	return soc_device_match_attr(to_soc(dev)->attr, static_cast<const struct soc_device_attribute *>(arg));
}

} // namespace

extern "C" struct soc_device *soc_device_register(struct soc_device_attribute *soc_dev_attr)
{
	if (!soc_bus_registered) {
		if (early_soc_dev_attr)
			return static_cast<struct soc_device *>(ERR_PTR(-EBUSY));
		early_soc_dev_attr = soc_dev_attr;
		return nullptr;
	}
	auto *soc_dev = static_cast<struct soc_device *>(kzalloc(sizeof(struct soc_device), GFP_KERNEL));
	if (!soc_dev)
		return static_cast<struct soc_device *>(ERR_PTR(-ENOMEM));
	auto **groups =
		static_cast<const struct attribute_group **>(kcalloc(3, sizeof(struct attribute_group *), GFP_KERNEL));
	if (!groups) {
		kfree(soc_dev);
		return static_cast<struct soc_device *>(ERR_PTR(-ENOMEM));
	}
	groups[0] = &soc_attr_group;
	groups[1] = soc_dev_attr->custom_attr_group;
	int ret = ida_alloc(&soc_ida, GFP_KERNEL);
	if (ret < 0) {
		kfree(groups);
		kfree(soc_dev);
		return static_cast<struct soc_device *>(ERR_PTR(ret));
	}
	soc_dev->soc_dev_num = ret;
	soc_dev->attr = soc_dev_attr;
	soc_dev->dev.bus = &soc_bus_type;
	soc_dev->dev.groups = groups;
	soc_dev->dev.release = soc_release;
	dev_set_name(&soc_dev->dev, "soc%d", soc_dev->soc_dev_num);
	ret = device_register(&soc_dev->dev);
	if (ret) {
		put_device(&soc_dev->dev);
		return static_cast<struct soc_device *>(ERR_PTR(ret));
	}
	return soc_dev;
}

extern "C" void soc_device_unregister(struct soc_device *soc_dev)
{
	device_unregister(&soc_dev->dev);
	early_soc_dev_attr = nullptr;
}

extern "C" struct device *soc_device_to_device(struct soc_device *soc_dev)
{
	return &soc_dev->dev;
}

extern "C" int __init soc_bus_register(void)
{
	int ret = bus_register(&soc_bus_type);
	if (ret)
		return ret;
	soc_bus_registered = true;
	if (!early_soc_dev_attr)
		return 0;
	struct soc_device *soc_dev = soc_device_register(early_soc_dev_attr);
	return IS_ERR(soc_dev) ? int(PTR_ERR(soc_dev)) : 0;
}
core_initcall(soc_bus_register);

extern "C" const struct soc_device_attribute *soc_device_match(const struct soc_device_attribute *matches)
{
	if (!matches)
		return nullptr;
	for (; matches->machine || matches->family || matches->revision || matches->soc_id; matches++) {
		void *arg = const_cast<struct soc_device_attribute *>(matches);
		if (soc_bus_registered) {
			if (bus_for_each_dev(&soc_bus_type, nullptr, arg, soc_device_match_one))
				return matches;
		} else if (early_soc_dev_attr) {
			if (soc_device_match_attr(early_soc_dev_attr, matches))
				return matches;
		} else {
			return nullptr;
		}
	}
	return nullptr;
}
