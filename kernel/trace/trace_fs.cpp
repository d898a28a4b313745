// The tracefs files of a trace array that the core itself serves:
// "available_tracers", "current_tracer", "trace_options", one file per
// option in "options", "trace", and the "instances" directory.
#include <ovrin/dcache.h>
#include <ovrin/bug.h>
#include <ovrin/security.h>
#include <ovrin/mount.h>
#include <ovrin/debugfs.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/ftrace.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/libfs.h>
#include <ovrin/lock_held.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>
#include <ovrin/tracefs.h>
#include <ovrin/uaccess.h>

// Set once the global array's "options" directory exists: tracers
// registered later get their files at once.
extern "C" {
constinit bool tracer_options_updated;
}

namespace {

constinit struct dentry *trace_instance_dir;
constinit bool option_file_warned;

struct trace_array *inode_tr(struct file *filp)
{
	return static_cast<struct trace_array *>(file_inode(filp)->i_private);
}

} // namespace

extern "C" int tracing_open_generic_tr(struct inode *inode, struct file *filp)
{
	struct trace_array *tr = static_cast<struct trace_array *>(inode->i_private);
	int ret = tracing_check_open_get_tr(tr);
	if (ret)
		return ret;
	filp->private_data = inode->i_private;
	return 0;
}

extern "C" int tracing_release_generic_tr(struct inode *inode, struct file *)
{
	trace_array_put(static_cast<struct trace_array *>(inode->i_private));
	return 0;
}

namespace {

// --- "available_tracers" ---

bool trace_ok_for_array(struct tracer *t, struct trace_array *tr)
{
	return (tr->flags & TRACE_ARRAY_FL_GLOBAL) || t->allow_instances;
}

int show_traces_open(struct inode *inode, struct file *file)
{
	struct trace_array *tr = static_cast<struct trace_array *>(inode->i_private);
	int ret = tracing_check_open_get_tr(tr);
	if (ret)
		return ret;
	ret = single_open(
		file,
		[](struct seq_file *m, void *) {
			struct trace_array *a = static_cast<struct trace_array *>(m->private_);
			mutex_lock(&trace_types_lock);
			for (struct tracer *t = trace_types; t; t = t->next) {
				if (!trace_ok_for_array(t, a))
					continue;
				seq_puts(m, t->name);
				seq_putc(m, t->next ? ' ' : '\n');
			}
			mutex_unlock(&trace_types_lock);
			return 0;
		},
		tr);
	if (ret)
		trace_array_put(tr);
	return ret;
}

int single_release_tr(struct inode *inode, struct file *file)
{
	trace_array_put(static_cast<struct trace_array *>(inode->i_private));
	return single_release(inode, file);
}

const struct file_operations show_traces_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = show_traces_open,
	.release = single_release_tr,
};

// --- "current_tracer" ---

ssize_t tracing_set_trace_read(struct file *filp, user_ptr<char> ubuf, size_t cnt, loff_t *ppos)
{
	struct trace_array *tr = inode_tr(filp);
	char buf[MAX_TRACER_SIZE + 2];
	mutex_lock(&trace_types_lock);
	int r = scnprintf(buf, sizeof(buf), "%s\n", tr->current_trace->name);
	mutex_unlock(&trace_types_lock);
	return simple_read_from_buffer(ubuf, cnt, ppos, buf, size_t(r));
}

ssize_t tracing_set_trace_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	struct trace_array *tr = inode_tr(filp);
	char buf[MAX_TRACER_SIZE + 1];
	size_t n = cnt > MAX_TRACER_SIZE ? MAX_TRACER_SIZE : cnt;
	if (copy_from_user(buf, ubuf, n))
		return -EFAULT;
	buf[n] = 0;
	int ret = tracing_set_tracer(tr, strim(buf));
	if (ret < 0)
		return ret;
	*ppos += ssize_t(cnt);
	return ssize_t(cnt);
}

const struct file_operations set_tracer_fops = {
	.llseek = generic_file_llseek,
	.read = tracing_set_trace_read,
	.write = tracing_set_trace_write,
	.open = tracing_open_generic_tr,
	.release = tracing_release_generic_tr,
};

// --- "trace_options" ---

int tracing_trace_options_show(struct seq_file *m, void *)
{
	struct trace_array *tr = static_cast<struct trace_array *>(m->private_);
	mutex_lock(&trace_types_lock);
	for (unsigned i = 0; trace_options[i]; i++)
		seq_printf(m, "%s%s\n", (tr->trace_flags & (1U << i)) ? "" : "no", trace_options[i]);
	struct tracer_flags *tf = tr->current_trace->flags;
	for (struct tracer_opt *o = tf ? tf->opts : nullptr; o && o->name; o++)
		seq_printf(m, "%s%s\n", (tf->val & o->bit) ? "" : "no", o->name);
	mutex_unlock(&trace_types_lock);
	return 0;
}

int tracing_trace_options_open(struct inode *inode, struct file *file)
{
	struct trace_array *tr = static_cast<struct trace_array *>(inode->i_private);
	int ret = tracing_check_open_get_tr(tr);
	if (ret)
		return ret;
	ret = single_open(file, tracing_trace_options_show, tr);
	if (ret)
		trace_array_put(tr);
	return ret;
}

ssize_t tracing_trace_options_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	struct seq_file *m = static_cast<struct seq_file *>(filp->private_data);
	struct trace_array *tr = static_cast<struct trace_array *>(m->private_);
	char buf[64];
	if (cnt >= sizeof(buf))
		return -EINVAL;
	if (copy_from_user(buf, ubuf, cnt))
		return -EFAULT;
	buf[cnt] = 0;
	int ret = trace_set_options(tr, buf);
	if (ret < 0)
		return ret;
	*ppos += ssize_t(cnt);
	return ssize_t(cnt);
}

const struct file_operations tracing_iter_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = tracing_trace_options_write,
	.open = tracing_trace_options_open,
	.release = single_release_tr,
};

// --- "options/<name>": private data points at byte i of the array's
// index, which holds i.

void get_tr_index(void *data, struct trace_array **ptr, unsigned int *pindex)
{
	unsigned char *p = static_cast<unsigned char *>(data);
	*pindex = *p;
	*ptr = container_of(p - *pindex, struct trace_array, trace_flags_index[0]);
}

ssize_t trace_options_core_read(struct file *filp, user_ptr<char> ubuf, size_t cnt, loff_t *ppos)
{
	struct trace_array *tr;
	unsigned int index;
	get_tr_index(filp->private_data, &tr, &index);
	const char *buf = (tr->trace_flags & (1U << index)) ? "1\n" : "0\n";
	return simple_read_from_buffer(ubuf, cnt, ppos, buf, 2);
}

ssize_t trace_options_core_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	struct trace_array *tr;
	unsigned int index;
	unsigned long val;
	get_tr_index(filp->private_data, &tr, &index);
	int ret = kstrtoul_from_user(ubuf, cnt, 10, &val);
	if (ret)
		return ret;
	if (val != 0 && val != 1)
		return -EINVAL;
	{
		ovrin::mutex_guard events(event_mutex);
		ovrin::mutex_guard types(trace_types_lock);
		ret = set_tracer_flag(tr, 1U << index, int(val));
	}
	if (ret < 0)
		return ret;
	*ppos += ssize_t(cnt);
	return ssize_t(cnt);
}

int tracing_open_options(struct inode *inode, struct file *filp)
{
	struct trace_array *tr;
	unsigned int index;
	get_tr_index(inode->i_private, &tr, &index);
	int ret = tracing_check_open_get_tr(tr);
	if (ret)
		return ret;
	filp->private_data = inode->i_private;
	return 0;
}

int tracing_release_options(struct inode *inode, struct file *)
{
	struct trace_array *tr;
	unsigned int index;
	get_tr_index(inode->i_private, &tr, &index);
	trace_array_put(tr);
	return 0;
}

const struct file_operations trace_options_core_fops = {
	.llseek = generic_file_llseek,
	.read = trace_options_core_read,
	.write = trace_options_core_write,
	.open = tracing_open_options,
	.release = tracing_release_options,
};

// --- a tracer's own options ---

ssize_t trace_options_read(struct file *filp, user_ptr<char> ubuf, size_t cnt, loff_t *ppos)
{
	auto *topt = static_cast<struct trace_option_dentry *>(filp->private_data);
	const char *buf = (topt->flags->val & topt->opt->bit) ? "1\n" : "0\n";
	return simple_read_from_buffer(ubuf, cnt, ppos, buf, 2);
}

ssize_t trace_options_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	auto *topt = static_cast<struct trace_option_dentry *>(filp->private_data);
	unsigned long val;
	int ret = kstrtoul_from_user(ubuf, cnt, 10, &val);
	if (ret)
		return ret;
	if (val != 0 && val != 1)
		return -EINVAL;
	if (!!(topt->flags->val & topt->opt->bit) != val) {
		mutex_lock(&trace_types_lock);
		ret = __set_tracer_option(topt->tr, topt->flags, topt->opt, !val);
		mutex_unlock(&trace_types_lock);
		if (ret)
			return ret;
	}
	*ppos += ssize_t(cnt);
	return ssize_t(cnt);
}

int tracing_open_topt(struct inode *inode, struct file *filp)
{
	auto *topt = static_cast<struct trace_option_dentry *>(inode->i_private);
	int ret = tracing_check_open_get_tr(topt->tr);
	if (ret)
		return ret;
	filp->private_data = topt;
	return 0;
}

int tracing_release_topt(struct inode *inode, struct file *)
{
	trace_array_put(static_cast<struct trace_option_dentry *>(inode->i_private)->tr);
	return 0;
}

const struct file_operations trace_options_fops = {
	.llseek = generic_file_llseek,
	.read = trace_options_read,
	.write = trace_options_write,
	.open = tracing_open_topt,
	.release = tracing_release_topt,
};

constinit bool topts_twice_warned;

struct dentry *trace_options_init_dentry(struct trace_array *tr)
{
	if (tr->options)
		return tr->options;
	tr->options = tracefs_create_dir("options", tr->dir);
	if (!tr->options)
		pr_warn("Could not create tracefs directory 'options'\n");
	return tr->options;
}

void create_trace_option_files(struct trace_array *tr, struct tracer *tracer)
{
	struct tracer_flags *flags = tracer->flags;
	if (!flags || !flags->opts || !flags->opts[0].name)
		return;
	if (!(tr->flags & TRACE_ARRAY_FL_GLOBAL) && !tracer->allow_instances)
		return;
	for (int i = 0; i < tr->nr_topts; i++) {
		if (tr->topts[i].tracer->flags == flags) {
			if (!topts_twice_warned) {
				topts_twice_warned = true;
				warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
			}
			return;
		}
	}
	int cnt = 0;
	while (flags->opts[cnt].name)
		cnt++;
	auto *topts = static_cast<struct trace_option_dentry *>(
		kcalloc(size_t(cnt) + 1, sizeof(struct trace_option_dentry), GFP_KERNEL));
	if (!topts)
		return;
	auto *tr_topts = static_cast<struct trace_options *>(
		krealloc(tr->topts, sizeof(*tr->topts) * size_t(tr->nr_topts + 1), GFP_KERNEL));
	if (!tr_topts) {
		kfree(topts);
		return;
	}
	tr->topts = tr_topts;
	tr->topts[tr->nr_topts].tracer = tracer;
	tr->topts[tr->nr_topts].topts = topts;
	tr->nr_topts++;
	struct dentry *t_options = trace_options_init_dentry(tr);
	if (!t_options)
		return;
	for (int i = 0; i < cnt; i++) {
		topts[i].flags = flags;
		topts[i].opt = &flags->opts[i];
		topts[i].tr = tr;
		topts[i].entry =
			tracefs_create_file(flags->opts[i].name, 0644, t_options, &topts[i], &trace_options_fops);
		if (!topts[i].entry && !option_file_warned) {
			option_file_warned = true;
			pr_err("ERROR: Failed to create trace option: %s", flags->opts[i].name);
		}
	}
}

void create_trace_options_dir(struct trace_array *tr)
{
	if (!trace_options_init_dentry(tr))
		return;
	bool top_level = tr->flags & TRACE_ARRAY_FL_GLOBAL;
	for (unsigned i = 0; trace_options[i]; i++) {
		if (!top_level && ((1U << i) & TOP_LEVEL_TRACE_FLAGS))
			continue;
		if (!tracefs_create_file(trace_options[i], 0644, tr->options, &tr->trace_flags_index[i],
					 &trace_options_core_fops) &&
		    !option_file_warned) {
			option_file_warned = true;
			pr_err("ERROR: Failed to create trace option: %s", trace_options[i]);
		}
	}
}

} // namespace

namespace {

// "per_cpu/cpuN" with the files of one CPU.
void tracing_init_tracefs_percpu(struct trace_array *tr, struct dentry *per_cpu, long cpu)
{
	char name[24];
	snprintf(name, sizeof(name), "cpu%ld", cpu);
	struct dentry *d_cpu = tracefs_create_dir(name, per_cpu);
	if (!d_cpu) {
		pr_warn("Could not create tracefs '%s' entry\n", name);
		return;
	}
	trace_create_cpu_file("trace_pipe", 0444, d_cpu, tr, cpu, &tracing_pipe_fops);
	trace_create_cpu_file("trace", 0644, d_cpu, tr, cpu, &tracing_fops);
	trace_create_cpu_file("trace_pipe_raw", 0444, d_cpu, tr, cpu, &tracing_buffers_fops);
	trace_create_cpu_file("stats", 0444, d_cpu, tr, cpu, &tracing_stats_fops);
	trace_create_cpu_file("buffer_size_kb", 0444, d_cpu, tr, cpu, &tracing_entries_fops);
	trace_create_cpu_file("snapshot", 0644, d_cpu, tr, cpu, &snapshot_fops);
	trace_create_cpu_file("snapshot_raw", 0444, d_cpu, tr, cpu, &snapshot_raw_fops);
}

} // namespace

extern "C" void init_tracer_tracefs(struct trace_array *tr, struct dentry *d)
{
	lock_held(&event_mutex);
	trace_create_file("available_tracers", 0444, d, tr, &show_traces_fops);
	trace_create_file("current_tracer", 0644, d, tr, &set_tracer_fops);
	trace_create_file("tracing_cpumask", 0644, d, tr, &tracing_cpumask_fops);
	trace_create_file("trace_options", 0644, d, tr, &tracing_iter_fops);
	trace_create_file("trace", 0644, d, tr, &tracing_fops);
	trace_create_file("trace_pipe", 0444, d, tr, &tracing_pipe_fops);
	trace_create_file("buffer_size_kb", 0644, d, tr, &tracing_entries_fops);
	trace_create_file("buffer_total_size_kb", 0444, d, tr, &tracing_total_entries_fops);
	trace_create_file("free_buffer", 0200, d, tr, &tracing_free_buffer_fops);
	trace_create_file("trace_marker", 0220, d, tr, &tracing_mark_fops);
	trace_create_file("trace_marker_raw", 0220, d, tr, &tracing_mark_raw_fops);
	trace_create_file("trace_clock", 0644, d, tr, &trace_clock_fops);
	trace_create_file("tracing_on", 0644, d, tr, &rb_simple_fops);
	trace_create_file("timestamp_mode", 0444, d, tr, &trace_time_stamp_mode_fops);
	// Read-only by mode, yet with a write operation: root may still write.
	tr->buffer_percent = 50;
	trace_create_file("buffer_percent", 0444, d, tr, &buffer_percent_fops);
	create_trace_options_dir(tr);
	trace_create_maxlat_file(tr, d);
	ftrace_create_function_files(tr, d);
	trace_create_file("snapshot", 0644, d, tr, &snapshot_fops);
	trace_create_file("error_log", 0644, d, tr, &tracing_err_log_fops);
	ftrace_init_tracefs(tr, d);
	event_trace_add_tracer(d, tr);
	// Text markers are the "print" event's records: triggers set on it
	// (its directory has a "trigger" file) run on every marker.
	tr->trace_marker_file = __find_event_file(tr, "ftrace", "print");
	struct dentry *per_cpu = tracefs_create_dir("per_cpu", d);
	if (!per_cpu)
		pr_warn("Could not create tracefs 'per_cpu' entry\n");
	for (long cpu = 0; per_cpu && cpu < NR_CPUS; cpu++)
		tracing_init_tracefs_percpu(tr, per_cpu, cpu);
	if (!d && (tr->flags & TRACE_ARRAY_FL_GLOBAL))
		ftrace_init_tracefs_toplevel(tr, d);
}

extern "C" void __update_tracer_options(struct trace_array *tr)
{
	if (!tracer_options_updated)
		return;
	for (struct tracer *t = trace_types; t; t = t->next)
		create_trace_option_files(tr, t);
}

// A tracer registered after the global options directory exists.
extern "C" void add_tracer_options(struct trace_array *tr, struct tracer *t)
{
	if (tracer_options_updated)
		create_trace_option_files(tr, t);
}

namespace {

// The automount point "tracing" in debugfs: tracefs appears there too.
constinit struct dentry *debugfs_tracing;

struct vfsmount *trace_automount(struct dentry *mntpt, void *)
{
	struct file_system_type *type = get_fs_type("tracefs");
	if (!type)
		return nullptr;
	struct vfsmount *mnt = vfs_submount(mntpt, type, "tracefs", nullptr);
	put_filesystem(type);
	if (IS_ERR(mnt))
		return nullptr;
	mntget(mnt);
	return mnt;
}

int tracing_init_dentry(void)
{
	if (security_locked_down(LOCKDOWN_TRACEFS)) {
		pr_warn("Tracing disabled due to lockdown\n");
		return -EPERM;
	}
	if (debugfs_tracing)
		return 0;
	if (!tracefs_initialized()) {
		WARN_ON(1);
		return -ENODEV;
	}
	debugfs_tracing = debugfs_create_automount("tracing", nullptr, trace_automount, nullptr);
	return 0;
}

int tracer_init_tracefs(void)
{
	if (tracing_disabled || !tracefs_initialized() || tracing_init_dentry())
		return 0;
	tracer_options_updated = true;
	{
		ovrin::mutex_guard events(event_mutex);
		init_tracer_tracefs(&global_trace, nullptr);
	}
	mutex_lock(&trace_types_lock);
	__update_tracer_options(&global_trace);
	mutex_unlock(&trace_types_lock);
	trace_create_file("tracing_thresh", 0644, nullptr, &global_trace, &tracing_thresh_fops);
	trace_create_file("README", 0444, nullptr, nullptr, &tracing_readme_fops);
	trace_create_file("saved_cmdlines", 0444, nullptr, nullptr, &tracing_saved_cmdlines_fops);
	trace_create_file("saved_cmdlines_size", 0644, nullptr, nullptr, &tracing_saved_cmdlines_size_fops);
	trace_create_file("saved_tgids", 0444, nullptr, nullptr, &tracing_saved_tgids_fops);
	trace_eval_init();
	trace_create_file("dyn_ftrace_total_info", 0444, nullptr, nullptr, &tracing_dyn_info_fops);
	trace_create_file("printk_formats", 0444, nullptr, nullptr, &ftrace_formats_fops);
	trace_instance_dir = tracefs_create_instance_dir("instances", nullptr, instance_mkdir, instance_rmdir);
	if (!trace_instance_dir)
		pr_warn("Failed to create instances directory\n");
	return 0;
}

} // namespace

extern "C" {

int trace_array_create_dir(struct trace_array *tr)
{
	if (!trace_instance_dir)
		return 0;
	tr->dir = tracefs_create_dir(tr->name, trace_instance_dir);
	if (!tr->dir)
		return -EINVAL;
	init_tracer_tracefs(tr, tr->dir);
	__update_tracer_options(tr);
	return 0;
}

} // extern "C"

fs_initcall(tracer_init_tracefs);
