// The lock state made visible: /proc/locks, every held lock (newest
// first) with the requests queued directly behind it, read as one
// snapshot with file_rwsem held for writing; and the "lock:" lines of a
// descriptor's fdinfo record.
#include "locks_internal.h"

#include <ovrin/init.h>
#include <ovrin/kdev_t.h>
#include <ovrin/pid.h>
#include <ovrin/proc_fs.h>
#include <ovrin/seq_file.h>

namespace {

struct locks_iterator {
	int li_cpu;
	loff_t li_pos;
};

void lock_get_status(struct seq_file *f, struct file_lock *fl, loff_t id, const char *pfx)
{
	struct pid_namespace *proc_pidns = proc_mount_pid_ns(file_inode(f->file)->i_sb);
	pid_t fl_pid = locks_translate_pid(fl, proc_pidns);
	struct inode *inode = fl->fl_file ? file_inode(fl->fl_file) : nullptr;
	seq_printf(f, "%lld:%s ", (long long)id, pfx);
	if (fl->fl_flags & FL_POSIX) {
		if (fl->fl_flags & FL_ACCESS)
			seq_puts(f, "ACCESS");
		else if (fl->fl_flags & FL_OFDLCK)
			seq_puts(f, "OFDLCK");
		else
			seq_puts(f, "POSIX ");
		seq_printf(f, " %s ", !inode ? "*NOINODE*" : mandatory_lock(inode) ? "MANDATORY" : "ADVISORY ");
	} else if (fl->fl_flags & FL_FLOCK) {
		seq_puts(f, (fl->fl_type & FLOCK_MSNFS) ? "FLOCK  MSNFS     " : "FLOCK  ADVISORY  ");
	} else if (fl->fl_flags & FL_LEASE_KINDS) {
		seq_puts(f, (fl->fl_flags & FL_DELEG) ? "DELEG  " : "LEASE  ");
		if (fl->fl_flags & FL_BREAKING)
			seq_puts(f, "BREAKING  ");
		else if (fl->fl_file)
			seq_puts(f, "ACTIVE    ");
		else
			seq_puts(f, "BREAKER   ");
	} else {
		seq_puts(f, "UNKNOWN UNKNOWN  ");
	}
	int type;
	if (fl->fl_type & FLOCK_MSNFS) {
		const char *t = (fl->fl_type & FLOCK_MSNFS_READ)
					? ((fl->fl_type & FLOCK_MSNFS_WRITE) ? "RW   " : "READ ")
					: ((fl->fl_type & FLOCK_MSNFS_WRITE) ? "WRITE" : "NONE ");
		seq_printf(f, "%s ", t);
	} else {
		type = fl->fl_type;
		if (fl->fl_flags & FL_LEASE_KINDS) {
			type = fl->fl_type;
			if (fl->fl_flags & FL_UNLOCK_PENDING)
				type = F_UNLCK;
			else if (fl->fl_flags & FL_DOWNGRADE_PENDING)
				type = F_RDLCK;
		}
		seq_printf(f, "%s ", type == F_WRLCK ? "WRITE" : type == F_RDLCK ? "READ" : "UNLCK");
	}
	if (inode)
		seq_printf(f, "%d %02x:%02x:%lu ", fl_pid, MAJOR(inode->i_sb->s_dev), MINOR(inode->i_sb->s_dev),
			   inode->i_ino);
	else
		seq_printf(f, "%d <none>:0 ", fl_pid);
	if (fl->fl_flags & FL_POSIX) {
		if (fl->fl_end == LOCK_EOF)
			seq_printf(f, "%lld EOF\n", (long long)fl->fl_start);
		else
			seq_printf(f, "%lld %lld\n", (long long)fl->fl_start, (long long)fl->fl_end);
	} else {
		seq_puts(f, "0 EOF\n");
	}
}

void *locks_start(struct seq_file *f, loff_t *pos)
{
	auto *iter = static_cast<struct locks_iterator *>(f->private_);
	iter->li_pos = *pos + 1;
	percpu_down_write(&file_rwsem);
	return seq_hlist_start_percpu(&file_lock_list, &iter->li_cpu, *pos);
}

void *locks_next(struct seq_file *f, void *v, loff_t *pos)
{
	auto *iter = static_cast<struct locks_iterator *>(f->private_);
	++iter->li_pos;
	return seq_hlist_next_percpu(v, &file_lock_list, &iter->li_cpu, pos);
}

void locks_stop(struct seq_file *, void *)
{
	percpu_up_write(&file_rwsem);
}

int locks_show(struct seq_file *f, void *v)
{
	auto *iter = static_cast<struct locks_iterator *>(f->private_);
	struct file_lock *fl = hlist_entry(static_cast<struct hlist_node *>(v), struct file_lock, fl_link);
	struct pid_namespace *proc_pidns = proc_mount_pid_ns(file_inode(f->file)->i_sb);
	// A holder the reader cannot see is left out with its waiters.
	if (locks_translate_pid(fl, proc_pidns) == 0)
		return 0;
	lock_get_status(f, fl, iter->li_pos, "");
	struct file_lock *bfl;
	list_for_each_entry(bfl, &fl->fl_blocked_requests, fl_blocked_member)
		lock_get_status(f, bfl, iter->li_pos, " ->");
	return 0;
}

constinit const struct seq_operations locks_seq_operations = {
	.start = locks_start,
	.stop = locks_stop,
	.next = locks_next,
	.show = locks_show,
};

void __show_fd_locks(struct seq_file *f, struct list_head *head, int *id, struct file *filp, struct files_struct *files)
{
	struct file_lock *fl;
	list_for_each_entry(fl, head, fl_list) {
		if (filp != fl->fl_file)
			continue;
		if (fl->fl_owner != files && fl->fl_owner != filp)
			continue;
		(*id)++;
		seq_puts(f, "lock:\t");
		lock_get_status(f, fl, *id, "");
	}
}

} // namespace

extern "C" {

void show_fd_locks(struct seq_file *f, struct file *filp, struct files_struct *files)
{
	struct file_lock_context *ctx = locks_inode_context(file_inode(filp));
	if (!ctx)
		return;
	int id = 0;
	__show_fd_locks(f, &ctx->flc_flock, &id, filp, files);
	__show_fd_locks(f, &ctx->flc_posix, &id, filp, files);
	__show_fd_locks(f, &ctx->flc_lease, &id, filp, files);
}

int proc_locks_init(void)
{
	proc_create_seq_private("locks", 0, nullptr, &locks_seq_operations, sizeof(struct locks_iterator), nullptr);
	return 0;
}
fs_initcall(proc_locks_init);

} // extern "C"
