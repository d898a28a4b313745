// The tree of registered /proc entries: creating files, directories, links
// and mount points by path, removing entries and subtrees, looking names
// up and listing directories, and the inode numbers of entries.
//
// A directory's children sit in a red-black tree ordered by name length
// first and bytes second, so every two-character name lists before every
// three-character one.  Walks and changes of these trees never sleep; on
// this uniprocessor, non-preemptible kernel that is what keeps them
// consistent without a lock.
#include "internal.h"

#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/export.h>
#include <ovrin/errno.h>
#include <ovrin/idr.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

#include <asm/memory.h>

namespace {

DEFINE_IDA(proc_inum_ida);

constexpr unsigned int PROC_DYNAMIC_IDS = 0x0FFFFFFFU;

int proc_match(const char *name, const struct proc_dir_entry *de, unsigned int len)
{
	if (len < de->namelen)
		return -1;
	if (len > de->namelen)
		return 1;
	return memcmp(name, de->name, len);
}

struct proc_dir_entry *pde_subdir_first(struct proc_dir_entry *dir)
{
	return rb_entry_safe(rb_first(&dir->subdir), struct proc_dir_entry, subdir_node);
}

struct proc_dir_entry *pde_subdir_next(struct proc_dir_entry *dir)
{
	return rb_entry_safe(rb_next(&dir->subdir_node), struct proc_dir_entry, subdir_node);
}

bool pde_subdir_insert(struct proc_dir_entry *dir, struct proc_dir_entry *de)
{
	struct rb_node **link = &dir->subdir.rb_node, *parent = nullptr;
	while (*link) {
		struct proc_dir_entry *here = rb_entry(*link, struct proc_dir_entry, subdir_node);
		int result = proc_match(de->name, here, de->namelen);
		parent = *link;
		if (result < 0)
			link = &(*link)->rb_left;
		else if (result > 0)
			link = &(*link)->rb_right;
		else
			return false;
	}
	rb_link_node(&de->subdir_node, parent, link);
	rb_insert_color(&de->subdir_node, &dir->subdir);
	return true;
}

void pde_erase(struct proc_dir_entry *pde, struct proc_dir_entry *parent)
{
	rb_erase(&pde->subdir_node, &parent->subdir);
	RB_CLEAR_NODE(&pde->subdir_node);
}

// Descends to the directory holding the last component of name: the
// directory and the component's start, or -ENOENT after a warning.
int xlate_proc_name(const char *name, struct proc_dir_entry **ret, const char **residual)
{
	struct proc_dir_entry *de = *ret ? *ret : &proc_root;
	const char *cp = name;
	const char *next;
	while ((next = strchr(cp, '/')) != nullptr) {
		unsigned int len = unsigned(next - cp);
		de = pde_subdir_find(de, cp, len);
		if (!de) {
			WARN(1, "name '%s'\n", name);
			return -ENOENT;
		}
		cp = next + 1;
	}
	*residual = cp;
	*ret = de;
	return 0;
}

struct proc_dir_entry *proc_create_common(struct proc_dir_entry **parent, const char *name, umode_t mode,
					  unsigned int nlink)
{
	const char *fn;
	if (xlate_proc_name(name, parent, &fn) != 0)
		return nullptr;

	size_t len = strlen(fn);
	if (len < 1 || len > 255) {
		WARN(1, "name len %u\n", unsigned(len));
		return nullptr;
	}
	if (len == 1 && fn[0] == '.') {
		WARN(1, "name '.'\n");
		return nullptr;
	}
	if (len == 2 && fn[0] == '.' && fn[1] == '.') {
		WARN(1, "name '..'\n");
		return nullptr;
	}
	struct qstr qstr = {0, u32(len), reinterpret_cast<const unsigned char *>(fn)};
	if (*parent == &proc_root && name_to_int(&qstr) != ~0U) {
		WARN(1, "create '/proc/%s' by hand\n", fn);
		return nullptr;
	}
	if (is_empty_pde(*parent)) {
		WARN(1, "attempt to add to permanently empty directory");
		return nullptr;
	}

	auto *ent = static_cast<struct proc_dir_entry *>(kmem_cache_zalloc(proc_dir_entry_cache, GFP_KERNEL));
	if (!ent)
		return nullptr;
	if (len + 1 <= PDE_INLINE_NAME) {
		ent->name = ent->inline_name;
	} else {
		ent->name = static_cast<char *>(kmalloc(len + 1, GFP_KERNEL));
		if (!ent->name) {
			pde_free(ent);
			return nullptr;
		}
	}
	memcpy(ent->name, fn, len + 1);
	ent->namelen = u8(len);
	ent->subdir = RB_ROOT;
	refcount_set(&ent->refcnt, 1);
	spin_lock_init(&ent->pde_unload_lock);
	INIT_LIST_HEAD(&ent->pde_openers);
	ent->uid = (*parent)->uid;
	ent->gid = (*parent)->gid;
	ent->mode = mode;
	ent->nlink = nlink;
	// Never-cached directories pass the property on to everything below.
	ent->proc_dops = (*parent)->proc_dops == &proc_net_dentry_ops ? &proc_net_dentry_ops : &proc_misc_dentry_ops;
	return ent;
}

void pde_set_flags(struct proc_dir_entry *pde)
{
	if (pde->proc_ops->proc_flags & PROC_ENTRY_PERMANENT)
		pde->flags |= PROC_ENTRY_PERMANENT;
	if (pde->proc_ops->proc_read_iter)
		pde->flags |= PROC_ENTRY_proc_read_iter;
}

struct proc_dir_entry *proc_create_reg(const char *name, umode_t mode, struct proc_dir_entry **parent, void *data)
{
	if ((mode & S_IFMT) == 0)
		mode |= S_IFREG;
	if ((mode & S_IALLUGO) == 0)
		mode |= S_IRUGO;
	if (WARN_ON_ONCE(!S_ISREG(mode)))
		return nullptr;

	struct proc_dir_entry *p = proc_create_common(parent, name, mode, 1);
	if (p) {
		p->proc_iops = &proc_file_inode_operations;
		p->data = data;
	}
	return p;
}

int proc_seq_open(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *de = PDE(inode);
	if (de->state_size)
		return __seq_open_private(file, de->seq_ops, int(de->state_size)) ? 0 : -ENOMEM;
	return seq_open(file, de->seq_ops);
}

int proc_seq_release(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *de = PDE(inode);
	if (de->state_size)
		return seq_release_private(inode, file);
	return seq_release(inode, file);
}

int proc_single_open(struct inode *inode, struct file *file)
{
	struct proc_dir_entry *de = PDE(inode);
	return single_open(file, de->single_show, de->data);
}

int proc_misc_d_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (flags & LOOKUP_RCU)
		return -ECHILD;
	return atomic_read(&PDE(d_inode(dentry))->in_use) < 0 ? 0 : 1;
}

int proc_misc_d_delete(const struct dentry *dentry)
{
	return atomic_read(&PDE(d_inode(dentry))->in_use) < 0;
}

int proc_net_d_revalidate(struct dentry *, unsigned int)
{
	return 0;
}

int always_delete_dentry(const struct dentry *)
{
	return 1;
}

// Unlinks a directory's child, keeping the parent's link count: only
// directories lower it.
void unlink_child(struct proc_dir_entry *de, struct proc_dir_entry *parent)
{
	pde_erase(de, parent);
	if (S_ISDIR(de->mode))
		parent->nlink--;
}

} // namespace

extern "C" {

constinit struct kmem_cache *proc_dir_entry_cache = nullptr;

// The root is its own parent and is never freed.
constinit struct proc_dir_entry proc_root = {
	.in_use = ATOMIC_INIT(0),
	.refcnt = REFCOUNT_INIT(1),
	.pde_openers = LIST_HEAD_INIT(proc_root.pde_openers),
	.pde_unload_lock = __SPIN_LOCK_UNLOCKED(proc_root.pde_unload_lock),
	.pde_unload_completion = nullptr,
	.proc_iops = &proc_root_inode_operations,
	.proc_dir_ops = &proc_root_operations,
	.proc_dops = nullptr,
	.seq_ops = nullptr,
	.write = nullptr,
	.data = nullptr,
	.size = 0,
	.state_size = 0,
	.low_ino = PROC_ROOT_INO,
	.nlink = 2,
	.uid = {0},
	.gid = {0},
	.parent = &proc_root,
	.subdir = RB_ROOT,
	.subdir_node = {},
	.name = proc_root.inline_name,
	.mode = S_IFDIR | S_IRUGO | S_IXUGO,
	.flags = 0,
	.namelen = 5,
	.inline_name = "/proc",
};

constinit const struct inode_operations proc_dir_inode_operations = {
	.lookup = proc_lookup,
	.setattr = proc_notify_change,
	.getattr = proc_getattr,
};

constinit const struct inode_operations proc_file_inode_operations = {
	.setattr = proc_notify_change,
};

constinit const struct file_operations proc_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_readdir,
};

constinit const struct dentry_operations proc_misc_dentry_ops = {
	.d_revalidate = proc_misc_d_revalidate,
	.d_delete = proc_misc_d_delete,
};

constinit const struct dentry_operations proc_net_dentry_ops = {
	.d_revalidate = proc_net_d_revalidate,
	.d_delete = always_delete_dentry,
};

constinit const struct proc_ops proc_seq_ops = {
	.proc_open = proc_seq_open,
	.proc_read_iter = seq_read_iter,
	.proc_lseek = seq_lseek,
	.proc_release = proc_seq_release,
};

constinit const struct proc_ops proc_single_ops = {
	.proc_open = proc_single_open,
	.proc_read_iter = seq_read_iter,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

} // extern "C"

extern "C" struct proc_dir_entry *pde_subdir_find(struct proc_dir_entry *dir, const char *name, unsigned int len)
{
	struct rb_node *node = dir->subdir.rb_node;
	while (node) {
		struct proc_dir_entry *de = rb_entry(node, struct proc_dir_entry, subdir_node);
		int result = proc_match(name, de, len);
		if (result < 0)
			node = node->rb_left;
		else if (result > 0)
			node = node->rb_right;
		else
			return de;
	}
	return nullptr;
}

extern "C" int proc_alloc_inum(unsigned int *inum)
{
	int i = ida_alloc_range(&proc_inum_ida, 0, PROC_DYNAMIC_IDS, GFP_KERNEL);
	if (i < 0)
		return i;
	*inum = PROC_DYNAMIC_FIRST + unsigned(i);
	return 0;
}

extern "C" void proc_free_inum(unsigned int inum)
{
	ida_free(&proc_inum_ida, inum - PROC_DYNAMIC_FIRST);
}

extern "C" struct proc_dir_entry *proc_register(struct proc_dir_entry *dir, struct proc_dir_entry *dp)
{
	if (proc_alloc_inum(&dp->low_ino)) {
		pde_free(dp);
		return nullptr;
	}
	dp->parent = dir;
	if (!pde_subdir_insert(dir, dp)) {
		WARN(1, "proc_dir_entry '%s/%s' already registered\n", dir->name, dp->name);
		proc_free_inum(dp->low_ino);
		pde_free(dp);
		return nullptr;
	}
	// Every child raises it, but only removed directories lower it again.
	dir->nlink++;
	return dp;
}

extern "C" void pde_free(struct proc_dir_entry *pde)
{
	if (S_ISLNK(pde->mode))
		kfree(pde->data);
	if (pde->name != pde->inline_name)
		kfree(pde->name);
	kmem_cache_free(proc_dir_entry_cache, pde);
}

extern "C" void pde_put(struct proc_dir_entry *pde)
{
	if (refcount_dec_and_test(&pde->refcnt)) {
		proc_free_inum(pde->low_ino);
		pde_free(pde);
	}
}

extern "C" struct proc_dir_entry *proc_create_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
						   const struct proc_ops *proc_ops, void *data)
{
	struct proc_dir_entry *p = proc_create_reg(name, mode, &parent, data);
	if (!p)
		return nullptr;
	p->proc_ops = proc_ops;
	pde_set_flags(p);
	return proc_register(parent, p);
}

extern "C" struct proc_dir_entry *proc_create(const char *name, umode_t mode, struct proc_dir_entry *parent,
					      const struct proc_ops *proc_ops)
{
	return proc_create_data(name, mode, parent, proc_ops, nullptr);
}

extern "C" struct proc_dir_entry *proc_create_seq_private(const char *name, umode_t mode, struct proc_dir_entry *parent,
							  const struct seq_operations *ops, unsigned int state_size,
							  void *data)
{
	struct proc_dir_entry *p = proc_create_reg(name, mode, &parent, data);
	if (!p)
		return nullptr;
	p->proc_ops = &proc_seq_ops;
	p->seq_ops = ops;
	p->state_size = state_size;
	pde_set_flags(p);
	return proc_register(parent, p);
}

extern "C" struct proc_dir_entry *proc_create_single_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
							  int (*show)(struct seq_file *, void *), void *data)
{
	struct proc_dir_entry *p = proc_create_reg(name, mode, &parent, data);
	if (!p)
		return nullptr;
	p->proc_ops = &proc_single_ops;
	p->single_show = show;
	pde_set_flags(p);
	return proc_register(parent, p);
}
EXPORT_SYMBOL(proc_create_single_data);

extern "C" struct proc_dir_entry *_proc_mkdir(const char *name, umode_t mode, struct proc_dir_entry *parent, void *data,
					      bool force_lookup)
{
	if (mode == 0)
		mode = S_IRUGO | S_IXUGO;
	struct proc_dir_entry *ent = proc_create_common(&parent, name, S_IFDIR | mode, 2);
	if (!ent)
		return nullptr;
	ent->data = data;
	ent->proc_dir_ops = &proc_dir_operations;
	ent->proc_iops = &proc_dir_inode_operations;
	if (force_lookup)
		ent->proc_dops = &proc_net_dentry_ops;
	return proc_register(parent, ent);
}
EXPORT_SYMBOL(_proc_mkdir);

extern "C" struct proc_dir_entry *proc_mkdir_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
						  void *data)
{
	return _proc_mkdir(name, mode, parent, data, false);
}

extern "C" struct proc_dir_entry *proc_mkdir_mode(const char *name, umode_t mode, struct proc_dir_entry *parent)
{
	return proc_mkdir_data(name, mode, parent, nullptr);
}

extern "C" struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent)
{
	return proc_mkdir_data(name, 0, parent, nullptr);
}

extern "C" struct proc_dir_entry *proc_symlink(const char *name, struct proc_dir_entry *parent, const char *dest)
{
	struct proc_dir_entry *ent = proc_create_common(&parent, name, S_IFLNK | S_IRWXUGO, 1);
	if (!ent)
		return nullptr;
	ent->size = s64(strlen(dest));
	ent->data = kmemdup(dest, size_t(ent->size) + 1, GFP_KERNEL);
	if (!ent->data) {
		pde_free(ent);
		return nullptr;
	}
	ent->proc_iops = &proc_link_inode_operations;
	return proc_register(parent, ent);
}

extern "C" struct proc_dir_entry *proc_create_mount_point(const char *name)
{
	struct proc_dir_entry *parent = nullptr;
	struct proc_dir_entry *ent = proc_create_common(&parent, name, S_IFDIR | S_IRUGO | S_IXUGO, 2);
	if (!ent)
		return nullptr;
	// No inode or directory operations: a directory that stays empty.
	ent->proc_dir_ops = nullptr;
	ent->proc_iops = nullptr;
	return proc_register(parent, ent);
}

extern "C" void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
	const char *fn = name;
	if (xlate_proc_name(name, &parent, &fn) != 0)
		return;
	unsigned int len = unsigned(strlen(fn));

	struct proc_dir_entry *de = pde_subdir_find(parent, fn, len);
	if (de) {
		if (unlikely(pde_is_permanent(de))) {
			WARN(1, "removing permanent /proc entry '%s'", de->name);
			de = nullptr;
		} else {
			unlink_child(de, parent);
		}
	}
	if (!de) {
		WARN(1, "name '%s'\n", name);
		return;
	}

	proc_entry_rundown(de);

	WARN(pde_subdir_first(de), "%s: removing non-empty directory '%s/%s', leaking at least '%s'\n", __func__,
	     de->parent->name, de->name, pde_subdir_first(de)->name);
	pde_put(de);
}

extern "C" int remove_proc_subtree(const char *name, struct proc_dir_entry *parent)
{
	const char *fn = name;
	if (xlate_proc_name(name, &parent, &fn) != 0)
		return -ENOENT;
	unsigned int len = unsigned(strlen(fn));

	struct proc_dir_entry *root = pde_subdir_find(parent, fn, len);
	if (!root)
		return -ENOENT;
	if (unlikely(pde_is_permanent(root))) {
		WARN(1, "removing permanent /proc entry '%s/%s'", root->parent->name, root->name);
		return -EINVAL;
	}
	pde_erase(root, parent);

	struct proc_dir_entry *de = root;
	for (;;) {
		struct proc_dir_entry *next = pde_subdir_first(de);
		if (next) {
			if (unlikely(pde_is_permanent(next))) {
				WARN(1, "removing permanent /proc entry '%s/%s'", next->parent->name, next->name);
				return -EINVAL;
			}
			pde_erase(next, de);
			de = next;
			continue;
		}
		next = de->parent;
		if (S_ISDIR(de->mode))
			next->nlink--;
		proc_entry_rundown(de);
		if (de == root) {
			pde_put(de);
			return 0;
		}
		pde_put(de);
		de = next;
	}
}

extern "C" void proc_remove(struct proc_dir_entry *de)
{
	if (de)
		remove_proc_subtree(de->name, de->parent);
}
EXPORT_SYMBOL(proc_remove);

extern "C" void *PDE_DATA(const struct inode *inode)
{
	return PDE(inode)->data;
}

extern "C" void *proc_get_parent_data(const struct inode *inode)
{
	return PDE(inode)->parent->data;
}

extern "C" void proc_set_size(struct proc_dir_entry *de, loff_t size)
{
	de->size = size;
}

extern "C" void proc_set_user(struct proc_dir_entry *de, kuid_t uid, kgid_t gid)
{
	de->uid = uid;
	de->gid = gid;
}

extern "C" ssize_t proc_simple_write(struct file *f, user_ptr<const char> ubuf, size_t size, loff_t *)
{
	struct proc_dir_entry *pde = PDE(file_inode(f));
	if (!pde->write)
		return -EACCES;
	if (size == 0 || size > PAGE_SIZE - 1)
		return -EINVAL;
	char *buf = static_cast<char *>(memdup_user_nul(ubuf, size));
	if (IS_ERR(buf))
		return PTR_ERR(buf);
	int ret = pde->write(f, buf, size);
	kfree(buf);
	return ret == 0 ? ssize_t(size) : ret;
}

extern "C" struct dentry *proc_lookup_de(struct inode *dir, struct dentry *dentry, struct proc_dir_entry *de)
{
	de = pde_subdir_find(de, reinterpret_cast<const char *>(dentry->d_name.name), dentry->d_name.len);
	if (!de)
		return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	pde_get(de);
	struct inode *inode = proc_get_inode(dir->i_sb, de);
	if (!inode)
		return static_cast<struct dentry *>(ERR_PTR(-ENOMEM));
	d_set_d_op(dentry, de->proc_dops);
	return d_splice_alias(inode, dentry);
}

extern "C" struct dentry *proc_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	if (proc_fs_pid_only(dir->i_sb))
		return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	return proc_lookup_de(dir, dentry, PDE(dir));
}

extern "C" int proc_readdir_de(struct file *file, struct dir_context *ctx, struct proc_dir_entry *de)
{
	if (!dir_emit_dots(file, ctx))
		return 0;

	// A position counts the names already listed.
	de = pde_subdir_first(de);
	for (loff_t i = ctx->pos - 2; de && i > 0; i--)
		de = pde_subdir_next(de);
	while (de) {
		pde_get(de);
		if (!dir_emit(ctx, de->name, de->namelen, de->low_ino, de->mode >> 12)) {
			pde_put(de);
			return 0;
		}
		ctx->pos++;
		struct proc_dir_entry *next = pde_subdir_next(de);
		pde_put(de);
		de = next;
	}
	return 1;
}

extern "C" int proc_readdir(struct file *file, struct dir_context *ctx)
{
	struct inode *inode = file_inode(file);
	if (proc_fs_pid_only(inode->i_sb))
		return 1;
	return proc_readdir_de(file, ctx, PDE(inode));
}

extern "C" int proc_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32,
			    unsigned int)
{
	struct inode *inode = d_inode(path->dentry);
	struct proc_dir_entry *de = PDE(inode);
	if (de && de->nlink)
		set_nlink(inode, de->nlink);
	generic_fillattr(mnt_userns, inode, stat);
	return 0;
}

extern "C" int proc_notify_change(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *iattr)
{
	struct inode *inode = d_inode(dentry);
	struct proc_dir_entry *de = PDE(inode);
	int error = setattr_prepare(mnt_userns, dentry, iattr);
	if (error)
		return error;
	setattr_copy(mnt_userns, inode, iattr);
	// Kept in the entry, so the change outlives the inode.
	de->uid = inode->i_uid;
	de->gid = inode->i_gid;
	de->mode = inode->i_mode;
	return 0;
}
