// The files of a process directory whose behaviour lies in proc itself:
// the single-record files, the command line, environment and auxiliary
// vector, the name, the OOM settings, the timer slack, resource limits
// and the attribute files (the links are in pid_links.cpp).
#include "pid_entry.h"

#include <ovrin/binfmts.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs_struct.h>
#include <ovrin/gfp.h>
#include <ovrin/kallsyms.h>
#include <ovrin/kstrtox.h>
#include <ovrin/libfs.h>
#include <ovrin/kdev_t.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mutex.h>
#include <ovrin/rwsem.h>
#include <ovrin/namei.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/trace_oom.h>
#include <ovrin/uaccess.h>
#include <ovrin/vm_area.h>

#include <asm/processor.h>

namespace {

DEFINE_MUTEX(oom_adj_mutex);

// Room for a signed 32-bit value, a newline and the terminator.
constexpr size_t PROC_NUMBUF = 13;

constexpr short OOM_SCORE_ADJ_MIN = -1000;
constexpr short OOM_SCORE_ADJ_MAX = 1000;
constexpr int OOM_DISABLE = -17;
constexpr int OOM_ADJUST_MIN = -16;
constexpr int OOM_ADJUST_MAX = 15;

struct pid_namespace *proc_pid_ns(const struct super_block *sb)
{
	return proc_sb_info(sb)->pid_ns;
}

// The single-record files.
int proc_single_show(struct seq_file *m, void *)
{
	struct inode *inode = static_cast<struct inode *>(m->private_);
	struct pid *pid = proc_pid(inode);
	struct task_struct *task = get_pid_task(pid, PIDTYPE_PID);
	if (!task)
		return -ESRCH;
	int ret = PROC_I(inode)->op.proc_show(m, proc_pid_ns(inode->i_sb), pid, task);
	put_task_struct(task);
	return ret;
}

int proc_single_open(struct inode *inode, struct file *filp)
{
	return single_open(filp, proc_single_show, inode);
}

int __mem_open(struct inode *inode, struct file *file, unsigned int mode)
{
	struct mm_struct *mm = proc_mem_open(inode, mode);
	if (IS_ERR(mm))
		return int(PTR_ERR(mm));
	file->private_data = mm;
	return 0;
}

ssize_t environ_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *ppos)
{
	auto *mm = static_cast<struct mm_struct *>(file->private_data);
	if (!mm || !mm->env_end)
		return 0;
	char *page = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
	if (!page)
		return -ENOMEM;
	if (!atomic_inc_not_zero(&mm->mm_users)) {
		kfree(page);
		return 0;
	}
	spin_lock(&mm->arg_lock);
	unsigned long env_start = mm->env_start, env_end = mm->env_end;
	spin_unlock(&mm->arg_lock);

	ssize_t ret = 0;
	unsigned long src = *ppos;
	while (count > 0) {
		if (src >= env_end - env_start)
			break;
		size_t this_len = ovrin::min<size_t>(PAGE_SIZE, count);
		this_len = ovrin::min<size_t>(this_len, env_end - env_start - src);
		// The space the file was opened on, even after an exec.
		int got = access_remote_vm(mm, env_start + src, page, int(this_len), 0);
		if (got <= 0)
			break;
		if (copy_to_user(buf, page, size_t(got))) {
			ret = -EFAULT;
			break;
		}
		ret += got;
		buf += got;
		src += size_t(got);
		count -= size_t(got);
	}
	*ppos = loff_t(src);
	mmput(mm);
	kfree(page);
	return ret;
}

int environ_open(struct inode *inode, struct file *file)
{
	return __mem_open(inode, file, PTRACE_MODE_READ);
}

int auxv_open(struct inode *inode, struct file *file)
{
	return __mem_open(inode, file, PTRACE_MODE_READ_FSCREDS);
}

ssize_t auxv_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *ppos)
{
	auto *mm = static_cast<struct mm_struct *>(file->private_data);
	if (!mm)
		return 0;
	// The saved vector up to and including its terminating pair.
	unsigned int nwords = 0;
	do {
		nwords += 2;
	} while (nwords < AT_VECTOR_SIZE && mm->saved_auxv[nwords - 2] != 0);
	return simple_read_from_buffer(buf.cast<void>(), count, ppos, mm->saved_auxv,
				       nwords * sizeof(mm->saved_auxv[0]));
}

// The command line: the argument area, or the title the process wrote
// over it (up to its terminating zero, within one page).
ssize_t proc_pid_cmdline_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *pos)
{
	BUG_ON(*pos < 0);
	struct task_struct *tsk = get_proc_task(file_inode(file));
	if (!tsk)
		return -ESRCH;
	struct mm_struct *mm = get_task_mm(tsk);
	put_task_struct(tsk);
	if (!mm)
		return 0;
	ssize_t ret = 0;
	char *page = nullptr;
	spin_lock(&mm->arg_lock);
	unsigned long arg_start = mm->arg_start, arg_end = mm->arg_end;
	unsigned long env_start = mm->env_start, env_end = mm->env_end;
	spin_unlock(&mm->arg_lock);
	if (!env_end || arg_start >= arg_end)
		goto out_mm;
	if (env_start != arg_end || env_end < env_start)
		env_start = env_end = arg_end;
	{
		unsigned long len = env_end - arg_start;
		if ((unsigned long long)*pos >= len)
			goto out_mm;
		if (count > len - size_t(*pos))
			count = len - size_t(*pos);
		if (!count)
			goto out_mm;
		page = static_cast<char *>(kmalloc(PAGE_SIZE, GFP_KERNEL));
		if (!page) {
			ret = -ENOMEM;
			goto out_mm;
		}
		tsk = get_proc_task(file_inode(file));
		if (!tsk)
			goto out_mm;
		char c;
		unsigned long start = arg_start, end = arg_end;
		if (access_process_vm(tsk, arg_end - 1, &c, 1, 0) == 1 && c) {
			// A process title: up to its zero within the first page.
			if (*pos >= loff_t(PAGE_SIZE)) {
				put_task_struct(tsk);
				goto out_mm;
			}
			int got = access_process_vm(tsk, arg_start, page, int(PAGE_SIZE), 0);
			size_t n = got > 0 ? strnlen(page, size_t(got)) : 0;
			if (got > 0 && n < size_t(got))
				n++;
			end = arg_start + n;
		} else {
			// Only the arguments exec set up count.
			end = arg_end;
		}
		unsigned long p = start + size_t(*pos);
		while (count > 0 && p < end) {
			size_t want = ovrin::min<size_t>(count, ovrin::min<size_t>(PAGE_SIZE, end - p));
			int got = access_process_vm(tsk, p, page, int(want), 0);
			if (got <= 0)
				break;
			if (copy_to_user(buf, page, size_t(got))) {
				if (!ret)
					ret = -EFAULT;
				break;
			}
			ret += got;
			buf += got;
			p += unsigned(got);
			count -= size_t(got);
		}
		if (ret > 0)
			*pos += ret;
		put_task_struct(tsk);
	}
out_mm:
	kfree(page);
	mmput(mm);
	return ret;
}

// "comm": the name; a thread of the same process renames it.
ssize_t comm_write(struct file *file, user_ptr<const char> buf, size_t count, loff_t *)
{
	char buffer[sizeof(current->comm)] = {};
	const size_t maxlen = sizeof(buffer) - 1;
	if (copy_from_user(buffer, buf.cast<const void>(), count > maxlen ? maxlen : count))
		return -EFAULT;
	struct task_struct *p = get_proc_task(file_inode(file));
	if (!p)
		return -ESRCH;
	if (p->signal == current->signal)
		__set_task_comm(p, buffer, false);
	else
		count = size_t(-EINVAL);
	put_task_struct(p);
	return ssize_t(count);
}

int comm_show(struct seq_file *m, void *)
{
	struct inode *inode = static_cast<struct inode *>(m->private_);
	struct task_struct *p = get_proc_task(inode);
	if (!p)
		return -ESRCH;
	proc_task_name(m, p, false);
	seq_putc(m, '\n');
	put_task_struct(p);
	return 0;
}

int comm_open(struct inode *inode, struct file *filp)
{
	return single_open(filp, comm_show, inode);
}

int proc_tid_comm_permission(struct user_namespace *mnt_userns, struct inode *inode, int mask)
{
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return -ESRCH;
	bool is_same_tgroup = task->signal == current->signal;
	put_task_struct(task);
	if (likely(is_same_tgroup && !(mask & MAY_EXEC)))
		return 0;
	return generic_permission(mnt_userns, inode, mask);
}

// The address space of the process, pinned, when it is marked as shared
// with other processes; else NULL.
struct mm_struct *shared_mm_of(struct task_struct *task)
{
	struct task_struct *t;
	for_each_thread(task, t) {
		ovrin::spin_lock_guard lock(t->alloc_lock);
		struct mm_struct *mm = t->mm;
		if (!mm)
			continue;
		if (!(mm->flags & (1UL << MMF_MULTIPROCESS)))
			return nullptr;
		mmgrab(mm);
		return mm;
	}
	return nullptr;
}

// Whether the first thread of p that still has an address space has mm.
bool process_shares_mm(struct task_struct *p, struct mm_struct *mm)
{
	struct task_struct *t;
	for_each_thread(p, t) {
		struct mm_struct *t_mm = READ_ONCE(t->mm);
		if (t_mm)
			return t_mm == mm;
	}
	return false;
}

// The OOM settings, in the legacy and the current scale.
ssize_t oom_adj_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *ppos)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	if (!task)
		return -ESRCH;
	int oom_adj;
	if (task->signal->oom_score_adj == OOM_SCORE_ADJ_MAX)
		oom_adj = OOM_ADJUST_MAX;
	else
		oom_adj = (task->signal->oom_score_adj * -OOM_DISABLE) / OOM_SCORE_ADJ_MAX;
	put_task_struct(task);
	if (oom_adj > OOM_ADJUST_MAX)
		oom_adj = OOM_ADJUST_MAX;
	char buffer[PROC_NUMBUF];
	int len = snprintf(buffer, sizeof(buffer), "%d\n", oom_adj);
	return simple_read_from_buffer(buf.cast<void>(), count, ppos, buffer, size_t(len));
}

int __set_oom_adj(struct file *file, int oom_adj, bool legacy)
{
	ovrin::mutex_guard lock(oom_adj_mutex);
	struct task_struct *task = get_proc_task(file_inode(file));
	if (!task)
		return -ESRCH;
	int err = 0;
	if (legacy) {
		if (oom_adj < task->signal->oom_score_adj && !capable(CAP_SYS_RESOURCE))
			err = -EACCES;
	} else {
		if (short(oom_adj) < task->signal->oom_score_adj_min && !capable(CAP_SYS_RESOURCE))
			err = -EACCES;
	}
	if (!err) {
		if (legacy) {
			static bool warned;
			if (!warned) {
				warned = true;
				char comm[sizeof(current->comm)];
				pr_warn("%s (%d): /proc/%d/oom_adj is deprecated, please use /proc/%d/oom_score_adj "
					"instead.\n",
					__get_task_comm(comm, sizeof(comm), current), task_pid_nr(current),
					task_pid_nr(task), task_pid_nr(task));
			}
		}
		// One address space shared by several processes has one setting
		// in all of them (a vfork child only borrows its parent's).
		struct mm_struct *mm = task->vfork_done ? nullptr : shared_mm_of(task);
		bool set_min = !legacy && capable(CAP_SYS_RESOURCE);
		task->signal->oom_score_adj = short(oom_adj);
		if (set_min)
			task->signal->oom_score_adj_min = short(oom_adj);
		trace_event_unpatched(oom_score_adj_update, task);
		if (mm) {
			ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
			struct task_struct *p;
			for_each_process(p) {
				if (same_thread_group(task, p) || (p->flags & PF_KTHREAD) || is_global_init(p))
					continue;
				ovrin::spin_lock_guard task_lock(p->alloc_lock);
				if (p->vfork_done || !process_shares_mm(p, mm))
					continue;
				p->signal->oom_score_adj = short(oom_adj);
				if (set_min)
					p->signal->oom_score_adj_min = short(oom_adj);
			}
		}
		if (mm)
			mmdrop(mm);
	}
	put_task_struct(task);
	return err;
}

// Takes at most 12 bytes of a write as a number with base prefix.
ssize_t oom_adj_write(struct file *file, user_ptr<const char> buf, size_t count, loff_t *)
{
	int oom_adj;
	int err = proc_parse_small_number(buf, &count, &oom_adj);
	if (err)
		return err;
	if ((oom_adj < OOM_ADJUST_MIN || oom_adj > OOM_ADJUST_MAX) && oom_adj != OOM_DISABLE)
		return -EINVAL;
	// The legacy scale's top stands for the current scale's top.
	if (oom_adj == OOM_ADJUST_MAX)
		oom_adj = OOM_SCORE_ADJ_MAX;
	else
		oom_adj = (oom_adj * OOM_SCORE_ADJ_MAX) / -OOM_DISABLE;
	err = __set_oom_adj(file, oom_adj, true);
	return err < 0 ? err : ssize_t(count);
}

ssize_t oom_score_adj_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *ppos)
{
	struct task_struct *task = get_proc_task(file_inode(file));
	if (!task)
		return -ESRCH;
	short oom_score_adj = task->signal->oom_score_adj;
	put_task_struct(task);
	char buffer[PROC_NUMBUF];
	int len = snprintf(buffer, sizeof(buffer), "%hd\n", oom_score_adj);
	return simple_read_from_buffer(buf.cast<void>(), count, ppos, buffer, size_t(len));
}

ssize_t oom_score_adj_write(struct file *file, user_ptr<const char> buf, size_t count, loff_t *)
{
	int oom_score_adj;
	int err = proc_parse_small_number(buf, &count, &oom_score_adj);
	if (err)
		return err;
	if (oom_score_adj < OOM_SCORE_ADJ_MIN || oom_score_adj > OOM_SCORE_ADJ_MAX)
		return -EINVAL;
	err = __set_oom_adj(file, oom_score_adj, false);
	return err < 0 ? err : ssize_t(count);
}

// "timerslack_ns": another task's slack needs CAP_SYS_NICE in the task's
// own user namespace and the security modules' consent to change (or
// read) its scheduling.
int may_touch_slack(struct task_struct *p, bool write)
{
	if (p == current)
		return 0;
	const struct cred *cred = get_task_cred(p);
	bool nice = ns_capable(cred->user_ns, CAP_SYS_NICE);
	put_cred(cred);
	if (!nice)
		return -EPERM;
	return write ? security_task_setscheduler(p) : security_task_getscheduler(p);
}

ssize_t timerslack_ns_write(struct file *file, user_ptr<const char> buf, size_t count, loff_t *)
{
	unsigned long long slack_ns;
	int err = kstrtoull_from_user(buf, count, 10, &slack_ns);
	if (err < 0)
		return err;
	struct task_struct *p = get_proc_task(file_inode(file));
	if (!p)
		return -ESRCH;
	err = may_touch_slack(p, true);
	if (!err)
		p->timer_slack_ns = slack_ns ? slack_ns : p->default_timer_slack_ns;
	put_task_struct(p);
	return err ? err : ssize_t(count);
}

int timerslack_ns_show(struct seq_file *m, void *)
{
	struct inode *inode = static_cast<struct inode *>(m->private_);
	struct task_struct *p = get_proc_task(inode);
	if (!p)
		return -ESRCH;
	int err = may_touch_slack(p, false);
	if (!err)
		seq_printf(m, "%llu\n", (unsigned long long)p->timer_slack_ns);
	put_task_struct(p);
	return err;
}

int timerslack_ns_open(struct inode *inode, struct file *filp)
{
	return single_open(filp, timerslack_ns_show, inode);
}

// The attribute files of the security modules.
int proc_pid_attr_open(struct inode *inode, struct file *file)
{
	file->private_data = nullptr;
	__mem_open(inode, file, PTRACE_MODE_READ_FSCREDS);
	return 0;
}

ssize_t proc_pid_attr_read(struct file *file, user_ptr<char> buf, size_t count, loff_t *ppos)
{
	struct inode *inode = file_inode(file);
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return -ESRCH;
	char *p = nullptr;
	ssize_t length = security_getprocattr(task, PROC_I(inode)->op.lsm,
					      reinterpret_cast<const char *>(file->f_path.dentry->d_name.name), &p);
	put_task_struct(task);
	if (length > 0)
		length = simple_read_from_buffer(buf.cast<void>(), count, ppos, p, size_t(length));
	kfree(p);
	return length;
}

ssize_t proc_pid_attr_write(struct file *file, user_ptr<const char> buf, size_t count, loff_t *ppos)
{
	struct inode *inode = file_inode(file);
	// The writer opened the file itself, with the space it has now.
	if (file->private_data != current->mm)
		return -EPERM;
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return -ESRCH;
	bool self = task == current;
	put_task_struct(task);
	if (!self)
		return -EACCES;
	if (current->cred != current->real_cred)
		return -EBUSY;
	if (count > PAGE_SIZE)
		count = PAGE_SIZE;
	if (*ppos != 0)
		return -EINVAL;
	void *page = memdup_user(buf.cast<const void>(), count);
	if (IS_ERR(page))
		return PTR_ERR(page);
	// No exec of this process computes new credentials meanwhile.
	ssize_t rv = mutex_lock_interruptible(&current->signal->cred_guard_mutex);
	if (!rv) {
		rv = security_setprocattr(PROC_I(inode)->op.lsm,
					  reinterpret_cast<const char *>(file->f_path.dentry->d_name.name), page,
					  count);
		mutex_unlock(&current->signal->cred_guard_mutex);
	}
	kfree(page);
	return rv;
}

} // namespace

extern "C" {

int proc_parse_small_number(user_ptr<const char> buf, size_t *count, int *value)
{
	char buffer[PROC_NUMBUF] = {};
	if (*count > sizeof(buffer) - 1)
		*count = sizeof(buffer) - 1;
	if (copy_from_user(buffer, buf.cast<const void>(), *count))
		return -EFAULT;
	return kstrtoint(strim(buffer), 0, value);
}

int mem_release(struct inode *, struct file *file)
{
	auto *mm = static_cast<struct mm_struct *>(file->private_data);
	if (mm)
		mmdrop(mm);
	return 0;
}

constinit const struct file_operations proc_single_file_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_single_open,
	.release = single_release,
};

constinit const struct file_operations proc_environ_operations = {
	.llseek = generic_file_llseek,
	.read = environ_read,
	.open = environ_open,
	.release = mem_release,
};

constinit const struct file_operations proc_auxv_operations = {
	.llseek = generic_file_llseek,
	.read = auxv_read,
	.open = auxv_open,
	.release = mem_release,
};

constinit const struct file_operations proc_pid_cmdline_ops = {
	.llseek = generic_file_llseek,
	.read = proc_pid_cmdline_read,
};

constinit const struct file_operations proc_pid_set_comm_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = comm_write,
	.open = comm_open,
	.release = single_release,
};

constinit const struct inode_operations proc_tid_comm_inode_operations = {
	.permission = proc_tid_comm_permission,
	.setattr = proc_setattr,
};

constinit const struct file_operations proc_oom_adj_operations = {
	.llseek = generic_file_llseek,
	.read = oom_adj_read,
	.write = oom_adj_write,
};

constinit const struct file_operations proc_oom_score_adj_operations = {
	.llseek = default_llseek,
	.read = oom_score_adj_read,
	.write = oom_score_adj_write,
};

constinit const struct file_operations proc_pid_set_timerslack_ns_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = timerslack_ns_write,
	.open = timerslack_ns_open,
	.release = single_release,
};

constinit const struct file_operations proc_pid_attr_operations = {
	.llseek = generic_file_llseek,
	.read = proc_pid_attr_read,
	.write = proc_pid_attr_write,
	.open = proc_pid_attr_open,
	.release = mem_release,
};

struct mm_struct *proc_mem_open(struct inode *inode, unsigned int mode)
{
	struct task_struct *task = get_proc_task(inode);
	if (!task)
		return static_cast<struct mm_struct *>(ERR_PTR(-ESRCH));
	struct mm_struct *mm = mm_access(task, mode | PTRACE_MODE_FSCREDS);
	put_task_struct(task);
	if (!IS_ERR_OR_NULL(mm)) {
		// Pin the record only: the memory may go with the process.
		mmgrab(mm);
		mmput(mm);
	}
	return mm;
}

int proc_pid_personality(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	// Judged and read against one program: an exec waits.
	int err = down_read_killable(&task->signal->exec_update_lock);
	if (err)
		return err;
	if (ptrace_may_access(task, PTRACE_MODE_ATTACH_FSCREDS))
		seq_printf(m, "%08x\n", task->personality);
	else
		err = -EPERM;
	up_read(&task->signal->exec_update_lock);
	return err;
}

int proc_pid_limits(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	static constexpr struct {
		const char *name;
		const char *unit;
	} lnames[RLIM_NLIMITS] = {
		{"Max cpu time", "seconds"},	{"Max file size", "bytes"},	 {"Max data size", "bytes"},
		{"Max stack size", "bytes"},	{"Max core file size", "bytes"}, {"Max resident set", "bytes"},
		{"Max processes", "processes"}, {"Max open files", "files"},	 {"Max locked memory", "bytes"},
		{"Max address space", "bytes"}, {"Max file locks", "locks"},	 {"Max pending signals", "signals"},
		{"Max msgqueue size", "bytes"}, {"Max nice priority", nullptr},	 {"Max realtime priority", nullptr},
		{"Max realtime timeout", "us"},
	};
	// One consistent copy, taken under the lock setrlimit changes them
	// under; a process on its way out has none to show.
	struct rlimit rlim[RLIM_NLIMITS];
	unsigned long flags;
	struct sighand_struct *sighand = __lock_task_sighand(task, &flags);
	if (!sighand)
		return 0;
	memcpy(rlim, task->signal->rlim, sizeof(rlim));
	spin_unlock_irqrestore(&sighand->siglock, flags);
	seq_puts(m, "Limit                     Soft Limit           Hard Limit           Units     \n");
	for (unsigned int i = 0; i < RLIM_NLIMITS; i++) {
		unsigned long cur = rlim[i].rlim_cur;
		unsigned long max = rlim[i].rlim_max;
		if (cur == RLIM_INFINITY)
			seq_printf(m, "%-25s %-20s ", lnames[i].name, "unlimited");
		else
			seq_printf(m, "%-25s %-20lu ", lnames[i].name, cur);
		if (max == RLIM_INFINITY)
			seq_printf(m, "%-20s ", "unlimited");
		else
			seq_printf(m, "%-20lu ", max);
		if (lnames[i].unit)
			seq_printf(m, "%-10s\n", lnames[i].unit);
		else
			seq_putc(m, '\n');
	}
	return 0;
}

int proc_pid_wchan(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	char symname[KSYM_NAME_LEN];
	if (ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS)) {
		unsigned long wchan = get_wchan(task);
		if (wchan && !lookup_symbol_name(wchan, symname)) {
			seq_puts(m, symname);
			return 0;
		}
	}
	seq_putc(m, '0');
	return 0;
}

int proc_pid_schedstat(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	seq_printf(m, "%llu %llu %lu\n", (unsigned long long)task->se.sum_exec_runtime,
		   (unsigned long long)task->sched_info.run_delay, task->sched_info.pcount);
	return 0;
}

namespace {
int do_io_accounting(struct task_struct *task, struct seq_file *m, bool whole)
{
	struct task_io_accounting acct = task->ioac;
	// Judged and read against one program: an exec waits.
	int err = down_read_killable(&task->signal->exec_update_lock);
	if (err)
		return err;
	if (!ptrace_may_access(task, PTRACE_MODE_READ_FSCREDS)) {
		up_read(&task->signal->exec_update_lock);
		return -EACCES;
	}
	if (whole && task->signal) {
		struct task_struct *t;
		acct = task->signal->ioac;
		for_each_thread(task, t) {
			acct.rchar += t->ioac.rchar;
			acct.wchar += t->ioac.wchar;
			acct.syscr += t->ioac.syscr;
			acct.syscw += t->ioac.syscw;
			acct.read_bytes += t->ioac.read_bytes;
			acct.write_bytes += t->ioac.write_bytes;
			acct.cancelled_write_bytes += t->ioac.cancelled_write_bytes;
		}
	}
	seq_printf(m,
		   "rchar: %llu\nwchar: %llu\nsyscr: %llu\nsyscw: %llu\nread_bytes: %llu\nwrite_bytes: %llu\n"
		   "cancelled_write_bytes: %llu\n",
		   (unsigned long long)acct.rchar, (unsigned long long)acct.wchar, (unsigned long long)acct.syscr,
		   (unsigned long long)acct.syscw, (unsigned long long)acct.read_bytes,
		   (unsigned long long)acct.write_bytes, (unsigned long long)acct.cancelled_write_bytes);
	up_read(&task->signal->exec_update_lock);
	return 0;
}
} // namespace

int proc_tid_io_accounting(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	return do_io_accounting(task, m, false);
}

int proc_tgid_io_accounting(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	return do_io_accounting(task, m, true);
}

} // extern "C"
