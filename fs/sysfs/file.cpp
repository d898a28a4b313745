// sysfs attribute files: text attributes read and written through their
// kobject type's sysfs_ops, binary attributes with their own callbacks,
// the kernfs callback tables for each kind, and the calls that create,
// remove, re-mode, re-own and signal attribute files.
//
// A show gets a zeroed page and may fill at most 4095 bytes of it; a store
// gets at most a page, NUL-terminated, per write call.
#include "sysfs.h"

#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/kobject.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include <asm/memory.h>

namespace {

struct kobject *kobj_of(struct kernfs_open_file *of)
{
	return static_cast<struct kobject *>(of->kn->parent->priv);
}

const struct sysfs_ops *sysfs_file_ops(struct kernfs_node *kn)
{
	auto *kobj = static_cast<struct kobject *>(kn->parent->priv);
	return kobj->ktype ? kobj->ktype->sysfs_ops : nullptr;
}

// Text through the seq_file: show fills one page, read as one record.
int sysfs_kf_seq_show(struct seq_file *sf, void *)
{
	auto *of = static_cast<struct kernfs_open_file *>(sf->private_);
	const struct sysfs_ops *ops = sysfs_file_ops(of->kn);
	char *buf;
	size_t count = seq_get_buf(sf, &buf);
	if (count < PAGE_SIZE) {
		// The seq_file layer retries with a larger buffer.
		seq_commit(sf, -1);
		return 0;
	}
	memset(buf, 0, PAGE_SIZE);

	ssize_t len = ops->show(kobj_of(of), static_cast<struct attribute *>(of->kn->priv), buf);
	if (len < 0)
		return int(len);
	if (len >= ssize_t(PAGE_SIZE)) {
		printk("fill_read_buffer: %pS returned bad count\n", ops->show);
		len = PAGE_SIZE - 1;
	}
	seq_commit(sf, int(len));
	return 0;
}

// Text through the preallocated buffer: show runs on every read.
ssize_t sysfs_kf_read(struct kernfs_open_file *of, char *buf, size_t count, loff_t pos)
{
	const struct sysfs_ops *ops = sysfs_file_ops(of->kn);
	if (WARN_ON_ONCE(buf != of->prealloc_buf))
		return 0;
	ssize_t len = ops->show(kobj_of(of), static_cast<struct attribute *>(of->kn->priv), buf);
	if (len < 0)
		return len;
	if (pos) {
		if (len <= pos)
			return 0;
		len -= ssize_t(pos);
		memmove(buf, buf + pos, size_t(len));
	}
	return ssize_t(count) < len ? ssize_t(count) : len;
}

ssize_t sysfs_kf_write(struct kernfs_open_file *of, char *buf, size_t count, loff_t)
{
	const struct sysfs_ops *ops = sysfs_file_ops(of->kn);
	if (!count)
		return 0;
	return ops->store(kobj_of(of), static_cast<struct attribute *>(of->kn->priv), buf, count);
}

struct bin_attribute *bin_attr_of(struct kernfs_open_file *of)
{
	return container_of(static_cast<struct attribute *>(of->kn->priv), struct bin_attribute, attr);
}

ssize_t sysfs_kf_bin_read(struct kernfs_open_file *of, char *buf, size_t count, loff_t pos)
{
	struct bin_attribute *battr = bin_attr_of(of);
	loff_t size = file_inode(of->file)->i_size;
	if (!count)
		return 0;
	if (size) {
		if (pos >= size)
			return 0;
		if (pos + loff_t(count) > size)
			count = size_t(size - pos);
	}
	if (!battr->read)
		return -EIO;
	return battr->read(of->file, kobj_of(of), battr, buf, pos, count);
}

ssize_t sysfs_kf_bin_write(struct kernfs_open_file *of, char *buf, size_t count, loff_t pos)
{
	struct bin_attribute *battr = bin_attr_of(of);
	loff_t size = file_inode(of->file)->i_size;
	if (size) {
		if (size <= pos)
			return -EFBIG;
		if (loff_t(count) > size - pos)
			count = size_t(size - pos);
	}
	if (!count)
		return 0;
	if (!battr->write)
		return -EIO;
	return battr->write(of->file, kobj_of(of), battr, buf, pos, count);
}

int sysfs_kf_bin_mmap(struct kernfs_open_file *of, struct vm_area_struct *vma)
{
	struct bin_attribute *battr = bin_attr_of(of);
	return battr->mmap(of->file, kobj_of(of), battr, vma);
}

constinit const struct kernfs_ops sysfs_file_kfops_empty = {};

constinit const struct kernfs_ops sysfs_file_kfops_ro = {
	.seq_show = sysfs_kf_seq_show,
};

constinit const struct kernfs_ops sysfs_file_kfops_wo = {
	.write = sysfs_kf_write,
};

constinit const struct kernfs_ops sysfs_file_kfops_rw = {
	.seq_show = sysfs_kf_seq_show,
	.write = sysfs_kf_write,
};

constinit const struct kernfs_ops sysfs_prealloc_kfops_ro = {
	.read = sysfs_kf_read,
	.prealloc = true,
};

constinit const struct kernfs_ops sysfs_prealloc_kfops_wo = {
	.prealloc = true,
	.write = sysfs_kf_write,
};

constinit const struct kernfs_ops sysfs_prealloc_kfops_rw = {
	.read = sysfs_kf_read,
	.prealloc = true,
	.write = sysfs_kf_write,
};

constinit const struct kernfs_ops sysfs_bin_kfops_ro = {
	.read = sysfs_kf_bin_read,
};

constinit const struct kernfs_ops sysfs_bin_kfops_wo = {
	.write = sysfs_kf_bin_write,
};

constinit const struct kernfs_ops sysfs_bin_kfops_rw = {
	.read = sysfs_kf_bin_read,
	.write = sysfs_kf_bin_write,
};

constinit const struct kernfs_ops sysfs_bin_kfops_mmap = {
	.read = sysfs_kf_bin_read,
	.write = sysfs_kf_bin_write,
	.mmap = sysfs_kf_bin_mmap,
};

const struct kernfs_ops *text_kfops(const struct sysfs_ops *sysfs_ops, umode_t mode)
{
	bool show = sysfs_ops->show, store = sysfs_ops->store;
	if (mode & SYSFS_PREALLOC) {
		if (show && store)
			return &sysfs_prealloc_kfops_rw;
		if (show)
			return &sysfs_prealloc_kfops_ro;
		if (store)
			return &sysfs_prealloc_kfops_wo;
		return &sysfs_file_kfops_empty;
	}
	if (show && store)
		return &sysfs_file_kfops_rw;
	if (show)
		return &sysfs_file_kfops_ro;
	if (store)
		return &sysfs_file_kfops_wo;
	return &sysfs_file_kfops_empty;
}

const struct kernfs_ops *bin_kfops(const struct bin_attribute *battr)
{
	if (battr->mmap)
		return &sysfs_bin_kfops_mmap;
	if (battr->read && battr->write)
		return &sysfs_bin_kfops_rw;
	if (battr->read)
		return &sysfs_bin_kfops_ro;
	if (battr->write)
		return &sysfs_bin_kfops_wo;
	return &sysfs_file_kfops_empty;
}

// The parent directory: a group's subdirectory (referenced), or the
// object's own directory (referenced too).
struct kernfs_node *group_dir(struct kobject *kobj, const char *group)
{
	if (group)
		return kernfs_find_and_get(kobj->sd, group);
	kernfs_get(kobj->sd);
	return kobj->sd;
}

int internal_change_owner(struct kernfs_node *kn, kuid_t kuid, kgid_t kgid)
{
	struct iattr newattrs = {};
	newattrs.ia_valid = IA_UID | IA_GID;
	newattrs.ia_uid = kuid;
	newattrs.ia_gid = kgid;
	return kernfs_setattr(kn, &newattrs);
}

} // namespace

extern "C" int sysfs_add_file_mode_ns(struct kernfs_node *parent, const struct attribute *attr, bool is_bin,
				      umode_t mode, kuid_t uid, kgid_t gid, const void *ns)
{
	const struct kernfs_ops *ops;
	loff_t size;
	if (!is_bin) {
		auto *kobj = static_cast<struct kobject *>(parent->priv);
		const struct sysfs_ops *sysfs_ops = kobj->ktype ? kobj->ktype->sysfs_ops : nullptr;
		if (WARN(!sysfs_ops, KERN_ERR "missing sysfs attribute operations for kobject: %s\n",
			 kobject_name(kobj)))
			return -EINVAL;
		ops = text_kfops(sysfs_ops, mode);
		size = PAGE_SIZE;
	} else {
		auto *battr = container_of(attr, struct bin_attribute, attr);
		ops = bin_kfops(battr);
		size = loff_t(battr->size);
	}

	struct kernfs_node *kn = __kernfs_create_file(parent, attr->name, mode & S_IRWXUGO, uid, gid, size, ops,
						      const_cast<struct attribute *>(attr), ns, nullptr);
	if (IS_ERR(kn)) {
		if (PTR_ERR(kn) == -EEXIST)
			sysfs_warn_dup(parent, attr->name);
		return int(PTR_ERR(kn));
	}
	return 0;
}

extern "C" int sysfs_create_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns)
{
	if (WARN_ON(!kobj || !kobj->sd || !attr))
		return -EINVAL;
	kuid_t uid;
	kgid_t gid;
	kobject_get_ownership(kobj, &uid, &gid);
	return sysfs_add_file_mode_ns(kobj->sd, attr, false, attr->mode, uid, gid, ns);
}

extern "C" int sysfs_create_files(struct kobject *kobj, const struct attribute *const *ptr)
{
	int err = 0;
	int i;
	for (i = 0; ptr[i] && !err; i++)
		err = sysfs_create_file(kobj, ptr[i]);
	// All or nothing: back out in reverse order.
	if (err)
		while (--i >= 0)
			sysfs_remove_file(kobj, ptr[i]);
	return err;
}

extern "C" int sysfs_add_file_to_group(struct kobject *kobj, const struct attribute *attr, const char *group)
{
	struct kernfs_node *parent = group_dir(kobj, group);
	if (!parent)
		return -ENOENT;
	kuid_t uid;
	kgid_t gid;
	kobject_get_ownership(kobj, &uid, &gid);
	int error = sysfs_add_file_mode_ns(parent, attr, false, attr->mode, uid, gid, nullptr);
	kernfs_put(parent);
	return error;
}

extern "C" int sysfs_create_bin_file(struct kobject *kobj, const struct bin_attribute *attr)
{
	if (WARN_ON(!kobj || !kobj->sd || !attr))
		return -EINVAL;
	kuid_t uid;
	kgid_t gid;
	kobject_get_ownership(kobj, &uid, &gid);
	return sysfs_add_file_mode_ns(kobj->sd, &attr->attr, true, attr->attr.mode, uid, gid, nullptr);
}

extern "C" void sysfs_remove_file_ns(struct kobject *kobj, const struct attribute *attr, const void *ns)
{
	kernfs_remove_by_name_ns(kobj->sd, attr->name, ns);
}

extern "C" void sysfs_remove_files(struct kobject *kobj, const struct attribute *const *ptr)
{
	for (int i = 0; ptr[i]; i++)
		sysfs_remove_file(kobj, ptr[i]);
}

extern "C" void sysfs_remove_bin_file(struct kobject *kobj, const struct bin_attribute *attr)
{
	kernfs_remove_by_name(kobj->sd, attr->attr.name);
}

extern "C" void sysfs_remove_file_from_group(struct kobject *kobj, const struct attribute *attr, const char *group)
{
	struct kernfs_node *parent = group_dir(kobj, group);
	if (parent) {
		kernfs_remove_by_name(parent, attr->name);
		kernfs_put(parent);
	}
}

extern "C" bool sysfs_remove_file_self(struct kobject *kobj, const struct attribute *attr)
{
	struct kernfs_node *kn = kernfs_find_and_get(kobj->sd, attr->name);
	if (WARN_ON_ONCE(!kn))
		return false;
	bool ret = kernfs_remove_self(kn);
	kernfs_put(kn);
	return ret;
}

extern "C" struct kernfs_node *sysfs_break_active_protection(struct kobject *kobj, const struct attribute *attr)
{
	kobject_get(kobj);
	struct kernfs_node *kn = kernfs_find_and_get(kobj->sd, attr->name);
	if (kn)
		kernfs_break_active_protection(kn);
	else
		kobject_put(kobj);
	return kn;
}

extern "C" void sysfs_unbreak_active_protection(struct kernfs_node *kn)
{
	auto *kobj = static_cast<struct kobject *>(kn->parent->priv);
	kernfs_unbreak_active_protection(kn);
	kernfs_put(kn);
	kobject_put(kobj);
}

extern "C" int sysfs_chmod_file(struct kobject *kobj, const struct attribute *attr, umode_t mode)
{
	struct kernfs_node *kn = kernfs_find_and_get(kobj->sd, attr->name);
	if (!kn)
		return -ENOENT;
	struct iattr newattrs = {};
	newattrs.ia_mode = umode_t((mode & S_IALLUGO) | (kn->mode & ~S_IALLUGO));
	newattrs.ia_valid = IA_MODE;
	int rc = kernfs_setattr(kn, &newattrs);
	kernfs_put(kn);
	return rc;
}

extern "C" void sysfs_notify(struct kobject *kobj, const char *dir, const char *attr)
{
	struct kernfs_node *kn = kobj->sd;
	kernfs_get(kn);
	if (kn && dir) {
		struct kernfs_node *tmp = kernfs_find_and_get(kn, dir);
		kernfs_put(kn);
		kn = tmp;
	}
	if (kn && attr) {
		struct kernfs_node *tmp = kernfs_find_and_get(kn, attr);
		kernfs_put(kn);
		kn = tmp;
	}
	if (kn) {
		kernfs_notify(kn);
		kernfs_put(kn);
	}
}

extern "C" int sysfs_file_change_owner(struct kobject *kobj, const char *name, kuid_t kuid, kgid_t kgid)
{
	if (!name || !kobj->state_in_sysfs)
		return -EINVAL;
	struct kernfs_node *kn = kernfs_find_and_get(kobj->sd, name);
	if (!kn)
		return -ENOENT;
	int error = internal_change_owner(kn, kuid, kgid);
	kernfs_put(kn);
	return error;
}

extern "C" int sysfs_link_change_owner(struct kobject *kobj, struct kobject *targ, const char *name, kuid_t kuid,
				       kgid_t kgid)
{
	if (!name || !kobj->state_in_sysfs || !targ->state_in_sysfs)
		return -EINVAL;
	struct kernfs_node *kn = kernfs_find_and_get_ns(kobj->sd, name, targ->sd->ns);
	if (!kn)
		return -ENOENT;
	int error = -EINVAL;
	if (kernfs_type(kn) == KERNFS_LINK && kn->symlink.target_kn == targ->sd)
		error = internal_change_owner(kn, kuid, kgid);
	kernfs_put(kn);
	return error;
}

extern "C" int sysfs_change_owner(struct kobject *kobj, kuid_t kuid, kgid_t kgid)
{
	if (!kobj->state_in_sysfs)
		return -EINVAL;
	int error = internal_change_owner(kobj->sd, kuid, kgid);
	if (error)
		return error;
	const struct kobj_type *ktype = get_ktype(kobj);
	if (ktype) {
		for (struct attribute **attr = ktype->default_attrs; attr && *attr; attr++) {
			error = sysfs_file_change_owner(kobj, (*attr)->name, kuid, kgid);
			if (error)
				return error;
		}
		error = sysfs_groups_change_owner(kobj, ktype->default_groups, kuid, kgid);
	}
	return error;
}

extern "C" int sysfs_emit(char *buf, const char *fmt, ...)
{
	if (WARN(!buf || offset_in_page(buf), "invalid sysfs_emit: buf:%p\n", buf))
		return 0;
	va_list args;
	va_start(args, fmt);
	int len = vscnprintf(buf, PAGE_SIZE, fmt, args);
	va_end(args);
	return len;
}

extern "C" int sysfs_emit_at(char *buf, int at, const char *fmt, ...)
{
	if (WARN(!buf || offset_in_page(buf) || at < 0 || at >= int(PAGE_SIZE), "invalid sysfs_emit_at: buf:%p at:%d\n",
		 buf, at))
		return 0;
	va_list args;
	va_start(args, fmt);
	int len = vscnprintf(buf + at, PAGE_SIZE - size_t(at), fmt, args);
	va_end(args);
	return len;
}

extern "C" void sysfs_warn_dup(struct kernfs_node *parent, const char *name)
{
	auto *buf = static_cast<char *>(kzalloc(PAGE_SIZE, GFP_KERNEL));
	if (buf)
		kernfs_path(parent, buf, PAGE_SIZE);
	pr_warn("sysfs: cannot create duplicate filename '%s/%s'\n", buf, name);
	dump_stack();
	kfree(buf);
}
