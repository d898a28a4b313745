// Attribute changes: every change of a file's mode, owner, group, size or
// times passes notify_change, which applies the rules no file system may
// skip (immutable and append-only files, links, time stamps, set-id
// removal, id mappings) before the file system's setattr; the checks and
// the copy file systems use themselves; the attribute-flag checks.
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/filelock.h>
#include <ovrin/fs.h>
#include <uapi/ovrin/fs.h>
#include <ovrin/fsnotify.h>
#include <ovrin/libfs.h>
#include <ovrin/namei.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/security.h>

namespace {

struct user_namespace *caller_ns()
{
	struct user_namespace *ns = current_cred()->user_ns;
	return ns ? ns : &init_user_ns;
}

bool chown_ok(const struct inode *inode, kuid_t uid)
{
	if (uid_eq(current_cred()->fsuid, inode->i_uid) && uid_eq(uid, inode->i_uid))
		return true;
	if (capable_wrt_inode_uidgid(inode, CAP_CHOWN))
		return true;
	return !uid_valid(inode->i_uid) && ns_capable(inode->i_sb->s_user_ns, CAP_CHOWN);
}

bool chgrp_ok(const struct inode *inode, kgid_t gid)
{
	if (uid_eq(current_cred()->fsuid, inode->i_uid) && (in_group_p(gid) || gid_eq(gid, inode->i_gid)))
		return true;
	if (capable_wrt_inode_uidgid(inode, CAP_CHOWN))
		return true;
	return !gid_valid(inode->i_gid) && ns_capable(inode->i_sb->s_user_ns, CAP_CHOWN);
}

} // namespace

extern "C" int setattr_should_drop_sgid(struct user_namespace *mnt_userns, const struct inode *inode)
{
	umode_t mode = inode->i_mode;
	if (!(mode & S_ISGID))
		return 0;
	if (mode & S_IXGRP)
		return IA_KILL_SGID;
	if (!in_group_or_capable(mnt_userns, inode, inode->i_gid))
		return IA_KILL_SGID;
	return 0;
}

extern "C" int setattr_should_drop_suidgid(struct user_namespace *mnt_userns, struct inode *inode)
{
	int kill = 0;
	if (inode->i_mode & S_ISUID)
		kill = IA_KILL_SUID;
	kill |= setattr_should_drop_sgid(mnt_userns, inode);
	if (kill && !capable(CAP_FSETID) && S_ISREG(inode->i_mode))
		return kill;
	return 0;
}

extern "C" int inode_newsize_ok(const struct inode *inode, loff_t offset)
{
	if (offset < 0)
		return -EINVAL;
	if (offset > inode->i_size) {
		unsigned long limit = rlimit(RLIMIT_FSIZE);
		if (limit != RLIM_INFINITY && u64(offset) > limit) {
			send_sig(SIGXFSZ, current, 0);
			return -EFBIG;
		}
		if (offset > inode->i_sb->s_maxbytes)
			return -EFBIG;
		return 0;
	}
	if (inode->i_flags & IFLAG_SWAPFILE)
		return -ETXTBSY;
	return 0;
}

extern "C" int setattr_prepare(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);
	unsigned int ia_valid = attr->ia_valid;
	if (ia_valid & IA_SIZE) {
		int error = inode_newsize_ok(inode, attr->ia_size);
		if (error)
			return error;
	}
	if (!(ia_valid & IA_FORCE)) {
		if ((ia_valid & IA_UID) && !chown_ok(inode, attr->ia_uid))
			return -EPERM;
		if ((ia_valid & IA_GID) && !chgrp_ok(inode, attr->ia_gid))
			return -EPERM;
		if (ia_valid & IA_MODE) {
			if (!inode_owner_or_capable(mnt_userns, inode))
				return -EPERM;
			kgid_t gid = (ia_valid & IA_GID) ? attr->ia_gid : inode->i_gid;
			if (!in_group_or_capable(mnt_userns, inode, gid))
				attr->ia_mode = umode_t(attr->ia_mode & ~S_ISGID);
		}
		if ((ia_valid & (IA_MTIME_SET | IA_ATIME_SET | IA_TIMES_SET)) &&
		    !inode_owner_or_capable(mnt_userns, inode))
			return -EPERM;
	}
	if (ia_valid & IA_KILL_PRIV)
		return security_inode_killpriv(mnt_userns, dentry);
	return 0;
}

extern "C" void setattr_copy(struct user_namespace *mnt_userns, struct inode *inode, const struct iattr *attr)
{
	unsigned int ia_valid = attr->ia_valid;
	if (ia_valid & IA_UID)
		inode->i_uid = attr->ia_uid;
	if (ia_valid & IA_GID)
		inode->i_gid = attr->ia_gid;
	if (ia_valid & IA_ATIME)
		inode->i_atime = attr->ia_atime;
	if (ia_valid & IA_MTIME)
		inode->i_mtime = attr->ia_mtime;
	if (ia_valid & IA_CTIME)
		inode->i_ctime = attr->ia_ctime;
	if (ia_valid & IA_MODE) {
		umode_t mode = attr->ia_mode;
		if (!in_group_or_capable(mnt_userns, inode, inode->i_gid))
			mode = umode_t(mode & ~S_ISGID);
		inode->i_mode = mode;
	}
}

extern "C" int notify_change(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr,
			     struct inode **delegated_inode)
{
	struct inode *inode = d_inode(dentry);
	umode_t mode = inode->i_mode;
	unsigned int ia_valid = attr->ia_valid;

	if ((ia_valid & (IA_MODE | IA_UID | IA_GID | IA_TIMES_SET)) &&
	    (inode->i_flags & (IFLAG_IMMUTABLE | IFLAG_APPEND)))
		return -EPERM;
	if (ia_valid & IA_TOUCH) {
		if (inode->i_flags & IFLAG_IMMUTABLE)
			return -EPERM;
		if (!inode_owner_or_capable(mnt_userns, inode)) {
			int error = inode_permission(inode, MAY_WRITE);
			if (error)
				return error;
		}
	}
	if (ia_valid & IA_MODE) {
		if (S_ISLNK(inode->i_mode))
			return -EOPNOTSUPP;
		// A mode that may carry set-id bits again needs the write-time
		// check back.
		if (attr->ia_mode & (S_ISUID | S_ISGID))
			inode->i_flags &= ~IFLAG_NOSEC;
	}

	struct timespec64 now = current_time(inode);
	attr->ia_ctime = now;
	attr->ia_atime = (ia_valid & IA_ATIME_SET) ? timestamp_truncate(attr->ia_atime, inode) : now;
	attr->ia_mtime = (ia_valid & IA_MTIME_SET) ? timestamp_truncate(attr->ia_mtime, inode) : now;

	if (ia_valid & IA_KILL_PRIV) {
		int error = security_inode_need_killpriv(dentry);
		if (error < 0)
			return error;
		if (error == 0)
			ia_valid = attr->ia_valid &= ~IA_KILL_PRIV;
	}
	// Callers never ask to kill set-id bits and set a mode at once.
	BUG_ON((ia_valid & (IA_KILL_SUID | IA_KILL_SGID)) && (ia_valid & IA_MODE));
	if ((ia_valid & IA_KILL_SUID) && (mode & S_ISUID)) {
		ia_valid = attr->ia_valid |= IA_MODE;
		attr->ia_mode = umode_t(inode->i_mode & ~S_ISUID);
	}
	if ((ia_valid & IA_KILL_SGID) && (mode & S_ISGID)) {
		if (!(ia_valid & IA_MODE)) {
			ia_valid = attr->ia_valid |= IA_MODE;
			attr->ia_mode = inode->i_mode;
		}
		attr->ia_mode = umode_t(attr->ia_mode & ~S_ISGID);
	}
	if (!(attr->ia_valid & ~(IA_KILL_SUID | IA_KILL_SGID)))
		return 0;

	struct user_namespace *fs_ns = inode->i_sb->s_user_ns ? inode->i_sb->s_user_ns : &init_user_ns;
	if ((ia_valid & IA_UID) && !kuid_has_mapping(fs_ns, attr->ia_uid))
		return -EOVERFLOW;
	if ((ia_valid & IA_GID) && !kgid_has_mapping(fs_ns, attr->ia_gid))
		return -EOVERFLOW;
	if (!(ia_valid & IA_UID) && !uid_valid(inode->i_uid))
		return -EOVERFLOW;
	if (!(ia_valid & IA_GID) && !gid_valid(inode->i_gid))
		return -EOVERFLOW;

	int error = security_inode_setattr(dentry, attr);
	if (error)
		return error;
	error = try_break_deleg(inode, delegated_inode);
	if (error)
		return error;
	if (inode->i_op->setattr)
		error = inode->i_op->setattr(mnt_userns, dentry, attr);
	else
		error = simple_setattr(mnt_userns, dentry, attr);
	if (!error)
		fsnotify_change(dentry, ia_valid);
	return error;
}

extern "C" int vfs_ioc_setflags_prepare(struct inode *, unsigned int oldflags, unsigned int flags)
{
	if (((flags ^ oldflags) & (FSFLAG_APPEND | FSFLAG_IMMUTABLE)) && !capable(CAP_OVRIN_IMMUTABLE))
		return -EPERM;
	return 0;
}

extern "C" int vfs_ioc_fssetxattr_check(struct inode *inode, const struct fsxattr *old_fa, struct fsxattr *fa)
{
	if (((old_fa->fsx_xflags ^ fa->fsx_xflags) & (XFLAG_IMMUTABLE | XFLAG_APPEND)) && !capable(CAP_OVRIN_IMMUTABLE))
		return -EPERM;
	if (caller_ns() != &init_user_ns) {
		if (old_fa->fsx_projid != fa->fsx_projid)
			return -EINVAL;
		if ((old_fa->fsx_xflags ^ fa->fsx_xflags) & XFLAG_PROJINHERIT)
			return -EINVAL;
	}
	if ((fa->fsx_xflags & XFLAG_EXTSIZE) && !S_ISREG(inode->i_mode))
		return -EINVAL;
	if ((fa->fsx_xflags & XFLAG_EXTSZINHERIT) && !S_ISDIR(inode->i_mode))
		return -EINVAL;
	if ((fa->fsx_xflags & (XFLAG_COWEXTSIZE | XFLAG_DAX)) && !S_ISREG(inode->i_mode) && !S_ISDIR(inode->i_mode))
		return -EINVAL;
	if (fa->fsx_extsize == 0)
		fa->fsx_xflags &= ~(XFLAG_EXTSIZE | XFLAG_EXTSZINHERIT);
	if (fa->fsx_cowextsize == 0)
		fa->fsx_xflags &= ~XFLAG_COWEXTSIZE;
	return 0;
}
