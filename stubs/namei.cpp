// Stand-in for the path walk's name hashing and single-name lookups until
// the path walk is built: a name is hashed with a multiplicative mix that
// spreads its high bits (the dentry hash buckets on them), salted with the
// parent; a lookup asks the dentry cache, then the directory's lookup
// operation for a fresh dentry.
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/mount.h>
#include <ovrin/string.h>

namespace {

struct dentry *lookup_one(const char *name, struct dentry *base, int len)
{
	if (len <= 0)
		return static_cast<struct dentry *>(ERR_PTR(-EACCES));
	struct qstr this_name = QSTR_INIT(name, u32(len));
	this_name.hash = full_name_hash(base, name, u32(len));
	if (base->d_flags & DENTRY_OP_HASH) {
		int err = base->d_op->d_hash(base, &this_name);
		if (err < 0)
			return static_cast<struct dentry *>(ERR_PTR(err));
	}
	struct dentry *dentry = d_lookup(base, &this_name);
	if (dentry)
		return dentry;
	struct inode *dir = base->d_inode;
	if (!dir || (dir->i_flags & IFLAG_DEAD))
		return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	dentry = d_alloc(base, &this_name);
	if (!dentry)
		return static_cast<struct dentry *>(ERR_PTR(-ENOMEM));
	struct dentry *old = dir->i_op && dir->i_op->lookup ? dir->i_op->lookup(dir, dentry, 0) : nullptr;
	if (!dir->i_op || !dir->i_op->lookup)
		d_add(dentry, nullptr);
	if (old) {
		dput(dentry);
		return old;
	}
	// A lookup that did not splice leaves a negative name behind.
	if (d_unhashed(dentry) && !dentry->d_inode)
		d_add(dentry, nullptr);
	return dentry;
}

} // namespace

extern "C" unsigned int full_name_hash(const void *salt, const char *name, unsigned int len)
{
	u32 hash = u32(reinterpret_cast<uintptr_t>(salt)) * 0x9E3779B9U;
	for (unsigned int i = 0; i < len; i++)
		hash = (hash + static_cast<unsigned char>(name[i])) * 0x9E3779B1U + (hash >> 15);
	hash ^= hash >> 16;
	return hash * 0x61C88647U;
}

extern "C" u64 hashlen_string(const void *salt, const char *name)
{
	unsigned int len = unsigned(strlen(name));
	return hashlen_create(full_name_hash(salt, name, len), len);
}

extern "C" struct dentry *lookup_one_len(const char *name, struct dentry *base, int len)
{
	return lookup_one(name, base, len);
}

extern "C" struct dentry *lookup_one_len_unlocked(const char *name, struct dentry *base, int len)
{
	return lookup_one(name, base, len);
}

extern "C" struct dentry *lookup_positive_unlocked(const char *name, struct dentry *base, int len)
{
	struct dentry *dentry = lookup_one(name, base, len);
	if (!IS_ERR(dentry) && d_really_is_negative(dentry)) {
		dput(dentry);
		return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	}
	return dentry;
}

extern "C" void path_get(const struct path *path)
{
	mntget(path->mnt);
	dget(path->dentry);
}

extern "C" void path_put(const struct path *path)
{
	dput(path->dentry);
	mntput(path->mnt);
}
