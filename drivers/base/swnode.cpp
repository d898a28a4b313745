// Software nodes: firmware nodes described by kernel code (board files,
// bus code, drivers) rather than by firmware.  Each registered node is a
// kobject under /sys/kernel/software_nodes whose lifetime its reference
// count alone governs; the registered nodes are the kobject set's list.
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/kernfs.h>
#include <ovrin/kobject.h>
#include <ovrin/property.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

#include "base.h"

namespace {

struct swnode {
	int id;
	struct kobject kobj;
	struct fwnode_handle fwnode;
	const struct software_node *node;
	struct ida child_ids;
	struct list_head entry; // in parent->children
	struct list_head children;
	struct swnode *parent;
	unsigned int allocated : 1; // node and its properties are ours to free
};

constinit struct kset *swnode_kset = nullptr;
// Zero until the set is made, which initialises it.
constinit struct ida swnode_root_ids = {};

struct swnode *kobj_to_swnode(struct kobject *kobj)
{
	return container_of(kobj, struct swnode, kobj);
}

struct swnode *to_swnode(const struct fwnode_handle *fwnode)
{
	if (!is_software_node(fwnode))
		return nullptr;
	return container_of(const_cast<struct fwnode_handle *>(fwnode), struct swnode, fwnode);
}

struct swnode *software_node_to_swnode(const struct software_node *node)
{
	if (!node || !swnode_kset)
		return nullptr;
	ovrin::spin_lock_guard g(swnode_kset->list_lock);
	struct kobject *k;
	list_for_each_entry(k, &swnode_kset->list, entry) {
		struct swnode *swnode = kobj_to_swnode(k);
		if (swnode->node == node)
			return swnode;
	}
	return nullptr;
}

// Property entries.

const struct property_entry *property_entry_get(const struct property_entry *prop, const char *name)
{
	if (!prop)
		return nullptr;
	for (; prop->name; prop++)
		if (!strcmp(name, prop->name))
			return prop;
	return nullptr;
}

const void *property_get_pointer(const struct property_entry *prop)
{
	if (!prop->length)
		return nullptr;
	return prop->is_inline ? static_cast<const void *>(&prop->value) : prop->pointer;
}

bool elem_size_ok(unsigned int elem_size)
{
	return elem_size == 1 || elem_size == 2 || elem_size == 4 || elem_size == 8;
}

// The stored bytes as they are: the entry's type is not compared with
// the element size.
int property_entry_read_int_array(const struct property_entry *props, const char *name, unsigned int elem_size,
				  void *val, size_t nval)
{
	const struct property_entry *prop;
	if (!val) {
		prop = property_entry_get(props, name);
		if (!prop)
			return -EINVAL;
		// Counting by a size of 0 would divide by it.
		if (!elem_size)
			return -ENXIO;
		return int(prop->length / elem_size);
	}
	if (!elem_size_ok(elem_size))
		return -ENXIO;
	prop = property_entry_get(props, name);
	if (!prop)
		return -EINVAL;
	const void *pointer = property_get_pointer(prop);
	if (!pointer)
		return -ENODATA;
	if (nval > prop->length / elem_size)
		return -EOVERFLOW;
	memcpy(val, pointer, nval * elem_size);
	return 0;
}

int property_entry_read_string_array(const struct property_entry *props, const char *name, const char **strings,
				     size_t nval)
{
	const struct property_entry *prop = property_entry_get(props, name);
	if (!prop)
		return -EINVAL;
	size_t count = prop->length / sizeof(const char *);
	if (!strings)
		return int(count);
	if (count > nval)
		count = nval;
	const void *pointer = property_get_pointer(prop);
	if (!pointer)
		return -ENODATA;
	memcpy(strings, pointer, count * sizeof(const char *));
	return int(count);
}

void property_entry_free_data(const struct property_entry *p)
{
	const void *pointer = property_get_pointer(p);
	if (p->type == DEV_PROP_STRING && pointer) {
		const char *const *src = static_cast<const char *const *>(pointer);
		for (size_t i = 0; i < p->length / sizeof(const char *); i++)
			kfree(src[i]);
	}
	if (!p->is_inline)
		kfree(p->pointer);
	kfree(p->name);
}

bool property_copy_string_array(const char **dst, const char *const *src, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (!src[i]) {
			dst[i] = nullptr;
			continue;
		}
		dst[i] = kstrdup(src[i], GFP_KERNEL);
		if (!dst[i]) {
			while (i--)
				kfree(dst[i]);
			return false;
		}
	}
	return true;
}

int property_entry_copy_data(struct property_entry *dst, const struct property_entry *src)
{
	const void *pointer = property_get_pointer(src);
	if (!src->is_inline && !src->length)
		return -ENODATA;
	if (src->type == DEV_PROP_REF && src->is_inline)
		return -EINVAL;

	void *dst_ptr;
	if (src->length <= sizeof(dst->value)) {
		dst_ptr = &dst->value;
		dst->is_inline = true;
	} else {
		dst_ptr = kmalloc(src->length, GFP_KERNEL);
		if (!dst_ptr)
			return -ENOMEM;
		dst->pointer = dst_ptr;
	}

	if (src->type == DEV_PROP_STRING) {
		if (!property_copy_string_array(static_cast<const char **>(dst_ptr),
						static_cast<const char *const *>(pointer),
						src->length / sizeof(const char *))) {
			if (!dst->is_inline)
				kfree(dst->pointer);
			return -ENOMEM;
		}
	} else if (src->length) {
		memcpy(dst_ptr, pointer, src->length);
	}

	dst->length = src->length;
	dst->type = src->type;
	dst->name = kstrdup(src->name, GFP_KERNEL);
	if (!dst->name) {
		property_entry_free_data(dst);
		return -ENOMEM;
	}
	return 0;
}

// Registration.

void software_node_release(struct kobject *kobj)
{
	struct swnode *swnode = kobj_to_swnode(kobj);
	if (swnode->parent) {
		ida_free(&swnode->parent->child_ids, unsigned(swnode->id));
		list_del(&swnode->entry);
	} else {
		ida_free(&swnode_root_ids, unsigned(swnode->id));
	}
	if (swnode->allocated) {
		property_entries_free(swnode->node->properties);
		kfree(swnode->node);
	}
	ida_destroy(&swnode->child_ids);
	kfree(swnode);
}

const struct kobj_type software_node_type = {
	.release = software_node_release,
	.sysfs_ops = &kobj_sysfs_ops,
};

struct fwnode_handle *swnode_register(const struct software_node *node, struct swnode *parent, bool allocated)
{
	int ret;
	auto *swnode = static_cast<struct swnode *>(kzalloc(sizeof(struct swnode), GFP_KERNEL));
	if (!swnode) {
		ret = -ENOMEM;
		goto out_err;
	}
	ret = ida_alloc(parent ? &parent->child_ids : &swnode_root_ids, GFP_KERNEL);
	if (ret < 0) {
		kfree(swnode);
		goto out_err;
	}

	swnode->id = ret;
	swnode->node = node;
	swnode->parent = parent;
	swnode->allocated = allocated;
	swnode->kobj.kset = swnode_kset;
	swnode->fwnode.ops = &software_node_ops;
	ida_init(&swnode->child_ids);
	INIT_LIST_HEAD(&swnode->entry);
	INIT_LIST_HEAD(&swnode->children);

	// From here on the kobject's release frees everything.
	if (node->name)
		ret = kobject_init_and_add(&swnode->kobj, &software_node_type, parent ? &parent->kobj : nullptr, "%s",
					   node->name);
	else
		ret = kobject_init_and_add(&swnode->kobj, &software_node_type, parent ? &parent->kobj : nullptr,
					   "node%d", swnode->id);
	if (ret) {
		kobject_put(&swnode->kobj);
		return static_cast<struct fwnode_handle *>(ERR_PTR(ret));
	}

	if (parent)
		list_add_tail(&swnode->entry, &parent->children);
	kobject_uevent(&swnode->kobj, KOBJ_ADD);
	return &swnode->fwnode;

out_err:
	// A description we made goes with the registration that failed.
	if (allocated) {
		property_entries_free(node->properties);
		kfree(node);
	}
	return static_cast<struct fwnode_handle *>(ERR_PTR(ret));
}

// The operations of a software node's handle.

struct fwnode_handle *software_node_get(struct fwnode_handle *fwnode)
{
	struct swnode *swnode = to_swnode(fwnode);
	if (!swnode)
		return nullptr;
	kobject_get(&swnode->kobj);
	return &swnode->fwnode;
}

void software_node_put(struct fwnode_handle *fwnode)
{
	kobject_put(&to_swnode(fwnode)->kobj);
}

bool software_node_property_present(const struct fwnode_handle *fwnode, const char *propname)
{
	return property_entry_get(to_swnode(fwnode)->node->properties, propname) != nullptr;
}

int software_node_read_int_array(const struct fwnode_handle *fwnode, const char *propname, unsigned int elem_size,
				 void *val, size_t nval)
{
	return property_entry_read_int_array(to_swnode(fwnode)->node->properties, propname, elem_size, val, nval);
}

int software_node_read_string_array(const struct fwnode_handle *fwnode, const char *propname, const char **val,
				    size_t nval)
{
	return property_entry_read_string_array(to_swnode(fwnode)->node->properties, propname, val, nval);
}

const char *software_node_get_name(const struct fwnode_handle *fwnode)
{
	const struct swnode *swnode = to_swnode(fwnode);
	if (!swnode)
		return "(null)";
	return kobject_name(&swnode->kobj);
}

const char *software_node_get_name_prefix(const struct fwnode_handle *fwnode)
{
	struct fwnode_handle *parent = fwnode_get_parent(fwnode);
	if (!parent)
		return "";
	// Software nodes have no prefix of their own: a path through them
	// starts at the first ancestor of another kind.
	while (is_software_node(parent))
		parent = fwnode_get_next_parent(parent);
	const char *prefix = fwnode_get_name_prefix(parent);
	fwnode_handle_put(parent);
	return prefix ? prefix : "/";
}

struct fwnode_handle *software_node_get_parent(const struct fwnode_handle *fwnode)
{
	struct swnode *swnode = to_swnode(fwnode);
	if (!swnode || !swnode->parent)
		return nullptr;
	return fwnode_handle_get(&swnode->parent->fwnode);
}

struct fwnode_handle *software_node_get_next_child(const struct fwnode_handle *fwnode, struct fwnode_handle *child)
{
	struct swnode *p = to_swnode(fwnode);
	struct swnode *c = to_swnode(child);
	struct swnode *next = nullptr;
	if (p && !list_empty(&p->children) && !(c && list_is_last(&c->entry, &p->children)))
		next = c ? list_next_entry(c, entry) : list_first_entry(&p->children, struct swnode, entry);
	fwnode_handle_put(child);
	return next ? fwnode_handle_get(&next->fwnode) : nullptr;
}

struct fwnode_handle *software_node_get_named_child_node(const struct fwnode_handle *fwnode, const char *childname)
{
	struct swnode *swnode = to_swnode(fwnode);
	if (!swnode)
		return nullptr;
	struct swnode *child;
	list_for_each_entry(child, &swnode->children, entry)
		if (!strcmp(childname, kobject_name(&child->kobj)))
			return fwnode_handle_get(&child->fwnode);
	return nullptr;
}

int software_node_get_reference_args(const struct fwnode_handle *fwnode, const char *propname, const char *nargs_prop,
				     unsigned int nargs, unsigned int index, struct fwnode_reference_args *args)
{
	struct swnode *swnode = to_swnode(fwnode);
	if (!swnode)
		return -ENOENT;
	const struct property_entry *prop = property_entry_get(swnode->node->properties, propname);
	if (!prop)
		return -ENOENT;
	if (prop->type != DEV_PROP_REF || prop->is_inline)
		return -EINVAL;
	if (size_t(index) >= prop->length / sizeof(struct software_node_ref_args))
		return -ENOENT;
	const auto *ref = static_cast<const struct software_node_ref_args *>(prop->pointer) + index;
	struct fwnode_handle *refnode = software_node_fwnode(ref->node);
	if (!refnode)
		return -ENOENT;
	if (nargs_prop) {
		u32 count;
		int error = property_entry_read_int_array(ref->node->properties, nargs_prop, sizeof(u32), &count, 1);
		if (error)
			return error;
		nargs = count;
	}
	if (nargs > NR_FWNODE_REFERENCE_ARGS)
		return -EINVAL;
	if (!args)
		return 0;
	args->fwnode = software_node_get(refnode);
	args->nargs = nargs;
	for (unsigned int i = 0; i < nargs; i++)
		args->args[i] = ref->args[i];
	return 0;
}

} // namespace

extern "C" {

const struct fwnode_operations software_node_ops = {
	.get = software_node_get,
	.put = software_node_put,
	.property_present = software_node_property_present,
	.property_read_int_array = software_node_read_int_array,
	.property_read_string_array = software_node_read_string_array,
	.get_name = software_node_get_name,
	.get_name_prefix = software_node_get_name_prefix,
	.get_parent = software_node_get_parent,
	.get_next_child_node = software_node_get_next_child,
	.get_named_child_node = software_node_get_named_child_node,
	.get_reference_args = software_node_get_reference_args,
};

bool is_software_node(const struct fwnode_handle *fwnode)
{
	return !IS_ERR_OR_NULL(fwnode) && fwnode->ops == &software_node_ops;
}
EXPORT_SYMBOL_GPL(is_software_node);

const struct software_node *to_software_node(const struct fwnode_handle *fwnode)
{
	const struct swnode *swnode = to_swnode(fwnode);
	return swnode ? swnode->node : nullptr;
}
EXPORT_SYMBOL_GPL(to_software_node);

struct fwnode_handle *software_node_fwnode(const struct software_node *node)
{
	struct swnode *swnode = software_node_to_swnode(node);
	return swnode ? &swnode->fwnode : nullptr;
}
EXPORT_SYMBOL_GPL(software_node_fwnode);

const struct software_node *software_node_find_by_name(const struct software_node *parent, const char *name)
{
	if (!name || !swnode_kset)
		return nullptr;
	ovrin::spin_lock_guard g(swnode_kset->list_lock);
	struct kobject *k;
	list_for_each_entry(k, &swnode_kset->list, entry) {
		struct swnode *swnode = kobj_to_swnode(k);
		if (swnode->node->parent == parent && swnode->node->name && !strcmp(name, swnode->node->name)) {
			kobject_get(&swnode->kobj);
			return swnode->node;
		}
	}
	return nullptr;
}
EXPORT_SYMBOL_GPL(software_node_find_by_name);

struct property_entry *property_entries_dup(const struct property_entry *properties)
{
	if (!properties)
		return nullptr;
	size_t n = 0;
	while (properties[n].name)
		n++;
	auto *p = static_cast<struct property_entry *>(kcalloc(n + 1, sizeof(struct property_entry), GFP_KERNEL));
	if (!p)
		return static_cast<struct property_entry *>(ERR_PTR(-ENOMEM));
	for (size_t i = 0; i < n; i++) {
		int ret = property_entry_copy_data(&p[i], &properties[i]);
		if (ret) {
			while (i--)
				property_entry_free_data(&p[i]);
			kfree(p);
			return static_cast<struct property_entry *>(ERR_PTR(ret));
		}
	}
	return p;
}
EXPORT_SYMBOL_GPL(property_entries_dup);

void property_entries_free(const struct property_entry *properties)
{
	if (!properties)
		return;
	for (const struct property_entry *p = properties; p->name; p++)
		property_entry_free_data(p);
	kfree(properties);
}
EXPORT_SYMBOL_GPL(property_entries_free);

int software_node_register(const struct software_node *node)
{
	if (software_node_to_swnode(node))
		return -EEXIST;
	struct swnode *parent = software_node_to_swnode(node->parent);
	if (node->parent && !parent)
		return -EINVAL;
	struct fwnode_handle *fwnode = swnode_register(node, parent, false);
	return IS_ERR(fwnode) ? int(PTR_ERR(fwnode)) : 0;
}
EXPORT_SYMBOL_GPL(software_node_register);

void software_node_unregister(const struct software_node *node)
{
	struct swnode *swnode = software_node_to_swnode(node);
	if (swnode)
		fwnode_remove_software_node(&swnode->fwnode);
}
EXPORT_SYMBOL_GPL(software_node_unregister);

int software_node_register_nodes(const struct software_node *nodes)
{
	for (int i = 0; nodes[i].name; i++) {
		int ret = software_node_register(&nodes[i]);
		if (ret) {
			software_node_unregister_nodes(nodes);
			return ret;
		}
	}
	return 0;
}
EXPORT_SYMBOL_GPL(software_node_register_nodes);

void software_node_unregister_nodes(const struct software_node *nodes)
{
	for (int i = 0; nodes[i].name; i++)
		software_node_unregister(&nodes[i]);
}
EXPORT_SYMBOL_GPL(software_node_unregister_nodes);

int software_node_register_node_group(const struct software_node **node_group)
{
	if (!node_group)
		return 0;
	for (int i = 0; node_group[i]; i++) {
		int ret = software_node_register(node_group[i]);
		if (ret) {
			software_node_unregister_node_group(node_group);
			return ret;
		}
	}
	return 0;
}
EXPORT_SYMBOL_GPL(software_node_register_node_group);

void software_node_unregister_node_group(const struct software_node **node_group)
{
	if (!node_group)
		return;
	for (int i = 0; node_group[i]; i++)
		software_node_unregister(node_group[i]);
}
EXPORT_SYMBOL_GPL(software_node_unregister_node_group);

struct fwnode_handle *fwnode_create_software_node(const struct property_entry *properties,
						  const struct fwnode_handle *parent)
{
	if (IS_ERR(parent))
		return const_cast<struct fwnode_handle *>(parent);
	struct swnode *p = nullptr;
	if (parent) {
		p = to_swnode(parent);
		if (!p)
			return static_cast<struct fwnode_handle *>(ERR_PTR(-EINVAL));
	}
	auto *node = static_cast<struct software_node *>(kzalloc(sizeof(struct software_node), GFP_KERNEL));
	if (!node)
		return static_cast<struct fwnode_handle *>(ERR_PTR(-ENOMEM));
	struct property_entry *props = property_entries_dup(properties);
	if (IS_ERR(props)) {
		kfree(node);
		return static_cast<struct fwnode_handle *>(static_cast<void *>(props));
	}
	node->properties = props;
	node->parent = p ? p->node : nullptr;
	return swnode_register(node, p, true);
}
EXPORT_SYMBOL_GPL(fwnode_create_software_node);

void fwnode_remove_software_node(struct fwnode_handle *fwnode)
{
	struct swnode *swnode = to_swnode(fwnode);
	if (swnode)
		kobject_put(&swnode->kobj);
}
EXPORT_SYMBOL_GPL(fwnode_remove_software_node);

int software_node_notify(struct device *dev, unsigned long action)
{
	struct fwnode_handle *fwnode = dev_fwnode(dev);
	if (!fwnode)
		return 0;
	if (!is_software_node(fwnode))
		fwnode = fwnode->secondary;
	struct swnode *swnode = to_swnode(fwnode);
	if (!swnode)
		return 0;

	if (action == 0) {
		if (sysfs_create_link(&dev->kobj, &swnode->kobj, "software_node"))
			return 0;
		if (sysfs_create_link(&swnode->kobj, &dev->kobj, dev_name(dev))) {
			sysfs_remove_link(&dev->kobj, "software_node");
			return 0;
		}
		kobject_get(&swnode->kobj);
	} else if (action == 1) {
		// Only an addition that made its links took a reference.
		struct kernfs_node *link = kernfs_find_and_get_ns(swnode->kobj.sd, dev_name(dev), nullptr);
		sysfs_remove_link(&dev->kobj, "software_node");
		if (!link)
			return 0;
		kernfs_put(link);
		sysfs_remove_link(&swnode->kobj, dev_name(dev));
		kobject_put(&swnode->kobj);
	}
	return 0;
}

int device_add_properties(struct device *dev, const struct property_entry *properties)
{
	struct fwnode_handle *fwnode = fwnode_create_software_node(properties, nullptr);
	if (IS_ERR(fwnode))
		return int(PTR_ERR(fwnode));
	set_secondary_fwnode(dev, fwnode);
	return 0;
}
EXPORT_SYMBOL_GPL(device_add_properties);

void device_remove_properties(struct device *dev)
{
	struct fwnode_handle *fwnode = dev_fwnode(dev);
	if (!fwnode)
		return;
	if (is_software_node(fwnode->secondary)) {
		fwnode_remove_software_node(fwnode->secondary);
		set_secondary_fwnode(dev, nullptr);
		return;
	}
	// A device with no node of its own got the properties' node as its
	// only one; a node the properties did not make is not ours to drop.
	struct swnode *swnode = to_swnode(fwnode);
	if (swnode && swnode->allocated && !swnode->parent) {
		dev->fwnode = nullptr;
		fwnode_remove_software_node(fwnode);
	}
}
EXPORT_SYMBOL_GPL(device_remove_properties);

int software_node_init(void)
{
	if (swnode_kset)
		return 0;
	ida_init(&swnode_root_ids);
	swnode_kset = kset_create_and_add("software_nodes", nullptr, kernel_kobj);
	return swnode_kset ? 0 : -ENOMEM;
}

} // extern "C"

postcore_initcall(software_node_init);
