// Stand-in for the dentry cache until the file namespace core builds it:
// dentries as plain reference-counted records in a tree of names, each
// joined to its inode's list of names.  A look-up by name searches the
// parent's children, then asks the directory's lookup operation.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

struct dentry *alloc_dentry(struct super_block *sb, const char *name, size_t len)
{
	auto *dentry = static_cast<struct dentry *>(kzalloc(sizeof(struct dentry) + len + 1, GFP_KERNEL));
	if (!dentry)
		return nullptr;
	auto *copy = reinterpret_cast<unsigned char *>(dentry + 1);
	memcpy(copy, name, len);
	dentry->d_name = {0, u32(len), copy};
	dentry->d_lockref.count = 1;
	dentry->d_parent = dentry;
	dentry->d_sb = sb;
	dentry->d_hashed = true;
	INIT_LIST_HEAD(&dentry->d_child);
	INIT_LIST_HEAD(&dentry->d_subdirs);
	dentry->d_op = sb ? sb->s_d_op : nullptr;
	return dentry;
}

void attach(struct dentry *dentry, struct inode *inode)
{
	dentry->d_inode = inode;
	hlist_add_head(&dentry->d_alias, &inode->i_dentry);
}

struct dentry *lookup(const char *name, struct dentry *base, int len)
{
	struct dentry *child;
	list_for_each_entry(child, &base->d_subdirs, d_child) {
		// Negative names are asked about afresh.
		if (child->d_name.len == u32(len) && !memcmp(child->d_name.name, name, size_t(len)) &&
		    !d_unhashed(child) && child->d_inode)
			return dget(child);
	}
	struct dentry *dentry = alloc_dentry(base->d_sb, name, size_t(len));
	if (!dentry)
		return static_cast<struct dentry *>(ERR_PTR(-ENOMEM));
	dentry->d_parent = dget(base);
	list_add(&dentry->d_child, &base->d_subdirs);
	struct inode *dir = base->d_inode;
	if (dir && dir->i_op && dir->i_op->lookup) {
		struct dentry *res = dir->i_op->lookup(dir, dentry, 0);
		if (res) {
			dput(dentry);
			return res;
		}
	}
	return dentry;
}

} // namespace

extern "C" void dput(struct dentry *dentry)
{
	while (dentry && --dentry->d_lockref.count == 0) {
		struct dentry *parent = nullptr;
		if (dentry->d_inode) {
			hlist_del(&dentry->d_alias);
			iput(dentry->d_inode);
		}
		if (!IS_ROOT(dentry)) {
			list_del(&dentry->d_child);
			parent = dentry->d_parent;
		}
		kfree(dentry);
		dentry = parent;
	}
}

extern "C" struct dentry *dget_parent(struct dentry *dentry)
{
	return dget(dentry->d_parent);
}

extern "C" struct dentry *d_make_root(struct inode *root_inode)
{
	if (!root_inode)
		return nullptr;
	struct dentry *res = alloc_dentry(root_inode->i_sb, "/", 1);
	if (!res) {
		iput(root_inode);
		return nullptr;
	}
	attach(res, root_inode);
	return res;
}

extern "C" struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry)
{
	if (IS_ERR(inode))
		return reinterpret_cast<struct dentry *>(inode);
	if (inode)
		attach(dentry, inode);
	return nullptr;
}

extern "C" struct dentry *d_find_any_alias(struct inode *inode)
{
	struct dentry *alias = hlist_entry_safe(inode->i_dentry.first, struct dentry, d_alias);
	return dget(alias);
}

extern "C" struct dentry *d_obtain_alias(struct inode *inode)
{
	if (!inode)
		return static_cast<struct dentry *>(ERR_PTR(-ESTALE));
	if (IS_ERR(inode))
		return reinterpret_cast<struct dentry *>(inode);
	struct dentry *alias = d_find_any_alias(inode);
	if (alias) {
		iput(inode);
		return alias;
	}
	struct dentry *dentry = alloc_dentry(inode->i_sb, "/", 1);
	if (!dentry) {
		iput(inode);
		return static_cast<struct dentry *>(ERR_PTR(-ENOMEM));
	}
	dentry->d_flags |= DCACHE_DISCONNECTED;
	attach(dentry, inode);
	return dentry;
}

extern "C" void d_set_d_op(struct dentry *dentry, const struct dentry_operations *op)
{
	dentry->d_op = op;
}

extern "C" struct dentry *lookup_one_len(const char *name, struct dentry *base, int len)
{
	return lookup(name, base, len);
}

extern "C" struct dentry *lookup_one_len_unlocked(const char *name, struct dentry *base, int len)
{
	return lookup(name, base, len);
}

extern "C" struct dentry *lookup_positive_unlocked(const char *name, struct dentry *base, int len)
{
	struct dentry *dentry = lookup(name, base, len);
	if (!IS_ERR(dentry) && d_really_is_negative(dentry)) {
		dput(dentry);
		return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	}
	return dentry;
}

extern "C" void take_dentry_name_snapshot(struct name_snapshot *name, struct dentry *dentry)
{
	size_t len = dentry->d_name.len;
	unsigned char *copy = name->inline_name;
	if (len >= sizeof(name->inline_name)) {
		copy = static_cast<unsigned char *>(kmalloc(len + 1, GFP_ATOMIC));
		// Without memory the name is cut to what fits inline.
		if (!copy) {
			copy = name->inline_name;
			len = sizeof(name->inline_name) - 1;
		}
	}
	memcpy(copy, dentry->d_name.name, len);
	copy[len] = '\0';
	name->name = {dentry->d_name.hash, u32(len), copy};
}

extern "C" void release_dentry_name_snapshot(struct name_snapshot *name)
{
	if (name->name.name != name->inline_name)
		kfree(name->name.name);
}
