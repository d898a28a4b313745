// The generic PHY framework: PHY devices and their providers, and the
// look-up of a consumer's PHY through the device tree or the look-up table
// (the counted operations are in ops.cpp).
#include <ovrin/generic_phy.h>

#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/devres_record.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/lock_held.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/regulator.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

// Set up by phy_core_init, which also makes the class: until then no PHY
// can exist, so every entry point finds the class missing and answers as
// if the provider had not come yet.
constinit struct mutex phy_provider_mutex;
constinit struct list_head phy_provider_list;
constinit struct list_head phys;
constinit struct ida phy_ida;
constinit struct class_ *phy_class;

namespace {

void phy_release(struct device *dev)
{
	struct phy *phy = to_phy(dev);
	regulator_put(phy->pwr);
	ida_free(&phy_ida, unsigned(phy->id));
	kfree(phy);
}

// Under phy_provider_mutex.
struct phy_provider *of_phy_provider_lookup(struct device_node *node)
{
	lock_held(&phy_provider_mutex);
	struct phy_provider *p;
	list_for_each_entry(p, &phy_provider_list, list) {
		if (p->dev->of_node == node)
			return p;
		if (node->parent == p->children)
			return p;
	}
	return nullptr;
}

struct phy *_of_phy_get(struct device_node *np, int index)
{
	if (!READ_ONCE(phy_class))
		return static_cast<struct phy *>(ERR_PTR(-EPROBE_DEFER));
	struct of_phandle_args args;
	if (of_parse_phandle_with_args(np, "phys", "#phy-cells", index, &args))
		return static_cast<struct phy *>(ERR_PTR(-ENODEV));

	// Those belong to the USB PHY layer.
	struct phy *phy;
	if (of_device_is_compatible(args.np, "usb-nop-xceiv")) {
		phy = static_cast<struct phy *>(ERR_PTR(-ENODEV));
	} else {
		ovrin::mutex_guard guard(phy_provider_mutex);
		struct phy_provider *provider = of_phy_provider_lookup(args.np);
		if (!provider || !try_module_get(provider->owner)) {
			phy = static_cast<struct phy *>(ERR_PTR(-EPROBE_DEFER));
		} else if (!of_device_is_available(args.np)) {
			dev_warn(provider->dev, "Requested PHY is disabled\n");
			phy = static_cast<struct phy *>(ERR_PTR(-ENODEV));
			module_put(provider->owner);
		} else {
			phy = provider->of_xlate(provider->dev, &args);
			module_put(provider->owner);
		}
	}
	of_node_put(args.np);
	return phy;
}

// Pins the PHY's driver and device for a consumer that found it.
struct phy *phy_hold(struct phy *phy)
{
	if (IS_ERR(phy))
		return phy;
	if (!try_module_get(phy->ops->owner))
		return static_cast<struct phy *>(ERR_PTR(-EPROBE_DEFER));
	get_device(&phy->dev);
	return phy;
}

void phy_link(struct device *dev, struct phy *phy)
{
	if (!device_link_add(dev, &phy->dev, DL_FLAG_STATELESS))
		dev_dbg(dev, "failed to create device link to %s\n", dev_name(phy->dev.parent));
}

struct phy *phy_find(struct device *phy_dev, const char *con_id)
{
	if (!READ_ONCE(phy_class))
		return static_cast<struct phy *>(ERR_PTR(-ENODEV));
	const char *dev_id = dev_name(phy_dev);
	ovrin::mutex_guard guard(phy_provider_mutex);
	struct phy_lookup *p;
	list_for_each_entry(p, &phys, node) {
		if (!strcmp(p->dev_id, dev_id) && !strcmp(p->con_id, con_id))
			return p->phy;
	}
	return static_cast<struct phy *>(ERR_PTR(-ENODEV));
}

int phy_node_match(struct device *dev, const void *np)
{
	return dev->of_node == np;
}

void devm_phy_release(struct device *dev, void *res)
{
	phy_put(dev, *static_cast<struct phy **>(res));
}

void devm_phy_provider_release(struct device *, void *res)
{
	of_phy_provider_unregister(*static_cast<struct phy_provider **>(res));
}

void devm_phy_consume(struct device *, void *res)
{
	phy_destroy(*static_cast<struct phy **>(res));
}

int devm_phy_match(struct device *, void *res, void *match_data)
{
	return *static_cast<void **>(res) == match_data;
}

} // namespace

extern "C" {

// Providers.

struct phy *phy_create(struct device *dev, struct device_node *node, const struct phy_ops *ops)
{
	if (!dev) {
		pr_warn("phy: a PHY needs a parent device\n");
		return static_cast<struct phy *>(ERR_PTR(-EINVAL));
	}
	if (!READ_ONCE(phy_class))
		return static_cast<struct phy *>(ERR_PTR(-EPROBE_DEFER));
	auto *phy = static_cast<struct phy *>(kzalloc(sizeof(struct phy), GFP_KERNEL));
	if (!phy)
		return static_cast<struct phy *>(ERR_PTR(-ENOMEM));
	int id = ida_alloc(&phy_ida, GFP_KERNEL);
	if (id < 0) {
		dev_err(dev, "unable to get id\n");
		kfree(phy);
		return static_cast<struct phy *>(ERR_PTR(id));
	}

	device_initialize(&phy->dev);
	mutex_init(&phy->mutex);
	phy->dev.class_ = phy_class;
	phy->dev.parent = dev;
	phy->dev.of_node = node ? node : dev->of_node;
	phy->id = id;
	phy->ops = ops;

	// From here the release gives back the ID, the supply and the memory.
	int ret = dev_set_name(&phy->dev, "phy-%s.%d", dev_name(dev), id);
	if (ret)
		goto put_dev;

	phy->pwr = regulator_get_optional(&phy->dev, "phy");
	if (IS_ERR(phy->pwr)) {
		ret = int(PTR_ERR(phy->pwr));
		phy->pwr = nullptr;
		if (ret == -EPROBE_DEFER)
			goto put_dev;
	}

	ret = device_add(&phy->dev);
	if (ret)
		goto put_dev;
	return phy;

put_dev:
	put_device(&phy->dev);
	return static_cast<struct phy *>(ERR_PTR(ret));
}

struct phy *devm_phy_create(struct device *dev, struct device_node *node, const struct phy_ops *ops)
{
	return devm_record<struct phy>(dev, devm_phy_consume, [&] { return phy_create(dev, node, ops); });
}

void phy_destroy(struct phy *phy)
{
	device_unregister(&phy->dev);
}

void devm_phy_destroy(struct device *dev, struct phy *phy)
{
	int r = devres_destroy(dev, devm_phy_consume, devm_phy_match, phy);
	if (r)
		dev_warn(dev, "couldn't find PHY resource\n");
}

struct phy_provider *__of_phy_provider_register(struct device *dev, struct device_node *children, struct module *owner,
						struct phy *(*of_xlate)(struct device *dev,
									struct of_phandle_args *args))
{
	if (!READ_ONCE(phy_class))
		return static_cast<struct phy_provider *>(ERR_PTR(-EPROBE_DEFER));
	// A provider speaks only for nodes inside its own.
	if (children) {
		struct device_node *parent = children;
		while (parent && parent != dev->of_node)
			parent = parent->parent;
		if (!parent)
			return static_cast<struct phy_provider *>(ERR_PTR(-EINVAL));
	} else {
		children = dev->of_node;
	}

	auto *p = static_cast<struct phy_provider *>(kzalloc(sizeof(struct phy_provider), GFP_KERNEL));
	if (!p)
		return static_cast<struct phy_provider *>(ERR_PTR(-ENOMEM));
	p->dev = dev;
	p->children = of_node_get(children);
	p->owner = owner;
	p->of_xlate = of_xlate;

	ovrin::mutex_guard guard(phy_provider_mutex);
	list_add_tail(&p->list, &phy_provider_list);
	return p;
}

struct phy_provider *
__devm_of_phy_provider_register(struct device *dev, struct device_node *children, struct module *owner,
				struct phy *(*of_xlate)(struct device *dev, struct of_phandle_args *args))
{
	return devm_record<struct phy_provider>(dev, devm_phy_provider_release, [&] {
		return __of_phy_provider_register(dev, children, owner, of_xlate);
	});
}

void of_phy_provider_unregister(struct phy_provider *phy_provider)
{
	if (IS_ERR_OR_NULL(phy_provider))
		return;
	{
		ovrin::mutex_guard guard(phy_provider_mutex);
		list_del(&phy_provider->list);
	}
	of_node_put(phy_provider->children);
	kfree(phy_provider);
}

void devm_of_phy_provider_unregister(struct device *dev, struct phy_provider *phy_provider)
{
	int r = devres_destroy(dev, devm_phy_provider_release, devm_phy_match, phy_provider);
	if (r)
		dev_warn(dev, "couldn't find PHY provider device resource\n");
	else
		of_phy_provider_unregister(phy_provider);
}

struct phy *of_phy_simple_xlate(struct device *, struct of_phandle_args *args)
{
	struct device *dev = class_find_device(phy_class, nullptr, args->np, phy_node_match);
	if (!dev)
		return static_cast<struct phy *>(ERR_PTR(-ENODEV));
	// The class walk's reference is not the consumer's: that one comes
	// with the module reference.
	put_device(dev);
	return to_phy(dev);
}

int phy_create_lookup(struct phy *phy, const char *con_id, const char *dev_id)
{
	if (!phy || !dev_id || !con_id)
		return -EINVAL;
	auto *pl = static_cast<struct phy_lookup *>(kzalloc(sizeof(struct phy_lookup), GFP_KERNEL));
	if (!pl)
		return -ENOMEM;
	pl->dev_id = dev_id;
	pl->con_id = con_id;
	pl->phy = phy;
	ovrin::mutex_guard guard(phy_provider_mutex);
	list_add_tail(&pl->node, &phys);
	return 0;
}

void phy_remove_lookup(struct phy *phy, const char *con_id, const char *dev_id)
{
	if (!phy || !dev_id || !con_id)
		return;
	ovrin::mutex_guard guard(phy_provider_mutex);
	struct phy_lookup *pl;
	list_for_each_entry(pl, &phys, node) {
		if (pl->phy == phy && !strcmp(pl->dev_id, dev_id) && !strcmp(pl->con_id, con_id)) {
			list_del(&pl->node);
			kfree(pl);
			return;
		}
	}
}

// Consumers.

struct phy *of_phy_get(struct device_node *np, const char *con_id)
{
	int index = 0;
	if (con_id)
		index = of_property_match_string(np, "phy-names", con_id);
	return phy_hold(_of_phy_get(np, index));
}

struct phy *phy_get(struct device *dev, const char *string)
{
	if (!string) {
		dev_warn(dev, "missing string\n");
		return static_cast<struct phy *>(ERR_PTR(-EINVAL));
	}
	struct phy *phy;
	if (dev->of_node) {
		// A name not listed gives a negative index, which no entry has.
		int index = of_property_match_string(dev->of_node, "phy-names", string);
		phy = _of_phy_get(dev->of_node, index);
	} else {
		phy = phy_find(dev, string);
	}
	phy = phy_hold(phy);
	if (!IS_ERR(phy))
		phy_link(dev, phy);
	return phy;
}

struct phy *phy_optional_get(struct device *dev, const char *string)
{
	struct phy *phy = phy_get(dev, string);
	if (PTR_ERR(phy) == -ENODEV)
		return nullptr;
	return phy;
}

struct phy *devm_phy_get(struct device *dev, const char *string)
{
	return devm_record<struct phy>(dev, devm_phy_release, [&] { return phy_get(dev, string); });
}

struct phy *devm_phy_optional_get(struct device *dev, const char *string)
{
	return devm_record<struct phy>(dev, devm_phy_release, [&] { return phy_optional_get(dev, string); });
}

struct phy *devm_of_phy_get(struct device *dev, struct device_node *np, const char *con_id)
{
	struct phy *phy = devm_record<struct phy>(dev, devm_phy_release, [&] { return of_phy_get(np, con_id); });
	if (!IS_ERR(phy))
		phy_link(dev, phy);
	return phy;
}

struct phy *devm_of_phy_get_by_index(struct device *dev, struct device_node *np, int index)
{
	struct phy *phy =
		devm_record<struct phy>(dev, devm_phy_release, [&] { return phy_hold(_of_phy_get(np, index)); });
	if (!IS_ERR(phy))
		phy_link(dev, phy);
	return phy;
}

void of_phy_put(struct phy *phy)
{
	if (IS_ERR_OR_NULL(phy))
		return;
	{
		ovrin::mutex_guard guard(phy->mutex);
		if (phy->ops->release)
			phy->ops->release(phy);
	}
	module_put(phy->ops->owner);
	put_device(&phy->dev);
}

void phy_put(struct device *dev, struct phy *phy)
{
	if (IS_ERR_OR_NULL(phy))
		return;
	device_link_remove(dev, &phy->dev);
	of_phy_put(phy);
}

void devm_phy_put(struct device *dev, struct phy *phy)
{
	if (!phy)
		return;
	int r = devres_release(dev, devm_phy_release, devm_phy_match, phy);
	if (r)
		dev_warn(dev, "couldn't find PHY resource\n");
}

int __init phy_core_init(void)
{
	mutex_init(&phy_provider_mutex);
	INIT_LIST_HEAD(&phy_provider_list);
	INIT_LIST_HEAD(&phys);
	ida_init(&phy_ida);
	struct class_ *cls = class_create(nullptr, "phy");
	if (IS_ERR(cls)) {
		pr_err("failed to create phy class --> %ld\n", PTR_ERR(cls));
		return int(PTR_ERR(cls));
	}
	cls->dev_release = phy_release;
	WRITE_ONCE(phy_class, cls);
	return 0;
}

} // extern "C"

device_initcall(phy_core_init);
