// The notification hooks the file namespace and open-file code call at
// fixed points (open, read, write, close, attribute change, create,
// delete, rename, permission checks).  Each returns at once while no
// connector is attached to anything of the superblock, so an unwatched
// file system pays one test per operation.
#pragma once

#include <ovrin/audit.h>
#include <ovrin/dcache.h>
#include <ovrin/fs.h>
#include <ovrin/fsnotify_backend.h>

inline bool fsnotify_sb_has_watchers(const struct super_block *sb)
{
	return atomic_long_read(&sb->s_fsnotify_connectors) != 0;
}

inline int fsnotify_parent(struct dentry *dentry, u32 mask, const void *data, int data_type)
{
	struct inode *inode = d_inode(dentry);
	if (!fsnotify_sb_has_watchers(inode->i_sb))
		return 0;
	if (S_ISDIR(inode->i_mode)) {
		mask |= FSN_ISDIR;
		// Superblock and mount marks have no use for a directory's name.
		if (!(dentry->d_flags & DENTRY_PARENT_WATCHED))
			return fsnotify(mask, data, data_type, nullptr, nullptr, inode, 0);
	}
	// A disconnected dentry has no parent to tell.
	if (IS_ROOT(dentry))
		return fsnotify(mask, data, data_type, nullptr, nullptr, inode, 0);
	return __fsnotify_parent(dentry, mask, data, data_type);
}

inline int fsnotify_file(struct file *file, u32 mask)
{
	if (file->f_mode & (FMODE_NONOTIFY | FMODE_PATH))
		return 0;
	return fsnotify_parent(file->f_path.dentry, mask, &file->f_path, FSNOTIFY_EVENT_PATH);
}

inline int fsnotify_inode(struct inode *inode, u32 mask)
{
	if (!fsnotify_sb_has_watchers(inode->i_sb))
		return 0;
	if (S_ISDIR(inode->i_mode))
		mask |= FSN_ISDIR;
	return fsnotify(mask, inode, FSNOTIFY_EVENT_INODE, nullptr, nullptr, inode, 0);
}

inline int fsnotify_name(u32 mask, const void *data, int data_type, struct inode *dir, const struct qstr *name,
			 u32 cookie)
{
	if (!fsnotify_sb_has_watchers(dir->i_sb))
		return 0;
	return fsnotify(mask, data, data_type, dir, name, nullptr, cookie);
}

inline void fsnotify_dirent(struct inode *dir, struct dentry *dentry, u32 mask)
{
	fsnotify_name(mask, dentry, FSNOTIFY_EVENT_DENTRY, dir, &dentry->d_name, 0);
}

inline void fsnotify_dentry(struct dentry *dentry, u32 mask)
{
	fsnotify_parent(dentry, mask, dentry, FSNOTIFY_EVENT_DENTRY);
}

// Reads, writes, opens and closes of files.
inline void fsnotify_access(struct file *file)
{
	fsnotify_file(file, FSN_ACCESS);
}

inline void fsnotify_modify(struct file *file)
{
	fsnotify_file(file, FSN_MODIFY);
}

inline void fsnotify_open(struct file *file)
{
	u32 mask = FSN_OPEN;
	if (file->f_mode & FMODE_EXEC)
		mask |= FSN_OPEN_EXEC;
	fsnotify_file(file, mask);
}

inline void fsnotify_close(struct file *file)
{
	fsnotify_file(file, (file->f_mode & FMODE_WRITE) ? FSN_CLOSE_WRITE : FSN_CLOSE_NOWRITE);
}

// Permission requests before an open (MAY_OPEN) or a read (MAY_READ): 0,
// or the refusal of the first group that refuses.
inline int fsnotify_perm(struct file *file, int mask)
{
	u32 fsnotify_mask;
	if (mask & MAY_OPEN) {
		if (file->f_mode & FMODE_EXEC) {
			int ret = fsnotify_file(file, FSN_OPEN_EXEC_PERM);
			if (ret)
				return ret;
		}
		fsnotify_mask = FSN_OPEN_PERM;
	} else if (mask & MAY_READ) {
		fsnotify_mask = FSN_ACCESS_PERM;
	} else {
		return 0;
	}
	return fsnotify_file(file, fsnotify_mask);
}

// Attribute changes by the iattr bits that were applied.
inline void fsnotify_change(struct dentry *dentry, unsigned int ia_valid)
{
	u32 mask = 0;
	if (ia_valid & (IA_UID | IA_GID | IA_MODE))
		mask |= FSN_ATTRIB;
	if (ia_valid & IA_SIZE)
		mask |= FSN_MODIFY;
	if ((ia_valid & (IA_ATIME | IA_MTIME)) == (IA_ATIME | IA_MTIME))
		mask |= FSN_ATTRIB;
	else if (ia_valid & IA_ATIME)
		mask |= FSN_ACCESS;
	else if (ia_valid & IA_MTIME)
		mask |= FSN_MODIFY;
	if (mask)
		fsnotify_dentry(dentry, mask);
}

inline void fsnotify_xattr(struct dentry *dentry)
{
	fsnotify_dentry(dentry, FSN_ATTRIB);
}

// Names created and removed.
inline void fsnotify_create(struct inode *dir, struct dentry *dentry)
{
	audit_inode_child(dir, dentry, 4);
	fsnotify_dirent(dir, dentry, FSN_CREATE);
}

inline void fsnotify_mkdir(struct inode *dir, struct dentry *dentry)
{
	audit_inode_child(dir, dentry, 4);
	fsnotify_dirent(dir, dentry, FSN_CREATE | FSN_ISDIR);
}

inline void fsnotify_link(struct inode *dir, struct inode *inode, struct dentry *new_dentry)
{
	audit_inode_child(dir, new_dentry, 4);
	fsnotify_inode(inode, FSN_ATTRIB);
	fsnotify_dirent(dir, new_dentry, FSN_CREATE);
}

// Unlink and rmdir: the victim's link count, then the name.
inline void fsnotify_delete(struct inode *dir, struct inode *inode, struct dentry *dentry)
{
	fsnotify_inode(inode, FSN_ATTRIB);
	fsnotify_dirent(dir, dentry, S_ISDIR(inode->i_mode) ? FSN_DELETE | FSN_ISDIR : FSN_DELETE);
}

// The last link of an inode is gone.
inline void fsnotify_inoderemove(struct inode *inode)
{
	fsnotify_inode(inode, FSN_DELETE_SELF);
	__fsnotify_inode_delete(inode);
}

// A rename: one FSN_RENAME with both directories, the pair of moves with a
// cookie, the replaced target's link count and the moved inode's own move.
inline void fsnotify_move(struct inode *old_dir, struct inode *new_dir, const struct qstr *old_name, int isdir,
			  struct inode *target, struct dentry *moved)
{
	struct inode *source = moved->d_inode;
	u32 fs_cookie = fsnotify_get_cookie();
	u32 old_dir_mask = FSN_MOVED_FROM;
	u32 new_dir_mask = FSN_MOVED_TO;
	u32 rename_mask = FSN_RENAME;
	const struct qstr *new_name = &moved->d_name;
	if (isdir) {
		old_dir_mask |= FSN_ISDIR;
		new_dir_mask |= FSN_ISDIR;
		rename_mask |= FSN_ISDIR;
	}
	fsnotify_name(rename_mask, moved, FSNOTIFY_EVENT_DENTRY, old_dir, old_name, 0);
	fsnotify_name(old_dir_mask, source, FSNOTIFY_EVENT_INODE, old_dir, old_name, fs_cookie);
	fsnotify_name(new_dir_mask, source, FSNOTIFY_EVENT_INODE, new_dir, new_name, fs_cookie);
	if (target)
		fsnotify_inode(target, FSN_ATTRIB);
	if (source)
		fsnotify_inode(source, FSN_MOVE_SELF);
}
