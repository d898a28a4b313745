// Events limited to chosen tasks: "set_event_pid" (record only these) and
// "set_event_notrace_pid" (never these).  The scheduler's hooks keep a
// per-CPU flag for the task running there, so that an event's writer only
// reads that flag.
#include <ovrin/export.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/lock_held.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/smp.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>
#include <ovrin/trace_sched.h>
#include <ovrin/tracefs.h>
#include <ovrin/tracepoint.h>

namespace {

enum { TRACE_PIDS = 1, TRACE_NO_PIDS = 2 };

bool &ignore_flag(struct trace_array *tr)
{
	return tr->array_buffer.data[smp_processor_id()].ignore_pid;
}

void switch_pre(void *data, bool, struct task_struct *prev, struct task_struct *next)
{
	auto *tr = static_cast<struct trace_array *>(data);
	struct trace_pid_list *pids = READ_ONCE(tr->filtered_pids);
	struct trace_pid_list *no_pids = READ_ONCE(tr->filtered_no_pids);
	// A switch away from a followed task is recorded even to an ignored one.
	bool ignore =
		(trace_ignore_this_task(nullptr, no_pids, prev) && trace_ignore_this_task(nullptr, no_pids, next)) ||
		(trace_ignore_this_task(pids, nullptr, prev) && trace_ignore_this_task(pids, nullptr, next));
	ignore_flag(tr) = ignore;
}

void switch_post(void *data, bool, struct task_struct *, struct task_struct *next)
{
	auto *tr = static_cast<struct trace_array *>(data);
	ignore_flag(tr) = trace_ignore_this_task(READ_ONCE(tr->filtered_pids), READ_ONCE(tr->filtered_no_pids), next);
}

void fork_hook(void *data, struct task_struct *self, struct task_struct *task)
{
	auto *tr = static_cast<struct trace_array *>(data);
	trace_filter_add_remove_task(READ_ONCE(tr->filtered_pids), self, task);
	trace_filter_add_remove_task(READ_ONCE(tr->filtered_no_pids), self, task);
}

void exit_hook(void *data, struct task_struct *task)
{
	auto *tr = static_cast<struct trace_array *>(data);
	trace_filter_add_remove_task(READ_ONCE(tr->filtered_pids), nullptr, task);
	trace_filter_add_remove_task(READ_ONCE(tr->filtered_no_pids), nullptr, task);
}

void *fn(auto f)
{
	return reinterpret_cast<void *>(f);
}

void attach_hooks(struct trace_array *tr)
{
	tracepoint_probe_register_prio(&__tracepoint_sched_switch, fn(switch_pre), tr, INT_MAX);
	tracepoint_probe_register_prio(&__tracepoint_sched_switch, fn(switch_post), tr, 0);
}

void detach_hooks(struct trace_array *tr)
{
	tracepoint_probe_unregister(&__tracepoint_sched_switch, fn(switch_pre), tr);
	tracepoint_probe_unregister(&__tracepoint_sched_switch, fn(switch_post), tr);
}

void ignore_task_cpu(void *data)
{
	auto *tr = static_cast<struct trace_array *>(data);
	ignore_flag(tr) = trace_ignore_this_task(tr->filtered_pids, tr->filtered_no_pids, current);
}

void set_pid_filter_flag(struct trace_array *tr, bool on)
{
	struct trace_event_file *file;
	list_for_each_entry(file, &tr->events, list) {
		if (on)
			set_bit(9, &file->flags);
		else
			clear_bit(9, &file->flags);
	}
}

struct trace_pid_list *list_of(struct seq_file *m, bool no)
{
	auto *tr = static_cast<struct trace_array *>(m->private_);
	return no ? tr->filtered_no_pids : tr->filtered_pids;
}

void *p_start_common(struct seq_file *m, loff_t *pos, bool no)
{
	mutex_lock(&event_mutex);
	struct trace_pid_list *list = list_of(m, no);
	return list ? trace_pid_start(list, pos) : nullptr;
}

void *p_start(struct seq_file *m, loff_t *pos)
{
	return p_start_common(m, pos, false);
}

void *np_start(struct seq_file *m, loff_t *pos)
{
	return p_start_common(m, pos, true);
}

void *p_next(struct seq_file *m, void *v, loff_t *pos)
{
	return trace_pid_next(list_of(m, false), v, pos);
}

void *np_next(struct seq_file *m, void *v, loff_t *pos)
{
	return trace_pid_next(list_of(m, true), v, pos);
}

void p_stop(struct seq_file *, void *)
{
	mutex_unlock(&event_mutex);
}

constexpr struct seq_operations show_set_pid_seq_ops = {
	.start = p_start, .stop = p_stop, .next = p_next, .show = trace_pid_show};
constexpr struct seq_operations show_set_no_pid_seq_ops = {
	.start = np_start, .stop = p_stop, .next = np_next, .show = trace_pid_show};

int pid_open(struct inode *inode, struct file *file, int kind)
{
	auto *tr = static_cast<struct trace_array *>(inode->i_private);
	int ret = tracing_check_open_get_tr(tr);
	if (ret)
		return ret;
	if ((file->f_mode & FMODE_WRITE) && (file->f_flags & O_TRUNC)) {
		ovrin::mutex_guard lock(event_mutex);
		__ftrace_clear_event_pids(tr, kind);
	}
	ret = seq_open(file, kind == TRACE_PIDS ? &show_set_pid_seq_ops : &show_set_no_pid_seq_ops);
	if (ret) {
		trace_array_put(tr);
		return ret;
	}
	static_cast<struct seq_file *>(file->private_data)->private_ = tr;
	return 0;
}

int event_pid_open(struct inode *inode, struct file *file)
{
	return pid_open(inode, file, TRACE_PIDS);
}

int event_no_pid_open(struct inode *inode, struct file *file)
{
	return pid_open(inode, file, TRACE_NO_PIDS);
}

int event_pid_release(struct inode *inode, struct file *file)
{
	trace_array_put(static_cast<struct trace_array *>(inode->i_private));
	return seq_release(inode, file);
}

ssize_t event_pid_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos, int kind)
{
	auto *tr = static_cast<struct trace_array *>(static_cast<struct seq_file *>(filp->private_data)->private_);
	if (!cnt)
		return 0;
	int ret = tracing_update_buffers();
	if (ret < 0)
		return ret;
	ovrin::mutex_guard lock(event_mutex);
	struct trace_pid_list **list_p = kind == TRACE_PIDS ? &tr->filtered_pids : &tr->filtered_no_pids;
	struct trace_pid_list *other = kind == TRACE_PIDS ? tr->filtered_no_pids : tr->filtered_pids;
	struct trace_pid_list *old = *list_p, *new_list = nullptr;
	ret = trace_pid_write(old, &new_list, ubuf, cnt);
	if (ret < 0)
		return ret;
	WRITE_ONCE(*list_p, new_list);
	set_pid_filter_flag(tr, true);
	if (old) {
		synchronize_rcu();
		trace_free_pid_list(old);
	} else if (new_list && !other) {
		attach_hooks(tr);
	}
	on_each_cpu(ignore_task_cpu, tr, 1);
	if (ret > 0)
		*ppos += ret;
	return ret;
}

ssize_t ftrace_event_pid_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	return event_pid_write(filp, ubuf, cnt, ppos, TRACE_PIDS);
}

ssize_t ftrace_event_npid_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	return event_pid_write(filp, ubuf, cnt, ppos, TRACE_NO_PIDS);
}

constexpr struct file_operations ftrace_set_event_pid_fops = {.llseek = seq_lseek,
							      .read = seq_read,
							      .write = ftrace_event_pid_write,
							      .open = event_pid_open,
							      .release = event_pid_release};
constexpr struct file_operations ftrace_set_event_notrace_pid_fops = {.llseek = seq_lseek,
								      .read = seq_read,
								      .write = ftrace_event_npid_write,
								      .open = event_no_pid_open,
								      .release = event_pid_release};

} // namespace

extern "C" {

bool trace_event_ignore_this_pid(struct trace_event_file *trace_file)
{
	struct trace_array *tr = trace_file->tr;
	if (!READ_ONCE(tr->filtered_pids) && !READ_ONCE(tr->filtered_no_pids))
		return false;
	return ignore_flag(tr);
}

void trace_event_follow_fork(struct trace_array *tr, bool enable)
{
	if (enable) {
		tracepoint_probe_register_prio(&__tracepoint_sched_process_fork, fn(fork_hook), tr, INT_MIN);
		tracepoint_probe_register_prio(&__tracepoint_sched_process_free, fn(exit_hook), tr, INT_MAX);
	} else {
		tracepoint_probe_unregister(&__tracepoint_sched_process_fork, fn(fork_hook), tr);
		tracepoint_probe_unregister(&__tracepoint_sched_process_free, fn(exit_hook), tr);
	}
}

void __ftrace_clear_event_pids(struct trace_array *tr, int kinds)
{
	lock_held(&event_mutex);
	struct trace_pid_list *pids = tr->filtered_pids, *no_pids = tr->filtered_no_pids;
	if (!((kinds & TRACE_PIDS) && pids) && !((kinds & TRACE_NO_PIDS) && no_pids))
		return;
	bool remains = (!(kinds & TRACE_PIDS) && pids) || (!(kinds & TRACE_NO_PIDS) && no_pids);
	if (!remains) {
		detach_hooks(tr);
		set_pid_filter_flag(tr, false);
		for (unsigned cpu = 0; cpu < NR_CPUS; cpu++)
			tr->array_buffer.data[cpu].ignore_pid = false;
	}
	if (kinds & TRACE_PIDS)
		WRITE_ONCE(tr->filtered_pids, nullptr);
	if (kinds & TRACE_NO_PIDS)
		WRITE_ONCE(tr->filtered_no_pids, nullptr);
	synchronize_rcu();
	if ((kinds & TRACE_PIDS) && pids)
		trace_free_pid_list(pids);
	if ((kinds & TRACE_NO_PIDS) && no_pids)
		trace_free_pid_list(no_pids);
}

void event_pid_create_files(struct dentry *parent, struct trace_array *tr)
{
	if (!tracefs_create_file("set_event_pid", 0644, parent, tr, &ftrace_set_event_pid_fops))
		pr_warn("Could not create tracefs 'set_event_pid' entry\n");
	if (!tracefs_create_file("set_event_notrace_pid", 0644, parent, tr, &ftrace_set_event_notrace_pid_fops))
		pr_warn("Could not create tracefs 'set_event_notrace_pid' entry\n");
}

} // extern "C"

EXPORT_SYMBOL(trace_event_ignore_this_pid);
