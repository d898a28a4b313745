// The files of a process directory that report on it for other
// subsystems: the scheduler ("sched", "autogroup"), the system call it is
// blocked in ("syscall"), its kernel stack ("stack") and the out-of-memory
// killer's view of it ("oom_score").
#include "pid_entry.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/limits.h>
#include <ovrin/mm.h>
#include <ovrin/oom.h>
#include <ovrin/pid.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/sched_debug.h>
#include <ovrin/sched_mm.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/stacktrace.h>
#include <ovrin/syscall_info.h>

namespace {

constexpr unsigned int MAX_STACK_TRACE_DEPTH = 64;

struct pid_namespace *proc_pid_ns(const struct super_block *sb)
{
	return proc_sb_info(sb)->pid_ns;
}

// The privileged reports need the right to attach to the task, judged
// against the program that runs while they read: an exec of the task
// waits for them.  0 with the lock held, or an error without it.
int lock_trace(struct task_struct *task)
{
	int err = down_read_killable(&task->signal->exec_update_lock);
	if (err)
		return err;
	if (!ptrace_may_access(task, PTRACE_MODE_ATTACH_FSCREDS)) {
		up_read(&task->signal->exec_update_lock);
		return -EPERM;
	}
	return 0;
}

void unlock_trace(struct task_struct *task)
{
	up_read(&task->signal->exec_update_lock);
}

// "sched": the scheduler's report; any write clears the statistics.
int sched_show(struct seq_file *m, void *)
{
	struct inode *inode = static_cast<struct inode *>(m->private_);
	struct task_struct *p = get_proc_task(inode);
	if (!p)
		return -ESRCH;
	proc_sched_show_task(p, proc_pid_ns(inode->i_sb), m);
	put_task_struct(p);
	return 0;
}

ssize_t sched_write(struct file *file, user_ptr<const char>, size_t count, loff_t *)
{
	struct task_struct *p = get_proc_task(file_inode(file));
	if (!p)
		return -ESRCH;
	proc_sched_set_task(p);
	put_task_struct(p);
	return ssize_t(count);
}

int sched_open(struct inode *inode, struct file *filp)
{
	return single_open(filp, sched_show, inode);
}

// "autogroup": the task's automatic group and its nice value.
int sched_autogroup_show(struct seq_file *m, void *)
{
	struct inode *inode = static_cast<struct inode *>(m->private_);
	struct task_struct *p = get_proc_task(inode);
	if (!p)
		return -ESRCH;
	proc_sched_autogroup_show_task(p, m);
	put_task_struct(p);
	return 0;
}

ssize_t sched_autogroup_write(struct file *file, user_ptr<const char> buf, size_t count, loff_t *)
{
	int nice;
	int err = proc_parse_small_number(buf, &count, &nice);
	if (err < 0)
		return err;
	struct task_struct *p = get_proc_task(file_inode(file));
	if (!p)
		return -ESRCH;
	err = proc_sched_autogroup_set_nice(p, nice);
	put_task_struct(p);
	return err ? err : ssize_t(count);
}

int sched_autogroup_open(struct inode *inode, struct file *filp)
{
	return single_open(filp, sched_autogroup_show, inode);
}

} // namespace

extern "C" {

int proc_pid_syscall(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	int res = lock_trace(task);
	if (res)
		return res;
	struct syscall_info info;
	if (task_current_syscall(task, &info))
		seq_puts(m, "running\n");
	else if (info.data.nr < 0)
		seq_printf(m, "%d 0x%llx 0x%llx\n", info.data.nr, info.sp, info.data.instruction_pointer);
	else
		seq_printf(m, "%d 0x%llx 0x%llx 0x%llx 0x%llx 0x%llx 0x%llx 0x%llx 0x%llx\n", info.data.nr,
			   info.data.args[0], info.data.args[1], info.data.args[2], info.data.args[3],
			   info.data.args[4], info.data.args[5], info.sp, info.data.instruction_pointer);
	unlock_trace(task);
	return 0;
}

int proc_pid_stack(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	// Kernel addresses are for the administrator alone, judged by who
	// opened the file.
	if (!file_ns_capable(m->file, &init_user_ns, CAP_SYS_ADMIN))
		return -EACCES;
	auto *entries =
		static_cast<unsigned long *>(kmalloc_array(MAX_STACK_TRACE_DEPTH, sizeof(unsigned long), GFP_KERNEL));
	if (!entries)
		return -ENOMEM;
	int err = lock_trace(task);
	if (!err) {
		unsigned int nr = stack_trace_save_tsk(task, entries, MAX_STACK_TRACE_DEPTH, 0);
		for (unsigned int i = 0; i < nr; i++)
			seq_printf(m, "[<0>] %pB\n", reinterpret_cast<void *>(entries[i]));
		unlock_trace(task);
	}
	kfree(entries);
	return err;
}

int proc_oom_score(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *task)
{
	unsigned long totalpages = totalram_pages() + static_cast<unsigned long>(total_swap_pages);
	long badness = oom_badness(task, totalpages);
	unsigned long points = 0;
	// Scaled to 0..1000 (an adjustment of -1000 to 1000 moves it over the
	// whole range), then to the old 0..666 scale.
	if (badness != LONG_MIN)
		points = static_cast<unsigned long>((1000 + badness * 1000 / long(totalpages)) * 2 / 3);
	seq_printf(m, "%lu\n", points);
	return 0;
}

constinit const struct file_operations proc_pid_sched_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = sched_write,
	.open = sched_open,
	.release = single_release,
};

constinit const struct file_operations proc_pid_sched_autogroup_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = sched_autogroup_write,
	.open = sched_autogroup_open,
	.release = single_release,
};

} // extern "C"
