// The files of the "events" tree under tracefs: each event's enable,
// filter, format, id and trigger files, the system-wide enable and filter
// files, "set_event", "available_events" and the ring buffers' header
// formats.  An open file holds its event or system for as long as it is
// open; the directories that carry these files are trace_events_fs.cpp's.
#include <ovrin/err.h>
#include <ovrin/fs_services.h>
#include <ovrin/errno.h>
#include <ovrin/kstrtox.h>
#include <ovrin/libfs.h>
#include <ovrin/lock_held.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/notifier.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/rwsem.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>
#include <ovrin/tracefs.h>
#include <ovrin/trace_seq.h>
#include <ovrin/tracepoint.h>
#include <ovrin/uaccess.h>

#include "trace_events_internal.h"

namespace {

// An open file of one event holds the event's record for as long as it is
// open: the event (or its instance) may go meanwhile, and every operation
// then answers -ENODEV from the record's mark.  The record is read from
// the inode under event_mutex, under which a removed event's files stop
// carrying it (an open that comes late, through a descriptor that only
// names the file, finds none).
int event_file_hold(struct inode *inode, struct trace_event_file **held)
{
	if (int ret = security_locked_down(LOCKDOWN_TRACEFS))
		return ret;
	ovrin::mutex_guard lock(event_mutex);
	auto *file = static_cast<struct trace_event_file *>(inode->i_private);
	if (!file || (file->flags & EVENT_FILE_FL_FREED))
		return -ENODEV;
	event_file_get(file);
	*held = file;
	return 0;
}

void event_file_unhold(struct trace_event_file *file)
{
	ovrin::mutex_guard lock(event_mutex);
	event_file_put(file);
}

int event_file_open(struct inode *inode, struct file *filp)
{
	struct trace_event_file *file;
	int ret = event_file_hold(inode, &file);
	if (!ret)
		filp->private_data = file;
	return ret;
}

int event_file_release(struct inode *, struct file *filp)
{
	event_file_unhold(static_cast<struct trace_event_file *>(filp->private_data));
	return 0;
}

ssize_t event_enable_read(struct file *filp, user_ptr<char> ubuf, size_t cnt, loff_t *ppos)
{
	unsigned long flags;
	{
		ovrin::mutex_guard lock(event_mutex);
		auto *file = static_cast<struct trace_event_file *>(filp->private_data);
		if (!file || (file->flags & EVENT_FILE_FL_FREED))
			return -ENODEV;
		flags = file->flags;
	}
	char buf[4];
	unsigned n = 0;
	buf[n++] = (flags & EVENT_FILE_FL_ENABLED) && !(flags & EVENT_FILE_FL_SOFT_DISABLED) ? '1' : '0';
	if (flags & (EVENT_FILE_FL_SOFT_DISABLED | EVENT_FILE_FL_SOFT_MODE))
		buf[n++] = '*';
	buf[n++] = '\n';
	return simple_read_from_buffer(ubuf, cnt, ppos, buf, n);
}

// An "enable" file's 0 or 1, with the buffers made for the events first.
int read_switch(user_ptr<const char> ubuf, size_t cnt, unsigned long *val)
{
	int ret = kstrtoul_from_user(ubuf, cnt, 10, val);
	if (ret)
		return ret;
	ret = tracing_update_buffers();
	if (ret < 0)
		return ret;
	return *val > 1 ? -EINVAL : 0;
}

ssize_t event_enable_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	unsigned long val;
	int ret = read_switch(ubuf, cnt, &val);
	if (ret)
		return ret;
	{
		ovrin::mutex_guard lock(event_mutex);
		auto *file = static_cast<struct trace_event_file *>(filp->private_data);
		if (!file || (file->flags & EVENT_FILE_FL_FREED))
			return -ENODEV;
		ret = __ftrace_event_enable_disable(file, int(val), 0);
	}
	if (ret)
		return ret;
	*ppos += loff_t(cnt);
	return ssize_t(cnt);
}

ssize_t event_id_read(struct file *filp, user_ptr<char> ubuf, size_t cnt, loff_t *ppos)
{
	int id;
	{
		ovrin::mutex_guard lock(event_mutex);
		auto *file = static_cast<struct trace_event_file *>(filp->private_data);
		id = file->flags & EVENT_FILE_FL_FREED ? 0 : file->event_call->event.type;
	}
	if (!id)
		return -ENODEV;
	char buf[16];
	int len = snprintf(buf, sizeof(buf), "%d\n", id);
	return simple_read_from_buffer(ubuf, cnt, ppos, buf, size_t(len));
}

void show_field(struct seq_file *m, struct ftrace_event_field *field)
{
	const char *bracket = strchr(field->type, '[');
	if (bracket && strncmp(field->type, "__data_loc", 10))
		seq_printf(m, "\tfield:%.*s %s%s;\toffset:%u;\tsize:%u;\tsigned:%d;\n", int(bracket - field->type),
			   field->type, field->name, bracket, unsigned(field->offset), unsigned(field->size),
			   field->is_signed ? 1 : 0);
	else
		seq_printf(m, "\tfield:%s %s;\toffset:%u;\tsize:%u;\tsigned:%d;\n", field->type, field->name,
			   unsigned(field->offset), unsigned(field->size), field->is_signed ? 1 : 0);
}

int event_format_show(struct seq_file *m, void *)
{
	auto *file = static_cast<struct trace_event_file *>(m->private_);
	ovrin::mutex_guard lock(event_mutex);
	if (file->flags & EVENT_FILE_FL_FREED)
		return -ENODEV;
	struct trace_event_call *call = file->event_call;
	seq_printf(m, "name: %s\n", trace_event_name(call));
	seq_printf(m, "ID: %d\n", call->event.type);
	seq_puts(m, "format:\n");
	struct ftrace_event_field *field;
	list_for_each_entry_reverse(field, &ftrace_common_fields, link)
		show_field(m, field);
	seq_putc(m, '\n');
	list_for_each_entry_reverse(field, trace_get_fields(call), link)
		show_field(m, field);
	seq_printf(m, "\nprint fmt: %s\n", call->print_fmt ? call->print_fmt : "");
	return 0;
}

int event_format_open(struct inode *inode, struct file *filp)
{
	struct trace_event_file *file;
	int ret = event_file_hold(inode, &file);
	if (ret)
		return ret;
	ret = single_open(filp, event_format_show, file);
	if (ret)
		event_file_unhold(file);
	return ret;
}

int event_format_release(struct inode *inode, struct file *filp)
{
	auto *file =
		static_cast<struct trace_event_file *>(static_cast<struct seq_file *>(filp->private_data)->private_);
	single_release(inode, filp);
	event_file_unhold(file);
	return 0;
}

ssize_t filter_text_read(user_ptr<char> ubuf, size_t cnt, loff_t *ppos, struct trace_event_file *file,
			 struct event_subsystem *system)
{
	if (*ppos)
		return 0;
	auto *s = static_cast<struct trace_seq *>(kmalloc(sizeof(struct trace_seq), GFP_KERNEL));
	if (!s)
		return -ENOMEM;
	trace_seq_init(s);
	if (system) {
		print_subsystem_event_filter(system, s);
	} else {
		ovrin::mutex_guard lock(event_mutex);
		if (!(file->flags & EVENT_FILE_FL_FREED))
			print_event_filter(file, s);
	}
	ssize_t r = simple_read_from_buffer(ubuf, cnt, ppos, s->buffer, size_t(trace_seq_used(s)));
	kfree(s);
	return r;
}

// A filter's text from user space: below 4096 bytes, NUL-terminated.
char *filter_text_copy(user_ptr<const char> ubuf, size_t cnt, long *err)
{
	if (cnt >= PAGE_SIZE) {
		*err = -EINVAL;
		return nullptr;
	}
	char *buf = static_cast<char *>(kmalloc(cnt + 1, GFP_KERNEL));
	if (!buf) {
		*err = -ENOMEM;
		return nullptr;
	}
	if (copy_from_user(buf, ubuf, cnt)) {
		kfree(buf);
		*err = -EFAULT;
		return nullptr;
	}
	buf[cnt] = '\0';
	return buf;
}

ssize_t event_filter_read(struct file *filp, user_ptr<char> ubuf, size_t cnt, loff_t *ppos)
{
	auto *file = static_cast<struct trace_event_file *>(filp->private_data);
	if (!file)
		return -ENODEV;
	return filter_text_read(ubuf, cnt, ppos, file, nullptr);
}

ssize_t event_filter_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	long err = 0;
	char *buf = filter_text_copy(ubuf, cnt, &err);
	if (!buf)
		return err;
	{
		ovrin::mutex_guard lock(event_mutex);
		auto *file = static_cast<struct trace_event_file *>(filp->private_data);
		err = file ? apply_event_filter(file, buf) : -ENODEV;
	}
	kfree(buf);
	if (err < 0)
		return err;
	*ppos += loff_t(cnt);
	return ssize_t(cnt);
}

// The state of a set of events: '?' none, '0' all off, '1' all on, 'X' mixed.
char system_state(struct trace_array *tr, const char *system)
{
	unsigned set = 0;
	ovrin::mutex_guard lock(event_mutex);
	struct trace_event_file *file;
	list_for_each_entry(file, &tr->events, list) {
		if (!enableable(file))
			continue;
		if (system && strcmp(call_system(file->event_call), system))
			continue;
		set |= (file->flags & EVENT_FILE_FL_ENABLED) ? 2 : 1;
		if (set == 3)
			break;
	}
	return "?01X"[set];
}

struct trace_array *system_tr(struct file *filp, const char **system)
{
	auto *dir = static_cast<struct trace_subsystem_dir *>(filp->private_data);
	if (!dir || (dir->subsystem && !dir->nr_events))
		return nullptr;
	*system = dir->subsystem ? dir->subsystem->name : nullptr;
	return dir->tr;
}

ssize_t system_enable_read(struct file *filp, user_ptr<char> ubuf, size_t cnt, loff_t *ppos)
{
	const char *system = nullptr;
	struct trace_array *tr = system_tr(filp, &system);
	if (!tr)
		return -ENODEV;
	char buf[2] = {system_state(tr, system), '\n'};
	return simple_read_from_buffer(ubuf, cnt, ppos, buf, 2);
}

ssize_t system_enable_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	unsigned long val;
	int ret = read_switch(ubuf, cnt, &val);
	if (ret)
		return ret;
	const char *system = nullptr;
	struct trace_array *tr = system_tr(filp, &system);
	if (!tr)
		return -ENODEV;
	ret = __ftrace_set_clr_event(tr, nullptr, system, nullptr, int(val));
	*ppos += loff_t(cnt);
	return ret ? ret : ssize_t(cnt);
}

// The top "enable" stands for all of the array's events: a directory
// record with no subsystem, made at each open.
int tr_enable_open(struct inode *inode, struct file *filp)
{
	auto *tr = static_cast<struct trace_array *>(inode->i_private);
	int ret = tracing_check_open_get_tr(tr);
	if (ret)
		return ret;
	auto *dir = static_cast<struct trace_subsystem_dir *>(kzalloc(sizeof(struct trace_subsystem_dir), GFP_KERNEL));
	if (!dir) {
		trace_array_put(tr);
		return -ENOMEM;
	}
	dir->tr = tr;
	filp->private_data = dir;
	return 0;
}

int tr_enable_release(struct inode *, struct file *filp)
{
	auto *dir = static_cast<struct trace_subsystem_dir *>(filp->private_data);
	trace_array_put(dir->tr);
	kfree(dir);
	return 0;
}

ssize_t subsystem_filter_read(struct file *filp, user_ptr<char> ubuf, size_t cnt, loff_t *ppos)
{
	auto *dir = static_cast<struct trace_subsystem_dir *>(filp->private_data);
	return filter_text_read(ubuf, cnt, ppos, nullptr, dir->subsystem);
}

ssize_t subsystem_filter_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	auto *dir = static_cast<struct trace_subsystem_dir *>(filp->private_data);
	long err = 0;
	char *buf = filter_text_copy(ubuf, cnt, &err);
	if (!buf)
		return err;
	err = apply_subsystem_event_filter(dir, buf);
	kfree(buf);
	if (err < 0)
		return err;
	*ppos += loff_t(cnt);
	return ssize_t(cnt);
}

int system_open(struct inode *inode, struct file *filp)
{
	if (tracing_is_disabled())
		return -ENODEV;
	ovrin::mutex_guard lock(event_mutex);
	// Read under event_mutex: a removed system's files stop carrying it.
	auto *dir = static_cast<struct trace_subsystem_dir *>(inode->i_private);
	if (!dir || (dir->subsystem && !dir->nr_events))
		return -ENODEV;
	if (trace_array_get(dir->tr) < 0)
		return -ENODEV;
	// An open subsystem file keeps its directory record past the directory.
	if (dir->subsystem) {
		dir->ref_count++;
		dir->subsystem->ref_count++;
	}
	filp->private_data = dir;
	return 0;
}

int system_release(struct inode *, struct file *filp)
{
	auto *dir = static_cast<struct trace_subsystem_dir *>(filp->private_data);
	trace_array_put(dir->tr);
	ovrin::mutex_guard lock(event_mutex);
	if (dir->subsystem)
		__put_system_dir(dir);
	return 0;
}

// --- Listings -------------------------------------------------------------

struct list_walk {
	struct trace_array *tr;
	bool enabled_only;
};

bool listed(struct trace_event_file *file, bool enabled_only)
{
	if (enabled_only)
		return file->flags & EVENT_FILE_FL_ENABLED;
	return file->event_call->event_class->reg && !(file->event_call->flags & TRACE_EVENT_FL_IGNORE_ENABLE);
}

void *walk_next(struct seq_file *m, void *v, loff_t *pos)
{
	auto *w = static_cast<struct list_walk *>(m->private_);
	auto *file = static_cast<struct trace_event_file *>(v);
	(*pos)++;
	list_for_each_entry_continue(file, &w->tr->events, list)
		if (listed(file, w->enabled_only))
			return file;
	return nullptr;
}

void *walk_start(struct seq_file *m, loff_t *pos)
{
	auto *w = static_cast<struct list_walk *>(m->private_);
	mutex_lock(&event_mutex);
	struct trace_event_file *file;
	loff_t l = 0;
	list_for_each_entry(file, &w->tr->events, list) {
		if (!listed(file, w->enabled_only))
			continue;
		if (l++ == *pos)
			return file;
	}
	return nullptr;
}

void walk_stop(struct seq_file *, void *)
{
	mutex_unlock(&event_mutex);
}

int walk_show(struct seq_file *m, void *v)
{
	struct trace_event_call *call = static_cast<struct trace_event_file *>(v)->event_call;
	if (strcmp(call_system(call), no_system))
		seq_printf(m, "%s:", call_system(call));
	seq_printf(m, "%s\n", trace_event_name(call));
	return 0;
}

constexpr struct seq_operations event_walk_sops = {
	.start = walk_start, .stop = walk_stop, .next = walk_next, .show = walk_show};

int listing_open(struct inode *inode, struct file *filp, bool enabled_only)
{
	auto *tr = static_cast<struct trace_array *>(inode->i_private);
	auto *w = static_cast<struct list_walk *>(__seq_open_private(filp, &event_walk_sops, sizeof(struct list_walk)));
	if (!w)
		return -ENOMEM;
	w->tr = tr;
	w->enabled_only = enabled_only;
	return 0;
}

int available_events_open(struct inode *inode, struct file *filp)
{
	if (int ret = security_locked_down(LOCKDOWN_TRACEFS))
		return ret;
	return listing_open(inode, filp, false);
}

int set_event_open(struct inode *inode, struct file *filp)
{
	auto *tr = static_cast<struct trace_array *>(inode->i_private);
	int ret = tracing_check_open_get_tr(tr);
	if (ret)
		return ret;
	if ((filp->f_mode & FMODE_WRITE) && (filp->f_flags & O_TRUNC)) {
		ovrin::mutex_guard lock(event_mutex);
		struct trace_event_file *file;
		list_for_each_entry(file, &tr->events, list)
			__ftrace_event_enable_disable(file, 0, 0);
	}
	ret = listing_open(inode, filp, true);
	if (ret)
		trace_array_put(tr);
	return ret;
}

int set_event_release(struct inode *inode, struct file *filp)
{
	trace_array_put(static_cast<struct trace_array *>(inode->i_private));
	return seq_release_private(inode, filp);
}

ssize_t set_event_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	if (!cnt)
		return 0;
	int ret = tracing_update_buffers();
	if (ret < 0)
		return ret;
	struct trace_parser parser;
	if (trace_parser_get_init(&parser, 128))
		return -ENOMEM;
	ssize_t read = trace_get_user(&parser, ubuf, cnt, ppos);
	if (read >= 0 && parser.idx) {
		int set = 1;
		char *buf = parser.buffer;
		if (*buf == '!') {
			buf++;
			set = 0;
		}
		auto *tr = static_cast<struct trace_array *>(filp->f_inode->i_private);
		ret = ftrace_set_clr_event(tr, buf, set);
		if (ret)
			read = ret;
	}
	trace_parser_put(&parser);
	return read;
}

ssize_t header_read(struct file *filp, user_ptr<char> ubuf, size_t cnt, loff_t *ppos)
{
	if (*ppos)
		return 0;
	auto *s = static_cast<struct trace_seq *>(kmalloc(sizeof(struct trace_seq), GFP_KERNEL));
	if (!s)
		return -ENOMEM;
	trace_seq_init(s);
	auto *func = reinterpret_cast<int (*)(struct trace_seq *)>(filp->f_inode->i_private);
	func(s);
	ssize_t r = simple_read_from_buffer(ubuf, cnt, ppos, s->buffer, trace_seq_used(s));
	kfree(s);
	return r;
}

} // namespace

extern "C" {

const struct file_operations ftrace_set_event_fops = {.llseek = seq_lseek,
						      .read = seq_read,
						      .write = set_event_write,
						      .open = set_event_open,
						      .release = set_event_release};
const struct file_operations ftrace_enable_fops = {
	.read = event_enable_read, .write = event_enable_write, .open = event_file_open, .release = event_file_release};
const struct file_operations ftrace_event_id_fops = {
	.llseek = default_llseek, .read = event_id_read, .open = event_file_open, .release = event_file_release};
const struct file_operations ftrace_event_format_fops = {
	.llseek = seq_lseek, .read = seq_read, .open = event_format_open, .release = event_format_release};
const struct file_operations ftrace_system_enable_fops = {
	.read = system_enable_read, .write = system_enable_write, .open = system_open, .release = system_release};
const struct file_operations ftrace_tr_enable_fops = {
	.read = system_enable_read, .write = system_enable_write, .open = tr_enable_open, .release = tr_enable_release};
const struct file_operations ftrace_event_filter_fops = {
	.read = event_filter_read, .write = event_filter_write, .open = event_file_open, .release = event_file_release};
const struct file_operations ftrace_subsystem_filter_fops = {
	.read = subsystem_filter_read, .write = subsystem_filter_write, .open = system_open, .release = system_release};
const struct file_operations ftrace_show_header_fops = {.llseek = default_llseek, .read = header_read};

const struct file_operations available_events_fops = {
	.llseek = seq_lseek, .read = seq_read, .open = available_events_open, .release = seq_release_private};

} // extern "C"
