// Stand-in for sysfs (the pseudo-file-system layer) until it is built: a
// tree of named nodes, without file contents, enough for kobjects to make,
// name, move and remove their directories and attribute files.
//
// Nodes come from a fixed pool.  Names are unique within a directory (per
// namespace tag once tagging is switched on): a duplicate gives -EEXIST.
// Removing a node removes everything below it.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/kobject.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

struct kernfs_node {
	const char *name;
	struct kernfs_node *parent;
	const void *ns;
	struct kobject *priv;
	int count;
	bool active;
	bool dir;
	bool ns_enabled;
};

namespace {

constexpr int NODES = 1024;
constinit kernfs_node nodes[NODES] = {};
constinit kernfs_node root = {"", nullptr, nullptr, nullptr, 1, true, true, false};

kernfs_node *find(kernfs_node *parent, const char *name, const void *ns)
{
	for (kernfs_node &n : nodes) {
		if (n.active && n.parent == parent && !strcmp(n.name, name) && (!parent->ns_enabled || n.ns == ns))
			return &n;
	}
	return nullptr;
}

bool has_children(kernfs_node *parent)
{
	for (kernfs_node &n : nodes)
		if (n.active && n.parent == parent)
			return true;
	return false;
}

int add(kernfs_node *parent, const char *name, const void *ns, bool dir, struct kobject *priv, kernfs_node **out)
{
	if (!parent)
		return -ENOENT;
	if (find(parent, name, ns))
		return -EEXIST;
	for (kernfs_node &n : nodes) {
		if (!n.active && n.count == 0) {
			const char *copy = kstrdup(name, GFP_KERNEL);
			if (!copy)
				return -ENOMEM;
			n = kernfs_node{copy, parent, ns, priv, 1, true, dir, false};
			if (out)
				*out = &n;
			return 0;
		}
	}
	return -ENOSPC;
}

void remove(kernfs_node *kn)
{
	if (!kn || !kn->active)
		return;
	for (kernfs_node &n : nodes)
		if (n.active && n.parent == kn)
			remove(&n);
	kn->active = false;
	kernfs_put(kn);
}

kernfs_node *dir_of(struct kobject *kobj)
{
	return kobj ? kobj->sd : sysfs_root_kn;
}

} // namespace

extern "C" {
constinit struct kernfs_node *sysfs_root_kn = &root;
}

extern "C" void kernfs_get(struct kernfs_node *kn)
{
	if (kn)
		kn->count++;
}

extern "C" void kernfs_put(struct kernfs_node *kn)
{
	if (!kn || kn == &root)
		return;
	WARN_ON(kn->count <= 0);
	if (--kn->count == 0) {
		kfree(kn->name);
		kn->name = nullptr;
	}
}

extern "C" struct kernfs_node *kernfs_find_and_get_ns(struct kernfs_node *parent, const char *name, const void *ns)
{
	kernfs_node *kn = find(parent, name, ns);
	kernfs_get(kn);
	return kn;
}

extern "C" int sysfs_create_dir_ns(struct kobject *kobj, const void *ns)
{
	kernfs_node *parent = kobj->parent ? kobj->parent->sd : sysfs_root_kn;
	return add(parent, kobject_name(kobj), ns, true, kobj, &kobj->sd);
}

extern "C" void sysfs_remove_dir(struct kobject *kobj)
{
	kernfs_node *kn = kobj->sd;
	kobj->sd = nullptr;
	remove(kn);
}

extern "C" int sysfs_rename_dir_ns(struct kobject *kobj, const char *new_name, const void *new_ns)
{
	kernfs_node *kn = kobj->sd;
	if (!kn)
		return -ENOENT;
	kernfs_node *same = find(kn->parent, new_name, new_ns);
	if (same && same != kn)
		return -EEXIST;
	const char *copy = kstrdup(new_name, GFP_KERNEL);
	if (!copy)
		return -ENOMEM;
	kfree(kn->name);
	kn->name = copy;
	kn->ns = new_ns;
	return 0;
}

extern "C" int sysfs_move_dir_ns(struct kobject *kobj, struct kobject *new_parent_kobj, const void *new_ns)
{
	kernfs_node *kn = kobj->sd;
	kernfs_node *parent = new_parent_kobj ? new_parent_kobj->sd : sysfs_root_kn;
	if (!kn || !parent)
		return -ENOENT;
	kernfs_node *same = find(parent, kn->name, new_ns);
	if (same && same != kn)
		return -EEXIST;
	kn->parent = parent;
	kn->ns = new_ns;
	return 0;
}

extern "C" int sysfs_create_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns)
{
	return add(kobj->sd, attr->name, ns, false, kobj, nullptr);
}

extern "C" void sysfs_remove_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns)
{
	if (kobj->sd)
		remove(find(kobj->sd, attr->name, ns));
}

extern "C" int sysfs_create_groups(struct kobject *kobj, const struct attribute_group **groups)
{
	for (int g = 0; groups[g]; g++) {
		const struct attribute_group *grp = groups[g];
		kernfs_node *dir = dir_of(kobj);
		int error = 0;
		if (grp->name)
			error = add(dir, grp->name, nullptr, true, kobj, &dir);
		for (int i = 0; !error && grp->attrs && grp->attrs[i]; i++) {
			struct attribute *attr = grp->attrs[i];
			if (grp->is_visible && !grp->is_visible(kobj, attr, i))
				continue;
			error = add(dir, attr->name, nullptr, false, kobj, nullptr);
		}
		if (error) {
			sysfs_remove_groups(kobj, groups);
			return error;
		}
	}
	return 0;
}

extern "C" void sysfs_remove_groups(struct kobject *kobj, const struct attribute_group **groups)
{
	if (!groups || !kobj->sd)
		return;
	for (int g = 0; groups[g]; g++) {
		const struct attribute_group *grp = groups[g];
		if (grp->name) {
			remove(find(kobj->sd, grp->name, nullptr));
			continue;
		}
		for (int i = 0; grp->attrs && grp->attrs[i]; i++)
			remove(find(kobj->sd, grp->attrs[i]->name, nullptr));
	}
}

extern "C" void sysfs_enable_ns(struct kernfs_node *kn)
{
	WARN_ON_ONCE(!kn->dir || has_children(kn));
	kn->ns_enabled = true;
}
