// The function filter files: "set_ftrace_filter" and "set_ftrace_notrace"
// of every trace array choose the functions its client traces, word by
// word (patterns, "!" removal, an index, or function:command:parameter);
// "available_filter_functions" and "enabled_functions" list every site
// and every patched one.  The "mod" command keeps words for modules not
// loaded yet and applies them when the module comes.
#include <ovrin/ctype.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/ftrace.h>
#include <ovrin/init.h>
#include <ovrin/kallsyms.h>
#include <ovrin/lock_held.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/tracefs.h>

namespace {

enum {
	FTRACE_ITER_FILTER = 1,
	FTRACE_ITER_NOTRACE = 2,
	FTRACE_ITER_PRINTALL = 4,
	FTRACE_ITER_DO_PROBES = 8,
	FTRACE_ITER_PROBE = 16,
	FTRACE_ITER_MOD = 32,
	FTRACE_ITER_ENABLED = 64,
};

struct ftrace_iterator {
	loff_t pos;
	loff_t func_pos;
	loff_t mod_pos;
	struct ftrace_page *pg;
	int idx;
	struct dyn_ftrace *func;
	struct trace_parser parser;
	struct ftrace_hash *hash;
	// A listing's open without write: the ops' set it lists, read again
	// under ftrace_lock at each start (a change frees the set in force).
	struct ftrace_hash **shown;
	struct ftrace_ops *ops;
	struct trace_array *tr;
	struct list_head *mod_list;
	unsigned flags;
	// Where a "set_" file's listing of cached module words stands.
	struct ftrace_mod_load *mod_cur;
	const char *file_name;
};

constinit struct mutex ftrace_cmd_mutex;
BSS_INIT_LIST_HEAD(cmd_mutex_waiters, &ftrace_cmd_mutex.wait_list);
constinit struct list_head ftrace_commands;
BSS_INIT_LIST_HEAD(commands, &ftrace_commands);

// Boot filters, until start-up applies them.
constinit char ftrace_filter_buf[1024];
constinit char ftrace_notrace_buf[1024];

// --- words ---

int ftrace_process_regex(struct ftrace_iterator *iter, char *buff, int len, int enable)
{
	struct ftrace_hash *hash = iter->hash;
	char *next = strchr(buff, ':');
	if (!next) {
		int ret = match_records(hash, buff, len, nullptr);
		if (!ret)
			return -EINVAL;
		return ret < 0 ? ret : 0;
	}
	*next++ = 0;
	char *func = buff;
	char *command = next;
	char *param = strchr(command, ':');
	if (param)
		*param++ = 0;
	// The table is locked for the look-up alone: a command over every
	// function takes long, and the other arrays' commands need not wait
	// for it.  Commands are the kernel's own and never go away, so the
	// one found stays callable.
	decltype(ftrace_func_command::func) run = nullptr;
	{
		ovrin::mutex_guard lock(ftrace_cmd_mutex);
		struct ftrace_func_command *p;
		list_for_each_entry(p, &ftrace_commands, list) {
			if (!strcmp(p->name, command)) {
				run = p->func;
				break;
			}
		}
	}
	return run ? run(iter->tr, hash, func, command, param, enable) : -EINVAL;
}

// --- the "mod" command ---

void free_ftrace_mod(struct ftrace_mod_load *m)
{
	list_del(&m->list);
	kfree(m->func);
	kfree(m->module);
	kfree(m);
}

void clear_ftrace_mod_list(struct list_head *head)
{
	if (!head)
		return;
	ovrin::mutex_guard lock(ftrace_lock);
	struct ftrace_mod_load *p, *n;
	list_for_each_entry_safe(p, n, head, list)
		free_ftrace_mod(p);
}

int ftrace_add_mod(struct trace_array *tr, const char *func, const char *module, int enable)
{
	struct list_head *mod_head = enable ? &tr->mod_trace : &tr->mod_notrace;
	auto *m = static_cast<struct ftrace_mod_load *>(kzalloc(sizeof(struct ftrace_mod_load), GFP_KERNEL));
	if (!m)
		return -ENOMEM;
	m->func = kstrdup(func, GFP_KERNEL);
	m->module = kstrdup(module, GFP_KERNEL);
	m->enable = enable;
	if (!m->func || !m->module) {
		kfree(m->func);
		kfree(m->module);
		kfree(m);
		return -ENOMEM;
	}
	list_add(&m->list, mod_head);
	return 0;
}

bool module_exists(const char *module)
{
	char modname[76];
	int n = snprintf(modname, sizeof modname, "%s:__this_module", module);
	if (n >= int(sizeof modname))
		return false;
	return kallsyms_lookup_name(modname) != 0;
}

int cache_mod(struct trace_array *tr, const char *func, char *module, int enable)
{
	struct list_head *head = enable ? &tr->mod_trace : &tr->mod_notrace;
	ovrin::mutex_guard lock(ftrace_lock);
	if (func[0] == '!') {
		func++;
		int ret = -EINVAL;
		struct ftrace_mod_load *p, *n;
		list_for_each_entry_safe(p, n, head, list) {
			if (strcmp(p->module, module))
				continue;
			if (strcmp(func, "*") && strcmp(func, p->func))
				continue;
			free_ftrace_mod(p);
			ret = 0;
		}
		return ret;
	}
	if (module_exists(module))
		return -EINVAL;
	return ftrace_add_mod(tr, func, module, enable);
}

int ftrace_mod_callback(struct trace_array *tr, struct ftrace_hash *hash, char *func_orig, char *, char *module,
			int enable)
{
	if (!tr)
		return -ENODEV;
	if (!module)
		return -EINVAL;
	char *func = kstrdup(func_orig, GFP_KERNEL);
	if (!func)
		return -ENOMEM;
	int ret = match_records(hash, func, int(strlen(func)), module);
	kfree(func);
	if (ret)
		return ret < 0 ? ret : 0;
	return cache_mod(tr, func_orig, module, enable);
}

constinit struct ftrace_func_command ftrace_mod_cmd;

// --- listing ---

bool record_shown(struct ftrace_iterator *iter, struct dyn_ftrace *rec)
{
	if ((iter->flags & (FTRACE_ITER_FILTER | FTRACE_ITER_NOTRACE)) && !ftrace_lookup_ip(iter->hash, rec->ip))
		return false;
	if ((iter->flags & FTRACE_ITER_ENABLED) && !(rec->flags & FTRACE_FL_ENABLED))
		return false;
	return true;
}

// The next record shown after the cursor, moving it there.
struct dyn_ftrace *t_func_next(struct ftrace_iterator *iter)
{
	for (;;) {
		if (!iter->pg)
			return nullptr;
		if (iter->idx >= iter->pg->index) {
			iter->pg = iter->pg->next;
			iter->idx = 0;
			continue;
		}
		struct dyn_ftrace *rec = &iter->pg->records[iter->idx++];
		if (record_shown(iter, rec))
			return rec;
	}
}

struct ftrace_mod_load *t_mod_next(struct ftrace_iterator *iter)
{
	if (!iter->mod_list)
		return nullptr;
	struct list_head *next = iter->mod_cur ? iter->mod_cur->list.next : iter->mod_list->next;
	if (next == iter->mod_list)
		return nullptr;
	return list_entry(next, struct ftrace_mod_load, list);
}

// The item at the cursor's next position: a record, then the module
// words; the iterator says which part it is in.
void *t_next_item(struct ftrace_iterator *iter)
{
	if (!(iter->flags & FTRACE_ITER_MOD)) {
		iter->func = t_func_next(iter);
		if (iter->func)
			return iter;
		iter->flags |= FTRACE_ITER_MOD;
		iter->mod_cur = nullptr;
	}
	if (!(iter->flags & (FTRACE_ITER_FILTER | FTRACE_ITER_NOTRACE)))
		return nullptr;
	if (!(iter->flags & FTRACE_ITER_PROBE)) {
		iter->mod_cur = t_mod_next(iter);
		if (iter->mod_cur)
			return iter;
		// The probes, all in one item.
		iter->flags |= FTRACE_ITER_PROBE;
		if ((iter->flags & FTRACE_ITER_DO_PROBES) && iter->tr && !list_empty(&iter->tr->func_probes))
			return iter;
	}
	return nullptr;
}

void *t_start(struct seq_file *m, loff_t *pos)
{
	auto *iter = static_cast<struct ftrace_iterator *>(m->private_);
	mutex_lock(&ftrace_lock);
	if (unlikely(ftrace_disabled))
		return nullptr;
	// Every start walks again from the first group.
	iter->pg = ftrace_pages_start;
	iter->idx = 0;
	iter->func = nullptr;
	iter->mod_cur = nullptr;
	iter->flags &= ~(FTRACE_ITER_MOD | FTRACE_ITER_PROBE | FTRACE_ITER_PRINTALL);
	if (iter->shown)
		iter->hash = *iter->shown;
	loff_t l = 0;
	if ((iter->flags & (FTRACE_ITER_FILTER | FTRACE_ITER_NOTRACE)) && ftrace_hash_empty(iter->hash)) {
		if (*pos == 0) {
			iter->flags |= FTRACE_ITER_PRINTALL;
			return iter;
		}
		l = 1;
	}
	void *p = t_next_item(iter);
	for (; p && l < *pos; l++)
		p = t_next_item(iter);
	return p;
}

void *t_next(struct seq_file *m, void *, loff_t *pos)
{
	auto *iter = static_cast<struct ftrace_iterator *>(m->private_);
	(*pos)++;
	iter->flags &= ~FTRACE_ITER_PRINTALL;
	return t_next_item(iter);
}

void t_stop(struct seq_file *, void *)
{
	mutex_unlock(&ftrace_lock);
}

int t_show(struct seq_file *m, void *)
{
	auto *iter = static_cast<struct ftrace_iterator *>(m->private_);
	if (iter->flags & FTRACE_ITER_PRINTALL) {
		seq_puts(m, iter->flags & FTRACE_ITER_NOTRACE ? "#### no functions disabled ####\n"
							      : "#### all functions enabled ####\n");
		return 0;
	}
	if (iter->flags & FTRACE_ITER_PROBE) {
		ftrace_probe_show(m, iter->tr);
		return 0;
	}
	if (iter->flags & FTRACE_ITER_MOD) {
		struct ftrace_mod_load *ml = iter->mod_cur;
		seq_printf(m, "%s:mod:%s\n", ml->func && ml->func[0] ? ml->func : "*", ml->module);
		return 0;
	}
	struct dyn_ftrace *rec = iter->func;
	if (!rec)
		return 0;
	seq_printf(m, "%ps", reinterpret_cast<void *>(rec->ip));
	if (iter->flags & FTRACE_ITER_ENABLED)
		seq_printf(m, " (%ld)%s%s%s", long(rec->flags & FTRACE_REF_MAX),
			   rec->flags & FTRACE_FL_REGS ? " R" : "  ", rec->flags & FTRACE_FL_IPMODIFY ? " I" : "  ",
			   rec->flags & FTRACE_FL_DIRECT ? " D" : "  ");
	seq_putc(m, '\n');
	return 0;
}

constexpr struct seq_operations show_ftrace_seq_ops = {
	.start = t_start, .stop = t_stop, .next = t_next, .show = t_show};

int listing_open(struct file *file, unsigned flags)
{
	auto *iter = static_cast<struct ftrace_iterator *>(
		__seq_open_private(file, &show_ftrace_seq_ops, sizeof(struct ftrace_iterator)));
	if (!iter)
		return -ENOMEM;
	iter->pg = ftrace_pages_start;
	iter->flags = flags;
	iter->ops = &global_ops;
	return 0;
}

int ftrace_avail_open(struct inode *, struct file *file)
{
	int ret = security_locked_down(LOCKDOWN_TRACEFS);
	if (ret)
		return ret;
	if (unlikely(ftrace_disabled))
		return -ENODEV;
	return listing_open(file, 0);
}

int ftrace_enabled_open(struct inode *, struct file *file)
{
	return listing_open(file, FTRACE_ITER_ENABLED);
}

// --- the "set_" files ---

int ftrace_regex_open(struct ftrace_ops *ops, unsigned flag, struct inode *inode, struct file *file, const char *name)
{
	ftrace_ops_init(ops);
	auto *tr = static_cast<struct trace_array *>(ops->private_data);
	if (unlikely(ftrace_disabled))
		return -ENODEV;
	if (tr && tracing_check_open_get_tr(tr))
		return -ENODEV;
	auto *iter = static_cast<struct ftrace_iterator *>(kzalloc(sizeof(struct ftrace_iterator), GFP_KERNEL));
	if (!iter)
		goto out;
	if (trace_parser_get_init(&iter->parser, FTRACE_BUFF_MAX + 1)) {
		kfree(iter);
		goto out;
	}
	iter->ops = ops;
	iter->flags = flag;
	iter->tr = tr;
	iter->file_name = name;
	int ret;
	{
		ovrin::mutex_guard regex(ops->func_hash->regex_lock);
		struct ftrace_hash **live;
		if (flag & FTRACE_ITER_NOTRACE) {
			live = &ops->func_hash->notrace_hash;
			iter->mod_list = tr ? &tr->mod_notrace : nullptr;
		} else {
			live = &ops->func_hash->filter_hash;
			iter->mod_list = tr ? &tr->mod_trace : nullptr;
		}
		ret = 0;
		if (file->f_mode & FMODE_WRITE) {
			const int size_bits = FTRACE_HASH_DEFAULT_BITS;
			if (file->f_flags & O_TRUNC) {
				iter->hash = alloc_ftrace_hash(size_bits);
				clear_ftrace_mod_list(iter->mod_list);
			} else {
				iter->hash = alloc_and_copy_ftrace_hash(size_bits, *live);
			}
			if (!iter->hash)
				ret = -ENOMEM;
			// A word runs on from one write to the next, wherever a
			// write says it goes: a write at a position means nothing
			// here, and would go around the position lock that keeps
			// two writers of one open file off each other's words.
			file->f_mode &= ~FMODE_PWRITE;
		} else {
			iter->shown = live;
		}
		if (!ret && (file->f_mode & FMODE_READ)) {
			iter->pg = ftrace_pages_start;
			ret = seq_open(file, &show_ftrace_seq_ops);
			if (!ret)
				static_cast<struct seq_file *>(file->private_data)->private_ = iter;
		} else if (!ret) {
			file->private_data = iter;
		}
	}
	// Undone outside the set's lock: the array's reference goes under
	// trace_types_lock, which is taken before the set's lock (a module's
	// removal clears its functions from every array's sets so).
	if (ret) {
		if (file->f_mode & FMODE_WRITE)
			free_ftrace_hash(iter->hash);
		trace_parser_put(&iter->parser);
		kfree(iter);
		if (tr)
			trace_array_put(tr);
		return ret;
	}
	return 0;
out:
	if (tr)
		trace_array_put(tr);
	return -ENOMEM;
}

struct ftrace_iterator *file_iter(struct file *file)
{
	if (file->f_mode & FMODE_READ)
		return static_cast<struct ftrace_iterator *>(
			static_cast<struct seq_file *>(file->private_data)->private_);
	return static_cast<struct ftrace_iterator *>(file->private_data);
}

// A filter file's set is its array's: the array is found first, by the
// list of arrays, and held while the set is opened, as an instance's
// removal frees the set before it takes the files away (and sleeps in
// between): an open that came then would read freed memory.
int filter_file_open(struct inode *inode, struct file *file, unsigned flag, const char *name)
{
	auto *ops = static_cast<struct ftrace_ops *>(inode->i_private);
	struct trace_array *tr = trace_array_get_by_ops(ops);
	if (!tr)
		return -ENODEV;
	int ret = ftrace_regex_open(ops, flag, inode, file, name);
	trace_array_put(tr);
	return ret;
}

int ftrace_filter_open(struct inode *inode, struct file *file)
{
	return filter_file_open(inode, file, FTRACE_ITER_FILTER | FTRACE_ITER_DO_PROBES, "set_ftrace_filter");
}

int ftrace_notrace_open(struct inode *inode, struct file *file)
{
	return filter_file_open(inode, file, FTRACE_ITER_NOTRACE, "set_ftrace_notrace");
}

ssize_t ftrace_regex_write(struct file *file, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos, int enable)
{
	if (!cnt)
		return 0;
	struct ftrace_iterator *iter = file_iter(file);
	if (unlikely(ftrace_disabled))
		return -ENODEV;
	struct trace_parser *parser = &iter->parser;
	ssize_t read = 0;
	while (cnt) {
		// A word the last write left unfinished goes on.
		loff_t pos = parser->cont ? 1 : 0;
		ssize_t ret = trace_get_user(parser, ubuf, cnt, &pos);
		if (ret < 0)
			return read ? read : ret;
		read += ret;
		ubuf += long(ret);
		cnt -= size_t(ret);
		if (!trace_parser_loaded(parser) || trace_parser_cont(parser))
			continue;
		int err = ftrace_process_regex(iter, parser->buffer, int(parser->idx), enable);
		trace_parser_clear(parser);
		if (err < 0)
			return err;
	}
	*ppos += read;
	return read;
}

ssize_t ftrace_filter_write(struct file *file, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	return ftrace_regex_write(file, ubuf, cnt, ppos, 1);
}

ssize_t ftrace_notrace_write(struct file *file, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	return ftrace_regex_write(file, ubuf, cnt, ppos, 0);
}

int ftrace_regex_release(struct inode *inode, struct file *file)
{
	struct ftrace_iterator *iter = file_iter(file);
	if (file->f_mode & FMODE_READ)
		seq_release(inode, file);
	struct trace_parser *parser = &iter->parser;
	int enable = !(iter->flags & FTRACE_ITER_NOTRACE);
	if (trace_parser_loaded(parser)) {
		parser->buffer[parser->idx] = 0;
		ftrace_process_regex(iter, parser->buffer, int(parser->idx), enable);
	}
	trace_parser_put(parser);
	if (file->f_mode & FMODE_WRITE) {
		ovrin::mutex_guard regex(iter->ops->func_hash->regex_lock);
		struct ftrace_hash **orig_hash;
		if (enable) {
			orig_hash = &iter->ops->func_hash->filter_hash;
			if (iter->tr && !list_empty(&iter->tr->mod_trace))
				iter->hash->flags |= FTRACE_HASH_FL_MOD;
			else
				iter->hash->flags &= ~FTRACE_HASH_FL_MOD;
		} else {
			orig_hash = &iter->ops->func_hash->notrace_hash;
		}
		int ret;
		{
			ovrin::mutex_guard lock(ftrace_lock);
			ret = ftrace_hash_move_and_update_ops(iter->ops, orig_hash, iter->hash, enable);
		}
		// The set could not be installed: the old one stays in force,
		// and the writer learns why.
		if (ret)
			pr_warn("ftrace: %s not applied (error %d), the previous set stays\n", iter->file_name, ret);
		free_ftrace_hash(iter->hash);
	}
	if (iter->tr)
		trace_array_put(iter->tr);
	kfree(iter);
	return 0;
}

constexpr struct file_operations ftrace_avail_fops = {
	.llseek = seq_lseek, .read = seq_read, .open = ftrace_avail_open, .release = seq_release_private};

constexpr struct file_operations ftrace_enabled_fops = {
	.llseek = seq_lseek, .read = seq_read, .open = ftrace_enabled_open, .release = seq_release_private};

constexpr struct file_operations ftrace_filter_fops = {
	.llseek = tracing_lseek,
	.read = seq_read,
	.write = ftrace_filter_write,
	.open = ftrace_filter_open,
	.release = ftrace_regex_release,
};

constexpr struct file_operations ftrace_notrace_fops = {
	.llseek = tracing_lseek,
	.read = seq_read,
	.write = ftrace_notrace_write,
	.open = ftrace_notrace_open,
	.release = ftrace_regex_release,
};

// Words kept for a module, applied as it comes.
void process_mod_list(struct list_head *head, struct ftrace_ops *ops, const char *mod, bool enable)
{
	LIST_HEAD(process_mods);
	ovrin::mutex_guard regex(ops->func_hash->regex_lock);
	struct ftrace_hash **orig_hash = enable ? &ops->func_hash->filter_hash : &ops->func_hash->notrace_hash;
	struct ftrace_hash *new_hash = alloc_and_copy_ftrace_hash(FTRACE_HASH_DEFAULT_BITS, *orig_hash);
	if (!new_hash)
		return;
	{
		ovrin::mutex_guard lock(ftrace_lock);
		struct ftrace_mod_load *ftrace_mod, *n;
		list_for_each_entry_safe(ftrace_mod, n, head, list) {
			if (strcmp(ftrace_mod->module, mod))
				continue;
			char *func = kstrdup(ftrace_mod->func[0] ? ftrace_mod->func : "*", GFP_KERNEL);
			if (!func)
				continue;
			list_move(&ftrace_mod->list, &process_mods);
			kfree(ftrace_mod->func);
			ftrace_mod->func = func;
		}
	}
	struct ftrace_mod_load *ftrace_mod, *n;
	list_for_each_entry_safe(ftrace_mod, n, &process_mods, list) {
		match_records(new_hash, ftrace_mod->func, int(strlen(ftrace_mod->func)), ftrace_mod->module);
		free_ftrace_mod(ftrace_mod);
	}
	if (enable && list_empty(head))
		new_hash->flags &= ~FTRACE_HASH_FL_MOD;
	{
		ovrin::mutex_guard lock(ftrace_lock);
		ftrace_hash_move_and_update_ops(ops, orig_hash, new_hash, enable);
	}
	free_ftrace_hash(new_hash);
}

int set_ftrace_filter_option(char *str)
{
	strscpy(ftrace_filter_buf, str, sizeof ftrace_filter_buf);
	return 1;
}

int set_ftrace_notrace_option(char *str)
{
	strscpy(ftrace_notrace_buf, str, sizeof ftrace_notrace_buf);
	return 1;
}

} // namespace

__setup("ftrace_filter=", set_ftrace_filter_option);
__setup("ftrace_notrace=", set_ftrace_notrace_option);

extern "C" {

int register_ftrace_command(struct ftrace_func_command *cmd)
{
	ovrin::mutex_guard lock(ftrace_cmd_mutex);
	struct ftrace_func_command *p;
	list_for_each_entry(p, &ftrace_commands, list) {
		if (!strcmp(cmd->name, p->name))
			return -EBUSY;
	}
	list_add(&cmd->list, &ftrace_commands);
	return 0;
}

int unregister_ftrace_command(struct ftrace_func_command *cmd)
{
	ovrin::mutex_guard lock(ftrace_cmd_mutex);
	struct ftrace_func_command *p, *n;
	list_for_each_entry_safe(p, n, &ftrace_commands, list) {
		if (!strcmp(cmd->name, p->name)) {
			list_del_init(&p->list);
			return 0;
		}
	}
	return -ENODEV;
}

int ftrace_mod_cmd_init(void)
{
	ftrace_mod_cmd.name = "mod";
	ftrace_mod_cmd.func = ftrace_mod_callback;
	return register_ftrace_command(&ftrace_mod_cmd);
}

void ftrace_create_filter_files(struct ftrace_ops *ops, struct dentry *parent)
{
	tracefs_create_file("set_ftrace_filter", 0644, parent, ops, &ftrace_filter_fops);
	tracefs_create_file("set_ftrace_notrace", 0644, parent, ops, &ftrace_notrace_fops);
}

void ftrace_destroy_filter_files(struct ftrace_ops *ops)
{
	ovrin::mutex_guard lock(ftrace_lock);
	if (ops->flags & FTRACE_OPS_FL_ENABLED)
		ftrace_shutdown(ops, 0);
	ops->flags |= FTRACE_OPS_FL_DELETED;
	ftrace_free_filter(ops);
}

void ftrace_init_tracefs_toplevel(struct trace_array *tr, struct dentry *d_tracer)
{
	WARN_ON(!(tr->flags & TRACE_ARRAY_FL_GLOBAL));
	tracefs_create_file("available_filter_functions", 0444, d_tracer, nullptr, &ftrace_avail_fops);
	tracefs_create_file("enabled_functions", 0444, d_tracer, nullptr, &ftrace_enabled_fops);
	ftrace_create_filter_files(&global_ops, d_tracer);
}

void ftrace_module_enable_filters(struct module *mod)
{
	ovrin::mutex_guard lock(trace_types_lock);
	struct trace_array *tr;
	list_for_each_entry(tr, &ftrace_trace_arrays, list) {
		if (!tr->ops || !tr->ops->func_hash)
			continue;
		if (!list_empty(&tr->mod_trace))
			process_mod_list(&tr->mod_trace, tr->ops, mod->name, true);
		if (!list_empty(&tr->mod_notrace))
			process_mod_list(&tr->mod_notrace, tr->ops, mod->name, false);
	}
}

int ftrace_set_early_filter(struct ftrace_ops *ops, char *buf, int enable)
{
	ftrace_ops_init(ops);
	char *func;
	while (buf) {
		func = strsep(&buf, ",");
		if (enable)
			ftrace_set_filter(ops, reinterpret_cast<unsigned char *>(func), int(strlen(func)), 0);
		else
			ftrace_set_notrace(ops, reinterpret_cast<unsigned char *>(func), int(strlen(func)), 0);
	}
	return 0;
}

void set_ftrace_early_filters(void)
{
	if (ftrace_filter_buf[0])
		ftrace_set_early_filter(&global_ops, ftrace_filter_buf, 1);
	if (ftrace_notrace_buf[0])
		ftrace_set_early_filter(&global_ops, ftrace_notrace_buf, 0);
}

} // extern "C"

core_initcall(ftrace_mod_cmd_init);
