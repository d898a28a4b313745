// Aggregate devices: masters wait for the components their match lists
// name and bind once the last has arrived; a component or master leaving
// takes the aggregate down.  Every bind is bracketed by a managed-resource
// group, so what it acquired is released at the matching unbind.  One
// mutex serialises everything, masters' and components' binds included.
#include <ovrin/bug.h>
#include <ovrin/component.h>
#include <ovrin/debugfs.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/limits.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

struct component;

struct component_match_array {
	void *data;
	int (*compare)(struct device *, void *);
	int (*compare_typed)(struct device *, int, void *);
	void (*release)(struct device *, void *);
	struct component *component;
	bool duplicate;
};

struct component_match {
	size_t alloc;
	size_t num;
	struct component_match_array *compare;
};

struct master {
	struct list_head node;
	bool bound;
	const struct component_master_ops *ops;
	struct device *dev;
	struct component_match *match;
	struct dentry *dentry;
};

struct component {
	struct list_head node;
	struct master *master;
	bool bound;
	const struct component_ops *ops;
	int subcomponent;
	struct device *dev;
};

namespace {

constinit DEFINE_MUTEX(component_mutex);
constinit LIST_HEAD(component_list);
constinit LIST_HEAD(masters);
struct dentry *component_debugfs_dir;

constexpr char dashes[] = "-------------------------------------------------------------\n";

int component_devices_show(struct seq_file *s, void *)
{
	auto *m = static_cast<struct master *>(s->private_);
	ovrin::mutex_guard g(component_mutex);
	seq_printf(s, "%-40s %20s\n", "master name", "status");
	seq_puts(s, dashes);
	seq_printf(s, "%-40s %20s\n\n", dev_name(m->dev), m->bound ? "bound" : "not bound");
	seq_printf(s, "%-40s %20s\n", "device name", "status");
	seq_puts(s, dashes);
	struct component_match *match = m->match;
	for (size_t i = 0; i < match->num; i++) {
		struct component *c = match->compare[i].component;
		if (c)
			seq_printf(s, "%-40s %20s\n", dev_name(c->dev), c->bound ? "bound" : "not bound");
		else
			seq_printf(s, "%-40s %20s\n", "(unknown)", "not registered");
	}
	return 0;
}

int component_devices_open(struct inode *inode, struct file *file)
{
	return single_open(file, component_devices_show, inode->i_private);
}

const struct file_operations component_devices_fops = {
	.llseek = seq_lseek,
	.read_iter = seq_read_iter,
	.open = component_devices_open,
	.release = single_release,
};

int __init component_debug_init(void)
{
	component_debugfs_dir = debugfs_create_dir("device_component", nullptr);
	return 0;
}

struct master *__master_find(struct device *dev, const struct component_master_ops *ops)
{
	struct master *m;
	list_for_each_entry(m, &masters, node)
		if (m->dev == dev && (!ops || m->ops == ops))
			return m;
	return nullptr;
}

struct component *find_component(struct master *master, struct component_match_array *mc)
{
	struct component *c;
	list_for_each_entry(c, &component_list, node) {
		if (c->master && c->master != master)
			continue;
		if (mc->compare && mc->compare(c->dev, mc->data))
			return c;
		if (mc->compare_typed && mc->compare_typed(c->dev, c->subcomponent, mc->data))
			return c;
	}
	return nullptr;
}

// Fills every entry that has no component yet; -ENXIO at the first that
// finds none.
int find_components(struct master *master)
{
	struct component_match *match = master->match;
	for (size_t i = 0; i < match->num; i++) {
		struct component_match_array *mc = &match->compare[i];
		dev_dbg(master->dev, "Looking for component %zu\n", i);
		if (mc->component)
			continue;
		struct component *c = find_component(master, mc);
		if (!c)
			return -ENXIO;
		dev_dbg(master->dev, "found component %s, duplicate %u\n", dev_name(c->dev), !!c->master);
		// The second entry to find a component does not bind it again.
		mc->duplicate = !!c->master;
		mc->component = c;
		c->master = master;
	}
	return 0;
}

// The master's entries forget a component that is going away.
void remove_component(struct master *master, struct component *c)
{
	for (size_t i = 0; i < master->match->num; i++)
		if (master->match->compare[i].component == c)
			master->match->compare[i].component = nullptr;
}

// 1 when the master was bound, 0 when it still waits (or the component
// that came is not one of its), or the master's bind error.
int try_to_bring_up_master(struct master *master, struct component *component)
{
	dev_dbg(master->dev, "trying to bring up master\n");
	if (find_components(master)) {
		dev_dbg(master->dev, "master has incomplete components\n");
		return 0;
	}
	if (component && component->master != master) {
		dev_dbg(master->dev, "master is not for this component (%s)\n", dev_name(component->dev));
		return 0;
	}
	if (!devres_open_group(master->dev, nullptr, GFP_KERNEL))
		return -ENOMEM;
	int ret = master->ops->bind(master->dev);
	if (ret < 0) {
		devres_release_group(master->dev, nullptr);
		if (ret != -EPROBE_DEFER)
			dev_info(master->dev, "master bind failed: %d\n", ret);
		return ret;
	}
	master->bound = true;
	return 1;
}

int try_to_bring_up_masters(struct component *component)
{
	struct master *m;
	list_for_each_entry(m, &masters, node) {
		if (m->bound)
			continue;
		int ret = try_to_bring_up_master(m, component);
		if (ret != 0)
			return ret;
	}
	return 0;
}

void take_down_master(struct master *master)
{
	if (!master->bound)
		return;
	master->ops->unbind(master->dev);
	devres_release_group(master->dev, nullptr);
	master->bound = false;
}

void free_master(struct master *master)
{
	debugfs_remove(master->dentry);
	list_del(&master->node);
	struct component_match *match = master->match;
	for (size_t i = 0; i < match->num; i++)
		if (match->compare[i].component)
			match->compare[i].component->master = nullptr;
	kfree(master);
}

// Grows or shrinks the entry array to num entries.
int component_match_realloc(struct component_match *match, size_t num)
{
	if (match->alloc == num)
		return 0;
	if (num > SIZE_MAX / sizeof(struct component_match_array))
		return -ENOMEM;
	auto *arr = static_cast<struct component_match_array *>(
		kmalloc_array(num, sizeof(struct component_match_array), GFP_KERNEL));
	if (!arr)
		return -ENOMEM;
	if (match->compare) {
		memcpy(arr, match->compare, sizeof(*arr) * (match->num < num ? match->num : num));
		kfree(match->compare);
	}
	match->compare = arr;
	match->alloc = num;
	return 0;
}

void __component_match_add(struct device *master, struct component_match **matchptr,
			   void (*release)(struct device *, void *), int (*compare)(struct device *, void *),
			   int (*compare_typed)(struct device *, int, void *), void *compare_data)
{
	struct component_match *match = *matchptr;
	if (IS_ERR(match))
		return;
	if (!match) {
		match = static_cast<struct component_match *>(
			devres_alloc(devm_component_match_release, sizeof(*match), GFP_KERNEL));
		if (!match) {
			*matchptr = static_cast<struct component_match *>(ERR_PTR(-ENOMEM));
			return;
		}
		devres_add(master, match);
		*matchptr = match;
	}
	if (match->num == match->alloc && component_match_realloc(match, match->alloc + 16)) {
		*matchptr = static_cast<struct component_match *>(ERR_PTR(-ENOMEM));
		return;
	}
	struct component_match_array *mc = &match->compare[match->num++];
	mc->compare = compare;
	mc->compare_typed = compare_typed;
	mc->release = release;
	mc->data = compare_data;
	mc->component = nullptr;
	mc->duplicate = false;
}

int component_bind(struct component *component, struct master *master, void *data)
{
	// The master's group holds what the component's bind gives the
	// master; the component's own group what it keeps until its unbind.
	if (!devres_open_group(master->dev, nullptr, GFP_KERNEL))
		return -ENOMEM;
	if (!devres_open_group(component->dev, component, GFP_KERNEL)) {
		devres_release_group(master->dev, nullptr);
		return -ENOMEM;
	}
	dev_dbg(master->dev, "binding %s (ops %ps)\n", dev_name(component->dev), component->ops);
	int ret = component->ops->bind(component->dev, master->dev, data);
	if (!ret) {
		component->bound = true;
		devres_close_group(component->dev, nullptr);
		devres_remove_group(master->dev, nullptr);
		dev_info(master->dev, "bound %s (ops %ps)\n", dev_name(component->dev), component->ops);
	} else {
		devres_release_group(component->dev, nullptr);
		devres_release_group(master->dev, nullptr);
		if (ret != -EPROBE_DEFER)
			dev_err(master->dev, "failed to bind %s (ops %ps): %d\n", dev_name(component->dev),
				component->ops, ret);
	}
	return ret;
}

void component_unbind(struct component *component, struct master *master, void *data)
{
	WARN_ON(!component->bound);
	if (component->ops && component->ops->unbind)
		component->ops->unbind(component->dev, master->dev, data);
	component->bound = false;
	devres_release_group(component->dev, component);
}

int __component_add(struct device *dev, const struct component_ops *ops, int subcomponent)
{
	auto *component = static_cast<struct component *>(kzalloc(sizeof(struct component), GFP_KERNEL));
	if (!component)
		return -ENOMEM;
	component->ops = ops;
	component->dev = dev;
	component->subcomponent = subcomponent;
	dev_dbg(dev, "adding component (ops %ps)\n", ops);

	ovrin::mutex_guard g(component_mutex);
	list_add_tail(&component->node, &component_list);
	int ret = try_to_bring_up_masters(component);
	if (ret < 0) {
		if (component->master)
			remove_component(component->master, component);
		list_del(&component->node);
		kfree(component);
		return ret;
	}
	return 0;
}

} // namespace

core_initcall(component_debug_init);

extern "C" {

void devm_component_match_release(struct device *master, void *res)
{
	auto *match = static_cast<struct component_match *>(res);
	for (size_t i = 0; i < match->num; i++) {
		struct component_match_array *mc = &match->compare[i];
		if (mc->release)
			mc->release(master, mc->data);
	}
	kfree(match->compare);
}

void component_match_add_release(struct device *master_dev, struct component_match **matchptr,
				 void (*release)(struct device *, void *), int (*compare)(struct device *, void *),
				 void *compare_data)
{
	__component_match_add(master_dev, matchptr, release, compare, nullptr, compare_data);
}

void component_match_add_typed(struct device *master_dev, struct component_match **matchptr,
			       int (*compare_typed)(struct device *, int, void *), void *compare_data)
{
	__component_match_add(master_dev, matchptr, nullptr, nullptr, compare_typed, compare_data);
}

int component_master_add_with_match(struct device *dev, const struct component_master_ops *ops,
				    struct component_match *match)
{
	// A list left at ERR_PTR(-ENOMEM) by an addition is the caller's to
	// check; an empty or missing one names nothing to wait for.
	if (IS_ERR_OR_NULL(match))
		return match ? static_cast<int>(PTR_ERR(match)) : -EINVAL;
	if (component_match_realloc(match, match->num))
		return -ENOMEM;
	auto *master = static_cast<struct master *>(kzalloc(sizeof(struct master), GFP_KERNEL));
	if (!master)
		return -ENOMEM;
	master->dev = dev;
	master->ops = ops;
	master->match = match;
	master->dentry =
		debugfs_create_file(dev_name(dev), 0444, component_debugfs_dir, master, &component_devices_fops);

	ovrin::mutex_guard g(component_mutex);
	list_add(&master->node, &masters);
	int ret = try_to_bring_up_master(master, nullptr);
	if (ret < 0) {
		free_master(master);
		return ret;
	}
	return 0;
}

void component_master_del(struct device *dev, const struct component_master_ops *ops)
{
	ovrin::mutex_guard g(component_mutex);
	struct master *master = __master_find(dev, ops);
	if (master) {
		take_down_master(master);
		free_master(master);
	}
}

int component_add_typed(struct device *dev, const struct component_ops *ops, int subcomponent)
{
	if (WARN_ON(subcomponent == 0))
		return -EINVAL;
	return __component_add(dev, ops, subcomponent);
}

int component_add(struct device *dev, const struct component_ops *ops)
{
	return __component_add(dev, ops, 0);
}

void component_del(struct device *dev, const struct component_ops *ops)
{
	struct component *component = nullptr;
	{
		ovrin::mutex_guard g(component_mutex);
		struct component *c;
		list_for_each_entry(c, &component_list, node) {
			if (c->dev == dev && c->ops == ops) {
				list_del(&c->node);
				component = c;
				break;
			}
		}
		if (component && component->master) {
			take_down_master(component->master);
			remove_component(component->master, component);
		}
	}
	WARN_ON(!component);
	kfree(component);
}

int component_bind_all(struct device *master_dev, void *data)
{
	WARN_ON(!mutex_is_locked(&component_mutex));
	struct master *master = __master_find(master_dev, nullptr);
	if (!master)
		return -EINVAL;
	struct component_match *match = master->match;
	size_t i;
	int ret = 0;
	for (i = 0; i < match->num; i++) {
		if (match->compare[i].duplicate)
			continue;
		ret = component_bind(match->compare[i].component, master, data);
		if (ret)
			break;
	}
	if (ret) {
		// Those bound before the failure, newest first.
		while (i-- > 0)
			if (!match->compare[i].duplicate)
				component_unbind(match->compare[i].component, master, data);
	}
	return ret;
}

void component_unbind_all(struct device *master_dev, void *data)
{
	WARN_ON(!mutex_is_locked(&component_mutex));
	struct master *master = __master_find(master_dev, nullptr);
	if (!master)
		return;
	struct component_match *match = master->match;
	for (size_t i = match->num; i-- > 0;)
		if (!match->compare[i].duplicate)
			component_unbind(match->compare[i].component, master, data);
}

} // extern "C"
