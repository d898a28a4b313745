// Devices described by the device tree: a driver's match table against the
// device's node, adding and removing such devices, the node's module alias
// and uevent variables, and the DMA set-up its bus describes.
#include <asm/dma-mapping.h>
#include <ovrin/device.h>
#include <ovrin/dma-direct.h>
#include <ovrin/errno.h>
#include <ovrin/kmod.h>
#include <ovrin/kobject.h>
#include <ovrin/of.h>
#include <ovrin/of_address.h>
#include <ovrin/of_device.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "of_private.h"

extern "C" const struct of_device_id *of_match_device(const struct of_device_id *matches, const struct device *dev)
{
	if (!matches || !dev->of_node || dev->of_node_reused)
		return nullptr;
	return of_match_node(matches, dev->of_node);
}

extern "C" const void *of_device_get_match_data(const struct device *dev)
{
	if (!dev->driver)
		return nullptr;
	const struct of_device_id *match = of_match_device(dev->driver->of_match_table, dev);
	return match ? match->data : nullptr;
}

extern "C" int of_device_add(struct platform_device *ofdev)
{
	BUG_ON(!ofdev->dev.of_node);
	ofdev->name = dev_name(&ofdev->dev);
	ofdev->id = PLATFORM_DEVID_NONE;
	return device_add(&ofdev->dev);
}

extern "C" int of_device_register(struct platform_device *pdev)
{
	device_initialize(&pdev->dev);
	return of_device_add(pdev);
}

extern "C" void of_device_unregister(struct platform_device *ofdev)
{
	device_unregister(&ofdev->dev);
}

extern "C" struct platform_device *of_dev_get(struct platform_device *dev)
{
	if (!dev)
		return nullptr;
	struct device *tmp = get_device(&dev->dev);
	return tmp ? to_platform_device(tmp) : nullptr;
}

extern "C" void of_dev_put(struct platform_device *dev)
{
	if (dev)
		put_device(&dev->dev);
}

namespace {

// Calls fn with each string of a string-list property, never reading past
// the value; a string not terminated inside the value ends the list.
template <typename Fn>
void for_each_string(const struct device_node *np, const char *name, Fn fn)
{
	int len = 0;
	const char *p = static_cast<const char *>(of_get_property(np, name, &len));
	while (p && len > 0) {
		int n = of_prop_text_len(p, len);
		if (n < 0)
			return;
		fn(p);
		p += n + 1;
		len -= n + 1;
	}
}

const char *device_type_of(const struct device_node *np)
{
	int len = 0;
	const void *v = of_get_property(np, "device_type", &len);
	return of_prop_text_len(v, len) >= 0 ? static_cast<const char *>(v) : nullptr;
}

} // namespace

// "of:N<name>T<type>C<compatible>...": the length the whole alias needs,
// however much of it fitted in len bytes; compatible strings that do not
// fit are left out but counted.
extern "C" ssize_t of_device_get_modalias(const struct device *dev, char *str, ssize_t len)
{
	const struct device_node *np = dev->of_node;
	if (!np || dev->of_node_reused)
		return -ENODEV;
	// %pOFn would take a following letter as part of the format.
	const char *type = device_type_of(np);
	ssize_t csize = snprintf(str, size_t(len > 0 ? len : 0), "of:N%pOFn%c%s", np, 'T', type ? type : "(null)");
	ssize_t tsize = csize;
	len -= csize;
	if (str)
		str += csize;
	for_each_string(np, "compatible", [&](const char *compat) {
		ssize_t c = ssize_t(strlen(compat)) + 1;
		tsize += c;
		if (c >= len)
			return;
		c = snprintf(str, size_t(len), "C%s", compat);
		for (char *s = str; (s = strchr(s, ' ')) != nullptr;)
			*s++ = '_';
		len -= c;
		str += c;
	});
	return tsize;
}

extern "C" ssize_t of_device_modalias(struct device *dev, char *str, ssize_t len)
{
	if (!dev || !dev->of_node || dev->of_node_reused)
		return -ENODEV;
	ssize_t sl = of_device_get_modalias(dev, str, len - 2);
	if (sl < 0)
		return sl;
	if (sl > len - 2)
		return -ENOMEM;
	str[sl++] = '\n';
	str[sl] = 0;
	return sl;
}

extern "C" int of_device_request_module(struct device *dev)
{
	if (!dev || !dev->of_node)
		return -ENODEV;
	ssize_t size = of_device_get_modalias(dev, nullptr, 0);
	if (size < 0)
		return int(size);
	char *str = static_cast<char *>(kmalloc(size_t(size) + 1, GFP_KERNEL));
	if (!str)
		return -ENOMEM;
	of_device_get_modalias(dev, str, size + 1);
	str[size] = 0;
	int ret = request_module("%s", str);
	kfree(str);
	return ret;
}

extern "C" void of_device_uevent(struct device *dev, struct kobj_uevent_env *env)
{
	if (!dev || !dev->of_node)
		return;
	struct device_node *np = dev->of_node;
	add_uevent_var(env, "OF_NAME=%pOFn", np);
	add_uevent_var(env, "OF_FULLNAME=%pOF", np);
	if (const char *type = device_type_of(np))
		add_uevent_var(env, "OF_TYPE=%s", type);
	int seen = 0;
	for_each_string(np, "compatible", [&](const char *compat) {
		add_uevent_var(env, "OF_COMPATIBLE_%d=%s", seen, compat);
		seen++;
	});
	add_uevent_var(env, "OF_COMPATIBLE_N=%d", seen);

	seen = 0;
	of_mutex_guard g;
	for (struct alias_prop *app = aliases_lookup; app; app = app->next) {
		if (app->np == np)
			add_uevent_var(env, "OF_ALIAS_%d=%s", seen++, app->alias);
	}
}

extern "C" int of_device_uevent_modalias(struct device *dev, struct kobj_uevent_env *env)
{
	if (!dev || !dev->of_node || dev->of_node_reused)
		return -ENODEV;
	if (add_uevent_var(env, "MODALIAS="))
		return -ENOMEM;
	// Append the alias in place of the NUL that ends "MODALIAS=".
	ssize_t room = ssize_t(sizeof(env->buf)) - env->buflen;
	ssize_t sl = of_device_get_modalias(dev, &env->buf[env->buflen - 1], room + 1);
	if (sl < 0)
		return int(sl);
	if (sl >= room + 1) {
		env->buf[env->buflen - 1] = 0;
		return -ENOMEM;
	}
	env->buflen += int(sl);
	return 0;
}

extern "C" int of_dma_configure_id(struct device *dev, struct device_node *np, bool force_dma, const u32 *)
{
	const struct bus_dma_region *map = nullptr;
	u64 dma_start = 0, size = 0;
	int ret = of_dma_get_range(np, &map);
	if (ret < 0) {
		if (!force_dma)
			return ret == -ENODEV ? 0 : ret;
	} else {
		u64 end = 0;
		dma_start = ~0ULL;
		for (const struct bus_dma_region *r = map; r->size; r++) {
			if (r->dma_start < dma_start)
				dma_start = r->dma_start;
			if (r->dma_start + r->size > end)
				end = r->dma_start + r->size;
		}
		size = end - dma_start;
		// A size with the low bit set is a mask given as a size.
		if (size & 1) {
			dev_warn(dev, "Invalid size 0x%llx for dma-range(s)\n", size);
			size = size + 1;
		}
		if (!size) {
			dev_err(dev, "Adjusted size 0x%llx invalid\n", size);
			kfree(map);
			return -EINVAL;
		}
	}

	if (!dev->dma_mask) {
		dev_warn(dev, "DMA mask not set\n");
		dev->dma_mask = &dev->coherent_dma_mask;
	}
	if (!size && dev->coherent_dma_mask) {
		u64 m = dev->coherent_dma_mask;
		size = m + 1 > m ? m + 1 : m;
	} else if (!size) {
		size = 1ULL << 32;
	}

	u64 last = dma_start + size - 1;
	u64 mask = last >> 63 ? ~0ULL : (2ULL << (63 - __builtin_clzll(last | 1))) - 1;
	dev->coherent_dma_mask &= mask;
	*dev->dma_mask &= mask;
	if (map) {
		dev->bus_dma_limit = last;
		dev->dma_range_map = map;
	}
	arch_setup_dma_ops(dev, dma_start, size, nullptr, of_dma_is_coherent(np));
	return 0;
}
