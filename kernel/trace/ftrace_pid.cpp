// Function tracing limited to chosen tasks: "set_ftrace_pid" (trace only
// these) and "set_ftrace_notrace_pid" (never these) per trace array.  The
// decision is taken at each context switch and kept per CPU, so a PID
// client's wrapper compares one number; children of listed tasks can be
// followed at fork, and exiting tasks leave the lists.
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/ftrace.h>
#include <ovrin/lock_held.h>
#include <ovrin/percpu.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/trace.h>
#include <ovrin/trace_sched.h>
#include <ovrin/tracefs.h>

namespace {

enum { TRACE_PIDS = 1, TRACE_NO_PIDS = 2 };

// The marker for "no list" in a listing.
constexpr unsigned long FTRACE_NO_PIDS = 32768 + 1;

void set_ignore(struct trace_array *tr, struct task_struct *task)
{
	struct trace_pid_list *pids = READ_ONCE(tr->function_pids);
	struct trace_pid_list *no_pids = READ_ONCE(tr->function_no_pids);
	int v = trace_ignore_this_task(pids, no_pids, task) ? FTRACE_PID_IGNORE : task->pid;
	WRITE_ONCE(tr->array_buffer.data[smp_processor_id()].ftrace_ignore_pid, v);
}

void ftrace_filter_pid_sched_switch_probe(void *data, bool, struct task_struct *, struct task_struct *next)
{
	set_ignore(static_cast<struct trace_array *>(data), next);
}

void ignore_task_cpu(struct trace_array *tr)
{
	// One CPU: the current task's answer is this CPU's.
	set_ignore(tr, current);
}

void ftrace_pid_follow_sched_process_fork(void *data, struct task_struct *self, struct task_struct *task)
{
	auto *tr = static_cast<struct trace_array *>(data);
	trace_filter_add_remove_task(READ_ONCE(tr->function_pids), self, task);
	trace_filter_add_remove_task(READ_ONCE(tr->function_no_pids), self, task);
}

void ftrace_pid_follow_sched_process_exit(void *data, struct task_struct *task)
{
	auto *tr = static_cast<struct trace_array *>(data);
	trace_filter_add_remove_task(READ_ONCE(tr->function_pids), nullptr, task);
	trace_filter_add_remove_task(READ_ONCE(tr->function_no_pids), nullptr, task);
}

void *switch_probe()
{
	return reinterpret_cast<void *>(ftrace_filter_pid_sched_switch_probe);
}

void clear_ftrace_pids(struct trace_array *tr, int type)
{
	lock_held(&ftrace_lock);
	struct trace_pid_list *pid_list = tr->function_pids;
	struct trace_pid_list *no_pid_list = tr->function_no_pids;
	if (!((type & TRACE_PIDS) && pid_list) && !((type & TRACE_NO_PIDS) && no_pid_list))
		return;
	bool remains = ((type & TRACE_PIDS) ? false : pid_list != nullptr) ||
		       ((type & TRACE_NO_PIDS) ? false : no_pid_list != nullptr);
	if (!remains) {
		tracepoint_probe_unregister(&__tracepoint_sched_switch, switch_probe(), tr);
		for (unsigned cpu = 0; cpu < NR_CPUS; cpu++)
			tr->array_buffer.data[cpu].ftrace_ignore_pid = FTRACE_PID_TRACE;
	}
	if (type & TRACE_PIDS)
		WRITE_ONCE(tr->function_pids, nullptr);
	if (type & TRACE_NO_PIDS)
		WRITE_ONCE(tr->function_no_pids, nullptr);
	synchronize_rcu();
	if ((type & TRACE_PIDS) && pid_list)
		trace_free_pid_list(pid_list);
	if ((type & TRACE_NO_PIDS) && no_pid_list)
		trace_free_pid_list(no_pid_list);
}

// --- the files ---

// What an open pid file keeps: its array and a word a write left
// unfinished.
struct pid_file {
	struct trace_array *tr;
	struct trace_parser parser;
	int partial_pid;
};

struct trace_array *file_tr(struct seq_file *m)
{
	return static_cast<struct pid_file *>(m->private_)->tr;
}

struct trace_pid_list *list_of(struct seq_file *m, bool no)
{
	struct trace_array *tr = file_tr(m);
	return no ? tr->function_no_pids : tr->function_pids;
}

void *fpid_start_common(struct seq_file *m, loff_t *pos, bool no)
{
	mutex_lock(&ftrace_lock);
	struct trace_pid_list *list = list_of(m, no);
	if (!list)
		return !*pos ? reinterpret_cast<void *>(FTRACE_NO_PIDS) : nullptr;
	return trace_pid_start(list, pos);
}

void *fpid_next_common(struct seq_file *m, void *v, loff_t *pos, bool no)
{
	struct trace_pid_list *list = list_of(m, no);
	if (v == reinterpret_cast<void *>(FTRACE_NO_PIDS)) {
		(*pos)++;
		return nullptr;
	}
	return trace_pid_next(list, v, pos);
}

void *fpid_start(struct seq_file *m, loff_t *pos)
{
	return fpid_start_common(m, pos, false);
}

void *fnpid_start(struct seq_file *m, loff_t *pos)
{
	return fpid_start_common(m, pos, true);
}

void *fpid_next(struct seq_file *m, void *v, loff_t *pos)
{
	return fpid_next_common(m, v, pos, false);
}

void *fnpid_next(struct seq_file *m, void *v, loff_t *pos)
{
	return fpid_next_common(m, v, pos, true);
}

void fpid_stop(struct seq_file *, void *)
{
	mutex_unlock(&ftrace_lock);
}

int fpid_show(struct seq_file *m, void *v)
{
	if (v == reinterpret_cast<void *>(FTRACE_NO_PIDS)) {
		seq_puts(m, "no pid\n");
		return 0;
	}
	return trace_pid_show(m, v);
}

constexpr struct seq_operations ftrace_pid_sops = {
	.start = fpid_start, .stop = fpid_stop, .next = fpid_next, .show = fpid_show};
constexpr struct seq_operations ftrace_no_pid_sops = {
	.start = fnpid_start, .stop = fpid_stop, .next = fnpid_next, .show = fpid_show};

int pid_open(struct inode *inode, struct file *file, int type)
{
	auto *tr = static_cast<struct trace_array *>(inode->i_private);
	int ret = tracing_check_open_get_tr(tr);
	if (ret)
		return ret;
	if ((file->f_mode & FMODE_WRITE) && (file->f_flags & O_TRUNC)) {
		ovrin::mutex_guard lock(ftrace_lock);
		clear_ftrace_pids(tr, type);
		ftrace_update_pid_func();
		ftrace_startup_enable(0);
	}
	const struct seq_operations *seq_ops;
	switch (type) {
	case TRACE_PIDS:
		seq_ops = &ftrace_pid_sops;
		break;
	case TRACE_NO_PIDS:
		seq_ops = &ftrace_no_pid_sops;
		break;
	default:
		trace_array_put(tr);
		WARN_ON_ONCE(1);
		return -EINVAL;
	}
	auto *pf = static_cast<struct pid_file *>(__seq_open_private(file, seq_ops, sizeof(struct pid_file)));
	if (!pf) {
		trace_array_put(tr);
		return -ENOMEM;
	}
	pf->tr = tr;
	pf->partial_pid = -1;
	return 0;
}

int ftrace_pid_open(struct inode *inode, struct file *file)
{
	return pid_open(inode, file, TRACE_PIDS);
}

int ftrace_no_pid_open(struct inode *inode, struct file *file)
{
	return pid_open(inode, file, TRACE_NO_PIDS);
}

// The file's parser, made on its first write (a word cut by the end of a
// write is finished by the next).
struct trace_parser *file_parser(struct pid_file *pf)
{
	if (!pf->parser.buffer && trace_parser_get_init(&pf->parser, PID_BUF_SIZE + 1))
		return nullptr;
	return &pf->parser;
}

ssize_t pid_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos, int type)
{
	auto *m = static_cast<struct seq_file *>(filp->private_data);
	auto *pf = static_cast<struct pid_file *>(m->private_);
	struct trace_array *tr = pf->tr;
	if (!cnt)
		return 0;
	struct trace_parser *parser = file_parser(pf);
	if (!parser)
		return -ENOMEM;
	ovrin::mutex_guard lock(ftrace_lock);
	struct trace_pid_list **list_p, *other;
	switch (type) {
	case TRACE_PIDS:
		list_p = &tr->function_pids;
		other = tr->function_no_pids;
		break;
	case TRACE_NO_PIDS:
		list_p = &tr->function_no_pids;
		other = tr->function_pids;
		break;
	default:
		WARN_ON_ONCE(1);
		return -EINVAL;
	}
	struct trace_pid_list *filtered_pids = *list_p, *pid_list = nullptr;
	int ret = trace_pid_write_parser(filtered_pids, &pid_list, ubuf, cnt, parser, &pf->partial_pid);
	if (ret < 0)
		return ret;
	WRITE_ONCE(*list_p, pid_list);
	if (filtered_pids) {
		synchronize_rcu();
		trace_free_pid_list(filtered_pids);
	} else if (pid_list && !other) {
		tracepoint_probe_register_prio(&__tracepoint_sched_switch, switch_probe(), tr, INT_MAX);
	}
	ignore_task_cpu(tr);
	ftrace_update_pid_func();
	ftrace_startup_enable(0);
	if (ret > 0)
		*ppos += ret;
	return ret;
}

ssize_t ftrace_pid_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	return pid_write(filp, ubuf, cnt, ppos, TRACE_PIDS);
}

ssize_t ftrace_no_pid_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	return pid_write(filp, ubuf, cnt, ppos, TRACE_NO_PIDS);
}

int ftrace_pid_release(struct inode *inode, struct file *file)
{
	auto *m = static_cast<struct seq_file *>(file->private_data);
	trace_parser_put(&static_cast<struct pid_file *>(m->private_)->parser);
	trace_array_put(static_cast<struct trace_array *>(inode->i_private));
	return seq_release_private(inode, file);
}

constexpr struct file_operations ftrace_pid_fops = {
	.llseek = tracing_lseek,
	.read = seq_read,
	.write = ftrace_pid_write,
	.open = ftrace_pid_open,
	.release = ftrace_pid_release,
};

constexpr struct file_operations ftrace_no_pid_fops = {
	.llseek = tracing_lseek,
	.read = seq_read,
	.write = ftrace_no_pid_write,
	.open = ftrace_no_pid_open,
	.release = ftrace_pid_release,
};

} // namespace

extern "C" {

void ftrace_update_pid_func(void)
{
	lock_held(&ftrace_lock);
	if (ftrace_trace_function == ftrace_stub)
		return;
	for (struct ftrace_ops *op = ftrace_ops_list; op != &ftrace_list_end; op = op->next) {
		if (op->flags & FTRACE_OPS_FL_PID)
			op->func = ftrace_pids_enabled(op) ? ftrace_pid_func : op->saved_func;
	}
	update_ftrace_function();
}

void ftrace_pid_follow_fork(struct trace_array *tr, bool enable)
{
	if (enable) {
		tracepoint_probe_register_prio(&__tracepoint_sched_process_fork,
					       reinterpret_cast<void *>(ftrace_pid_follow_sched_process_fork), tr,
					       INT_MIN);
		tracepoint_probe_register_prio(&__tracepoint_sched_process_free,
					       reinterpret_cast<void *>(ftrace_pid_follow_sched_process_exit), tr,
					       INT_MAX);
	} else {
		tracepoint_probe_unregister(&__tracepoint_sched_process_fork,
					    reinterpret_cast<void *>(ftrace_pid_follow_sched_process_fork), tr);
		tracepoint_probe_unregister(&__tracepoint_sched_process_free,
					    reinterpret_cast<void *>(ftrace_pid_follow_sched_process_exit), tr);
	}
}

void ftrace_clear_pids(struct trace_array *tr)
{
	ovrin::mutex_guard lock(ftrace_lock);
	clear_ftrace_pids(tr, TRACE_PIDS | TRACE_NO_PIDS);
}

void ftrace_init_tracefs(struct trace_array *tr, struct dentry *d_tracer)
{
	tracefs_create_file("set_ftrace_pid", 0644, d_tracer, tr, &ftrace_pid_fops);
	tracefs_create_file("set_ftrace_notrace_pid", 0644, d_tracer, tr, &ftrace_no_pid_fops);
}

} // extern "C"
