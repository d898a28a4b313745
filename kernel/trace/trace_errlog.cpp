// The error log of a trace array: the last eight commands that failed
// with an explanation, shown in "error_log" with a caret under the place
// of the error.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/math64.h>
#include <ovrin/mutex.h>
#include <ovrin/sched_clock.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>

namespace {

constexpr int TRACING_LOG_ERRS_MAX = 8;
constexpr size_t TRACING_LOG_LOC_MAX = 128;
constexpr size_t CMD_PREFIX_LEN = sizeof("  Command: ") - 1;

struct err_info {
	const char *const *errs;
	u8 type;
	u8 pos;
	u64 ts;
};

struct tracing_log_err {
	struct list_head list;
	struct err_info info;
	char loc[TRACING_LOG_LOC_MAX];
	char cmd[256];
};

constinit struct mutex tracing_err_log_lock;
BSS_INIT_LIST_HEAD(tracing_err_log_lock, &tracing_err_log_lock.wait_list);
constinit bool empty_cmd_warned;

struct trace_array *log_tr(struct trace_array *tr)
{
	return tr ? tr : &global_trace;
}

void *tracing_err_log_seq_start(struct seq_file *m, loff_t *pos)
{
	struct trace_array *tr = static_cast<struct trace_array *>(m->private_);
	mutex_lock(&tracing_err_log_lock);
	return seq_list_start(&tr->err_log, *pos);
}

void *tracing_err_log_seq_next(struct seq_file *m, void *v, loff_t *pos)
{
	struct trace_array *tr = static_cast<struct trace_array *>(m->private_);
	return seq_list_next(v, &tr->err_log, pos);
}

void tracing_err_log_seq_stop(struct seq_file *, void *)
{
	mutex_unlock(&tracing_err_log_lock);
}

int tracing_err_log_seq_show(struct seq_file *m, void *v)
{
	struct tracing_log_err *err = list_entry(static_cast<struct list_head *>(v), struct tracing_log_err, list);
	u32 rem;
	u64 sec = div_u64_rem(err->info.ts, 1000000000, &rem);
	const char *msg = err->info.errs ? err->info.errs[err->info.type] : "";
	seq_printf(m, "[%5llu.%06u] %s%s", (unsigned long long)sec, rem / 1000, err->loc, msg);
	seq_puts(m, err->cmd);
	seq_printf(m, "%*s^\n", int(CMD_PREFIX_LEN + err->info.pos), "");
	return 0;
}

const struct seq_operations tracing_err_log_seq_ops = {
	.start = tracing_err_log_seq_start,
	.stop = tracing_err_log_seq_stop,
	.next = tracing_err_log_seq_next,
	.show = tracing_err_log_seq_show,
};

int tracing_err_log_open(struct inode *inode, struct file *file)
{
	struct trace_array *tr = static_cast<struct trace_array *>(inode->i_private);
	int ret = tracing_check_open_get_tr(tr);
	if (ret)
		return ret;
	if ((file->f_mode & FMODE_WRITE) && (file->f_flags & O_TRUNC))
		clear_tracing_err_log(tr);
	if (file->f_mode & FMODE_READ) {
		ret = seq_open(file, &tracing_err_log_seq_ops);
		if (ret) {
			trace_array_put(tr);
			return ret;
		}
		static_cast<struct seq_file *>(file->private_data)->private_ = tr;
	}
	return 0;
}

ssize_t tracing_err_log_write(struct file *, user_ptr<const char>, size_t count, loff_t *)
{
	return ssize_t(count);
}

int tracing_err_log_release(struct inode *inode, struct file *file)
{
	trace_array_put(static_cast<struct trace_array *>(inode->i_private));
	if (file->f_mode & FMODE_READ)
		seq_release(inode, file);
	return 0;
}

} // namespace

extern "C" {

void tracing_log_err(struct trace_array *tr, const char *loc, const char *cmd, const char *const *errs, u8 type, u8 pos)
{
	tr = log_tr(tr);
	ovrin::mutex_guard lock(tracing_err_log_lock);
	struct tracing_log_err *err;
	if (tr->n_err_log_entries < TRACING_LOG_ERRS_MAX) {
		err = static_cast<struct tracing_log_err *>(kzalloc(sizeof(*err), GFP_KERNEL));
		if (!err)
			return;
		tr->n_err_log_entries++;
	} else {
		err = list_first_entry(&tr->err_log, struct tracing_log_err, list);
		list_del(&err->list);
	}
	snprintf(err->loc, sizeof(err->loc), "%s: error: ", loc);
	snprintf(err->cmd, sizeof(err->cmd), "\n  Command: %s\n", cmd);
	err->info.errs = errs;
	err->info.type = type;
	err->info.pos = pos;
	err->info.ts = local_clock();
	list_add_tail(&err->list, &tr->err_log);
}

unsigned int err_pos(char *cmd, const char *str)
{
	if (!cmd || !*cmd) {
		if (!empty_cmd_warned) {
			empty_cmd_warned = true;
			WARN_ON(1);
		}
		return 0;
	}
	char *found = strstr(cmd, str);
	return found ? unsigned(found - cmd) : 0;
}

void clear_tracing_err_log(struct trace_array *tr)
{
	ovrin::mutex_guard lock(tracing_err_log_lock);
	struct tracing_log_err *err, *next;
	list_for_each_entry_safe(err, next, &tr->err_log, list) {
		list_del(&err->list);
		kfree(err);
	}
	tr->n_err_log_entries = 0;
}

const struct file_operations tracing_err_log_fops = {
	.llseek = tracing_lseek,
	.read = seq_read,
	.write = tracing_err_log_write,
	.open = tracing_err_log_open,
	.release = tracing_err_log_release,
};

} // extern "C"
