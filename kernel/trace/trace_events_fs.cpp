// The "events" tree under tracefs: one directory per system and per
// event with its enable, filter, format, id and trigger files, the
// system-wide enable and filter files, "set_event" and
// "available_events", for each trace array and as events come and go;
// the directories and their files are made when first looked at.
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

constexpr struct file_operations ftrace_set_event_fops = {.llseek = seq_lseek,
							  .read = seq_read,
							  .write = set_event_write,
							  .open = set_event_open,
							  .release = set_event_release};
constexpr struct file_operations ftrace_enable_fops = {
	.read = event_enable_read, .write = event_enable_write, .open = event_file_open, .release = event_file_release};
constexpr struct file_operations ftrace_event_id_fops = {
	.llseek = default_llseek, .read = event_id_read, .open = event_file_open, .release = event_file_release};
constexpr struct file_operations ftrace_event_format_fops = {
	.llseek = seq_lseek, .read = seq_read, .open = event_format_open, .release = event_format_release};
constexpr struct file_operations ftrace_system_enable_fops = {
	.read = system_enable_read, .write = system_enable_write, .open = system_open, .release = system_release};
constexpr struct file_operations ftrace_tr_enable_fops = {
	.read = system_enable_read, .write = system_enable_write, .open = tr_enable_open, .release = tr_enable_release};
constexpr struct file_operations ftrace_event_filter_fops = {
	.read = event_filter_read, .write = event_filter_write, .open = event_file_open, .release = event_file_release};
constexpr struct file_operations ftrace_subsystem_filter_fops = {
	.read = subsystem_filter_read, .write = subsystem_filter_write, .open = system_open, .release = system_release};
constexpr struct file_operations ftrace_show_header_fops = {.llseek = default_llseek, .read = header_read};

// --- Directories ----------------------------------------------------------
//
// An array's tree below "events" is made as it is looked at: a system's
// directory, an event's and the files in them appear when first looked up
// or listed (tracefs_create_lazy_dir), and stay until the event or array
// goes.  event_tree_lock keeps what the lookups read steady against
// events coming and going: the array's event files and system records,
// and which of them have their directory made.  It is taken inside the
// directories' locks; its holders take no other lock.

bool name_is(struct dentry *dentry, const char *name)
{
	size_t len = strlen(name);
	return dentry->d_name.len == len && !memcmp(dentry->d_name.name, name, len);
}

// An event's files, each where the event has it.
enum event_file_when : u8 { EV_ALWAYS, EV_ENABLEABLE, EV_HAS_ID, EV_TRIGGERS };

struct event_file_entry {
	const char *name;
	umode_t mode;
	enum event_file_when when;
	const struct file_operations *fops;
};

constexpr struct event_file_entry event_files[] = {
	{"enable", 0644, EV_ENABLEABLE, &ftrace_enable_fops},	    {"id", 0444, EV_HAS_ID, &ftrace_event_id_fops},
	{"filter", 0644, EV_ENABLEABLE, &ftrace_event_filter_fops}, {"trigger", 0644, EV_TRIGGERS, &event_trigger_fops},
	{"format", 0444, EV_ALWAYS, &ftrace_event_format_fops},
};

bool event_has(struct trace_event_file *file, enum event_file_when when)
{
	struct trace_event_call *call = file->event_call;
	switch (when) {
	case EV_TRIGGERS:
		// Text markers are the "print" event's records: its triggers
		// run on them.
		if (file == file->tr->trace_marker_file)
			return true;
		[[fallthrough]];
	case EV_ENABLEABLE:
		return call->event_class->reg && !(call->flags & TRACE_EVENT_FL_IGNORE_ENABLE);
	case EV_HAS_ID:
		return call->event.type && call->event_class->reg;
	default:
		return true;
	}
}

int event_dir_lookup(struct dentry *, struct dentry *dentry, void *data)
{
	auto *file = static_cast<struct trace_event_file *>(data);
	ovrin::mutex_guard lock(event_tree_lock);
	if (file->flags & EVENT_FILE_FL_FREED)
		return -ENOENT;
	for (const struct event_file_entry &f : event_files)
		if (name_is(dentry, f.name) && event_has(file, f.when))
			return tracefs_lazy_file(dentry, f.mode, file, f.fops);
	return -ENOENT;
}

void event_dir_populate(struct dentry *dir, void *data)
{
	auto *file = static_cast<struct trace_event_file *>(data);
	ovrin::mutex_guard lock(event_tree_lock);
	if (file->flags & EVENT_FILE_FL_FREED)
		return;
	for (const struct event_file_entry &f : event_files) {
		if (!event_has(file, f.when))
			continue;
		if (struct dentry *d = tracefs_lazy_child(dir, f.name)) {
			tracefs_lazy_file(d, f.mode, file, f.fops);
			tracefs_lazy_put(d);
		}
	}
}

// An event's directory holds files only.
constinit const struct tracefs_lazy_ops event_dir_ops = TRACEFS_LAZY_OPS(event_dir_lookup, event_dir_populate, nullptr);

// An event's directory, made in its system's (or, for an event without a
// system, in "events"), under event_tree_lock.
int make_event_dir(struct dentry *dentry, struct trace_event_file *file)
{
	lock_held(&event_tree_lock);
	int ret = tracefs_lazy_dir(dentry, &event_dir_ops, file);
	if (!ret)
		file->dir = dentry;
	return ret;
}

// The events of one place in the tree: of a system's directory, or those
// without a system (system null).
bool in_place(struct trace_event_file *file, struct trace_subsystem_dir *system)
{
	if (!trace_event_name(file->event_call))
		return false;
	if (system)
		return file->system == system;
	return !strcmp(call_system(file->event_call), no_system);
}

int lookup_event(struct trace_array *tr, struct trace_subsystem_dir *system, struct dentry *dentry)
{
	struct trace_event_file *file;
	list_for_each_entry(file, &tr->events, list)
		if (!file->dir && in_place(file, system) && name_is(dentry, trace_event_name(file->event_call)))
			return make_event_dir(dentry, file);
	return -ENOENT;
}

unsigned count_events(struct trace_array *tr, struct trace_subsystem_dir *system)
{
	lock_held(&event_tree_lock);
	unsigned n = 0;
	struct trace_event_file *file;
	list_for_each_entry(file, &tr->events, list)
		n += in_place(file, system);
	return n;
}

void populate_events(struct trace_array *tr, struct trace_subsystem_dir *system, struct dentry *dir)
{
	struct trace_event_file *file;
	list_for_each_entry(file, &tr->events, list) {
		if (file->dir || !in_place(file, system))
			continue;
		if (struct dentry *d = tracefs_lazy_child(dir, trace_event_name(file->event_call))) {
			make_event_dir(d, file);
			tracefs_lazy_put(d);
		}
	}
}

// A system's directory: its "filter" and "enable", then its events.
struct system_file_entry {
	const char *name;
	const struct file_operations *fops;
};

constexpr struct system_file_entry system_files[] = {
	{"filter", &ftrace_subsystem_filter_fops},
	{"enable", &ftrace_system_enable_fops},
};

int system_dir_lookup(struct dentry *, struct dentry *dentry, void *data)
{
	auto *system = static_cast<struct trace_subsystem_dir *>(data);
	ovrin::mutex_guard lock(event_tree_lock);
	if (!system->nr_events)
		return -ENOENT;
	for (const struct system_file_entry &f : system_files)
		if (name_is(dentry, f.name))
			return tracefs_lazy_file(dentry, 0644, system, f.fops);
	return lookup_event(system->tr, system, dentry);
}

void system_dir_populate(struct dentry *dir, void *data)
{
	auto *system = static_cast<struct trace_subsystem_dir *>(data);
	ovrin::mutex_guard lock(event_tree_lock);
	if (!system->nr_events)
		return;
	for (const struct system_file_entry &f : system_files) {
		if (struct dentry *d = tracefs_lazy_child(dir, f.name)) {
			tracefs_lazy_file(d, 0644, system, f.fops);
			tracefs_lazy_put(d);
		}
	}
	populate_events(system->tr, system, dir);
}

unsigned system_dir_dirs(void *data)
{
	auto *system = static_cast<struct trace_subsystem_dir *>(data);
	ovrin::mutex_guard lock(event_tree_lock);
	return system->nr_events ? count_events(system->tr, system) : 0;
}

constinit const struct tracefs_lazy_ops system_dir_ops =
	TRACEFS_LAZY_OPS(system_dir_lookup, system_dir_populate, system_dir_dirs);

int make_system_dir(struct dentry *dentry, struct trace_subsystem_dir *system)
{
	lock_held(&event_tree_lock);
	int ret = tracefs_lazy_dir(dentry, &system_dir_ops, system);
	if (!ret)
		system->entry = dentry;
	return ret;
}

// "events": the systems' directories and the events without a system (its
// own files are made with it).
int events_dir_lookup(struct dentry *, struct dentry *dentry, void *data)
{
	auto *tr = static_cast<struct trace_array *>(data);
	ovrin::mutex_guard lock(event_tree_lock);
	struct trace_subsystem_dir *system;
	list_for_each_entry(system, &tr->systems, list)
		if (!system->entry && system->nr_events && name_is(dentry, system->subsystem->name))
			return make_system_dir(dentry, system);
	return lookup_event(tr, nullptr, dentry);
}

void events_dir_populate(struct dentry *dir, void *data)
{
	auto *tr = static_cast<struct trace_array *>(data);
	ovrin::mutex_guard lock(event_tree_lock);
	struct trace_subsystem_dir *system;
	list_for_each_entry(system, &tr->systems, list) {
		if (system->entry || !system->nr_events)
			continue;
		if (struct dentry *d = tracefs_lazy_child(dir, system->subsystem->name)) {
			make_system_dir(d, system);
			tracefs_lazy_put(d);
		}
	}
	populate_events(tr, nullptr, dir);
}

unsigned events_dir_dirs(void *data)
{
	auto *tr = static_cast<struct trace_array *>(data);
	ovrin::mutex_guard lock(event_tree_lock);
	unsigned n = count_events(tr, nullptr);
	struct trace_subsystem_dir *system;
	list_for_each_entry(system, &tr->systems, list)
		n += system->nr_events != 0;
	return n;
}

constinit const struct tracefs_lazy_ops events_dir_ops =
	TRACEFS_LAZY_OPS(events_dir_lookup, events_dir_populate, events_dir_dirs);

struct event_subsystem *get_subsystem(const char *name)
{
	struct event_subsystem *system;
	list_for_each_entry(system, &event_subsystems, list) {
		if (!strcmp(system->name, name)) {
			system->ref_count++;
			return system;
		}
	}
	system = static_cast<struct event_subsystem *>(kzalloc(sizeof(*system), GFP_KERNEL));
	if (!system)
		return nullptr;
	system->ref_count = 1;
	system->name = name;
	list_add(&system->list, &event_subsystems);
	return system;
}

void __put_system(struct event_subsystem *system)
{
	WARN_ON_ONCE(system->ref_count == 0);
	if (--system->ref_count)
		return;
	list_del(&system->list);
	kfree(system);
}

// The array's record of the event's system, made with its first event.
int event_subsystem_dir(struct trace_array *tr, const char *name, struct trace_event_file *file)
{
	struct trace_subsystem_dir *dir;
	{
		ovrin::mutex_guard lock(event_tree_lock);
		list_for_each_entry(dir, &tr->systems, list) {
			if (!strcmp(dir->subsystem->name, name)) {
				dir->nr_events++;
				file->system = dir;
				return 0;
			}
		}
	}
	struct event_subsystem *system = get_subsystem(name);
	dir = static_cast<struct trace_subsystem_dir *>(kzalloc(sizeof(*dir), GFP_KERNEL));
	if (!system || !dir) {
		if (system)
			__put_system(system);
		kfree(dir);
		pr_warn("No memory to create event subsystem %s\n", name);
		return -ENOMEM;
	}
	dir->tr = tr;
	dir->ref_count = 1;
	dir->nr_events = 1;
	dir->subsystem = system;
	ovrin::mutex_guard lock(event_tree_lock);
	file->system = dir;
	list_add(&dir->list, &tr->systems);
	return 0;
}

} // namespace

extern "C" {

constinit DEFINE_MUTEX(event_tree_lock);

const struct file_operations available_events_fops = {
	.llseek = seq_lseek, .read = seq_read, .open = available_events_open, .release = seq_release_private};

void __put_system_dir(struct trace_subsystem_dir *dir)
{
	WARN_ON_ONCE(dir->ref_count == 0);
	__put_system(dir->subsystem);
	if (!--dir->ref_count)
		kfree(dir);
}

int event_create_dir(struct dentry *, struct trace_event_file *file)
{
	struct trace_event_call *call = file->event_call;
	if (strcmp(call_system(call), no_system)) {
		if (int ret = event_subsystem_dir(file->tr, call_system(call), file))
			return ret;
	}
	if (int ret = event_define_fields(call)) {
		pr_warn("Could not initialize trace point events/%s\n", trace_event_name(call));
		return ret;
	}
	return 0;
}

void remove_event_file_dir(struct trace_event_file *file)
{
	lock_held(&event_mutex);
	struct dentry *dir, *system_dir = nullptr;
	struct trace_subsystem_dir *system = file->system;
	{
		ovrin::mutex_guard lock(event_tree_lock);
		dir = file->dir;
		file->dir = nullptr;
		list_del(&file->list);
		set_bit(11, &file->flags);
		if (system && !--system->nr_events) {
			system_dir = system->entry;
			system->entry = nullptr;
			list_del(&system->list);
		} else {
			system = nullptr;
		}
	}
	// Nothing made below may lead to the records once they go.
	if (dir)
		tracefs_lazy_forget(dir);
	tracefs_remove(dir);
	if (system) {
		if (system_dir)
			tracefs_lazy_forget(system_dir);
		tracefs_remove(system_dir);
		__put_system_dir(system);
	}
	free_event_filter(file->filter);
	file->filter = nullptr;
	event_file_put(file);
}

int event_trace_add_tracer(struct dentry *parent, struct trace_array *tr)
{
	event_trace_init();
	if (!tracefs_create_file("set_event", 0644, parent, tr, &ftrace_set_event_fops)) {
		pr_warn("Could not create tracefs 'set_event' entry\n");
		return -ENOMEM;
	}
	struct dentry *d_events = tracefs_create_lazy_dir("events", parent, &events_dir_ops, tr);
	if (!d_events) {
		pr_warn("Could not create tracefs 'events' directory\n");
		return -ENOMEM;
	}
	if (!tracefs_create_file("enable", 0644, d_events, tr, &ftrace_tr_enable_fops)) {
		pr_warn("Could not create tracefs 'enable' entry\n");
		return -ENOMEM;
	}
	event_pid_create_files(parent, tr);
	if (!tracefs_create_file("header_page", 0444, d_events, reinterpret_cast<void *>(ring_buffer_print_page_header),
				 &ftrace_show_header_fops))
		pr_warn("Could not create tracefs 'header_page' entry\n");
	if (!tracefs_create_file("header_event", 0444, d_events,
				 reinterpret_cast<void *>(ring_buffer_print_entry_header), &ftrace_show_header_fops))
		pr_warn("Could not create tracefs 'header_event' entry\n");
	// Every array has every event: the list of them is the top array's.
	if ((tr->flags & TRACE_ARRAY_FL_GLOBAL) &&
	    !tracefs_create_file("available_events", 0444, parent, tr, &available_events_fops))
		pr_warn("Could not create tracefs 'available_events' entry\n");
	tr->event_dir = d_events;
	eventdir_initialized = true;
	down_write(&trace_event_sem);
	if (!list_empty(&tr->events)) {
		struct trace_event_file *file;
		list_for_each_entry(file, &tr->events, list)
			if (event_create_dir(d_events, file))
				pr_warn("Could not create directory for event %s\n",
					trace_event_name(file->event_call));
	} else {
		struct trace_event_call *call;
		list_for_each_entry(call, &ftrace_events, list)
			if (__trace_add_new_event(call, tr))
				pr_warn("Could not create directory for event %s\n", trace_event_name(call));
	}
	up_write(&trace_event_sem);
	return 0;
}

// An array whose directory is already gone (tr->dir cleared by whoever
// removed it) only loses its files' records.
void event_trace_del_tracer(struct trace_array *tr)
{
	lock_held(&event_mutex);
	bool dentries = tr->dir || (tr->flags & TRACE_ARRAY_FL_GLOBAL);
	__ftrace_clear_event_pids(tr, 3);
	struct trace_event_file *file, *next;
	clear_event_triggers(tr);
	list_for_each_entry(file, &tr->events, list) {
		__ftrace_event_enable_disable(file, 0, 0);
		drop_event_filter(file);
	}
	down_write(&trace_event_sem);
	list_for_each_entry_safe(file, next, &tr->events, list) {
		if (!dentries) {
			file->dir = nullptr;
			if (file->system)
				file->system->entry = nullptr;
		}
		remove_event_file_dir(file);
	}
	if (dentries)
		tracefs_remove(tr->event_dir);
	tr->event_dir = nullptr;
	up_write(&trace_event_sem);
}

} // extern "C"
