// What the directory-entry files share: the small rules both the
// operations on a locked parent (namei_dir.cpp) and the system calls
// built on them (namei_dircalls.cpp) apply.
#pragma once

#include <ovrin/cred.h>
#include <ovrin/fs.h>
#include <ovrin/fs_struct.h>
#include <ovrin/namei.h>

inline bool owner_or_fowner(const struct inode *inode)
{
	return uid_eq(current_cred()->fsuid, inode->i_uid) || capable(CAP_FOWNER);
}

inline umode_t strip_umask(const struct inode *dir, umode_t mode)
{
	if (dir->i_sb->s_flags & SBF_POSIXACL)
		return mode;
	return umode_t(mode & ~current_umask());
}

inline bool last_is_norm(int type)
{
	return type == LAST_NORM;
}

// A name that ends in a slash asks for a directory.
inline bool trailing_slash(const struct qstr *last)
{
	return last->name[last->len] != '\0';
}
