// Kobjects and ksets: initialisation, naming, adding to and removing from
// sysfs, reference counting and release, paths, rename and move, dynamic
// kobjects and ksets.
//
// Life cycle: zeroed -> initialised (count 1) -> in sysfs (member of its
// kset, parent referenced) -> deleted -> released when the count reaches
// zero.  The embedding object is freed only by its type's release.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/kobject.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

// Links the kobject at the tail of its kset's list; membership holds a
// reference on the kset.
void kobj_kset_join(struct kobject *kobj)
{
	if (!kobj->kset)
		return;
	kset_get(kobj->kset);
	ovrin::spin_lock_guard g(kobj->kset->list_lock);
	list_add_tail(&kobj->entry, &kobj->kset->list);
}

void kobj_kset_leave(struct kobject *kobj)
{
	if (!kobj->kset)
		return;
	{
		ovrin::spin_lock_guard g(kobj->kset->list_lock);
		list_del_init(&kobj->entry);
	}
	kset_put(kobj->kset);
}

void kobject_init_internal(struct kobject *kobj)
{
	kref_init(&kobj->kref);
	INIT_LIST_HEAD(&kobj->entry);
	kobj->state_in_sysfs = 0;
	kobj->state_add_uevent_sent = 0;
	kobj->state_remove_uevent_sent = 0;
	kobj->state_initialized = 1;
}

// The attribute files and groups every object of the type carries.
int populate_dir(struct kobject *kobj)
{
	const struct kobj_type *t = get_ktype(kobj);
	if (t->default_attrs) {
		for (int i = 0; t->default_attrs[i]; i++) {
			int error = sysfs_create_file(kobj, t->default_attrs[i]);
			if (error)
				return error;
		}
	}
	return 0;
}

int create_dir(struct kobject *kobj)
{
	const struct kobj_type *ktype = get_ktype(kobj);
	int error = sysfs_create_dir_ns(kobj, kobject_namespace(kobj));
	if (error)
		return error;

	error = populate_dir(kobj);
	if (!error && ktype->default_groups)
		error = sysfs_create_groups(kobj, ktype->default_groups);
	if (error) {
		sysfs_remove_dir(kobj);
		return error;
	}

	// Held until the kobject leaves sysfs, so that the directory node
	// outlives a racing removal of the directory itself.
	kernfs_get(kobj->sd);

	const struct kobj_ns_type_operations *ops = kobj_child_ns_ops(kobj);
	if (ops) {
		BUG_ON(ops->type <= KOBJ_NS_TYPE_NONE);
		BUG_ON(ops->type >= KOBJ_NS_TYPES);
		BUG_ON(!kobj_ns_type_registered(ops->type));
		sysfs_enable_ns(kobj->sd);
	}
	return 0;
}

int kobject_add_internal(struct kobject *kobj)
{
	if (!kobj)
		return -ENOENT;

	if (!kobj->name || !kobj->name[0]) {
		WARN(1, "kobject: (%p): attempted to be registered with empty name!\n", kobj);
		return -EINVAL;
	}

	struct kobject *parent = kobject_get(kobj->parent);

	// A member of a kset without a parent of its own lives in the kset's
	// directory.
	if (kobj->kset) {
		if (!parent)
			parent = kobject_get(&kobj->kset->kobj);
		kobj_kset_join(kobj);
		kobj->parent = parent;
	}

	pr_debug("kobject: '%s' (%p): %s: parent: '%s', set: '%s'\n", kobject_name(kobj), kobj, __func__,
		 parent ? kobject_name(parent) : "<NULL>", kobj->kset ? kobject_name(&kobj->kset->kobj) : "<NULL>");

	int error = create_dir(kobj);
	if (error) {
		kobj_kset_leave(kobj);
		kobject_put(parent);
		kobj->parent = nullptr;

		if (error == -EEXIST)
			pr_err("%s failed for %s with -EEXIST, don't try to register things with the same name in the "
			       "same directory.\n",
			       __func__, kobject_name(kobj));
		else
			pr_err("%s failed for %s (error: %d parent: %s)\n", __func__, kobject_name(kobj), error,
			       parent ? kobject_name(parent) : "'none'");
		return error;
	}

	kobj->state_in_sysfs = 1;
	return 0;
}

int kobject_add_varg(struct kobject *kobj, struct kobject *parent, const char *fmt, va_list vargs)
{
	int retval = kobject_set_name_vargs(kobj, fmt, vargs);
	if (retval) {
		pr_err("kobject: can not set name properly!\n");
		return retval;
	}
	kobj->parent = parent;
	return kobject_add_internal(kobj);
}

// Adding twice would link the kobject into its kset a second time and, on
// the inevitable -EEXIST, unlink it and clear the parent of the live one.
bool refuse_added_twice(struct kobject *kobj)
{
	if (!kobj->state_in_sysfs)
		return false;
	pr_err("kobject '%s' (%p): tried to add an object already in sysfs, something is seriously wrong.\n",
	       kobject_name(kobj), kobj);
	dump_stack();
	return true;
}

// Removes the kobject from sysfs and from its kset; the caller deals with
// the reference on the parent.
void __kobject_del(struct kobject *kobj)
{
	const struct kobj_type *ktype = get_ktype(kobj);
	if (ktype && ktype->default_groups)
		sysfs_remove_groups(kobj, ktype->default_groups);

	if (kobj->state_add_uevent_sent && !kobj->state_remove_uevent_sent) {
		pr_debug("kobject: '%s' (%p): auto cleanup 'remove' event\n", kobject_name(kobj), kobj);
		kobject_uevent(kobj, KOBJ_REMOVE);
	}

	struct kernfs_node *sd = kobj->sd;
	sysfs_remove_dir(kobj);
	sysfs_put(sd);

	kobj->state_in_sysfs = 0;
	kobj_kset_leave(kobj);
	kobj->parent = nullptr;
}

void kobject_cleanup(struct kobject *kobj)
{
	struct kobject *parent = kobj->parent;
	const struct kobj_type *t = get_ktype(kobj);
	const char *name = kobj->name;

	pr_debug("kobject: '%s' (%p): %s, parent %p\n", kobject_name(kobj), kobj, __func__, kobj->parent);

	if (t && !t->release)
		pr_debug("kobject: '%s' (%p): does not have a release() function, it is broken and must be fixed. See "
			 "Documentation/core-api/kobject.rst.\n",
			 kobject_name(kobj), kobj);

	// The parent reference exists only while in sysfs.
	if (kobj->state_in_sysfs) {
		pr_debug("kobject: '%s' (%p): auto cleanup kobject_del\n", kobject_name(kobj), kobj);
		__kobject_del(kobj);
	} else {
		parent = nullptr;
	}

	if (t && t->release) {
		pr_debug("kobject: '%s' (%p): calling ktype release\n", kobject_name(kobj), kobj);
		t->release(kobj);
	}

	// After release, so that release may still print the name.
	if (name) {
		pr_debug("kobject: '%s': free name\n", name);
		kfree_const(name);
	}

	kobject_put(parent);
}

void kobject_release(struct kref *kref)
{
	kobject_cleanup(container_of(kref, struct kobject, kref));
}

void dynamic_kobj_release(struct kobject *kobj)
{
	pr_debug("kobject: (%p): %s\n", kobj, __func__);
	kfree(kobj);
}

void kset_release(struct kobject *kobj)
{
	struct kset *kset = container_of(kobj, struct kset, kobj);
	pr_debug("kobject: '%s' (%p): %s\n", kobject_name(kobj), kobj, __func__);
	kfree(kset);
}

void kset_get_ownership(struct kobject *kobj, kuid_t *uid, kgid_t *gid)
{
	if (kobj->parent)
		kobject_get_ownership(kobj->parent, uid, gid);
}

ssize_t kobj_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct kobj_attribute *kattr = container_of(attr, struct kobj_attribute, attr);
	return kattr->show ? kattr->show(kobj, kattr, buf) : -EIO;
}

ssize_t kobj_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct kobj_attribute *kattr = container_of(attr, struct kobj_attribute, attr);
	return kattr->store ? kattr->store(kobj, kattr, buf, count) : -EIO;
}

// Length of the path, or 0 when an ancestor has no name.
size_t get_kobj_path_length(struct kobject *kobj)
{
	size_t length = 1;
	for (struct kobject *parent = kobj; parent; parent = parent->parent) {
		if (!kobject_name(parent))
			return 0;
		length += strlen(kobject_name(parent)) + 1;
	}
	return length;
}

// False when the names no longer fit (a rename happened meanwhile).
bool fill_kobj_path(struct kobject *kobj, char *path, size_t length)
{
	--length;
	for (struct kobject *parent = kobj; parent; parent = parent->parent) {
		size_t cur = strlen(kobject_name(parent));
		if (length < cur + 1)
			return false;
		length -= cur;
		memcpy(path + length, kobject_name(parent), cur);
		path[--length] = '/';
	}
	pr_debug("kobject: '%s' (%p): %s: path = '%s'\n", kobject_name(kobj), kobj, __func__, path);
	return length == 0;
}

// Builds "DEVPATH_OLD=<path>" for the move event; null when out of memory.
char *old_devpath_var(struct kobject *kobj, char **devpath)
{
	*devpath = kobject_get_path(kobj, GFP_KERNEL);
	if (!*devpath)
		return nullptr;
	size_t size = strlen(*devpath) + 15;
	char *var = (char *)kmalloc(size, GFP_KERNEL);
	if (var)
		snprintf(var, size, "DEVPATH_OLD=%s", *devpath);
	return var;
}

} // namespace

extern "C" {

constinit const struct sysfs_ops kobj_sysfs_ops = {
	.show = kobj_attr_show,
	.store = kobj_attr_store,
};

constinit const struct kobj_type dynamic_kobj_ktype = {
	.release = dynamic_kobj_release,
	.sysfs_ops = &kobj_sysfs_ops,
};

constinit const struct kobj_type kset_ktype = {
	.release = kset_release,
	.sysfs_ops = &kobj_sysfs_ops,
	.get_ownership = kset_get_ownership,
};

} // extern "C"

extern "C" void kobject_init(struct kobject *kobj, const struct kobj_type *ktype)
{
	const char *err_str;

	if (!kobj) {
		err_str = "invalid kobject pointer!";
		goto error;
	}
	if (!ktype) {
		err_str = "must have a ktype to be initialized properly!";
		goto error;
	}
	if (kobj->state_initialized) {
		pr_err("kobject (%p): tried to init an initialized object, something is seriously wrong.\n", kobj);
		dump_stack();
	}

	kobject_init_internal(kobj);
	kobj->ktype = ktype;
	return;

error:
	pr_err("kobject (%p): %s\n", kobj, err_str);
	dump_stack();
}

extern "C" int kobject_set_name_vargs(struct kobject *kobj, const char *fmt, va_list vargs)
{
	// No format keeps the name; an unnamed kobject stays unnamed and is
	// refused by the add.
	if (!fmt)
		return 0;

	const char *s = kvasprintf_const(GFP_KERNEL, fmt, vargs);
	if (!s)
		return -ENOMEM;

	// '/' would make a path out of a name; sysfs names use '!' instead.
	if (strchr(s, '/')) {
		char *t = kstrdup(s, GFP_KERNEL);
		kfree_const(s);
		if (!t)
			return -ENOMEM;
		strreplace(t, '/', '!');
		s = t;
	}
	kfree_const(kobj->name);
	kobj->name = s;
	return 0;
}

extern "C" int kobject_set_name(struct kobject *kobj, const char *fmt, ...)
{
	va_list vargs;
	va_start(vargs, fmt);
	int retval = kobject_set_name_vargs(kobj, fmt, vargs);
	va_end(vargs);
	return retval;
}

extern "C" int kobject_add(struct kobject *kobj, struct kobject *parent, const char *fmt, ...)
{
	if (!kobj)
		return -EINVAL;

	if (!kobj->state_initialized) {
		pr_err("kobject '%s' (%p): tried to add an uninitialized object, something is seriously wrong.\n",
		       kobject_name(kobj), kobj);
		dump_stack();
		return -EINVAL;
	}
	if (refuse_added_twice(kobj))
		return -EINVAL;

	va_list args;
	va_start(args, fmt);
	int retval = kobject_add_varg(kobj, parent, fmt, args);
	va_end(args);
	return retval;
}

extern "C" int kobject_init_and_add(struct kobject *kobj, const struct kobj_type *ktype, struct kobject *parent,
				    const char *fmt, ...)
{
	if (kobj && refuse_added_twice(kobj))
		return -EINVAL;
	kobject_init(kobj, ktype);
	if (!kobj || !kobj->state_initialized)
		return -EINVAL;

	va_list args;
	va_start(args, fmt);
	int retval = kobject_add_varg(kobj, parent, fmt, args);
	va_end(args);
	return retval;
}

extern "C" struct kobject *kobject_create(void)
{
	struct kobject *kobj = (struct kobject *)kzalloc(sizeof(*kobj), GFP_KERNEL);
	if (!kobj)
		return nullptr;
	kobject_init(kobj, &dynamic_kobj_ktype);
	return kobj;
}

extern "C" struct kobject *kobject_create_and_add(const char *name, struct kobject *parent)
{
	struct kobject *kobj = kobject_create();
	if (!kobj)
		return nullptr;

	int retval = kobject_add(kobj, parent, "%s", name);
	if (retval) {
		pr_warn("%s: kobject_add error: %d\n", __func__, retval);
		kobject_put(kobj);
		kobj = nullptr;
	}
	return kobj;
}

extern "C" struct kobject *kobject_get(struct kobject *kobj)
{
	if (kobj) {
		if (!kobj->state_initialized)
			WARN(1, "kobject: '%s' (%p): is not initialized, yet kobject_get() is being called.\n",
			     kobject_name(kobj), kobj);
		kref_get(&kobj->kref);
	}
	return kobj;
}

extern "C" struct kobject *kobject_get_unless_zero(struct kobject *kobj)
{
	if (!kobj)
		return nullptr;
	if (!kref_get_unless_zero(&kobj->kref))
		kobj = nullptr;
	return kobj;
}

extern "C" void kobject_put(struct kobject *kobj)
{
	if (!kobj)
		return;
	if (!kobj->state_initialized)
		WARN(1, "kobject: '%s' (%p): is not initialized, yet kobject_put() is being called.\n",
		     kobject_name(kobj), kobj);
	kref_put(&kobj->kref, kobject_release);
}

extern "C" void kobject_del(struct kobject *kobj)
{
	// Not in sysfs: never added, or already deleted.  There is no kset
	// membership and no parent reference to drop.
	if (!kobj || !kobj->state_in_sysfs)
		return;
	struct kobject *parent = kobj->parent;
	__kobject_del(kobj);
	kobject_put(parent);
}

extern "C" char *kobject_get_path(struct kobject *kobj, gfp_t gfp)
{
	for (;;) {
		size_t len = get_kobj_path_length(kobj);
		if (len == 0)
			return nullptr;
		char *path = (char *)kzalloc(len, gfp);
		if (!path)
			return nullptr;
		if (fill_kobj_path(kobj, path, len))
			return path;
		kfree(path);
	}
}

extern "C" int kobject_rename(struct kobject *kobj, const char *new_name)
{
	int error = 0;
	char *devpath = nullptr;
	char *devpath_string = nullptr;
	char *envp[2];

	kobj = kobject_get(kobj);
	if (!kobj)
		return -EINVAL;
	if (!kobj->parent) {
		kobject_put(kobj);
		return -EINVAL;
	}

	devpath_string = old_devpath_var(kobj, &devpath);
	if (!devpath_string) {
		error = -ENOMEM;
		goto out;
	}
	envp[0] = devpath_string;
	envp[1] = nullptr;

	new_name = kstrdup_const(new_name, GFP_KERNEL);
	if (!new_name) {
		error = -ENOMEM;
		goto out;
	}

	error = sysfs_rename_dir_ns(kobj, new_name, kobject_namespace(kobj));
	if (error) {
		kfree_const(new_name);
		goto out;
	}

	{
		// Installed as given: a '/' stays here, unlike in set_name.
		const char *old_name = kobj->name;
		kobj->name = new_name;
		kobject_uevent_env(kobj, KOBJ_MOVE, envp);
		kfree_const(old_name);
	}

out:
	kfree(devpath_string);
	kfree(devpath);
	kobject_put(kobj);
	return error;
}

extern "C" int kobject_move(struct kobject *kobj, struct kobject *new_parent)
{
	int error;
	char *devpath = nullptr;
	char *devpath_string = nullptr;
	char *envp[2];

	kobj = kobject_get(kobj);
	if (!kobj)
		return -EINVAL;
	new_parent = kobject_get(new_parent);
	if (!new_parent && kobj->kset)
		new_parent = kobject_get(&kobj->kset->kobj);

	devpath_string = old_devpath_var(kobj, &devpath);
	if (!devpath_string) {
		error = -ENOMEM;
		goto out;
	}
	envp[0] = devpath_string;
	envp[1] = nullptr;

	error = sysfs_move_dir_ns(kobj, new_parent, kobject_namespace(kobj));
	if (error)
		goto out;

	{
		// The reference taken on new_parent above now belongs to kobj.
		struct kobject *old_parent = kobj->parent;
		kobj->parent = new_parent;
		new_parent = nullptr;
		kobject_put(old_parent);
		kobject_uevent_env(kobj, KOBJ_MOVE, envp);
	}

out:
	kobject_put(new_parent);
	kobject_put(kobj);
	kfree(devpath_string);
	kfree(devpath);
	return error;
}

extern "C" const void *kobject_namespace(struct kobject *kobj)
{
	const struct kobj_ns_type_operations *ns_ops = kobj_ns_ops(kobj);
	if (!ns_ops || ns_ops->type == KOBJ_NS_TYPE_NONE)
		return nullptr;
	return kobj->ktype->namespace_ ? kobj->ktype->namespace_(kobj) : nullptr;
}

extern "C" void kobject_get_ownership(struct kobject *kobj, kuid_t *uid, kgid_t *gid)
{
	*uid = kuid_t{0};
	*gid = kgid_t{0};
	if (kobj->ktype->get_ownership)
		kobj->ktype->get_ownership(kobj, uid, gid);
}

extern "C" void kset_init(struct kset *k)
{
	kobject_init_internal(&k->kobj);
	INIT_LIST_HEAD(&k->list);
	spin_lock_init(&k->list_lock);
}

extern "C" int kset_register(struct kset *k)
{
	if (!k)
		return -EINVAL;
	if (!k->kobj.ktype) {
		pr_err("must have a ktype to be initialized properly!\n");
		return -EINVAL;
	}
	if (refuse_added_twice(&k->kobj))
		return -EINVAL;

	kset_init(k);
	int err = kobject_add_internal(&k->kobj);
	if (err)
		return err;
	kobject_uevent(&k->kobj, KOBJ_ADD);
	return 0;
}

extern "C" void kset_unregister(struct kset *k)
{
	if (!k)
		return;
	kobject_del(&k->kobj);
	kobject_put(&k->kobj);
}

extern "C" struct kset *kset_create_and_add(const char *name, const struct kset_uevent_ops *uevent_ops,
					    struct kobject *parent_kobj)
{
	struct kset *kset = (struct kset *)kzalloc(sizeof(*kset), GFP_KERNEL);
	if (!kset)
		return nullptr;
	if (kobject_set_name(&kset->kobj, "%s", name)) {
		kfree(kset);
		return nullptr;
	}
	kset->uevent_ops = uevent_ops;
	kset->kobj.parent = parent_kobj;
	kset->kobj.ktype = &kset_ktype;
	kset->kobj.kset = nullptr;

	if (kset_register(kset)) {
		kfree_const(kset->kobj.name);
		kfree(kset);
		return nullptr;
	}
	return kset;
}

extern "C" struct kobject *kset_find_obj(struct kset *kset, const char *name)
{
	struct kobject *k;
	struct kobject *ret = nullptr;

	ovrin::spin_lock_guard g(kset->list_lock);
	list_for_each_entry(k, &kset->list, entry) {
		if (kobject_name(k) && !strcmp(kobject_name(k), name)) {
			// The first equal name decides, even when it is dying.
			ret = kobject_get_unless_zero(k);
			break;
		}
	}
	return ret;
}
