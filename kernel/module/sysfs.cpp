// /sys/module/<name> of a loaded module: its kobject in the "module" kset,
// the "holders" directory with a link from every module that uses it, the
// parameter files, the module-information files (uevent, version,
// srcversion, initstate, coresize, initsize, taint, refcnt), and the
// "sections" and "notes" files of its loaded sections.
#include <ovrin/completion.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/kallsyms.h>
#include <ovrin/kobject.h>
#include <ovrin/module.h>
#include <ovrin/moduleparam.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

#include "internal.h"

// One file in "sections": the section's final address.
struct module_sect_attr {
	struct bin_attribute battr;
	unsigned long address;
};

struct module_sect_attrs {
	struct attribute_group grp;
	unsigned int nsections;
	struct module_sect_attr attrs[];
};

struct module_notes_attrs {
	struct kobject *dir;
	unsigned int notes;
	struct bin_attribute attrs[];
};

namespace {

// The "sections" files are 11 bytes: "0x" and eight digits, a line end.
constexpr size_t MODULE_SECT_READ_SIZE = 3 + 8;

ssize_t store_uevent(struct module_attribute *, struct module_kobject *mk, const char *buffer, size_t count)
{
	int rc = kobject_synth_uevent(&mk->kobj, buffer, count);
	return rc ? rc : ssize_t(count);
}

#define MODINFO_STRING_ATTR(field)                                                               \
	void setup_##field(struct module *mod, const char *s)                                    \
	{                                                                                        \
		mod->field = kstrdup(s, GFP_KERNEL);                                             \
	}                                                                                        \
	ssize_t show_##field(struct module_attribute *, struct module_kobject *mk, char *buffer) \
	{                                                                                        \
		return scnprintf(buffer, PAGE_SIZE, "%s\n", mk->mod->field);                     \
	}                                                                                        \
	int field##_exists(struct module *mod)                                                   \
	{                                                                                        \
		return mod->field != nullptr;                                                    \
	}                                                                                        \
	void free_##field(struct module *mod)                                                    \
	{                                                                                        \
		kfree(mod->field);                                                               \
		mod->field = nullptr;                                                            \
	}
MODINFO_STRING_ATTR(version)
MODINFO_STRING_ATTR(srcversion)
#undef MODINFO_STRING_ATTR

ssize_t show_initstate(struct module_attribute *, struct module_kobject *mk, char *buffer)
{
	const char *state = "unknown";
	switch (mk->mod->state) {
	case MODULE_STATE_LIVE:
		state = "live";
		break;
	case MODULE_STATE_COMING:
		state = "coming";
		break;
	case MODULE_STATE_GOING:
		state = "going";
		break;
	default:
		BUG();
	}
	return scnprintf(buffer, PAGE_SIZE, "%s\n", state);
}

ssize_t show_coresize(struct module_attribute *, struct module_kobject *mk, char *buffer)
{
	return scnprintf(buffer, PAGE_SIZE, "%u\n", mk->mod->core_layout.size);
}

ssize_t show_initsize(struct module_attribute *, struct module_kobject *mk, char *buffer)
{
	return scnprintf(buffer, PAGE_SIZE, "%u\n", mk->mod->init_layout.size);
}

ssize_t show_taint(struct module_attribute *, struct module_kobject *mk, char *buffer)
{
	size_t l = module_flags_taint(mk->mod, buffer);
	buffer[l++] = '\n';
	return ssize_t(l);
}

ssize_t show_refcnt(struct module_attribute *, struct module_kobject *mk, char *buffer)
{
	return scnprintf(buffer, PAGE_SIZE, "%i\n", module_refcount(mk->mod));
}

constinit struct module_attribute modinfo_version = {
	.attr = {"version", 0444},
	.show = show_version,
	.setup = setup_version,
	.test = version_exists,
	.free = free_version,
};
constinit struct module_attribute modinfo_srcversion = {
	.attr = {"srcversion", 0444},
	.show = show_srcversion,
	.setup = setup_srcversion,
	.test = srcversion_exists,
	.free = free_srcversion,
};
constinit struct module_attribute modinfo_uevent = {.attr = {"uevent", 0200}, .store = store_uevent};
constinit struct module_attribute modinfo_initstate = {.attr = {"initstate", 0444}, .show = show_initstate};
constinit struct module_attribute modinfo_coresize = {.attr = {"coresize", 0444}, .show = show_coresize};
constinit struct module_attribute modinfo_initsize = {.attr = {"initsize", 0444}, .show = show_initsize};
constinit struct module_attribute modinfo_taint = {.attr = {"taint", 0444}, .show = show_taint};
constinit struct module_attribute modinfo_refcnt = {.attr = {"refcnt", 0444}, .show = show_refcnt};

struct module_attribute *const modinfo_attrs[] = {
	&modinfo_uevent,   &modinfo_version,  &modinfo_srcversion, &modinfo_initstate,
	&modinfo_coresize, &modinfo_initsize, &modinfo_taint,	   &modinfo_refcnt,
};
constexpr unsigned int MODINFO_ATTRS = ARRAY_SIZE(modinfo_attrs);

void module_remove_modinfo_attrs(struct module *mod, int end)
{
	for (int i = 0; mod->modinfo_attrs && mod->modinfo_attrs[i].attr.name; i++) {
		if (end >= 0 && i > end)
			break;
		struct module_attribute *attr = &mod->modinfo_attrs[i];
		sysfs_remove_file(&mod->mkobj.kobj, &attr->attr);
		if (attr->free)
			attr->free(mod);
	}
	kfree(mod->modinfo_attrs);
	mod->modinfo_attrs = nullptr;
}

int module_add_modinfo_attrs(struct module *mod)
{
	mod->modinfo_attrs = static_cast<struct module_attribute *>(
		kzalloc(sizeof(struct module_attribute) * (MODINFO_ATTRS + 1), GFP_KERNEL));
	if (!mod->modinfo_attrs)
		return -ENOMEM;
	struct module_attribute *temp_attr = mod->modinfo_attrs;
	for (unsigned int i = 0; i < MODINFO_ATTRS; i++) {
		struct module_attribute *attr = modinfo_attrs[i];
		if (attr->test && !attr->test(mod))
			continue;
		*temp_attr = *attr;
		int error = sysfs_create_file(&mod->mkobj.kobj, &temp_attr->attr);
		if (error) {
			int made = int(temp_attr - mod->modinfo_attrs);
			// The failed one, and what follows, stay unnamed.
			temp_attr->attr.name = nullptr;
			if (made)
				module_remove_modinfo_attrs(mod, made - 1);
			else {
				kfree(mod->modinfo_attrs);
				mod->modinfo_attrs = nullptr;
			}
			return error;
		}
		temp_attr++;
	}
	return 0;
}

void mod_kobject_put(struct module *mod)
{
	struct completion c;
	init_completion(&c);
	mod->mkobj.kobj_completion = &c;
	kobject_put(&mod->mkobj.kobj);
	// The record holds the kobject: wait until it is released.
	wait_for_completion(&c);
}

int mod_sysfs_init(struct module *mod)
{
	if (!module_kset || !module_sysfs_initialized) {
		pr_err("%s: module sysfs not initialized\n", mod->name);
		return -EINVAL;
	}
	struct kobject *kobj = kset_find_obj(module_kset, mod->name);
	if (kobj) {
		pr_err("%s: module is already loaded\n", mod->name);
		kobject_put(kobj);
		return -EINVAL;
	}
	mod->mkobj.mod = mod;
	memset(&mod->mkobj.kobj, 0, sizeof(mod->mkobj.kobj));
	mod->mkobj.kobj.kset = module_kset;
	int err = kobject_init_and_add(&mod->mkobj.kobj, &module_ktype, nullptr, "%s", mod->name);
	if (err)
		mod_kobject_put(mod);
	return err;
}

void del_usage_links(struct module *mod)
{
	ovrin::mutex_guard g(module_mutex);
	struct module_use *use;
	list_for_each_entry(use, &mod->target_list, target_list)
		sysfs_remove_link(use->target->holders_dir, mod->name);
}

int add_usage_links(struct module *mod)
{
	int ret = 0;
	ovrin::mutex_guard g(module_mutex);
	struct module_use *use;
	list_for_each_entry(use, &mod->target_list, target_list) {
		ret = sysfs_create_link(use->target->holders_dir, &mod->mkobj.kobj, mod->name);
		if (ret)
			break;
	}
	if (ret) {
		list_for_each_entry(use, &mod->target_list, target_list)
			sysfs_remove_link(use->target->holders_dir, mod->name);
	}
	return ret;
}

ssize_t module_sect_read(struct file *file, struct kobject *, struct bin_attribute *battr, char *buf, loff_t pos,
			 size_t count)
{
	auto *sattr = container_of(battr, struct module_sect_attr, battr);
	char bounce[MODULE_SECT_READ_SIZE + 1];
	// Read whole, from the start.
	if (pos != 0)
		return -EINVAL;
	const void *address = kallsyms_show_value(file->f_cred) ? reinterpret_cast<void *>(sattr->address) : nullptr;
	size_t wrote = size_t(scnprintf(bounce, sizeof(bounce), "0x%px\n", address));
	count = count < wrote ? count : wrote;
	memcpy(buf, bounce, count);
	return ssize_t(count);
}

void free_sect_attrs(struct module_sect_attrs *sect_attrs)
{
	for (unsigned int section = 0; section < sect_attrs->nsections; section++)
		kfree(sect_attrs->attrs[section].battr.attr.name);
	kfree(sect_attrs);
}

void add_sect_attrs(struct module *mod, const struct load_info *info)
{
	unsigned int nloaded = 0;
	for (unsigned int i = 0; i < info->hdr->e_shnum; i++)
		if ((info->sechdrs[i].sh_flags & SHF_ALLOC) && info->sechdrs[i].sh_size)
			nloaded++;
	size_t size[2];
	size[0] = MODULE_ALIGN(sizeof(struct module_sect_attrs) + nloaded * sizeof(struct module_sect_attr),
			       sizeof(void *));
	size[1] = (nloaded + 1) * sizeof(struct bin_attribute *);
	auto *sect_attrs = static_cast<struct module_sect_attrs *>(kzalloc(size[0] + size[1], GFP_KERNEL));
	if (!sect_attrs)
		return;

	sect_attrs->grp.name = "sections";
	sect_attrs->grp.bin_attrs =
		reinterpret_cast<struct bin_attribute **>(reinterpret_cast<char *>(sect_attrs) + size[0]);
	sect_attrs->nsections = 0;
	struct module_sect_attr *sattr = &sect_attrs->attrs[0];
	struct bin_attribute **gattr = &sect_attrs->grp.bin_attrs[0];
	for (unsigned int i = 0; i < info->hdr->e_shnum; i++) {
		const struct elf32_shdr *sec = &info->sechdrs[i];
		if (!(sec->sh_flags & SHF_ALLOC) || !sec->sh_size)
			continue;
		sattr->address = sec->sh_addr;
		sattr->battr.attr.name = kstrdup(info->secstrings + sec->sh_name, GFP_KERNEL);
		if (!sattr->battr.attr.name)
			goto out;
		sect_attrs->nsections++;
		sattr->battr.read = module_sect_read;
		sattr->battr.size = MODULE_SECT_READ_SIZE;
		sattr->battr.attr.mode = 0400;
		*(gattr++) = &(sattr++)->battr;
	}
	*gattr = nullptr;
	if (sysfs_create_group(&mod->mkobj.kobj, &sect_attrs->grp))
		goto out;
	mod->sect_attrs = sect_attrs;
	return;
out:
	free_sect_attrs(sect_attrs);
}

void remove_sect_attrs(struct module *mod)
{
	if (!mod->sect_attrs)
		return;
	sysfs_remove_group(&mod->mkobj.kobj, &mod->sect_attrs->grp);
	free_sect_attrs(mod->sect_attrs);
	mod->sect_attrs = nullptr;
}

ssize_t module_notes_read(struct file *, struct kobject *, struct bin_attribute *bin_attr, char *buf, loff_t pos,
			  size_t count)
{
	// The sysfs layer keeps pos and count inside the note.
	memcpy(buf, static_cast<char *>(bin_attr->private_) + pos, count);
	return ssize_t(count);
}

void free_notes_attrs(struct module_notes_attrs *notes_attrs, unsigned int i)
{
	if (notes_attrs->dir) {
		while (i-- > 0)
			sysfs_remove_bin_file(notes_attrs->dir, &notes_attrs->attrs[i]);
		kobject_put(notes_attrs->dir);
	}
	kfree(notes_attrs);
}

void add_notes_attrs(struct module *mod, const struct load_info *info)
{
	unsigned int notes = 0;
	for (unsigned int i = 0; i < info->hdr->e_shnum; i++)
		if ((info->sechdrs[i].sh_flags & SHF_ALLOC) && info->sechdrs[i].sh_type == SHT_NOTE)
			notes++;
	if (notes == 0)
		return;
	auto *notes_attrs = static_cast<struct module_notes_attrs *>(
		kzalloc(sizeof(struct module_notes_attrs) + notes * sizeof(struct bin_attribute), GFP_KERNEL));
	if (!notes_attrs)
		return;
	notes_attrs->notes = notes;
	struct bin_attribute *nattr = &notes_attrs->attrs[0];
	for (unsigned int loaded = 0, i = 0; i < info->hdr->e_shnum; i++) {
		const struct elf32_shdr *sec = &info->sechdrs[i];
		if (!(sec->sh_flags & SHF_ALLOC) || !sec->sh_size)
			continue;
		if (sec->sh_type == SHT_NOTE) {
			nattr->attr.name = mod->sect_attrs->attrs[loaded].battr.attr.name;
			nattr->attr.mode = 0444;
			nattr->size = sec->sh_size;
			nattr->private_ = reinterpret_cast<void *>(sec->sh_addr);
			nattr->read = module_notes_read;
			nattr++;
		}
		loaded++;
	}
	notes_attrs->dir = kobject_create_and_add("notes", &mod->mkobj.kobj);
	if (!notes_attrs->dir)
		goto out;
	for (unsigned int i = 0; i < notes; i++) {
		if (sysfs_create_bin_file(notes_attrs->dir, &notes_attrs->attrs[i])) {
			free_notes_attrs(notes_attrs, i);
			return;
		}
	}
	mod->notes_attrs = notes_attrs;
	return;
out:
	free_notes_attrs(notes_attrs, 0);
}

void remove_notes_attrs(struct module *mod)
{
	if (mod->notes_attrs)
		free_notes_attrs(mod->notes_attrs, mod->notes_attrs->notes);
	mod->notes_attrs = nullptr;
}

} // namespace

extern "C" {

void setup_modinfo(struct module *mod, struct load_info *info)
{
	for (struct module_attribute *attr : modinfo_attrs)
		if (attr->setup)
			attr->setup(mod, get_modinfo(info, attr->attr.name));
}

void free_modinfo(struct module *mod)
{
	for (struct module_attribute *attr : modinfo_attrs)
		if (attr->free)
			attr->free(mod);
}

int mod_sysfs_setup(struct module *mod, const struct load_info *info, struct kernel_param *kparam,
		    unsigned int num_params)
{
	int err = mod_sysfs_init(mod);
	if (err)
		return err;

	mod->holders_dir = kobject_create_and_add("holders", &mod->mkobj.kobj);
	if (!mod->holders_dir) {
		err = -ENOMEM;
		goto out_unreg;
	}
	err = module_param_sysfs_setup(mod, kparam, num_params);
	if (err)
		goto out_unreg_holders;
	err = module_add_modinfo_attrs(mod);
	if (err)
		goto out_unreg_param;
	err = add_usage_links(mod);
	if (err)
		goto out_unreg_modinfo_attrs;

	// Neither of these fails the load.
	add_sect_attrs(mod, info);
	if (mod->sect_attrs)
		add_notes_attrs(mod, info);
	return 0;

out_unreg_modinfo_attrs:
	module_remove_modinfo_attrs(mod, -1);
out_unreg_param:
	module_param_sysfs_remove(mod);
out_unreg_holders:
	kobject_put(mod->holders_dir);
out_unreg:
	mod_kobject_put(mod);
	return err;
}

void mod_sysfs_teardown(struct module *mod)
{
	del_usage_links(mod);
	module_remove_modinfo_attrs(mod, -1);
	module_param_sysfs_remove(mod);
	kobject_put(mod->mkobj.drivers_dir);
	kobject_put(mod->holders_dir);
	remove_notes_attrs(mod);
	remove_sect_attrs(mod);
	mod_kobject_put(mod);
}

} // extern "C"
