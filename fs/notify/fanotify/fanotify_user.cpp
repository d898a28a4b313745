// fanotify as programs use it: fanotify_init makes a group behind a
// descriptor, fanotify_mark adds and removes inode, mount and superblock
// marks, and the descriptor reads variable-length records: metadata and,
// in identifier mode, file-handle records with names.  Groups and marks
// are counted per user (fs.fanotify.*); a caller without the
// administrator's capability gets identifier mode only.
//
// A record's descriptor number is reserved before the record is taken,
// so that a table without room leaves the record queued.
#include "fanotify.h"

#include <ovrin/anon_inodes.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/exportfs.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/init.h>
#include <ovrin/mm.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/pid.h>
#include <ovrin/poll.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/panic.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <ovrin/ucount.h>

namespace {

// fanotify_mark flags.
constexpr unsigned int FANO_MARK_ADD = 0x1;
constexpr unsigned int FANO_MARK_REMOVE = 0x2;
constexpr unsigned int FANO_MARK_DONT_FOLLOW = 0x4;
constexpr unsigned int FANO_MARK_ONLYDIR = 0x8;
constexpr unsigned int FANO_MARK_MOUNT = 0x10;
constexpr unsigned int FANO_MARK_IGNORED_MASK = 0x20;
constexpr unsigned int FANO_MARK_IGNORED_SURV_MODIFY = 0x40;
constexpr unsigned int FANO_MARK_FLUSH = 0x80;
constexpr unsigned int FANO_MARK_FILESYSTEM = 0x100;
constexpr unsigned int FANO_MARK_EVICTABLE = 0x200;
constexpr unsigned int FANO_MARK_IGNORE = 0x400;
constexpr unsigned int FANO_MARK_FLAGS = 0x7ff;
constexpr unsigned int FANO_MARK_TYPES = FANO_MARK_MOUNT | FANO_MARK_FILESYSTEM;
constexpr unsigned int FANO_MARK_IGNORE_ANY = FANO_MARK_IGNORED_MASK | FANO_MARK_IGNORE;

constexpr u64 FANO_MARK_MASK_BITS = 0x58009fffULL;
constexpr u32 FANO_FD_MODE_EVENTS = FSN_ACCESS | FSN_MODIFY | FSN_CLOSE_WRITE | FSN_CLOSE_NOWRITE | FSN_OPEN |
				    FSN_OPEN_EXEC | FSN_ISDIR | FSN_EVENT_ON_CHILD;
constexpr int FANO_EVENT_F_FLAGS = 0x001e1c03;
constexpr int FANO_UNPRIV_FORBIDDEN = 0x1bc;

constexpr int FANO_NOFD = -1;
constexpr int FANO_NOPIDFD = -1;
constexpr int FANO_EPIDFD = -2;

// Record formats.
struct fanotify_event_metadata {
	u32 event_len;
	u8 vers;
	u8 reserved;
	u16 metadata_len;
	u64 mask;
	s32 fd;
	s32 pid;
} __attribute__((aligned(8)));
static_assert(sizeof(struct fanotify_event_metadata) == 24, "metadata");
constexpr u8 FANOTIFY_METADATA_VERSION = 3;

struct fanotify_event_info_header {
	u8 info_type;
	u8 pad;
	u16 len;
};

constexpr u8 FANO_INFO_FID = 1;
constexpr u8 FANO_INFO_DFID_NAME = 2;
constexpr u8 FANO_INFO_DFID = 3;
constexpr u8 FANO_INFO_PIDFD = 4;
constexpr u8 FANO_INFO_ERROR = 5;
constexpr u8 FANO_INFO_OLD_DFID_NAME = 10;
constexpr u8 FANO_INFO_NEW_DFID_NAME = 12;

constexpr unsigned int FANOTIFY_INFO_FID_LEN = 20;
constexpr unsigned int FANOTIFY_PIDFD_INFO_LEN = 8;
constexpr unsigned int FANOTIFY_ERROR_INFO_LEN = 12;

constexpr unsigned int FANO_IOC_NREAD = 0x541b;
constexpr unsigned long FANOTIFY_MARK_COST = 720;

constinit int fanotify_max_queued_events = 16384;

unsigned int fid_info_len(unsigned int fh_len, unsigned int name_len)
{
	unsigned int len = FANOTIFY_INFO_FID_LEN + fh_len;
	if (name_len)
		len += name_len + 1;
	return (len + 3) & ~3U;
}

int fid_mode_of(struct fsnotify_group *group)
{
	return group->fanotify_data.flags & FANO_FID_MODE_BITS;
}

unsigned int fanotify_event_len(int fid_mode, unsigned int flags, struct fanotify_event *event)
{
	unsigned int len = sizeof(struct fanotify_event_metadata);
	if (event->type == FANOTIFY_EVENT_TYPE_FS_ERROR)
		len += FANOTIFY_ERROR_INFO_LEN;
	if (flags & FANO_REPORT_PIDFD)
		len += FANOTIFY_PIDFD_INFO_LEN;
	if (!fid_mode)
		return len;
	struct fanotify_info *info = fanotify_event_info(event);
	unsigned int dir_len = 0;
	if (info && info->dir_fh_totlen) {
		dir_len = fid_info_len(info->dir_fh_totlen - 4, info->name_len);
		len += dir_len;
	}
	if (info && info->dir2_fh_totlen)
		len += fid_info_len(info->dir2_fh_totlen - 4, info->name2_len);
	struct fanotify_fh *fh = fanotify_event_object_fh(event);
	if ((fh && fh->len) || event->type == FANOTIFY_EVENT_TYPE_FS_ERROR) {
		unsigned int dot = (fid_mode & FANO_REPORT_NAME) && !dir_len && (event->mask & FSN_ISDIR) ? 1 : 0;
		len += fid_info_len(fh ? fh->len : 0, dot);
	}
	return len;
}

int copy_fid_info_to_user(__kernel_fsid_t *fsid, struct fanotify_fh *fh, u8 info_type, const char *name,
			  unsigned int name_len, user_ptr<char> buf, size_t count)
{
	unsigned int fh_len = fh ? fh->len : 0;
	unsigned int info_len = fid_info_len(fh_len, name_len);
	if (WARN_ON_ONCE(info_len < sizeof(struct fanotify_event_info_header) + 8 || info_len > count))
		return -EFAULT;
	bool named = info_type == FANO_INFO_DFID_NAME || info_type == FANO_INFO_OLD_DFID_NAME ||
		     info_type == FANO_INFO_NEW_DFID_NAME;
	if (WARN_ON_ONCE(named != (name_len != 0)))
		return -EFAULT;
	unsigned char record[FANOTIFY_INFO_FID_LEN + FANOTIFY_MAX_FH_LEN + 256 + 4] = {};
	auto *hdr = reinterpret_cast<struct fanotify_event_info_header *>(record);
	hdr->info_type = info_type;
	hdr->len = u16(info_len);
	memcpy(record + 4, fsid, 8);
	u32 bytes = fh_len;
	s32 type = fh && fh_len ? fh->type : FILEID_INVALID_TYPE;
	memcpy(record + 12, &bytes, 4);
	memcpy(record + 16, &type, 4);
	if (fh_len)
		memcpy(record + 20, fanotify_fh_buf(fh), fh_len);
	if (name_len)
		memcpy(record + 20 + fh_len, name, name_len);
	if (copy_to_user(buf, record, info_len))
		return -EFAULT;
	return int(info_len);
}

int copy_info_records_to_user(struct fanotify_event *event, int fid_mode, unsigned int flags, int pidfd,
			      user_ptr<char> buf, size_t count)
{
	int total = 0, ret;
	struct fanotify_info *info = fanotify_event_info(event);
	__kernel_fsid_t *fsid = fanotify_event_fsid(event);
	bool dir_written = false;
	if (fid_mode && info && info->dir_fh_totlen) {
		u8 type = event->mask & FSN_RENAME ? FANO_INFO_OLD_DFID_NAME
			  : info->name_len	   ? FANO_INFO_DFID_NAME
						   : FANO_INFO_DFID;
		const char *name = fanotify_info_name(info);
		unsigned int name_len = info->name_len;
		// An old record for a rename without its old name names nothing.
		if (type == FANO_INFO_OLD_DFID_NAME && !name_len)
			type = FANO_INFO_DFID;
		ret = copy_fid_info_to_user(fsid, fanotify_info_dir_fh(info), type, name, name_len, buf, count);
		if (ret < 0)
			return ret;
		buf += ret;
		count -= size_t(ret);
		total += ret;
		dir_written = true;
	}
	if (fid_mode && info && info->dir2_fh_totlen) {
		ret = copy_fid_info_to_user(fsid, fanotify_info_dir2_fh(info), FANO_INFO_NEW_DFID_NAME,
					    fanotify_info_name2(info), info->name2_len, buf, count);
		if (ret < 0)
			return ret;
		buf += ret;
		count -= size_t(ret);
		total += ret;
	}
	struct fanotify_fh *fh = fanotify_event_object_fh(event);
	if (fid_mode && ((fh && fh->len) || event->type == FANOTIFY_EVENT_TYPE_FS_ERROR)) {
		u8 type = FANO_INFO_FID;
		const char *dot = nullptr;
		unsigned int dot_len = 0;
		if (fid_mode == FANO_REPORT_FID || dir_written) {
			type = FANO_INFO_FID;
		} else if ((fid_mode & FANO_REPORT_NAME) && (event->mask & FSN_ISDIR)) {
			type = FANO_INFO_DFID_NAME;
			dot = ".";
			dot_len = 1;
		} else if ((event->mask & FSN_DIRENT_EVENTS) || (event->mask & FSN_ISDIR)) {
			type = FANO_INFO_DFID;
		}
		ret = copy_fid_info_to_user(fsid, fh, type, dot, dot_len, buf, count);
		if (ret < 0)
			return ret;
		buf += ret;
		count -= size_t(ret);
		total += ret;
	}
	if (flags & FANO_REPORT_PIDFD) {
		struct {
			struct fanotify_event_info_header hdr;
			s32 pidfd;
		} rec = {{FANO_INFO_PIDFD, 0, u16(FANOTIFY_PIDFD_INFO_LEN)}, pidfd};
		if (WARN_ON_ONCE(count < sizeof rec) || copy_to_user(buf, &rec, sizeof rec))
			return -EFAULT;
		buf += long(sizeof rec);
		count -= sizeof rec;
		total += int(sizeof rec);
	}
	if (event->type == FANOTIFY_EVENT_TYPE_FS_ERROR) {
		auto *fee = container_of(event, struct fanotify_error_event, fae);
		struct {
			struct fanotify_event_info_header hdr;
			s32 error;
			u32 error_count;
		} rec = {{FANO_INFO_ERROR, 0, u16(FANOTIFY_ERROR_INFO_LEN)}, fee->error, fee->err_count};
		if (WARN_ON_ONCE(count < sizeof rec) || copy_to_user(buf, &rec, sizeof rec))
			return -EFAULT;
		total += int(sizeof rec);
	}
	return total;
}

// Copies one record (taken off the queue); fd is the reserved descriptor
// number in fd mode, or -1.
ssize_t copy_event_to_user(struct fsnotify_group *group, struct fanotify_event *event, int reserved_fd,
			   user_ptr<char> buf, size_t count)
{
	unsigned int flags = unsigned(group->fanotify_data.flags);
	int fid_mode = fid_mode_of(group);
	unsigned int event_len = fanotify_event_len(fid_mode, flags, event);
	struct fanotify_event_metadata metadata = {};
	metadata.event_len = event_len;
	metadata.vers = FANOTIFY_METADATA_VERSION;
	metadata.metadata_len = sizeof metadata;
	metadata.mask = event->mask & FANO_OUTGOING_MASK;
	metadata.fd = FANO_NOFD;
	metadata.pid = event->pid ? pid_vnr(event->pid) : 0;
	if ((flags & FANO_UNPRIV) && event->pid != task_tgid(current))
		metadata.pid = 0;

	struct file *f = nullptr;
	struct path *path = fanotify_event_path(event);
	if (path && path->mnt && path->dentry && reserved_fd >= 0) {
		f = dentry_open(path, group->fanotify_data.f_flags | int(OPEN_NO_NOTIFY), current_cred());
		if (IS_ERR(f))
			return PTR_ERR(f);
		metadata.fd = reserved_fd;
	}
	int pidfd = FANO_NOPIDFD;
	if (flags & FANO_REPORT_PIDFD) {
		if (metadata.pid && event->pid && pid_task(event->pid, PIDTYPE_TGID)) {
			pidfd = pidfd_create(event->pid, 0);
			if (pidfd < 0)
				pidfd = FANO_EPIDFD;
		}
	}
	ssize_t ret = -EFAULT;
	if (WARN_ON_ONCE(event_len > count) || copy_to_user(buf, &metadata, sizeof metadata))
		goto out_close;
	{
		int r = copy_info_records_to_user(event, fid_mode, flags, pidfd, buf + long(sizeof metadata),
						  count - sizeof metadata);
		if (r < 0)
			goto out_close;
	}
	if (f)
		fd_install(unsigned(reserved_fd), f);
	return event_len;

out_close:
	if (f)
		fput(f);
	if (pidfd >= 0)
		close_fd(unsigned(pidfd));
	return ret;
}

// Moves the first record into buf.  In fd mode a descriptor number is
// reserved first: without one the record stays.
ssize_t fanotify_take_one(struct fsnotify_group *group, user_ptr<char> buf, size_t count, void *)
{
	int fid_mode = fid_mode_of(group);
	unsigned int flags = unsigned(group->fanotify_data.flags);
	int fd = -1;
	bool wants_fd = !(flags & FANO_UNPRIV) && !fid_mode;
	struct fanotify_event *event = nullptr;
	{
		ovrin::spin_lock_guard lock(group->notification_lock);
		struct fsnotify_event *fse = fsnotify_peek_first_event(group);
		if (fse && fanotify_event_len(fid_mode, flags, FANOTIFY_E(fse)) > count)
			return -EINVAL;
	}
	if (wants_fd) {
		bool has_path = false;
		{
			ovrin::spin_lock_guard lock(group->notification_lock);
			struct fsnotify_event *fse = fsnotify_peek_first_event(group);
			has_path = fse && FANOTIFY_E(fse)->type == FANOTIFY_EVENT_TYPE_PATH;
		}
		if (has_path) {
			fd = get_unused_fd_flags(unsigned(group->fanotify_data.f_flags));
			if (fd < 0)
				return fd;
		}
	}
	{
		ovrin::spin_lock_guard lock(group->notification_lock);
		struct fsnotify_event *fse = fsnotify_peek_first_event(group);
		if (fse && fanotify_event_len(fid_mode, flags, FANOTIFY_E(fse)) <= count &&
		    (fd >= 0 || !wants_fd || FANOTIFY_E(fse)->type != FANOTIFY_EVENT_TYPE_PATH)) {
			fsnotify_remove_queued_event(group, fse);
			event = FANOTIFY_E(fse);
			if (event->type != FANOTIFY_EVENT_TYPE_OVERFLOW)
				hlist_del_init(&event->merge_list);
		}
	}
	if (!event) {
		if (fd >= 0)
			put_unused_fd(unsigned(fd));
		return 0;
	}
	ssize_t ret = copy_event_to_user(group, event, fd, buf, count);
	if (ret < 0 && fd >= 0)
		put_unused_fd(unsigned(fd));
	fsnotify_destroy_event(group, &event->fse);
	// The object went away before it could be opened: the record is
	// dropped and the next one looked at.
	return ret == -EOPENSTALE ? 0 : ret;
}

ssize_t fanotify_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *)
{
	return fsnotify_read_queue(file, buf, count, fanotify_take_one, nullptr);
}

ssize_t fanotify_write(struct file *, user_ptr<const char>, size_t, loff_t *)
{
	// No permission events: nothing to answer.
	return -EINVAL;
}

// Each record counts as its metadata alone.
size_t fanotify_metadata_size(struct fsnotify_event *)
{
	return sizeof(struct fanotify_event_metadata);
}

long fanotify_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	if (cmd != FANO_IOC_NREAD)
		return -ENOTTY;
	int send_len =
		fsnotify_queued_bytes(static_cast<struct fsnotify_group *>(file->private_data), fanotify_metadata_size);
	return put_user(send_len, user_ptr<int>(arg)) ? -EFAULT : 0;
}

int fanotify_release(struct inode *, struct file *file)
{
	struct fsnotify_group *group = static_cast<struct fsnotify_group *>(file->private_data);
	fsnotify_group_stop_queueing(group);
	{
		ovrin::spin_lock_guard lock(group->notification_lock);
		for (unsigned int i = 0; i < FANOTIFY_HTABLE_SIZE; i++)
			INIT_HLIST_HEAD(&group->fanotify_data.merge_hash[i]);
	}
	fsnotify_flush_notify(group);
	fsnotify_destroy_group(group);
	return 0;
}

constinit const struct file_operations fanotify_fops = {
	.llseek = noop_llseek,
	.read = fanotify_read,
	.write = fanotify_write,
	.poll = fsnotify_poll_queue,
	.unlocked_ioctl = fanotify_ioctl,
	.release = fanotify_release,
	.show_fdinfo = fanotify_show_fdinfo,
};

struct fsnotify_mark_connector **object_connp(void *obj, unsigned int type)
{
	switch (type) {
	case FSNOTIFY_OBJ_TYPE_INODE:
		return &static_cast<struct inode *>(obj)->i_fsnotify_marks;
	case FSNOTIFY_OBJ_TYPE_VFSMOUNT:
		return &static_cast<struct vfsmount *>(obj)->mnt_fsnotify_marks;
	default:
		return &static_cast<struct super_block *>(obj)->s_fsnotify_marks;
	}
}

u32 mark_contribution(const struct fsnotify_mark *mark)
{
	u32 mask = mark->mask;
	if (mark->ignore_mask & FSN_ALL_EVENTS) {
		mask |= mark->ignore_mask;
		if (!(mark->flags & FSN_MARK_IGNORED_SURV_MODIFY))
			mask |= FSN_MODIFY;
	}
	return mask;
}

int fanotify_remove_mark(struct fsnotify_group *group, void *obj, unsigned int type, u32 mask, unsigned int flags,
			 u32 umask)
{
	fsnotify_group_lock(group);
	struct fsnotify_mark *fsn_mark = fsnotify_find_mark(object_connp(obj, type), group);
	if (!fsn_mark) {
		fsnotify_group_unlock(group);
		return -ENOENT;
	}
	u32 old = mark_contribution(fsn_mark);
	{
		ovrin::spin_lock_guard lock(fsn_mark->lock);
		if (flags & FANO_MARK_IGNORE_ANY)
			fsn_mark->ignore_mask &= ~(mask & ~umask);
		else
			fsn_mark->mask &= ~(mask & ~umask);
	}
	bool destroy = !((fsn_mark->mask | fsn_mark->ignore_mask) & ~umask);
	if (old & ~mark_contribution(fsn_mark) & fsnotify_conn_mask(fsn_mark->connector))
		fsnotify_recalc_mask(fsn_mark->connector);
	if (destroy)
		fsnotify_detach_mark(fsn_mark);
	fsnotify_group_unlock(group);
	if (destroy)
		fsnotify_free_mark(fsn_mark);
	fsnotify_put_mark(fsn_mark);
	return 0;
}

struct fsnotify_mark *fanotify_add_new_mark(struct fsnotify_group *group, void *obj, unsigned int type,
					    unsigned int fan_flags, __kernel_fsid_t *fsid)
{
	struct ucounts *ucounts = group->fanotify_data.ucounts;
	bool limited = !(group->fanotify_data.flags & FANO_UNLIMITED_MARKS);
	if (limited && !inc_ucount(ucounts->ns, ucounts->uid, UCOUNT_FANOTIFY_MARKS))
		return static_cast<struct fsnotify_mark *>(ERR_PTR(-ENOSPC));
	struct fsnotify_mark *mark =
		static_cast<struct fsnotify_mark *>(kmem_cache_alloc(fanotify_mark_cache, GFP_KERNEL));
	int ret = -ENOMEM;
	if (!mark)
		goto out_dec;
	fsnotify_init_mark(mark, group);
	if (fan_flags & FANO_MARK_EVICTABLE)
		mark->flags |= FSN_MARK_NO_IREF;
	ret = fsnotify_add_mark_locked(mark, object_connp(obj, type), type, 0, fsid);
	if (ret) {
		fsnotify_put_mark(mark);
		goto out_dec;
	}
	return mark;
out_dec:
	if (limited)
		dec_ucount(ucounts, UCOUNT_FANOTIFY_MARKS);
	return static_cast<struct fsnotify_mark *>(ERR_PTR(ret));
}

int fanotify_add_mark(struct fsnotify_group *group, void *obj, unsigned int type, u32 mask, unsigned int fan_flags,
		      __kernel_fsid_t *fsid)
{
	fsnotify_group_lock(group);
	// An ignore mask that a write would clear means nothing while the
	// inode is open for writing.
	if (type == FSNOTIFY_OBJ_TYPE_INODE && (fan_flags & FANO_MARK_IGNORE_ANY) &&
	    !(fan_flags & FANO_MARK_IGNORED_SURV_MODIFY) &&
	    atomic_read(&static_cast<struct inode *>(obj)->i_writecount) > 0) {
		fsnotify_group_unlock(group);
		return 0;
	}
	struct fsnotify_mark *fsn_mark = fsnotify_find_mark(object_connp(obj, type), group);
	if (!fsn_mark) {
		fsn_mark = fanotify_add_new_mark(group, obj, type, fan_flags, fsid);
		if (IS_ERR(fsn_mark)) {
			fsnotify_group_unlock(group);
			return int(PTR_ERR(fsn_mark));
		}
	}
	int ret = 0;
	bool recalc = false;
	if (((fan_flags & FANO_MARK_EVICTABLE) && !(fsn_mark->flags & FSN_MARK_NO_IREF)) ||
	    ((fan_flags & FANO_MARK_IGNORED_MASK) && (fsn_mark->flags & FSN_MARK_HAS_IGNORE_FLAGS)) ||
	    ((fan_flags & FANO_MARK_IGNORE) && !(fan_flags & FANO_MARK_IGNORED_SURV_MODIFY) &&
	     (fsn_mark->flags & FSN_MARK_IGNORED_SURV_MODIFY))) {
		ret = -EEXIST;
		goto out;
	}
	if ((mask & FSN_ERROR) && !(fan_flags & FANO_MARK_IGNORE_ANY) && !group->fanotify_data.error_events_pool) {
		group->fanotify_data.error_events_pool =
			mempool_create_kmalloc_pool(32, sizeof(struct fanotify_error_event));
		if (!group->fanotify_data.error_events_pool) {
			ret = -ENOMEM;
			goto out;
		}
	}
	{
		ovrin::spin_lock_guard lock(fsn_mark->lock);
		u32 old = mark_contribution(fsn_mark);
		if (fan_flags & FANO_MARK_IGNORE_ANY) {
			fsn_mark->ignore_mask |= mask;
			if (fan_flags & FANO_MARK_IGNORE) {
				if (!(fsn_mark->flags & FSN_MARK_HAS_IGNORE_FLAGS))
					recalc = true;
				fsn_mark->flags |= FSN_MARK_HAS_IGNORE_FLAGS;
			}
			if ((fan_flags & FANO_MARK_IGNORED_SURV_MODIFY) &&
			    !(fsn_mark->flags & FSN_MARK_IGNORED_SURV_MODIFY)) {
				fsn_mark->flags |= FSN_MARK_IGNORED_SURV_MODIFY;
				if (!(fsn_mark->mask & FSN_MODIFY))
					recalc = true;
			}
		} else {
			fsn_mark->mask |= mask;
		}
		if (type == FSNOTIFY_OBJ_TYPE_INODE && !(fan_flags & FANO_MARK_EVICTABLE) &&
		    (fsn_mark->flags & FSN_MARK_NO_IREF)) {
			fsn_mark->flags &= ~FSN_MARK_NO_IREF;
			recalc = true;
		}
		u32 now = mark_contribution(fsn_mark);
		if ((now & ~old) || recalc)
			recalc = true;
	}
	if (recalc && fsn_mark->connector)
		fsnotify_recalc_mask(fsn_mark->connector);
out:
	fsnotify_group_unlock(group);
	fsnotify_put_mark(fsn_mark);
	return ret;
}

int fanotify_test_fsid(struct dentry *dentry, __kernel_fsid_t *fsid)
{
	s32 id[2];
	int err = vfs_get_fsid(dentry, id);
	if (err)
		return err;
	fsid->val[0] = id[0];
	fsid->val[1] = id[1];
	if (!id[0] && !id[1])
		return -ENODEV;
	s32 root_id[2];
	err = vfs_get_fsid(dentry->d_sb->s_root, root_id);
	if (err)
		return err;
	if (root_id[0] != id[0] || root_id[1] != id[1])
		return -EXDEV;
	return 0;
}

int fanotify_test_fid(struct dentry *dentry)
{
	const struct export_operations *nop = dentry->d_sb->s_export_op;
	if (!nop || !nop->fh_to_dentry)
		return -EOPNOTSUPP;
	return 0;
}

int fanotify_find_path(int dfd, user_ptr<const char> filename, struct path *path, unsigned int flags, u64 mask,
		       unsigned int obj_type)
{
	int ret;
	if (!filename) {
		struct fd f = fdget(unsigned(dfd));
		if (!f.file)
			return -EBADF;
		ret = 0;
		if ((flags & FANO_MARK_ONLYDIR) && !S_ISDIR(file_inode(f.file)->i_mode))
			ret = -ENOTDIR;
		if (!ret) {
			*path = f.file->f_path;
			path_get(path);
		}
		fdput(f);
		if (ret)
			return ret;
	} else {
		unsigned int lookup_flags = 0;
		if (!(flags & FANO_MARK_DONT_FOLLOW))
			lookup_flags |= WALK_FOLLOW;
		if (flags & FANO_MARK_ONLYDIR)
			lookup_flags |= WALK_DIRECTORY;
		ret = user_path_at(dfd, filename, lookup_flags, path);
		if (ret)
			return ret;
	}
	ret = inode_permission(path->dentry->d_inode, MAY_READ);
	if (!ret)
		ret = security_path_notify(path, mask & FSN_ALL_EVENTS, obj_type);
	if (ret)
		path_put(path);
	return ret;
}

long do_fanotify_mark(int fanotify_fd, unsigned int flags, u64 mask, int dfd, user_ptr<const char> pathname)
{
	unsigned int mark_type = flags & FANO_MARK_TYPES;
	unsigned int mark_cmd = flags & (FANO_MARK_ADD | FANO_MARK_REMOVE | FANO_MARK_FLUSH);
	unsigned int ignore = flags & FANO_MARK_IGNORE_ANY;
	unsigned int obj_type;
	u32 umask = 0;
	if (mask >> 32)
		return -EINVAL;
	if (flags & ~FANO_MARK_FLAGS)
		return -EINVAL;
	switch (mark_type) {
	case 0:
		obj_type = FSNOTIFY_OBJ_TYPE_INODE;
		break;
	case FANO_MARK_MOUNT:
		obj_type = FSNOTIFY_OBJ_TYPE_VFSMOUNT;
		break;
	case FANO_MARK_FILESYSTEM:
		obj_type = FSNOTIFY_OBJ_TYPE_SB;
		break;
	default:
		return -EINVAL;
	}
	switch (mark_cmd) {
	case FANO_MARK_ADD:
	case FANO_MARK_REMOVE:
		if (!mask)
			return -EINVAL;
		break;
	case FANO_MARK_FLUSH:
		if (flags & ~(FANO_MARK_TYPES | FANO_MARK_FLUSH))
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	if (mask & ~FANO_MARK_MASK_BITS)
		return -EINVAL;
	if (ignore == FANO_MARK_IGNORE_ANY)
		return -EINVAL;
	if (ignore == FANO_MARK_IGNORED_MASK) {
		mask &= ~u64(FSN_ISDIR | FSN_EVENT_ON_CHILD);
		umask = FSN_ISDIR | FSN_EVENT_ON_CHILD;
	}

	struct fd f = fdget(unsigned(fanotify_fd));
	if (unlikely(!f.file))
		return -EBADF;
	long ret = -EINVAL;
	struct fsnotify_group *group;
	int fid_mode;
	struct path path = {};
	__kernel_fsid_t fsid = {};
	bool have_path = false;
	if (unlikely(f.file->f_op != &fanotify_fops))
		goto out;
	group = static_cast<struct fsnotify_group *>(f.file->private_data);
	fid_mode = fid_mode_of(group);
	ret = -EPERM;
	if (mark_type && (!capable(CAP_SYS_ADMIN) || (group->fanotify_data.flags & FANO_UNPRIV)))
		goto out;
	ret = -EINVAL;
	if ((mask & FSN_ERROR) && mark_type != FANO_MARK_FILESYSTEM)
		goto out;
	if ((flags & FANO_MARK_EVICTABLE) && mark_type)
		goto out;
	if ((!fid_mode || mark_type == FANO_MARK_MOUNT) && (mask & ~u64(FANO_FD_MODE_EVENTS)))
		goto out;
	if ((mask & FSN_RENAME) && !(fid_mode & FANO_REPORT_NAME))
		goto out;
	if (mark_cmd == FANO_MARK_FLUSH) {
		fsnotify_clear_marks_by_group(group, int(obj_type));
		ret = 0;
		goto out;
	}
	ret = fanotify_find_path(dfd, pathname, &path, flags, mask, obj_type);
	if (ret)
		goto out;
	have_path = true;
	if (mark_cmd == FANO_MARK_ADD) {
		struct inode *inode = path.dentry->d_inode;
		ret = -EINVAL;
		if (mark_type && (path.mnt->mnt_sb->s_flags & SBF_NOUSER))
			goto out;
		ret = -ENOTDIR;
		if (!mark_type && !S_ISDIR(inode->i_mode) &&
		    ((mask & (FSN_DIRENT_EVENTS | FSN_RENAME | FSN_ISDIR | FSN_EVENT_ON_CHILD)) ||
		     (fid_mode & FANO_REPORT_TARGET_FID) || (flags & FANO_MARK_IGNORE)))
			goto out;
	}
	if (fid_mode) {
		ret = fanotify_test_fsid(path.dentry, &fsid);
		if (ret)
			goto out;
		ret = fanotify_test_fid(path.dentry);
		if (ret)
			goto out;
	}
	if (mark_cmd == FANO_MARK_ADD && (flags & FANO_MARK_IGNORE) && !(flags & FANO_MARK_IGNORED_SURV_MODIFY)) {
		if (mark_type) {
			ret = -EINVAL;
			goto out;
		}
		if (S_ISDIR(path.dentry->d_inode->i_mode)) {
			ret = -EISDIR;
			goto out;
		}
	}
	if (mark_type || !S_ISDIR(path.dentry->d_inode->i_mode)) {
		mask &= ~u64(FSN_EVENT_ON_CHILD);
		umask |= FSN_EVENT_ON_CHILD;
		if (mark_cmd == FANO_MARK_ADD && !ignore && (fid_mode & FANO_REPORT_DIR_FID))
			mask |= FSN_EVENT_ON_CHILD;
	}
	{
		void *obj = mark_type == FANO_MARK_MOUNT	? static_cast<void *>(path.mnt)
			    : mark_type == FANO_MARK_FILESYSTEM ? static_cast<void *>(path.mnt->mnt_sb)
								: static_cast<void *>(path.dentry->d_inode);
		if (mark_cmd == FANO_MARK_ADD)
			ret = fanotify_add_mark(group, obj, obj_type, u32(mask), flags, fid_mode ? &fsid : nullptr);
		else
			ret = fanotify_remove_mark(group, obj, obj_type, u32(mask), flags, umask);
	}
out:
	if (have_path)
		path_put(&path);
	fdput(f);
	return ret;
}

long do_fanotify_init(unsigned int flags, unsigned int event_f_flags)
{
	int fid_mode = int(flags & FANO_FID_MODE_BITS);
	unsigned int internal_flags = 0;
	if (!capable(CAP_SYS_ADMIN)) {
		if ((flags & FANO_UNPRIV_FORBIDDEN) || !fid_mode)
			return -EPERM;
		internal_flags |= FANO_UNPRIV;
	}
	if (flags & ~unsigned(FANO_INIT_FLAGS))
		return -EINVAL;
	if ((flags & FANO_REPORT_PIDFD) && (flags & FANO_REPORT_TID))
		return -EINVAL;
	if ((event_f_flags & ~unsigned(FANO_EVENT_F_FLAGS)) || (event_f_flags & O_ACCMODE) == 3)
		return -EINVAL;
	if (fid_mode && (flags & FANO_CLASS_BITS) != FANO_CLASS_NOTIF)
		return -EINVAL;
	if ((flags & FANO_REPORT_NAME) && !(flags & FANO_REPORT_DIR_FID))
		return -EINVAL;
	if ((flags & FANO_REPORT_TARGET_FID) && (!(flags & FANO_REPORT_NAME) || !(flags & FANO_REPORT_FID)))
		return -EINVAL;
	if ((flags & FANO_CLASS_BITS) == FANO_CLASS_BITS)
		return -EINVAL;
	if ((flags & (FANO_UNLIMITED_QUEUE | FANO_UNLIMITED_MARKS)) && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	if ((flags & FANO_ENABLE_AUDIT) && !capable(CAP_AUDIT_WRITE))
		return -EPERM;

	int f_flags = O_RDWR | int(OPEN_NO_NOTIFY);
	if (flags & FANO_CLOEXEC)
		f_flags |= O_CLOEXEC;
	if (flags & FANO_NONBLOCK)
		f_flags |= O_NONBLOCK;

	struct fsnotify_group *group = fsnotify_alloc_group(&fanotify_fsnotify_ops, FSN_GROUP_USER | FSN_GROUP_NOFS);
	if (IS_ERR(group))
		return PTR_ERR(group);
	long fd;
	group->fanotify_data.ucounts = inc_ucount(current_cred()->user_ns, current_euid(), UCOUNT_FANOTIFY_GROUPS);
	if (!group->fanotify_data.ucounts) {
		fd = -EMFILE;
		goto out_destroy;
	}
	group->fanotify_data.flags = int(flags | internal_flags);
	group->fanotify_data.merge_hash =
		static_cast<struct hlist_head *>(kcalloc(FANOTIFY_HTABLE_SIZE, sizeof(struct hlist_head), GFP_KERNEL));
	fd = -ENOMEM;
	if (!group->fanotify_data.merge_hash)
		goto out_destroy;
	{
		auto *oevent = static_cast<struct fanotify_event *>(kzalloc(sizeof(struct fanotify_event), GFP_KERNEL));
		if (!oevent)
			goto out_destroy;
		fsnotify_init_event(&oevent->fse);
		INIT_HLIST_NODE(&oevent->merge_list);
		oevent->type = FANOTIFY_EVENT_TYPE_OVERFLOW;
		oevent->mask = FSN_Q_OVERFLOW;
		oevent->pid = nullptr;
		group->overflow_event = &oevent->fse;
	}
	group->fanotify_data.f_flags = int(event_f_flags);
	group->priority = (flags & FANO_CLASS_BITS) >> 2;
	group->max_events = (flags & FANO_UNLIMITED_QUEUE) ? 0xffffffffU : unsigned(fanotify_max_queued_events);
	fd = anon_inode_getfd("[fanotify]", &fanotify_fops, group, f_flags);
	if (fd < 0)
		goto out_destroy;
	return fd;
out_destroy:
	fsnotify_destroy_group(group);
	return fd;
}

constinit int sysctl_zero = 0;

constinit struct ctl_table fanotify_table[] = {
	{.procname = "max_user_groups",
	 .data = &init_user_ns.ucount_max[UCOUNT_FANOTIFY_GROUPS],
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = &sysctl_zero},
	{.procname = "max_user_marks",
	 .data = &init_user_ns.ucount_max[UCOUNT_FANOTIFY_MARKS],
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = &sysctl_zero},
	{.procname = "max_queued_events",
	 .data = &fanotify_max_queued_events,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = &sysctl_zero},
	{},
};

} // namespace

extern "C" {

int __init fanotify_user_setup(void)
{
	unsigned long max_marks = ((totalram_pages() - totalhigh_pages()) / 100 << PAGE_SHIFT) / FANOTIFY_MARK_COST;
	max_marks = max_marks < 8192 ? 8192 : max_marks > 1048576 ? 1048576 : max_marks;
	fanotify_mark_cache = kmem_cache_create("fsnotify_mark", sizeof(struct fsnotify_mark), 0, 0, nullptr);
	if (!fanotify_mark_cache)
		panic("no cache for file notification");
	fanotify_fid_event_cachep =
		kmem_cache_create("fanotify_fid_event", sizeof(struct fanotify_fid_event), 0, 0, nullptr);
	if (!fanotify_fid_event_cachep)
		panic("no cache for file notification");
	fanotify_path_event_cachep =
		kmem_cache_create("fanotify_path_event", sizeof(struct fanotify_path_event), 0, 0, nullptr);
	if (!fanotify_path_event_cachep)
		panic("no cache for file notification");
	init_user_ns.ucount_max[UCOUNT_FANOTIFY_GROUPS] = 128;
	init_user_ns.ucount_max[UCOUNT_FANOTIFY_MARKS] = int(max_marks);
	register_sysctl("fs/fanotify", fanotify_table);
	return 0;
}

unsigned int fanotify_mark_user_flags(struct fsnotify_mark *mark)
{
	unsigned int mflags = 0;
	if (mark->flags & FSN_MARK_IGNORED_SURV_MODIFY)
		mflags |= FANO_MARK_IGNORED_SURV_MODIFY;
	if (mark->flags & FSN_MARK_NO_IREF)
		mflags |= FANO_MARK_EVICTABLE;
	if (mark->flags & FSN_MARK_HAS_IGNORE_FLAGS)
		mflags |= FANO_MARK_IGNORE;
	return mflags;
}

long sys_fanotify_init(unsigned int flags, unsigned int event_f_flags)
{
	return do_fanotify_init(flags, event_f_flags);
}

long sys_fanotify_mark(int fanotify_fd, unsigned int flags, u64 mask, int dfd, user_ptr<const char> pathname)
{
	return do_fanotify_mark(fanotify_fd, flags, mask, dfd, pathname);
}

} // extern "C"

device_initcall(fanotify_user_setup);
