// The per-process directories: /proc/N for every process and
// /proc/N/task/T for each of its threads, built on demand from tables of
// rows, with owners taken from the live task on every walk, the "hidepid"
// visibility rules, and the listings of processes and threads.
#include "internal.h"
#include "pid_entry.h"

#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/mm_struct.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/task.h>

namespace {

// Guards every pid's list of /proc directory inodes.
DEFINE_SPINLOCK(pid_inodes_lock);

constinit unsigned int pid_entry_nlink = 0;
constinit unsigned int tid_entry_nlink = 0;

constexpr loff_t PID_MAX_POSITION = PID_MAX_DEFAULT + FIRST_PROCESS_ENTRY + 2;

struct task_struct *next_tgid_task(struct pid_namespace *ns, int *nr)
{
	for (;;) {
		struct pid *pid = find_ge_pid(*nr, ns);
		if (!pid)
			return nullptr;
		*nr = pid_nr_ns(pid, ns);
		struct task_struct *task = pid_task(pid, PIDTYPE_TGID);
		if (task && thread_group_leader(task))
			return get_task_struct(task);
		(*nr)++;
	}
}

// The lookups and listings of a table directory.
struct dentry *proc_pident_instantiate(struct dentry *dentry, struct task_struct *task, const void *ptr)
{
	const struct pid_entry *p = static_cast<const struct pid_entry *>(ptr);
	struct inode *inode = proc_pid_make_inode(dentry->d_sb, task, p->mode);
	if (!inode)
		return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	struct proc_inode *ei = PROC_I(inode);
	if (S_ISDIR(inode->i_mode))
		set_nlink(inode, 2);
	if (p->iop)
		inode->i_op = p->iop;
	if (p->fop)
		inode->i_fop = p->fop;
	ei->op = p->op;
	pid_update_inode(task, inode);
	d_set_d_op(dentry, &pid_dentry_operations);
	return d_splice_alias(inode, dentry);
}

struct dentry *proc_pident_lookup(struct inode *dir, struct dentry *dentry, const struct pid_entry *p,
				  const struct pid_entry *end)
{
	struct task_struct *task = get_proc_task(dir);
	struct dentry *res = static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	if (!task)
		return res;
	for (; p < end; p++) {
		if (p->len != dentry->d_name.len)
			continue;
		if (!memcmp(dentry->d_name.name, p->name, p->len)) {
			res = proc_pident_instantiate(dentry, task, p);
			break;
		}
	}
	put_task_struct(task);
	return res;
}

int proc_pident_readdir(struct file *file, struct dir_context *ctx, const struct pid_entry *ents, unsigned int nents)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	if (!task)
		return -ENOENT;
	if (dir_emit_dots(file, ctx) && ctx->pos < loff_t(nents) + 2) {
		for (const struct pid_entry *p = ents + (ctx->pos - 2); p < ents + nents; p++) {
			if (!proc_fill_cache(file, ctx, p->name, p->len, proc_pident_instantiate, task, p))
				break;
			ctx->pos++;
		}
	}
	put_task_struct(task);
	return 0;
}

// A process or thread directory, linked into its pid's list of inodes
// so that its exit can drop it from every mount.
struct dentry *instantiate_pid_dir(struct dentry *dentry, struct task_struct *task, const struct inode_operations *iops,
				   const struct file_operations *fops, unsigned int nlink)
{
	struct inode *inode = proc_pid_make_inode(dentry->d_sb, task, S_IFDIR | S_IRUGO | S_IXUGO);
	if (!inode)
		return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	{
		ovrin::spin_lock_guard lock(pid_inodes_lock);
		hlist_add_head(&PROC_I(inode)->sibling_inodes, &proc_pid(inode)->inodes);
	}
	inode->i_op = iops;
	inode->i_fop = fops;
	inode->i_flags |= IFLAG_IMMUTABLE;
	set_nlink(inode, nlink);
	pid_update_inode(task, inode);
	d_set_d_op(dentry, &pid_dentry_operations);
	return d_splice_alias(inode, dentry);
}

struct dentry *proc_pid_instantiate(struct dentry *dentry, struct task_struct *task, const void *)
{
	return instantiate_pid_dir(dentry, task, &proc_tgid_base_inode_operations, &proc_tgid_base_operations,
				   pid_entry_nlink);
}

struct dentry *proc_task_instantiate(struct dentry *dentry, struct task_struct *task, const void *)
{
	return instantiate_pid_dir(dentry, task, &proc_tid_base_inode_operations, &proc_tid_base_operations,
				   tid_entry_nlink);
}

int proc_pid_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask)
{
	struct proc_fs_info *fs_info = proc_sb_info(inode->i_sb);
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return -ESRCH;
	bool allowed = has_pid_permissions(fs_info, task, HIDEPID_NO_ACCESS);
	put_task_struct(task);
	if (!allowed)
		return fs_info->hide_pid == HIDEPID_INVISIBLE ? -ENOENT : -EPERM;
	return generic_permission(mnt_userns, inode, mask);
}

// The thread directory "task".
struct dentry *proc_task_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	struct task_struct *leader = get_proc_task(dir);
	struct dentry *result = static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	if (!leader)
		return result;
	unsigned int tid = name_to_int(&dentry->d_name);
	if (tid != ~0U) {
		struct pid_namespace *ns = proc_sb_info(dentry->d_sb)->pid_ns;
		struct task_struct *task = find_task_by_pid_ns(int(tid), ns);
		if (task && task->signal == leader->signal) {
			get_task_struct(task);
			result = proc_task_instantiate(dentry, task, nullptr);
			put_task_struct(task);
		}
	}
	put_task_struct(leader);
	return result;
}

// The thread to list at position f_pos (counting from 0), starting from
// the one remembered by the previous call when it is still in the group.
// Positions count from the group leader, whichever thread's directory is
// listed, so that every thread is listed once.
struct task_struct *first_tid(struct pid *pid, int tid, loff_t f_pos, struct pid_namespace *ns)
{
	struct task_struct *task = pid_task(pid, PIDTYPE_PID);
	if (!task || !pid_alive_task(task))
		return nullptr;
	task = task->group_leader;
	if (tid && f_pos) {
		struct task_struct *pos = find_task_by_pid_ns(tid, ns);
		if (pos && pos->group_leader == task)
			return get_task_struct(pos);
	}
	if (f_pos >= get_nr_threads(task))
		return nullptr;
	struct task_struct *pos = task;
	for (loff_t n = f_pos; n > 0; n--) {
		pos = next_thread(pos);
		if (pos == task)
			return nullptr;
	}
	return get_task_struct(pos);
}

struct task_struct *next_tid(struct task_struct *start)
{
	struct task_struct *pos = nullptr;
	if (pid_alive_task(start)) {
		pos = next_thread(start);
		if (thread_group_leader(pos))
			pos = nullptr;
		else
			get_task_struct(pos);
	}
	put_task_struct(start);
	return pos;
}

int proc_task_readdir(struct file *file, struct dir_context *ctx)
{
	struct inode *inode = file_inode(file);
	if (!pid_task(proc_pid(inode), PIDTYPE_PID))
		return -ENOENT;
	if (!dir_emit_dots(file, ctx))
		return 0;
	struct pid_namespace *ns = proc_sb_info(inode->i_sb)->pid_ns;
	int tid = int(file->f_version);
	file->f_version = 0;
	if (ctx->pos - 2 > 0xffffffffLL)
		return 0;
	for (struct task_struct *task = first_tid(proc_pid(inode), tid, ctx->pos - 2, ns); task;
	     task = next_tid(task), ctx->pos++) {
		char name[11];
		tid = __task_pid_nr_ns(task, PIDTYPE_PID, ns);
		int len = snprintf(name, sizeof(name), "%u", unsigned(tid));
		if (!proc_fill_cache(file, ctx, name, unsigned(len), proc_task_instantiate, task, nullptr)) {
			file->f_version = u64(tid);
			put_task_struct(task);
			break;
		}
	}
	return 0;
}

int proc_task_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32, unsigned int)
{
	struct inode *inode = d_inode(path->dentry);
	struct task_struct *p = get_proc_task(inode);
	generic_fillattr(mnt_userns, inode, stat);
	if (p) {
		stat->nlink += unsigned(get_nr_threads(p));
		put_task_struct(p);
	}
	return 0;
}

// The two table directories of a process and of a thread.
struct dentry *proc_tgid_base_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	return proc_pident_lookup(dir, dentry, tgid_base_stuff, tgid_base_stuff + tgid_base_count);
}

int proc_tgid_base_readdir(struct file *file, struct dir_context *ctx)
{
	return proc_pident_readdir(file, ctx, tgid_base_stuff, tgid_base_count);
}

struct dentry *proc_tid_base_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	return proc_pident_lookup(dir, dentry, tid_base_stuff, tid_base_stuff + tid_base_count);
}

int proc_tid_base_readdir(struct file *file, struct dir_context *ctx)
{
	return proc_pident_readdir(file, ctx, tid_base_stuff, tid_base_count);
}

struct dentry *proc_attr_dir_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	return proc_pident_lookup(dir, dentry, attr_dir_stuff, attr_dir_stuff + attr_dir_count);
}

int proc_attr_dir_readdir(struct file *file, struct dir_context *ctx)
{
	return proc_pident_readdir(file, ctx, attr_dir_stuff, attr_dir_count);
}

struct dentry *proc_apparmor_attr_dir_lookup(struct inode *dir, struct dentry *dentry, unsigned int)
{
	return proc_pident_lookup(dir, dentry, apparmor_attr_dir_stuff,
				  apparmor_attr_dir_stuff + apparmor_attr_dir_count);
}

int proc_apparmor_attr_dir_iterate(struct file *file, struct dir_context *ctx)
{
	return proc_pident_readdir(file, ctx, apparmor_attr_dir_stuff, apparmor_attr_dir_count);
}

constinit const struct inode_operations proc_def_inode_operations = {
	.setattr = proc_setattr,
};

} // namespace

extern "C" {

constinit const struct dentry_operations pid_dentry_operations = {
	.d_revalidate = pid_revalidate,
	.d_delete = pid_delete_dentry,
};

constinit const struct inode_operations proc_tgid_base_inode_operations = {
	.lookup = proc_tgid_base_lookup,
	.permission = proc_pid_permission,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

constinit const struct file_operations proc_tgid_base_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_tgid_base_readdir,
};

constinit const struct inode_operations proc_tid_base_inode_operations = {
	.lookup = proc_tid_base_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

constinit const struct file_operations proc_tid_base_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_tid_base_readdir,
};

constinit const struct inode_operations proc_task_inode_operations = {
	.lookup = proc_task_lookup,
	.permission = proc_pid_permission,
	.setattr = proc_setattr,
	.getattr = proc_task_getattr,
};

constinit const struct file_operations proc_task_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_task_readdir,
};

constinit const struct inode_operations proc_attr_dir_inode_operations = {
	.lookup = proc_attr_dir_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

constinit const struct file_operations proc_attr_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_attr_dir_readdir,
};

constinit const struct inode_operations proc_apparmor_attr_dir_inode_ops = {
	.lookup = proc_apparmor_attr_dir_lookup,
	.setattr = proc_setattr,
	.getattr = pid_getattr,
};

constinit const struct file_operations proc_apparmor_attr_dir_ops = {
	.llseek = default_llseek,
	.read = generic_read_dir,
	.iterate = proc_apparmor_attr_dir_iterate,
};

// A process number: canonical decimal below 4294967290, else ~0.
unsigned int name_to_int(const struct qstr *qstr)
{
	const unsigned char *name = qstr->name;
	unsigned int len = qstr->len;
	unsigned int n = 0;
	if (len > 1 && *name == '0')
		return ~0U;
	while (len-- > 0) {
		unsigned int c = *name++ - '0';
		if (c > 9)
			return ~0U;
		if (n >= (~0U - 9) / 10)
			return ~0U;
		n = n * 10 + c;
	}
	return n;
}

struct task_struct *get_proc_task(const struct inode *inode)
{
	return get_pid_task(proc_pid(inode), PIDTYPE_PID);
}

void task_dump_owner(struct task_struct *task, umode_t mode, kuid_t *ruid, kgid_t *rgid)
{
	if (unlikely(task->flags & PF_KTHREAD)) {
		*ruid = GLOBAL_ROOT_UID;
		*rgid = GLOBAL_ROOT_GID;
		return;
	}
	const struct cred *cred = task->real_cred;
	kuid_t uid = cred ? cred->euid : GLOBAL_ROOT_UID;
	kgid_t gid = cred ? cred->egid : GLOBAL_ROOT_GID;
	// The process directories keep the effective owner; what is inside
	// a process that is not dumpable by its user belongs to root of the
	// user namespace its memory was made in (the global root when that
	// root has no global id).
	if (mode != (S_IFDIR | S_IRUGO | S_IXUGO)) {
		struct mm_struct *mm = task->mm;
		if (!mm) {
			uid = GLOBAL_ROOT_UID;
			gid = GLOBAL_ROOT_GID;
		} else if (get_dumpable(mm) != 1) {
			struct user_namespace *ns =
				mm->user_ns ? static_cast<struct user_namespace *>(mm->user_ns) : &init_user_ns;
			kuid_t root_uid = make_kuid(ns, 0);
			kgid_t root_gid = make_kgid(ns, 0);
			uid = uid_eq(root_uid, INVALID_UID) ? GLOBAL_ROOT_UID : root_uid;
			gid = gid_eq(root_gid, INVALID_GID) ? GLOBAL_ROOT_GID : root_gid;
		}
	}
	*ruid = uid;
	*rgid = gid;
}

struct inode *proc_pid_make_inode(struct super_block *sb, struct task_struct *task, umode_t mode)
{
	struct inode *inode = new_inode(sb);
	if (!inode)
		return nullptr;
	struct proc_inode *ei = PROC_I(inode);
	inode->i_mode = mode;
	inode->i_ino = get_next_ino();
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	inode->i_op = &proc_def_inode_operations;
	ei->pid = get_task_pid(task, PIDTYPE_PID);
	if (!ei->pid) {
		iput(inode);
		return nullptr;
	}
	task_dump_owner(task, 0, &inode->i_uid, &inode->i_gid);
	security_task_to_inode(task, inode);
	return inode;
}

void pid_update_inode(struct task_struct *task, struct inode *inode)
{
	task_dump_owner(task, inode->i_mode, &inode->i_uid, &inode->i_gid);
	inode->i_mode &= ~(S_ISUID | S_ISGID);
	security_task_to_inode(task, inode);
}

int pid_revalidate(struct dentry *dentry, unsigned int flags)
{
	if (flags & LOOKUP_RCU)
		return -ECHILD;
	struct inode *inode = d_inode(dentry);
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return 0;
	pid_update_inode(task, inode);
	put_task_struct(task);
	return 1;
}

int pid_delete_dentry(const struct dentry *dentry)
{
	return !pid_task(proc_pid(d_inode(dentry)), PIDTYPE_PID);
}

bool has_pid_permissions(struct proc_fs_info *fs_info, struct task_struct *task, enum proc_hidepid hide_pid_min)
{
	// "ptraceable" ignores the group exemption.
	if (fs_info->hide_pid == HIDEPID_NOT_PTRACEABLE)
		return ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS);
	if (fs_info->hide_pid < hide_pid_min)
		return true;
	if (in_group_p(fs_info->pid_gid))
		return true;
	return ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS);
}

int pid_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32, unsigned int)
{
	struct inode *inode = d_inode(path->dentry);
	struct proc_fs_info *fs_info = proc_sb_info(inode->i_sb);
	generic_fillattr(mnt_userns, inode, stat);
	stat->uid = GLOBAL_ROOT_UID;
	stat->gid = GLOBAL_ROOT_GID;
	struct task_struct *task = get_proc_task(inode);
	if (task) {
		if (!has_pid_permissions(fs_info, task, HIDEPID_INVISIBLE)) {
			put_task_struct(task);
			return -ENOENT;
		}
		task_dump_owner(task, inode->i_mode, &stat->uid, &stat->gid);
		put_task_struct(task);
	}
	return 0;
}

int proc_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);
	if (attr->ia_valid & IA_MODE)
		return -EPERM;
	int error = setattr_prepare(mnt_userns, dentry, attr);
	if (error)
		return error;
	setattr_copy(mnt_userns, inode, attr);
	return 0;
}

bool proc_fill_cache(struct file *file, struct dir_context *ctx, const char *name, unsigned int len,
		     instantiate_t instantiate, struct task_struct *task, const void *ptr)
{
	struct dentry *dir = file->f_path.dentry;
	struct qstr qname = {0, len, reinterpret_cast<const unsigned char *>(name)};
	qname.hash = full_name_hash(dir, name, len);
	ino_t ino = 1;
	unsigned int type = DT_UNKNOWN;
	struct dentry *child = d_hash_and_lookup(dir, &qname);
	if (!child) {
		struct wait_queue_head wq;
		init_waitqueue_head(&wq);
		child = d_alloc_parallel(dir, &qname, &wq);
		if (IS_ERR(child))
			goto end_instantiate;
		if (d_in_lookup(child)) {
			struct dentry *res = instantiate(child, task, ptr);
			if (d_in_lookup(child))
				__d_lookup_done(child);
			if (unlikely(res)) {
				dput(child);
				child = res;
				if (IS_ERR(child))
					goto end_instantiate;
			}
		}
	}
	if (IS_ERR(child))
		goto end_instantiate;
	if (d_inode(child)) {
		ino = d_inode(child)->i_ino;
		type = d_inode(child)->i_mode >> 12;
	}
	dput(child);
end_instantiate:
	return dir_emit(ctx, name, int(len), ino, type);
}

struct dentry *proc_pid_lookup(struct dentry *dentry, unsigned int)
{
	unsigned int tgid = name_to_int(&dentry->d_name);
	if (tgid == ~0U)
		return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	struct proc_fs_info *fs_info = proc_sb_info(dentry->d_sb);
	struct task_struct *task = find_task_by_pid_ns(int(tgid), fs_info->pid_ns);
	if (!task)
		return static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	get_task_struct(task);
	struct dentry *result = static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	// Only "ptraceable" hides a process from a lookup by its number.
	if (fs_info->hide_pid != HIDEPID_NOT_PTRACEABLE || has_pid_permissions(fs_info, task, HIDEPID_NO_ACCESS))
		result = proc_pid_instantiate(dentry, task, nullptr);
	put_task_struct(task);
	return result;
}

int proc_pid_readdir(struct file *file, struct dir_context *ctx)
{
	struct proc_fs_info *fs_info = proc_sb_info(file_inode(file)->i_sb);
	struct pid_namespace *ns = fs_info->pid_ns;
	if (ctx->pos >= PID_MAX_POSITION)
		return 0;
	if (ctx->pos == FIRST_PROCESS_ENTRY) {
		if (!dir_emit(ctx, "self", 4, self_inum, DT_LNK))
			return 0;
		ctx->pos++;
	}
	if (ctx->pos == FIRST_PROCESS_ENTRY + 1) {
		if (!dir_emit(ctx, "thread-self", 11, thread_self_inum, DT_LNK))
			return 0;
		ctx->pos++;
	}
	int nr = int(ctx->pos - (FIRST_PROCESS_ENTRY + 2));
	for (struct task_struct *task; (task = next_tgid_task(ns, &nr)) != nullptr; nr++) {
		cond_resched();
		if (!has_pid_permissions(fs_info, task, HIDEPID_INVISIBLE)) {
			put_task_struct(task);
			continue;
		}
		char name[11];
		int len = snprintf(name, sizeof(name), "%u", unsigned(nr));
		ctx->pos = nr + FIRST_PROCESS_ENTRY + 2;
		if (!proc_fill_cache(file, ctx, name, unsigned(len), proc_pid_instantiate, task, nullptr)) {
			put_task_struct(task);
			return 0;
		}
		put_task_struct(task);
	}
	ctx->pos = PID_MAX_POSITION;
	return 0;
}

void set_proc_pid_nlink(void)
{
	pid_entry_nlink = pid_entry_count_dirs(tgid_base_stuff, tgid_base_count);
	tid_entry_nlink = pid_entry_count_dirs(tid_base_stuff, tid_base_count);
}

void proc_pid_evict_inode(struct proc_inode *ei)
{
	struct pid *pid = ei->pid;
	if (S_ISDIR(ei->vfs_inode.i_mode)) {
		ovrin::spin_lock_guard lock(pid_inodes_lock);
		hlist_del_init(&ei->sibling_inodes);
	}
	put_pid(pid);
}

void proc_flush_pid(struct pid *pid)
{
	proc_invalidate_siblings_dcache(&pid->inodes, &pid_inodes_lock);
}

struct pid *tgid_pidfd_to_pid(const struct file *file)
{
	if (file->f_op != &proc_tgid_base_operations)
		return static_cast<struct pid *>(ERR_PTR(-EBADF));
	return proc_pid(file_inode(file));
}

struct pid_namespace *proc_mount_pid_ns(const struct super_block *sb)
{
	return proc_sb_info(sb)->pid_ns;
}

} // extern "C"
