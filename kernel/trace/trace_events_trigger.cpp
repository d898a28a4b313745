// Event triggers: actions an event runs when it fires (tracing on or off,
// a snapshot, a kernel stack, switching another event), written into each
// event's "trigger" file as "command[:count] [if filter]" and removed with
// a leading "!".  An event with triggers stays registered in soft mode so
// that they run even while it records nothing; triggers that need the
// record or must follow it run at commit.
#include <ovrin/export.h>
#include <ovrin/ctype.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/irqflags.h>
#include <ovrin/kstrtox.h>
#include <ovrin/lock_held.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rculist.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>
#include <ovrin/uaccess.h>

namespace {

constinit struct list_head trigger_commands;
BSS_INIT_LIST_HEAD(trigger_commands, &trigger_commands);
constinit DEFINE_MUTEX(trigger_cmd_mutex);
constinit bool bad_free_warned;

constexpr unsigned long UNLIMITED = ~0UL;
// Frames of the trigger machinery above the event's caller.
constexpr int STACK_SKIP = 4;

// --- Actions ----------------------------------------------------------------

struct trace_array *trigger_tr(struct event_trigger_data *data)
{
	auto *file = static_cast<struct trace_event_file *>(data->private_data);
	return file ? file->tr : nullptr;
}

bool recording(struct trace_array *tr)
{
	return tr ? tracer_tracing_is_on(tr) : tracing_is_on();
}

void switch_tracing(struct trace_array *tr, bool on)
{
	if (on)
		tracer_tracing_on(tr ? tr : &global_trace);
	else
		tracer_tracing_off(tr ? tr : &global_trace);
}

// A counted trigger fires while its count lasts; unlimited never runs out.
bool take_count(struct event_trigger_data *data)
{
	if (!data->count)
		return false;
	if (data->count != UNLIMITED)
		data->count--;
	return true;
}

void traceon_trigger(struct event_trigger_data *data, void *, struct ring_buffer_event *)
{
	struct trace_array *tr = trigger_tr(data);
	if (!recording(tr))
		switch_tracing(tr, true);
}

void traceon_count_trigger(struct event_trigger_data *data, void *, struct ring_buffer_event *)
{
	struct trace_array *tr = trigger_tr(data);
	if (recording(tr) || !take_count(data))
		return;
	switch_tracing(tr, true);
}

void traceoff_trigger(struct event_trigger_data *data, void *, struct ring_buffer_event *)
{
	struct trace_array *tr = trigger_tr(data);
	if (recording(tr))
		switch_tracing(tr, false);
}

void traceoff_count_trigger(struct event_trigger_data *data, void *, struct ring_buffer_event *)
{
	struct trace_array *tr = trigger_tr(data);
	if (!recording(tr) || !take_count(data))
		return;
	switch_tracing(tr, false);
}

void snapshot_trigger(struct event_trigger_data *data, void *, struct ring_buffer_event *)
{
	struct trace_array *tr = trigger_tr(data);
	if (tr)
		tracing_snapshot_instance(tr);
	else
		tracing_snapshot();
}

void snapshot_count_trigger(struct event_trigger_data *data, void *rec, struct ring_buffer_event *event)
{
	if (take_count(data))
		snapshot_trigger(data, rec, event);
}

void stacktrace_trigger(struct event_trigger_data *data, void *, struct ring_buffer_event *)
{
	struct trace_array *tr = trigger_tr(data);
	if (!tr) {
		trace_dump_stack(STACK_SKIP);
		return;
	}
	unsigned long flags;
	local_save_flags(flags);
	__trace_stack(tr, flags, STACK_SKIP, int(preempt_count()));
}

void stacktrace_count_trigger(struct event_trigger_data *data, void *rec, struct ring_buffer_event *event)
{
	if (take_count(data))
		stacktrace_trigger(data, rec, event);
}

void event_enable_trigger(struct event_trigger_data *data, void *, struct ring_buffer_event *)
{
	auto *enable_data = static_cast<struct enable_trigger_data *>(data->private_data);
	if (enable_data->enable)
		clear_bit(6, &enable_data->file->flags);
	else
		set_bit(6, &enable_data->file->flags);
}

void event_enable_count_trigger(struct event_trigger_data *data, void *rec, struct ring_buffer_event *event)
{
	auto *enable_data = static_cast<struct enable_trigger_data *>(data->private_data);
	if (!data->count)
		return;
	// Already in the wanted state: the count is kept.
	bool off = enable_data->file->flags & EVENT_FILE_FL_SOFT_DISABLED;
	if (enable_data->enable != off)
		return;
	take_count(data);
	event_enable_trigger(data, rec, event);
}

// --- Life of a trigger ------------------------------------------------------

int event_trigger_init(struct event_trigger_ops *, struct event_trigger_data *data)
{
	data->ref++;
	return 0;
}

void trigger_data_free(struct event_trigger_data *data)
{
	if (data->cmd_ops->set_filter)
		data->cmd_ops->set_filter(nullptr, data, nullptr);
	// Writers walking the list may still hold it.
	synchronize_rcu();
	kfree(data);
}

bool put_ref(struct event_trigger_data *data)
{
	if (data->ref <= 0) {
		if (!bad_free_warned) {
			bad_free_warned = true;
			warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
		}
		return false;
	}
	return --data->ref == 0;
}

void event_trigger_free(struct event_trigger_ops *, struct event_trigger_data *data)
{
	if (put_ref(data))
		trigger_data_free(data);
}

void event_enable_trigger_free(struct event_trigger_ops *, struct event_trigger_data *data)
{
	auto *enable_data = static_cast<struct enable_trigger_data *>(data->private_data);
	if (!put_ref(data))
		return;
	trace_event_enable_disable(enable_data->file, 0, 1);
	module_put(enable_data->file->event_call->mod);
	trigger_data_free(data);
	kfree(enable_data);
}

void print_count_and_filter(struct seq_file *m, struct event_trigger_data *data)
{
	if (data->count == UNLIMITED)
		seq_puts(m, ":unlimited");
	else
		seq_printf(m, ":count=%ld", long(data->count));
	if (data->filter_str)
		seq_printf(m, " if %s\n", data->filter_str);
	else
		seq_putc(m, '\n');
}

int event_trigger_print(struct seq_file *m, struct event_trigger_ops *, struct event_trigger_data *data)
{
	seq_puts(m, data->cmd_ops->name);
	print_count_and_filter(m, data);
	return 0;
}

int event_enable_trigger_print(struct seq_file *m, struct event_trigger_ops *, struct event_trigger_data *data)
{
	auto *enable_data = static_cast<struct enable_trigger_data *>(data->private_data);
	struct trace_event_call *call = enable_data->file->event_call;
	seq_printf(m, "%s:%s:%s", enable_data->enable ? "enable_event" : "disable_event", call->event_class->system,
		   trace_event_name(call));
	print_count_and_filter(m, data);
	return 0;
}

#define PLAIN_OPS(name, fn)                         \
	constexpr struct event_trigger_ops name = { \
		.func = fn, .init = event_trigger_init, .free = event_trigger_free, .print = event_trigger_print}
#define ENABLE_OPS(name, fn)                                                          \
	constexpr struct event_trigger_ops name = {.func = fn,                        \
						   .init = event_trigger_init,        \
						   .free = event_enable_trigger_free, \
						   .print = event_enable_trigger_print}

PLAIN_OPS(traceon_trigger_ops, traceon_trigger);
PLAIN_OPS(traceon_count_trigger_ops, traceon_count_trigger);
PLAIN_OPS(traceoff_trigger_ops, traceoff_trigger);
PLAIN_OPS(traceoff_count_trigger_ops, traceoff_count_trigger);
PLAIN_OPS(snapshot_trigger_ops, snapshot_trigger);
PLAIN_OPS(snapshot_count_trigger_ops, snapshot_count_trigger);
PLAIN_OPS(stacktrace_trigger_ops, stacktrace_trigger);
PLAIN_OPS(stacktrace_count_trigger_ops, stacktrace_count_trigger);
ENABLE_OPS(event_enable_trigger_ops, event_enable_trigger);
ENABLE_OPS(event_enable_count_trigger_ops, event_enable_count_trigger);
ENABLE_OPS(event_disable_trigger_ops, event_enable_trigger);
ENABLE_OPS(event_disable_count_trigger_ops, event_enable_count_trigger);

// The operations never change: kept read-only, handed out as the
// commands' interface has them.
struct event_trigger_ops *ops_of(const struct event_trigger_ops *ops)
{
	return const_cast<struct event_trigger_ops *>(ops);
}

struct event_trigger_ops *onoff_get_trigger_ops(char *cmd, char *param)
{
	if (!strcmp(cmd, "traceon"))
		return ops_of(param ? &traceon_count_trigger_ops : &traceon_trigger_ops);
	return ops_of(param ? &traceoff_count_trigger_ops : &traceoff_trigger_ops);
}

struct event_trigger_ops *snapshot_get_trigger_ops(char *, char *param)
{
	return ops_of(param ? &snapshot_count_trigger_ops : &snapshot_trigger_ops);
}

struct event_trigger_ops *stacktrace_get_trigger_ops(char *, char *param)
{
	return ops_of(param ? &stacktrace_count_trigger_ops : &stacktrace_trigger_ops);
}

struct event_trigger_ops *event_enable_get_trigger_ops(char *cmd, char *param)
{
	if (!strcmp(cmd, "enable_event"))
		return ops_of(param ? &event_enable_count_trigger_ops : &event_enable_trigger_ops);
	return ops_of(param ? &event_disable_count_trigger_ops : &event_disable_trigger_ops);
}

// --- Trigger mode of the triggering event -----------------------------------

int trace_event_trigger_enable_disable(struct trace_event_file *file, int trigger_enable)
{
	if (trigger_enable) {
		if (file->tm_ref++)
			return 0;
		set_bit(7, &file->flags);
		int ret = trace_event_enable_disable(file, 1, 1);
		if (ret) {
			file->tm_ref--;
			clear_bit(7, &file->flags);
		}
		return ret;
	}
	if (--file->tm_ref)
		return 0;
	clear_bit(7, &file->flags);
	return trace_event_enable_disable(file, 0, 1);
}

// Adds data at the head of the file's triggers: 1 when it stays, 0 when
// the event could not be held for it.
// Every change of a file's trigger list is made under event_mutex: the
// writers of all its trigger files, the removal of its event and of its
// array.  Readers walk it locklessly, as the event fires.
int add_trigger(struct event_trigger_ops *ops, struct event_trigger_data *data, struct trace_event_file *file)
{
	lock_held(&event_mutex);
	if (data->ops->init) {
		int ret = data->ops->init(ops, data);
		if (ret < 0)
			return ret;
	}
	list_add_rcu(&data->list, &file->triggers);
	update_cond_flag(file);
	if (trace_event_trigger_enable_disable(file, 1) < 0) {
		list_del_rcu(&data->list);
		update_cond_flag(file);
		// The list's reference goes with it.
		data->ops->free(data->ops, data);
		return 0;
	}
	return 1;
}

int register_trigger(char *, struct event_trigger_ops *ops, struct event_trigger_data *data,
		     struct trace_event_file *file)
{
	struct event_trigger_data *test;
	list_for_each_entry(test, &file->triggers, list)
		if (test->cmd_ops->trigger_type == data->cmd_ops->trigger_type)
			return -EEXIST;
	return add_trigger(ops, data, file);
}

int register_snapshot_trigger(char *glob, struct event_trigger_ops *ops, struct event_trigger_data *data,
			      struct trace_event_file *file)
{
	if (tracing_alloc_snapshot_instance(file->tr) != 0)
		return 0;
	return register_trigger(glob, ops, data, file);
}

void remove_trigger(struct event_trigger_data *data, struct trace_event_file *file)
{
	lock_held(&event_mutex);
	list_del_rcu(&data->list);
	trace_event_trigger_enable_disable(file, 0);
	update_cond_flag(file);
	if (data->ops->free)
		data->ops->free(data->ops, data);
}

void unregister_trigger(char *, struct event_trigger_ops *, struct event_trigger_data *test,
			struct trace_event_file *file)
{
	struct event_trigger_data *data;
	list_for_each_entry(data, &file->triggers, list) {
		if (data->cmd_ops->trigger_type == test->cmd_ops->trigger_type) {
			remove_trigger(data, file);
			return;
		}
	}
}

// An enable trigger of the same type and target as data, or none.
struct event_trigger_data *find_enable_trigger(struct event_trigger_data *data, struct trace_event_file *file)
{
	auto *enable_data = static_cast<struct enable_trigger_data *>(data->private_data);
	struct event_trigger_data *test;
	list_for_each_entry(test, &file->triggers, list) {
		if (test->cmd_ops->trigger_type != data->cmd_ops->trigger_type)
			continue;
		auto *test_enable = static_cast<struct enable_trigger_data *>(test->private_data);
		if (test_enable && test_enable->hist == enable_data->hist && test_enable->file == enable_data->file)
			return test;
	}
	return nullptr;
}

int event_enable_register_trigger(char *, struct event_trigger_ops *ops, struct event_trigger_data *data,
				  struct trace_event_file *file)
{
	if (find_enable_trigger(data, file))
		return -EEXIST;
	return add_trigger(ops, data, file);
}

void event_enable_unregister_trigger(char *, struct event_trigger_ops *, struct event_trigger_data *test,
				     struct trace_event_file *file)
{
	if (struct event_trigger_data *data = find_enable_trigger(test, file))
		remove_trigger(data, file);
}

// --- Parsing ------------------------------------------------------------------

// Splits the first word (up to a space or tab) off *rest; the remainder
// starts at its first non-space and is none when empty.
char *first_word(char **rest)
{
	char *word = strsep(rest, " \t");
	if (*rest) {
		*rest = skip_spaces(*rest);
		if (!**rest)
			*rest = nullptr;
	}
	return word;
}

int parse_count(char *text, struct event_trigger_data *data)
{
	char *number = strsep(&text, ":");
	if (!*number)
		return -EINVAL;
	return kstrtoul(number, 0, &data->count);
}

int event_trigger_callback(struct event_command *cmd_ops, struct trace_event_file *file, char *glob, char *cmd,
			   char *param)
{
	char *count_text = nullptr;
	if (param && isdigit(param[0]))
		count_text = first_word(&param);
	struct event_trigger_ops *ops = cmd_ops->get_trigger_ops(cmd, count_text);
	auto *data = static_cast<struct event_trigger_data *>(kzalloc(sizeof(struct event_trigger_data), GFP_KERNEL));
	if (!data)
		return -ENOMEM;
	data->count = UNLIMITED;
	data->ops = ops;
	data->cmd_ops = cmd_ops;
	data->private_data = file;
	INIT_LIST_HEAD(&data->list);
	INIT_LIST_HEAD(&data->named_list);
	if (glob[0] == '!') {
		cmd_ops->unreg(glob + 1, ops, data, file);
		kfree(data);
		return 0;
	}
	int ret = 0;
	if (count_text)
		ret = parse_count(count_text, data);
	if (!ret && param)
		ret = cmd_ops->set_filter(param, data, file);
	if (ret < 0) {
		cmd_ops->set_filter(nullptr, data, nullptr);
		kfree(data);
		return ret;
	}
	event_trigger_init(ops, data);
	ret = cmd_ops->reg(glob, ops, data, file);
	if (!ret) {
		cmd_ops->unreg(glob, ops, data, file);
		ret = -ENOENT;
	} else if (ret > 0) {
		ret = 0;
	}
	// The parser's reference: the data goes unless the file keeps it.
	event_trigger_free(ops, data);
	return ret;
}

int event_enable_trigger_func(struct event_command *cmd_ops, struct trace_event_file *file, char *glob, char *cmd,
			      char *param)
{
	if (!param)
		return -EINVAL;
	char *trigger = first_word(&param);
	char *system = strsep(&trigger, ":");
	if (!trigger)
		return -EINVAL;
	char *event = strsep(&trigger, ":");
	struct trace_event_file *target = find_event_file(file->tr, system, event);
	if (!target)
		return -EINVAL;
	struct event_trigger_ops *ops = cmd_ops->get_trigger_ops(cmd, trigger);
	auto *data = static_cast<struct event_trigger_data *>(kzalloc(sizeof(struct event_trigger_data), GFP_KERNEL));
	auto *enable_data =
		static_cast<struct enable_trigger_data *>(kzalloc(sizeof(struct enable_trigger_data), GFP_KERNEL));
	if (!data || !enable_data) {
		kfree(data);
		kfree(enable_data);
		return -ENOMEM;
	}
	data->count = UNLIMITED;
	data->ops = ops;
	data->cmd_ops = cmd_ops;
	INIT_LIST_HEAD(&data->list);
	INIT_LIST_HEAD(&data->named_list);
	enable_data->enable = !strcmp(cmd, "enable_event");
	enable_data->file = target;
	data->private_data = enable_data;
	if (glob[0] == '!') {
		cmd_ops->unreg(glob + 1, ops, data, file);
		kfree(data);
		kfree(enable_data);
		return 0;
	}
	event_trigger_init(ops, data);
	int ret = 0;
	if (trigger)
		ret = parse_count(trigger, data);
	if (!ret && param)
		ret = cmd_ops->set_filter(param, data, file);
	if (ret < 0)
		goto out_free;
	if (!try_module_get(target->event_call->mod)) {
		ret = -EBUSY;
		goto out_free;
	}
	ret = trace_event_enable_disable(target, 1, 1);
	if (ret < 0)
		goto out_put;
	ret = cmd_ops->reg(glob, ops, data, file);
	if (ret <= 0) {
		if (!ret)
			ret = -ENOENT;
		trace_event_enable_disable(target, 0, 1);
		goto out_put;
	}
	event_trigger_free(ops, data);
	return 0;
out_put:
	module_put(target->event_call->mod);
out_free:
	cmd_ops->set_filter(nullptr, data, nullptr);
	kfree(data);
	kfree(enable_data);
	return ret;
}

int trigger_process_regex(struct trace_event_file *file, char *buff)
{
	char *next = buff = skip_spaces(buff);
	char *command = strsep(&next, ": \t");
	if (next) {
		next = skip_spaces(next);
		if (!*next)
			next = nullptr;
	}
	if (command[0] == '!')
		command++;
	ovrin::mutex_guard lock(trigger_cmd_mutex);
	struct event_command *p;
	list_for_each_entry(p, &trigger_commands, list)
		if (!strcmp(p->name, command))
			return p->func(p, file, buff, command, next);
	return -EINVAL;
}

// --- Commands -------------------------------------------------------------------

#define COMMAND(var, cmd_name, type, cmd_flags, parser, reg_fn, unreg_fn, ops_fn) \
	constinit struct event_command var = {.list = {},                         \
					      .name = cmd_name,                   \
					      .trigger_type = type,               \
					      .flags = cmd_flags,                 \
					      .func = parser,                     \
					      .reg = reg_fn,                      \
					      .unreg = unreg_fn,                  \
					      .unreg_all = nullptr,               \
					      .set_filter = set_trigger_filter,   \
					      .get_trigger_ops = ops_fn}

COMMAND(trigger_traceon_cmd, "traceon", ETT_TRACE_ONOFF, 0, event_trigger_callback, register_trigger,
	unregister_trigger, onoff_get_trigger_ops);
COMMAND(trigger_traceoff_cmd, "traceoff", ETT_TRACE_ONOFF, EVENT_CMD_FL_POST_TRIGGER, event_trigger_callback,
	register_trigger, unregister_trigger, onoff_get_trigger_ops);
COMMAND(trigger_snapshot_cmd, "snapshot", ETT_SNAPSHOT, 0, event_trigger_callback, register_snapshot_trigger,
	unregister_trigger, snapshot_get_trigger_ops);
COMMAND(trigger_stacktrace_cmd, "stacktrace", ETT_STACKTRACE, EVENT_CMD_FL_POST_TRIGGER, event_trigger_callback,
	register_trigger, unregister_trigger, stacktrace_get_trigger_ops);
COMMAND(trigger_enable_cmd, "enable_event", ETT_EVENT_ENABLE, 0, event_enable_trigger_func,
	event_enable_register_trigger, event_enable_unregister_trigger, event_enable_get_trigger_ops);
COMMAND(trigger_disable_cmd, "disable_event", ETT_EVENT_ENABLE, 0, event_enable_trigger_func,
	event_enable_register_trigger, event_enable_unregister_trigger, event_enable_get_trigger_ops);

// Registers both of a pair or neither.
void register_pair(struct event_command *a, struct event_command *b)
{
	int ret = register_event_command(a);
	if (!ret) {
		ret = register_event_command(b);
		if (ret)
			unregister_event_command(a);
	}
	WARN_ON(ret < 0);
}

// --- The "trigger" file -----------------------------------------------------------

// Shown in place of the triggers of a file that has none.
void *const SHOW_AVAILABLE_TRIGGERS = reinterpret_cast<void *>(1UL);

struct trace_event_file *live_file(struct trace_event_file *file)
{
	return file && !(file->flags & EVENT_FILE_FL_FREED) ? file : nullptr;
}

void *trigger_start(struct seq_file *m, loff_t *pos)
{
	mutex_lock(&event_mutex);
	auto *file = live_file(static_cast<struct trace_event_file *>(m->private_));
	if (!file)
		return ERR_PTR(-ENODEV);
	if (list_empty(&file->triggers))
		return *pos == 0 ? SHOW_AVAILABLE_TRIGGERS : nullptr;
	return seq_list_start(&file->triggers, *pos);
}

void *trigger_next(struct seq_file *m, void *v, loff_t *pos)
{
	auto *file = static_cast<struct trace_event_file *>(m->private_);
	if (v == SHOW_AVAILABLE_TRIGGERS) {
		(*pos)++;
		return nullptr;
	}
	return seq_list_next(v, &file->triggers, pos);
}

void trigger_stop(struct seq_file *, void *)
{
	mutex_unlock(&event_mutex);
}

int trigger_show(struct seq_file *m, void *v)
{
	if (v == SHOW_AVAILABLE_TRIGGERS) {
		seq_puts(m, "# Available triggers:\n#");
		ovrin::mutex_guard lock(trigger_cmd_mutex);
		struct event_command *p;
		list_for_each_entry_reverse(p, &trigger_commands, list)
			seq_printf(m, " %s", p->name);
		seq_putc(m, '\n');
		return 0;
	}
	auto *data = list_entry(static_cast<struct list_head *>(v), struct event_trigger_data, list);
	data->ops->print(m, data->ops, data);
	return 0;
}

constexpr struct seq_operations event_triggers_seq_ops = {
	.start = trigger_start, .stop = trigger_stop, .next = trigger_next, .show = trigger_show};

int event_trigger_open(struct inode *inode, struct file *filp)
{
	int ret = security_locked_down(LOCKDOWN_TRACEFS);
	if (ret)
		return ret;
	ovrin::mutex_guard lock(event_mutex);
	auto *file = live_file(static_cast<struct trace_event_file *>(inode->i_private));
	if (!file)
		return -ENODEV;
	if ((filp->f_mode & FMODE_WRITE) && (filp->f_flags & O_TRUNC)) {
		ovrin::mutex_guard cmds(trigger_cmd_mutex);
		struct event_command *p;
		list_for_each_entry(p, &trigger_commands, list)
			if (p->unreg_all)
				p->unreg_all(file);
	}
	if (filp->f_mode & FMODE_READ) {
		ret = seq_open(filp, &event_triggers_seq_ops);
		if (ret)
			return ret;
		static_cast<struct seq_file *>(filp->private_data)->private_ = file;
	} else {
		filp->private_data = file;
	}
	// The open file holds the event's record past its removal (when its
	// inode no longer carries it).
	event_file_get(file);
	return 0;
}

struct trace_event_file *held_file(struct file *filp)
{
	if (filp->f_mode & FMODE_READ)
		return static_cast<struct trace_event_file *>(
			static_cast<struct seq_file *>(filp->private_data)->private_);
	return static_cast<struct trace_event_file *>(filp->private_data);
}

int event_trigger_release(struct inode *inode, struct file *filp)
{
	{
		ovrin::mutex_guard lock(event_mutex);
		event_file_put(held_file(filp));
	}
	if (filp->f_mode & FMODE_READ)
		seq_release(inode, filp);
	return 0;
}

ssize_t event_trigger_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	if (!cnt)
		return 0;
	if (cnt >= PAGE_SIZE)
		return -EINVAL;
	char *buf = static_cast<char *>(kmalloc(cnt + 1, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	if (copy_from_user(buf, ubuf, cnt)) {
		kfree(buf);
		return -EFAULT;
	}
	buf[cnt] = '\0';
	int ret;
	{
		ovrin::mutex_guard lock(event_mutex);
		auto *file = live_file(held_file(filp));
		ret = file ? trigger_process_regex(file, strim(buf)) : -ENODEV;
	}
	kfree(buf);
	if (ret < 0)
		return ret;
	*ppos += loff_t(cnt);
	return ssize_t(cnt);
}

} // namespace

extern "C" {

const struct file_operations event_trigger_fops = {.llseek = tracing_lseek,
						   .read = seq_read,
						   .write = event_trigger_write,
						   .open = event_trigger_open,
						   .release = event_trigger_release};

enum event_trigger_type event_triggers_call(struct trace_event_file *file, void *rec, struct ring_buffer_event *event)
{
	unsigned tt = ETT_NONE;
	if (list_empty(&file->triggers))
		return ETT_NONE;
	struct event_trigger_data *data;
	list_for_each_entry_rcu(data, &file->triggers, list) {
		if (data->paused)
			continue;
		if (!rec) {
			data->ops->func(data, rec, event);
			continue;
		}
		struct event_filter *filter = READ_ONCE(data->filter);
		if (filter && !filter_match_preds(filter, rec))
			continue;
		if (data->cmd_ops->flags & EVENT_CMD_FL_POST_TRIGGER) {
			tt |= data->cmd_ops->trigger_type;
			continue;
		}
		data->ops->func(data, rec, event);
	}
	return static_cast<enum event_trigger_type>(tt);
}

void event_triggers_post_call(struct trace_event_file *file, enum event_trigger_type tt)
{
	struct event_trigger_data *data;
	list_for_each_entry_rcu(data, &file->triggers, list) {
		if (data->paused)
			continue;
		if (data->cmd_ops->trigger_type & tt)
			data->ops->func(data, nullptr, nullptr);
	}
}

void update_cond_flag(struct trace_event_file *file)
{
	bool cond = false;
	struct event_trigger_data *data;
	list_for_each_entry(data, &file->triggers, list) {
		if (data->filter || (data->cmd_ops->flags & (EVENT_CMD_FL_POST_TRIGGER | EVENT_CMD_FL_NEEDS_REC))) {
			cond = true;
			break;
		}
	}
	if (cond)
		set_bit(8, &file->flags);
	else
		clear_bit(8, &file->flags);
}

int set_trigger_filter(char *filter_str, struct event_trigger_data *data, struct trace_event_file *file)
{
	if (!filter_str) {
		struct event_filter *old = data->filter;
		WRITE_ONCE(data->filter, nullptr);
		if (old) {
			synchronize_rcu();
			free_event_filter(old);
		}
		kfree(data->filter_str);
		data->filter_str = nullptr;
		return -EINVAL;
	}
	char *word = strsep(&filter_str, " \t");
	if (strcmp(word, "if") || !filter_str)
		return -EINVAL;
	filter_str = skip_spaces(filter_str);
	if (!*filter_str)
		return -EINVAL;
	struct event_filter *filter = nullptr;
	int ret = create_event_filter(file->tr, file->event_call, filter_str, false, &filter);
	struct event_filter *old = data->filter;
	WRITE_ONCE(data->filter, filter);
	if (old) {
		synchronize_rcu();
		free_event_filter(old);
	}
	kfree(data->filter_str);
	data->filter_str = kstrdup(filter_str, GFP_KERNEL);
	if (!data->filter_str) {
		WRITE_ONCE(data->filter, nullptr);
		synchronize_rcu();
		free_event_filter(filter);
		ret = -ENOMEM;
	}
	return ret;
}

int register_event_command(struct event_command *cmd)
{
	ovrin::mutex_guard lock(trigger_cmd_mutex);
	struct event_command *p;
	list_for_each_entry(p, &trigger_commands, list)
		if (!strcmp(cmd->name, p->name))
			return -EBUSY;
	list_add(&cmd->list, &trigger_commands);
	return 0;
}

int unregister_event_command(struct event_command *cmd)
{
	ovrin::mutex_guard lock(trigger_cmd_mutex);
	struct event_command *p, *n;
	list_for_each_entry_safe(p, n, &trigger_commands, list) {
		if (!strcmp(cmd->name, p->name)) {
			list_del_init(&p->list);
			return 0;
		}
	}
	return -ENODEV;
}

int register_trigger_cmds(void)
{
	register_pair(&trigger_traceon_cmd, &trigger_traceoff_cmd);
	WARN_ON(register_event_command(&trigger_snapshot_cmd) < 0);
	WARN_ON(register_event_command(&trigger_stacktrace_cmd) < 0);
	register_pair(&trigger_enable_cmd, &trigger_disable_cmd);
	return 0;
}

void clear_event_file_triggers(struct trace_event_file *file)
{
	lock_held(&event_mutex);
	struct event_trigger_data *data, *n;
	list_for_each_entry_safe(data, n, &file->triggers, list) {
		trace_event_trigger_enable_disable(file, 0);
		list_del_rcu(&data->list);
		if (data->ops->free)
			data->ops->free(data->ops, data);
	}
	update_cond_flag(file);
}

void clear_event_triggers(struct trace_array *tr)
{
	struct trace_event_file *file;
	list_for_each_entry(file, &tr->events, list)
		clear_event_file_triggers(file);
}

} // extern "C"

EXPORT_SYMBOL(event_triggers_call);
EXPORT_SYMBOL(event_triggers_post_call);
