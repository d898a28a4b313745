// The live tree in sysfs: a directory per node under
// /sys/firmware/devicetree/base and a read-only file per property holding
// its raw value, made at driver-model start-up and kept in step with
// property changes.
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kernfs.h>
#include <ovrin/kobject.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "of_private.h"

constinit struct kset *of_kset = nullptr;

namespace {

// Nodes live for ever on this build: nothing to free.
void of_node_release(struct kobject *)
{
}

ssize_t of_node_property_read(struct file *, struct kobject *, struct bin_attribute *bin_attr, char *buf, loff_t offset,
			      size_t count)
{
	struct property *pp = container_of(bin_attr, struct property, attr);
	loff_t available = pp->length;
	if (offset < 0)
		return -EINVAL;
	if (offset >= available || !count)
		return 0;
	if (loff_t(count) > available - offset)
		count = size_t(available - offset);
	memcpy(buf, static_cast<const char *>(pp->value) + offset, count);
	return ssize_t(count);
}

// A name not yet taken in dir: name itself, else "name#1", "name#2", ...
// up to "name#16", which is used unchecked.  The caller owns the result.
char *safe_name(struct kobject *kobj, const char *orig_name)
{
	const char *name = orig_name;
	char *copy = nullptr;
	int i = 0;
	struct kernfs_node *kn;
	while (i < 16 && kobj->sd && (kn = kernfs_find_and_get(kobj->sd, name)) != nullptr) {
		kernfs_put(kn);
		kfree(copy);
		copy = kasprintf(GFP_KERNEL, "%s#%i", orig_name, ++i);
		if (!copy)
			return nullptr;
		name = copy;
	}
	if (name == orig_name)
		return kstrdup(orig_name, GFP_KERNEL);
	pr_warn("Duplicate name in %s, renamed to \"%s\"\n", kobject_name(kobj), name);
	return copy;
}

} // namespace

constinit const struct kobj_type of_node_ktype = {
	.release = of_node_release,
};

extern "C" bool of_node_is_attached(const struct device_node *node)
{
	return node && node->kobj.state_in_sysfs;
}

extern "C" int __of_add_property_sysfs(struct device_node *np, struct property *pp)
{
	if (!of_kset || !of_node_is_attached(np))
		return 0;
	// Security labels are for the owner alone, and their size is not told.
	bool secure = strncmp(pp->name, "security-", 9) == 0;
	pp->attr.attr.name = safe_name(&np->kobj, pp->name);
	if (!pp->attr.attr.name)
		return -ENOMEM;
	pp->attr.attr.mode = secure ? 0400 : 0444;
	pp->attr.size = secure ? 0 : size_t(pp->length);
	pp->attr.read = of_node_property_read;
	int rc = sysfs_create_bin_file(&np->kobj, &pp->attr);
	if (rc) {
		WARN(1, "error adding attribute %s to node %pOF\n", pp->name, np);
		kfree(pp->attr.attr.name);
		pp->attr.attr.name = nullptr;
	}
	return rc;
}

extern "C" void __of_remove_property_sysfs(struct device_node *np, struct property *prop)
{
	if (!of_kset || !of_node_is_attached(np) || !prop->attr.attr.name)
		return;
	sysfs_remove_bin_file(&np->kobj, &prop->attr);
	kfree(prop->attr.attr.name);
	prop->attr.attr.name = nullptr;
}

extern "C" void __of_update_property_sysfs(struct device_node *np, struct property *newprop, struct property *oldprop)
{
	if (!of_kset)
		return;
	if (oldprop)
		__of_remove_property_sysfs(np, oldprop);
	__of_add_property_sysfs(np, newprop);
}

extern "C" int __of_attach_node_sysfs(struct device_node *np)
{
	if (!of_kset)
		return 0;
	np->kobj.kset = of_kset;
	struct kobject *parent_kobj = np->parent ? &np->parent->kobj : &of_kset->kobj;
	char *name = np->parent ? safe_name(parent_kobj, kbasename(np->full_name)) : safe_name(&of_kset->kobj, "base");
	if (!name)
		return -ENOMEM;
	int rc = kobject_add(&np->kobj, np->parent ? parent_kobj : nullptr, "%s", name);
	kfree(name);
	if (rc)
		return rc;
	for (struct property *pp = np->properties; pp; pp = pp->next)
		__of_add_property_sysfs(np, pp);
	return 0;
}

extern "C" void __of_detach_node_sysfs(struct device_node *np)
{
	BUG_ON(!np->kobj.state_initialized);
	if (!of_kset || !of_node_is_attached(np))
		return;
	for (struct property *pp = np->properties; pp; pp = pp->next)
		__of_remove_property_sysfs(np, pp);
	kobject_del(&np->kobj);
}

extern "C" void __init of_core_init(void)
{
	struct device_node *np;
	{
		of_mutex_guard g;
		of_kset = kset_create_and_add("devicetree", nullptr, firmware_kobj);
		if (!of_kset) {
			pr_err("OF: failed to register existing nodes\n");
			return;
		}
		for_each_of_allnodes(np) {
			__of_attach_node_sysfs(np);
			if (np->phandle && !phandle_cache[of_phandle_cache_hash(np->phandle)])
				phandle_cache[of_phandle_cache_hash(np->phandle)] = np;
		}
	}
	if (of_root)
		proc_symlink("device-tree", nullptr, "/sys/firmware/devicetree/base");
}
