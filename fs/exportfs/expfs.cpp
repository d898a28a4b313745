// File handles: encoding an inode (by the file system's encoder or the
// default 32-bit one), and decoding a handle back into a dentry that is
// connected to the root and acceptable to the caller, reconnecting
// directories whose dentries were made disconnected by walking up with
// get_parent and finding each name in its parent.
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/exportfs.h>
#include <ovrin/fs.h>
#include <ovrin/mount.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

namespace {

// The longest name a directory entry can have.
constexpr int NAME_MAX = 255;

// The dentry itself or another name of its inode that is acceptable;
// NULL when none is (the dentry keeps its reference then).
struct dentry *find_acceptable_alias(struct dentry *result, int (*acceptable)(void *context, struct dentry *dentry),
				     void *context)
{
	if (acceptable(context, result))
		return result;
	struct dentry *dentry, *toput = nullptr;
	hlist_for_each_entry(dentry, &result->d_inode->i_dentry, d_u.d_alias) {
		// Each alias is held before the previous one is let go.
		dget(dentry);
		dput(toput);
		if (dentry != result && acceptable(context, dentry)) {
			dput(result);
			return dentry;
		}
		toput = dentry;
	}
	dput(toput);
	return nullptr;
}

void clear_disconnected(struct dentry *dentry)
{
	dget(dentry);
	while (dentry->d_flags & DENTRY_DISCONNECTED) {
		struct dentry *parent = dget_parent(dentry);
		WARN_ON_ONCE(IS_ROOT(dentry));
		dentry->d_flags &= ~DENTRY_DISCONNECTED;
		dput(dentry);
		dentry = parent;
	}
	dput(dentry);
}

// Whether the dentry reaches a connected ancestor.
bool dentry_connected(struct dentry *dentry)
{
	dget(dentry);
	while (dentry->d_flags & DENTRY_DISCONNECTED) {
		struct dentry *parent = dget_parent(dentry);
		dput(dentry);
		if (dentry == parent) {
			dput(parent);
			return false;
		}
		dentry = parent;
	}
	dput(dentry);
	return true;
}

struct getdents_callback {
	struct dir_context ctx;
	char *name;
	u64 ino;
	bool found;
	int sequence;
};

bool filldir_one(struct dir_context *ctx, const char *name, int len, loff_t, u64 ino, unsigned int)
{
	struct getdents_callback *buf = container_of(ctx, struct getdents_callback, ctx);
	buf->sequence++;
	if (buf->ino == ino && len <= NAME_MAX) {
		memcpy(buf->name, name, size_t(len));
		buf->name[len] = '\0';
		buf->found = true;
		return false;
	}
	return true;
}

// The generic search: list the directory until an entry has the child's
// inode number.
int get_name(const struct path *path, char *name, struct dentry *child)
{
	struct inode *dir = path->dentry->d_inode;
	if (!dir || !S_ISDIR(dir->i_mode))
		return -ENOTDIR;
	if (!dir->i_fop)
		return -EINVAL;

	struct path child_path = {path->mnt, child};
	struct kstat stat;
	int error = vfs_getattr_nosec(&child_path, &stat, STATX_INO, AT_STATX_SYNC_AS_STAT);
	if (error)
		return error;

	struct file *file = dentry_open(path, O_RDONLY, current_cred());
	if (IS_ERR(file))
		return int(PTR_ERR(file));
	struct getdents_callback buffer = {{filldir_one, 0}, name, stat.ino, false, 0};
	error = -EINVAL;
	if (file->f_op->iterate_shared) {
		for (;;) {
			int old_seq = buffer.sequence;
			error = iterate_dir(file, &buffer.ctx);
			if (buffer.found) {
				error = 0;
				break;
			}
			if (error < 0)
				break;
			error = -ENOENT;
			// A pass that saw nothing new ends the search.
			if (old_seq == buffer.sequence)
				break;
		}
	}
	fput(file);
	return error;
}

int exportfs_get_name(struct vfsmount *mnt, struct dentry *dir, char *name, struct dentry *child)
{
	const struct export_operations *nop = dir->d_sb->s_export_op;
	struct path path = {mnt, dir};
	if (nop->get_name)
		return nop->get_name(dir, name, child);
	return get_name(&path, name, child);
}

// One step up from a disconnected root dentry: its parent, NULL when it
// turned out connected meanwhile, or an error pointer.
struct dentry *reconnect_one(struct vfsmount *mnt, struct dentry *dentry, char *nbuf)
{
	struct dentry *parent = static_cast<struct dentry *>(ERR_PTR(-EACCES));
	inode_lock(dentry->d_inode);
	if (mnt->mnt_sb->s_export_op->get_parent)
		parent = mnt->mnt_sb->s_export_op->get_parent(dentry);
	inode_unlock(dentry->d_inode);
	if (IS_ERR(parent)) {
		pr_debug("get_parent of %lu failed, err %ld\n", dentry->d_inode->i_ino, PTR_ERR(parent));
		return parent;
	}

	pr_debug("%s: find name of %lu in %lu\n", __func__, dentry->d_inode->i_ino, parent->d_inode->i_ino);
	int err = exportfs_get_name(mnt, parent, nbuf, dentry);
	if (err == -ENOENT)
		goto out_reconnected;
	if (err)
		goto out_err;
	pr_debug("%s: found name: %s\n", __func__, nbuf);
	{
		struct dentry *tmp = lookup_one_len_unlocked(nbuf, parent, int(strlen(nbuf)));
		if (IS_ERR(tmp)) {
			pr_debug("lookup failed: %ld\n", PTR_ERR(tmp));
			err = int(PTR_ERR(tmp));
			goto out_err;
		}
		// Another dentry there: ours was renamed, which connected it.
		if (tmp != dentry) {
			dput(tmp);
			goto out_reconnected;
		}
		dput(tmp);
	}
	if (IS_ROOT(dentry)) {
		err = -ESTALE;
		goto out_err;
	}
	return parent;

out_err:
	dput(parent);
	return static_cast<struct dentry *>(ERR_PTR(err));
out_reconnected:
	dput(parent);
	if (!dentry_connected(dentry))
		return static_cast<struct dentry *>(ERR_PTR(-ESTALE));
	return nullptr;
}

int reconnect_path(struct vfsmount *mnt, struct dentry *target_dir, char *nbuf)
{
	struct dentry *dentry = dget(target_dir);
	while (dentry->d_flags & DENTRY_DISCONNECTED) {
		BUG_ON(dentry == mnt->mnt_sb->s_root);
		struct dentry *parent = IS_ROOT(dentry) ? reconnect_one(mnt, dentry, nbuf) : dget_parent(dentry);
		if (!parent)
			break;
		dput(dentry);
		if (IS_ERR(parent))
			return int(PTR_ERR(parent));
		dentry = parent;
	}
	dput(dentry);
	clear_disconnected(target_dir);
	return 0;
}

int export_encode_fh(struct inode *inode, struct fid *fid, int *max_len, struct inode *parent)
{
	int len = *max_len;
	if (parent && len < 4) {
		*max_len = 4;
		return FILEID_INVALID;
	}
	if (len < 2) {
		*max_len = 2;
		return FILEID_INVALID;
	}
	int type = FILEID_INO32_GEN;
	len = 2;
	fid->i32.ino = u32(inode->i_ino);
	fid->i32.gen = inode->i_generation;
	if (parent) {
		fid->i32.parent_ino = u32(parent->i_ino);
		fid->i32.parent_gen = parent->i_generation;
		len = 4;
		type = FILEID_INO32_GEN_PARENT;
	}
	*max_len = len;
	return type;
}

} // namespace

extern "C" int exportfs_encode_inode_fh(struct inode *inode, struct fid *fid, int *max_len, struct inode *parent)
{
	const struct export_operations *nop = inode->i_sb->s_export_op;
	if (nop && nop->encode_fh)
		return nop->encode_fh(inode, fid->raw, max_len, parent);
	return export_encode_fh(inode, fid, max_len, parent);
}

extern "C" int exportfs_encode_fh(struct dentry *dentry, struct fid *fid, int *max_len, int connectable)
{
	struct inode *inode = dentry->d_inode;
	struct inode *parent = nullptr;
	struct dentry *p = nullptr;
	// A directory is never encoded with its parent: it can be reconnected.
	if (connectable && !S_ISDIR(inode->i_mode)) {
		p = dget_parent(dentry);
		parent = p->d_inode;
	}
	int error = exportfs_encode_inode_fh(inode, fid, max_len, parent);
	dput(p);
	return error;
}

extern "C" struct dentry *exportfs_decode_fh_raw(struct vfsmount *mnt, struct fid *fid, int fh_len, int fileid_type,
						 int (*acceptable)(void *, struct dentry *), void *context)
{
	const struct export_operations *nop = mnt->mnt_sb->s_export_op;
	char nbuf[NAME_MAX + 1];
	int err;

	if (!nop || !nop->fh_to_dentry)
		return static_cast<struct dentry *>(ERR_PTR(-ESTALE));
	struct dentry *result = nop->fh_to_dentry(mnt->mnt_sb, fid, fh_len, fileid_type);
	if (IS_ERR_OR_NULL(result))
		return result;
	// Without a callback a disconnected dentry will do.
	if (!acceptable)
		return result;

	if (d_is_dir(result)) {
		if (result->d_flags & DENTRY_DISCONNECTED) {
			err = reconnect_path(mnt, result, nbuf);
			if (err)
				goto err_result;
		}
		if (!acceptable(context, result)) {
			err = -EACCES;
			goto err_result;
		}
		return result;
	}

	{
		struct dentry *alias = find_acceptable_alias(result, acceptable, context);
		if (alias)
			return alias;

		// Find the file's name through its parent directory.
		err = -ESTALE;
		if (!nop->fh_to_parent)
			goto err_result;
		struct dentry *target_dir = nop->fh_to_parent(mnt->mnt_sb, fid, fh_len, fileid_type);
		if (!target_dir)
			goto err_result;
		err = int(PTR_ERR(target_dir));
		if (IS_ERR(target_dir))
			goto err_result;

		err = reconnect_path(mnt, target_dir, nbuf);
		if (!err)
			err = exportfs_get_name(mnt, target_dir, nbuf, result);
		if (err) {
			dput(target_dir);
			goto err_result;
		}

		inode_lock(target_dir->d_inode);
		struct dentry *nresult = lookup_one_len(nbuf, target_dir, int(strlen(nbuf)));
		if (!IS_ERR(nresult) && unlikely(nresult->d_inode != result->d_inode)) {
			dput(nresult);
			nresult = static_cast<struct dentry *>(ERR_PTR(-ESTALE));
		}
		inode_unlock(target_dir->d_inode);
		dput(target_dir);
		if (IS_ERR(nresult)) {
			err = int(PTR_ERR(nresult));
			goto err_result;
		}
		dput(result);
		result = nresult;

		alias = find_acceptable_alias(result, acceptable, context);
		if (!alias) {
			err = -EACCES;
			goto err_result;
		}
		return alias;
	}

err_result:
	dput(result);
	return static_cast<struct dentry *>(ERR_PTR(err));
}

extern "C" struct dentry *exportfs_decode_fh(struct vfsmount *mnt, struct fid *fid, int fh_len, int fileid_type,
					     int (*acceptable)(void *, struct dentry *), void *context)
{
	struct dentry *ret = exportfs_decode_fh_raw(mnt, fid, fh_len, fileid_type, acceptable, context);
	if (!ret || (IS_ERR(ret) && PTR_ERR(ret) != -ENOMEM))
		return static_cast<struct dentry *>(ERR_PTR(-ESTALE));
	return ret;
}
