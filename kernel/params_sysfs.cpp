// Parameters in sysfs: /sys/module with one directory per module name, and
// in each a "parameters" group with one file per parameter that has a
// mode, reading through the type's get and writing through its set under
// the parameter lock.  Built-in code gets its directories at the subsys
// initcalls, named after the part of each parameter name before the dot
// ("kernel" for a bare name).
#include <ovrin/bug.h>
#include <ovrin/completion.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>
#include <ovrin/mm.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

struct param_attribute {
	struct module_attribute mattr;
	const struct kernel_param *param;
};

// A module's parameter files: the group, grown one file at a time.
struct module_param_attrs {
	unsigned int num;
	struct attribute_group grp;
	struct param_attribute attrs[];
};

extern "C" {
constinit struct kset *module_kset = nullptr;
constinit bool module_sysfs_initialized = false;
}

namespace {

struct module_kobject *to_module_kobject(struct kobject *kobj)
{
	return container_of(kobj, struct module_kobject, kobj);
}

struct module_attribute *to_module_attr(struct attribute *attr)
{
	return container_of(attr, struct module_attribute, attr);
}

struct param_attribute *to_param_attr(struct module_attribute *mattr)
{
	return container_of(mattr, struct param_attribute, mattr);
}

ssize_t param_attr_show(struct module_attribute *mattr, struct module_kobject *mk, char *buf)
{
	struct param_attribute *attribute = to_param_attr(mattr);
	if (!attribute->param->ops->get)
		return -EPERM;
	kernel_param_lock(mk->mod);
	int count = attribute->param->ops->get(buf, attribute->param);
	kernel_param_unlock(mk->mod);
	return count;
}

ssize_t param_attr_store(struct module_attribute *mattr, struct module_kobject *mk, const char *buf, size_t len)
{
	struct param_attribute *attribute = to_param_attr(mattr);
	if (!attribute->param->ops->set)
		return -EPERM;
	kernel_param_lock(mk->mod);
	int err = param_check_unsafe(attribute->param) ? attribute->param->ops->set(buf, attribute->param) : -EPERM;
	kernel_param_unlock(mk->mod);
	return err ? err : ssize_t(len);
}

ssize_t module_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct module_attribute *attribute = to_module_attr(attr);
	if (!attribute->show)
		return -EIO;
	return attribute->show(attribute, to_module_kobject(kobj), buf);
}

ssize_t module_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t len)
{
	struct module_attribute *attribute = to_module_attr(attr);
	if (!attribute->store)
		return -EIO;
	return attribute->store(attribute, to_module_kobject(kobj), buf, len);
}

constinit const struct sysfs_ops module_sysfs_ops = {
	.show = module_attr_show,
	.store = module_attr_store,
};

void module_kobj_release(struct kobject *kobj)
{
	struct module_kobject *mk = to_module_kobject(kobj);
	if (mk->kobj_completion)
		complete(mk->kobj_completion);
}

// Only module directories announce themselves.
int uevent_filter(struct kobject *kobj)
{
	return get_ktype(kobj) == &module_ktype;
}

constinit const struct kset_uevent_ops module_uevent_ops = {
	.filter = uevent_filter,
};

ssize_t store_uevent(struct module_attribute *, struct module_kobject *mk, const char *buffer, size_t count)
{
	int rc = kobject_synth_uevent(&mk->kobj, buffer, count);
	return rc ? rc : ssize_t(count);
}

constinit struct module_attribute module_uevent = {
	.attr = {"uevent", 0200},
	.store = store_uevent,
};

// Adds one file to the module's parameters (the group is made by the
// caller): the structure and its pointer list grow by one, and every
// pointer is set again since both may have moved.
int add_sysfs_param(struct module_kobject *mk, const struct kernel_param *kp, const char *name)
{
	BUG_ON(!kp->perm);
	if (!mk->mp) {
		mk->mp = static_cast<struct module_param_attrs *>(kzalloc(sizeof(*mk->mp), GFP_KERNEL));
		if (!mk->mp)
			return -ENOMEM;
		mk->mp->grp.name = "parameters";
		mk->mp->grp.attrs = static_cast<struct attribute **>(kzalloc(sizeof(mk->mp->grp.attrs[0]), GFP_KERNEL));
		if (!mk->mp->grp.attrs)
			return -ENOMEM;
	}

	auto *new_mp = static_cast<struct module_param_attrs *>(
		krealloc(mk->mp, sizeof(*mk->mp) + sizeof(mk->mp->attrs[0]) * (mk->mp->num + 1), GFP_KERNEL));
	if (!new_mp)
		return -ENOMEM;
	mk->mp = new_mp;
	auto **new_attrs = static_cast<struct attribute **>(
		krealloc(mk->mp->grp.attrs, sizeof(mk->mp->grp.attrs[0]) * (mk->mp->num + 2), GFP_KERNEL));
	if (!new_attrs)
		return -ENOMEM;
	mk->mp->grp.attrs = new_attrs;

	struct param_attribute *pa = &mk->mp->attrs[mk->mp->num];
	*pa = {};
	pa->param = kp;
	pa->mattr.show = param_attr_show;
	// No later mode change can make a read-only parameter writable.
	if (kp->perm & (S_IWUSR | S_IWGRP | S_IWOTH))
		pa->mattr.store = param_attr_store;
	pa->mattr.attr.name = name;
	pa->mattr.attr.mode = kp->perm;
	mk->mp->num++;

	for (unsigned int i = 0; i < mk->mp->num; i++)
		mk->mp->grp.attrs[i] = &mk->mp->attrs[i].mattr.attr;
	mk->mp->grp.attrs[mk->mp->num] = nullptr;
	return 0;
}

// The directory of a name in /sys/module, made when missing; referenced.
struct module_kobject *locate_module_kobject(const char *name)
{
	struct kobject *kobj = kset_find_obj(module_kset, name);
	if (kobj)
		return to_module_kobject(kobj);

	auto *mk = static_cast<struct module_kobject *>(kzalloc(sizeof(struct module_kobject), GFP_KERNEL));
	BUG_ON(!mk);
	mk->mod = THIS_MODULE;
	mk->kobj.kset = module_kset;
	int err = kobject_init_and_add(&mk->kobj, &module_ktype, nullptr, "%s", name);
	if (!err)
		err = sysfs_create_file(&mk->kobj, &module_uevent.attr);
	if (err) {
		kobject_put(&mk->kobj);
		pr_crit("Adding module '%s' to sysfs failed (%d), the system may be unstable.\n", name, err);
		return nullptr;
	}
	// The caller drops one reference whichever way it was found.
	kobject_get(&mk->kobj);
	return mk;
}

void free_module_param_attrs(struct module_kobject *mk)
{
	if (mk->mp)
		kfree(mk->mp->grp.attrs);
	kfree(mk->mp);
	mk->mp = nullptr;
}

void kernel_add_sysfs_param(const char *name, const struct kernel_param *kparam, unsigned int name_skip)
{
	struct module_kobject *mk = locate_module_kobject(name);
	if (!mk)
		return;
	// The group is made again with the new file.
	if (mk->mp)
		sysfs_remove_group(&mk->kobj, &mk->mp->grp);
	int err = add_sysfs_param(mk, kparam, kparam->name + name_skip);
	BUG_ON(err);
	err = sysfs_create_group(&mk->kobj, &mk->mp->grp);
	BUG_ON(err);
	kobject_uevent(&mk->kobj, KOBJ_ADD);
	kobject_put(&mk->kobj);
}

// Each built-in version attribute as "version" in its name's directory.
void version_sysfs_builtin(void)
{
	for (const struct module_version_attribute *vattr = __start___modver; vattr < __stop___modver; vattr++) {
		struct module_kobject *mk = locate_module_kobject(vattr->module_name);
		if (!mk)
			continue;
		int err = sysfs_create_file(&mk->kobj, &vattr->mattr.attr);
		WARN_ON_ONCE(err);
		kobject_uevent(&mk->kobj, KOBJ_ADD);
		kobject_put(&mk->kobj);
	}
}

void param_sysfs_builtin(void)
{
	for (const struct kernel_param *kp = __start___param; kp < __stop___param; kp++) {
		if (kp->perm == 0)
			continue;
		char modname[MODULE_NAME_LEN];
		unsigned int name_len;
		const char *dot = strchr(kp->name, '.');
		if (!dot) {
			// A bare name (core_param) belongs to "kernel".
			strscpy(modname, "kernel", sizeof(modname));
			name_len = 0;
		} else {
			name_len = unsigned(dot - kp->name) + 1;
			strlcpy(modname, kp->name, name_len < sizeof(modname) ? name_len : sizeof(modname));
		}
		kernel_add_sysfs_param(modname, kp, name_len);
	}
}

} // namespace

extern "C" {

constinit const struct kobj_type module_ktype = {
	.release = module_kobj_release,
	.sysfs_ops = &module_sysfs_ops,
};

} // extern "C"

extern "C" ssize_t __modver_version_show(struct module_attribute *mattr, struct module_kobject *, char *buf)
{
	auto *vattr = container_of(mattr, struct module_version_attribute, mattr);
	return scnprintf(buf, PAGE_SIZE, "%s\n", vattr->version);
}

extern "C" int module_param_sysfs_setup(struct module *mod, const struct kernel_param *kparam, unsigned int num_params)
{
	bool params = false;
	for (unsigned int i = 0; i < num_params; i++) {
		if (kparam[i].perm == 0)
			continue;
		int err = add_sysfs_param(&mod->mkobj, &kparam[i], kparam[i].name);
		if (err) {
			free_module_param_attrs(&mod->mkobj);
			return err;
		}
		params = true;
	}
	if (!params)
		return 0;
	int err = sysfs_create_group(&mod->mkobj.kobj, &mod->mkobj.mp->grp);
	if (err)
		free_module_param_attrs(&mod->mkobj);
	return err;
}

extern "C" void module_param_sysfs_remove(struct module *mod)
{
	if (!mod->mkobj.mp)
		return;
	sysfs_remove_group(&mod->mkobj.kobj, &mod->mkobj.mp->grp);
	free_module_param_attrs(&mod->mkobj);
}

extern "C" int __init param_sysfs_init(void)
{
	module_kset = kset_create_and_add("module", &module_uevent_ops, nullptr);
	if (!module_kset) {
		printk(KERN_WARNING "%s (%d): error creating kset\n", "kernel/params", __LINE__);
		return -ENOMEM;
	}
	module_sysfs_initialized = true;
	version_sysfs_builtin();
	param_sysfs_builtin();
	return 0;
}

subsys_initcall(param_sysfs_init);
