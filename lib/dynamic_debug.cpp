// Dynamic debug: the tables of call sites (one per run of a module's
// consecutive records), the query language that switches them (words,
// flags, match specifications), the control files that list and change
// them, the boot options and module arguments, and the message functions
// the sites call with their prefixes.
#define MODULE_PARAM_PREFIX "dynamic_debug."

#include <ovrin/bug.h>
#include <ovrin/ctype.h>
#include <ovrin/debugfs.h>
#include <ovrin/device.h>
#include <ovrin/dynamic_debug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/limits.h>
#include <ovrin/list.h>
#include <ovrin/moduleparam.h>
#include <ovrin/mutex.h>
#include <ovrin/netdevice.h>
#include <ovrin/parser.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/string_helpers.h>

#include "dynamic_debug_internal.h"

#define dd_err(fmt, ...) pr_err("dyndbg: " fmt, ##__VA_ARGS__)
#define dd_warn(fmt, ...) pr_warn("dyndbg: " fmt, ##__VA_ARGS__)
#define dd_info(fmt, ...) pr_info("dyndbg: " fmt, ##__VA_ARGS__)
#define vpr_info(fmt, ...)                           \
	do {                                         \
		if (verbose)                         \
			dd_info(fmt, ##__VA_ARGS__); \
	} while (0)
#define v2pr_info(fmt, ...)                          \
	do {                                         \
		if (verbose > 1)                     \
			dd_info(fmt, ##__VA_ARGS__); \
	} while (0)

namespace {

struct ddebug_table {
	struct list_head link;
	const char *mod_name;
	unsigned int num_ddebugs;
	struct _ddebug *ddebugs;
};

struct ddebug_query {
	const char *filename;
	const char *module;
	const char *function;
	const char *format;
	unsigned int first_lineno, last_lineno;
};

struct ddebug_iter {
	struct ddebug_table *table;
	unsigned int idx;
};

struct flag_settings {
	unsigned int flags;
	unsigned int mask;
};

struct flagsbuf {
	char buf[7]; // the letters of five flags, or "_", and a terminator
};

constexpr struct {
	unsigned int flag;
	char opt_char;
} opt_array[] = {
	{DDEBUG_FLAG_PRINT, 'p'},	{DDEBUG_FLAG_INCL_MODNAME, 'm'}, {DDEBUG_FLAG_INCL_FUNCNAME, 'f'},
	{DDEBUG_FLAG_INCL_LINENO, 'l'}, {DDEBUG_FLAG_INCL_TID, 't'},	 {DDEBUG_FLAG_NONE, '_'},
};

constexpr int MAXWORDS = 9;
constexpr size_t USER_BUF_PAGE = 4096;
constexpr size_t DDEBUG_STRING_SIZE = 1024;
constexpr int PREFIX_SIZE = 64;

LIST_HEAD(ddebug_tables);
DEFINE_MUTEX(ddebug_lock);
int ddebug_init_success;
char ddebug_setup_string[DDEBUG_STRING_SIZE];
int verbose;

// The source root as this file saw it, removed from file names that begin
// with it (sources are compiled with names relative to the root, so this
// is usually nothing).
const char *trim_prefix(const char *path)
{
	static const char self[] = __FILE__;
	static const char tail[] = "lib/dynamic_debug.cpp";
	size_t skip = sizeof self - sizeof tail;
	if (strncmp(path, self, skip))
		skip = 0;
	return path + skip;
}

char *ddebug_describe_flags(unsigned int flags, struct flagsbuf *fb)
{
	char *p = fb->buf;
	for (const auto &o : opt_array)
		if (flags & o.flag)
			*p++ = o.opt_char;
	if (p == fb->buf)
		*p++ = '_';
	*p = '\0';
	return fb->buf;
}

void vpr_info_dq(const struct ddebug_query *query, const char *msg)
{
	int fmtlen = 0;
	if (query->format) {
		fmtlen = int(strlen(query->format));
		while (fmtlen && query->format[fmtlen - 1] == '\n')
			fmtlen--;
	}
	vpr_info("%s: func=\"%s\" file=\"%s\" module=\"%s\" format=\"%.*s\" lineno=%u-%u\n", msg, query->function ?: "",
		 query->filename ?: "", query->module ?: "", fmtlen, query->format ?: "", query->first_lineno,
		 query->last_lineno);
}

int ddebug_change(const struct ddebug_query *query, const struct flag_settings *modifiers)
{
	int nfound = 0;
	struct flagsbuf fbuf;
	{
		ovrin::mutex_guard lock(ddebug_lock);
		struct ddebug_table *dt;
		list_for_each_entry(dt, &ddebug_tables, link) {
			if (query->module && !match_wildcard(query->module, dt->mod_name))
				continue;
			for (unsigned int i = 0; i < dt->num_ddebugs; i++) {
				struct _ddebug *dp = &dt->ddebugs[i];
				if (query->filename && !match_wildcard(query->filename, dp->filename) &&
				    !match_wildcard(query->filename, kbasename(dp->filename)) &&
				    !match_wildcard(query->filename, trim_prefix(dp->filename)))
					continue;
				if (query->function && !match_wildcard(query->function, dp->function))
					continue;
				if (query->format) {
					if (*query->format == '^') {
						if (strncmp(dp->format, query->format + 1, strlen(query->format + 1)))
							continue;
					} else if (!strstr(dp->format, query->format)) {
						continue;
					}
				}
				if (query->first_lineno && dp->lineno < query->first_lineno)
					continue;
				if (query->last_lineno && dp->lineno > query->last_lineno)
					continue;
				nfound++;
				unsigned int newflags = (dp->flags & modifiers->mask) | modifiers->flags;
				if (newflags == dp->flags)
					continue;
				if (dp->flags & DDEBUG_FLAG_PRINT) {
					if (!(newflags & DDEBUG_FLAG_PRINT))
						static_branch_disable(&dp->key.dd_key_true);
				} else if (newflags & DDEBUG_FLAG_PRINT) {
					static_branch_enable(&dp->key.dd_key_true);
				}
				dp->flags = newflags & 0xff;
				v2pr_info("changed %s:%d [%s]%s =%s\n", trim_prefix(dp->filename), dp->lineno,
					  dt->mod_name, dp->function, ddebug_describe_flags(dp->flags, &fbuf));
			}
		}
	}
	if (!nfound && verbose)
		dd_info("no matches for query\n");
	return nfound;
}

// Cuts the query into at most MAXWORDS words in place ("#" starts a
// comment, quotes group); the count, or -EINVAL.
int ddebug_tokenize(char *buf, char *words[], int maxwords)
{
	int nwords = 0;
	while (*buf) {
		char *end;
		buf = skip_spaces(buf);
		if (!*buf)
			break;
		if (*buf == '#')
			break; // the rest is a comment
		if (*buf == '"' || *buf == '\'') {
			int quote = *buf++;
			for (end = buf; *end && *end != quote; end++)
				;
			if (!*end) {
				dd_err("unclosed quote: %s\n", buf);
				return -EINVAL;
			}
		} else {
			for (end = buf; *end && !isspace(*end); end++)
				;
		}
		if (nwords == maxwords) {
			dd_err("too many words, legal max <=%d\n", maxwords);
			return -EINVAL;
		}
		if (*end)
			*end++ = '\0';
		words[nwords++] = buf;
		buf = end;
	}
	if (verbose) {
		dd_info("split into words:");
		for (int i = 0; i < nwords; i++)
			pr_cont(" \"%s\"", words[i]);
		pr_cont("\n");
	}
	return nwords;
}

int parse_lineno(const char *str, unsigned int *val)
{
	if (*str == '\0') {
		*val = 0;
		return 0;
	}
	if (kstrtouint(str, 10, val) < 0) {
		dd_err("bad line-number: %s\n", str);
		return -EINVAL;
	}
	return 0;
}

int parse_linerange(struct ddebug_query *query, char *first)
{
	if (query->first_lineno || query->last_lineno) {
		dd_err("match-spec: line used 2x\n");
		return -EINVAL;
	}
	char *last = strchr(first, '-');
	if (last)
		*last++ = '\0';
	if (parse_lineno(first, &query->first_lineno) < 0)
		return -EINVAL;
	if (last) {
		if (parse_lineno(last, &query->last_lineno) < 0)
			return -EINVAL;
		// An empty (or zero) upper end is open.
		if (query->last_lineno == 0)
			query->last_lineno = UINT_MAX;
		if (query->last_lineno < query->first_lineno) {
			dd_err("last-line:%d < 1st-line:%d\n", query->last_lineno, query->first_lineno);
			return -EINVAL;
		}
	} else {
		query->last_lineno = query->first_lineno;
	}
	vpr_info("parsed line %d-%d\n", query->first_lineno, query->last_lineno);
	return 0;
}

int check_set(const char **dest, char *src, const char *name)
{
	if (*dest) {
		dd_err("match-spec:%s val:%s overridden by %s\n", name, *dest, src);
		return -EINVAL;
	}
	*dest = src;
	return 0;
}

int ddebug_parse_query(char *words[], int nwords, struct ddebug_query *query, const char *modname)
{
	if (nwords % 2 != 0) {
		dd_err("expecting pairs of match-spec <value>\n");
		return -EINVAL;
	}
	for (int i = 0; i < nwords; i += 2) {
		char *keyword = words[i];
		char *arg = words[i + 1];
		int rc = 0;
		if (!strcmp(keyword, "func")) {
			rc = check_set(&query->function, arg, "func");
		} else if (!strcmp(keyword, "file")) {
			if (check_set(&query->filename, arg, "file"))
				return -EINVAL;
			// A tail after ':' is a function or a line range.
			char *fline = strchr(arg, ':');
			if (!fline)
				continue;
			*fline++ = '\0';
			if (isalpha(*fline) || *fline == '*' || *fline == '?') {
				if (check_set(&query->function, fline, "func"))
					return -EINVAL;
			} else if (parse_linerange(query, fline)) {
				return -EINVAL;
			}
		} else if (!strcmp(keyword, "module")) {
			rc = check_set(&query->module, arg, "module");
		} else if (!strcmp(keyword, "format")) {
			string_unescape_inplace(arg, UNESCAPE_SPACE | UNESCAPE_OCTAL | UNESCAPE_SPECIAL);
			rc = check_set(&query->format, arg, "format");
		} else if (!strcmp(keyword, "line")) {
			if (parse_linerange(query, arg))
				return -EINVAL;
		} else {
			dd_err("unknown keyword \"%s\"\n", keyword);
			return -EINVAL;
		}
		if (rc)
			return rc;
	}
	if (!query->module && modname)
		query->module = modname;
	vpr_info_dq(query, "parsed");
	return 0;
}

int ddebug_parse_flags(const char *str, struct flag_settings *modifiers)
{
	int op;
	switch (*str) {
	case '+':
	case '-':
	case '=':
		op = *str++;
		break;
	default:
		dd_err("bad flag-op %c, at start of %s\n", *str, str);
		return -EINVAL;
	}
	vpr_info("op='%c'\n", op);
	for (; *str; ++str) {
		int i;
		for (i = int(ARRAY_SIZE(opt_array)) - 1; i >= 0; i--) {
			if (*str == opt_array[i].opt_char) {
				modifiers->flags |= opt_array[i].flag;
				break;
			}
		}
		if (i < 0) {
			dd_err("unknown flag '%c'\n", *str);
			return -EINVAL;
		}
	}
	vpr_info("flags=0x%x\n", modifiers->flags);
	switch (op) {
	case '=':
		modifiers->mask = 0;
		break;
	case '+':
		modifiers->mask = ~0U;
		break;
	case '-':
		modifiers->mask = ~modifiers->flags;
		modifiers->flags = 0;
		break;
	}
	vpr_info("*flagsp=0x%x *maskp=0x%x\n", modifiers->flags, modifiers->mask);
	return 0;
}

int ddebug_exec_query(char *query_string, const char *modname)
{
	struct flag_settings modifiers = {};
	struct ddebug_query query = {};
	char *words[MAXWORDS];
	int nwords = ddebug_tokenize(query_string, words, MAXWORDS);
	if (nwords <= 0) {
		dd_err("tokenize failed\n");
		return -EINVAL;
	}
	// The flags come last, so that the rest are pairs.
	if (ddebug_parse_flags(words[nwords - 1], &modifiers)) {
		dd_err("flags parse failed\n");
		return -EINVAL;
	}
	if (ddebug_parse_query(words, nwords - 1, &query, modname)) {
		dd_err("query parse failed\n");
		return -EINVAL;
	}
	int nfound = ddebug_change(&query, &modifiers);
	vpr_info_dq(&query, nfound ? "applied" : "no-match");
	return nfound;
}

int ddebug_dyndbg_param_cb(char *param, char *val, const char *modname, int on_err)
{
	char *sep = strchr(param, '.');
	if (sep) {
		*sep = '\0';
		modname = param;
		param = sep + 1;
	}
	if (strcmp(param, "dyndbg"))
		return on_err;
	char plus_p[] = "+p";
	// A failing query does not stop the boot or the module's loading.
	ddebug_exec_queries(val ? val : plus_p, modname);
	return 0;
}

int ddebug_dyndbg_boot_param_cb(char *param, char *val, const char *, void *)
{
	vpr_info("%s=\"%s\"\n", param, val);
	return ddebug_dyndbg_param_cb(param, val, nullptr, 0);
}

void ddebug_table_free(struct ddebug_table *dt)
{
	list_del_init(&dt->link);
	kfree(dt);
}

// The control file's reader: position 0 the header, then every site,
// tables newest first.
struct _ddebug *ddebug_iter_first(struct ddebug_iter *iter)
{
	if (list_empty(&ddebug_tables)) {
		iter->table = nullptr;
		return nullptr;
	}
	iter->table = list_entry(ddebug_tables.next, struct ddebug_table, link);
	iter->idx = 0;
	return &iter->table->ddebugs[iter->idx];
}

struct _ddebug *ddebug_iter_next(struct ddebug_iter *iter)
{
	if (!iter->table)
		return nullptr;
	if (++iter->idx == iter->table->num_ddebugs) {
		iter->idx = 0;
		if (list_is_last(&iter->table->link, &ddebug_tables)) {
			iter->table = nullptr;
			return nullptr;
		}
		iter->table = list_entry(iter->table->link.next, struct ddebug_table, link);
	}
	return &iter->table->ddebugs[iter->idx];
}

void *ddebug_proc_start(struct seq_file *m, loff_t *pos)
{
	auto *iter = static_cast<struct ddebug_iter *>(m->private_);
	// Held from one batch's start to its stop.
	mutex_lock(&ddebug_lock);
	if (!*pos)
		return SEQ_START_TOKEN;
	if (*pos < 0)
		return nullptr;
	struct _ddebug *dp = ddebug_iter_first(iter);
	for (loff_t n = *pos; dp && --n > 0;)
		dp = ddebug_iter_next(iter);
	return dp;
}

void *ddebug_proc_next(struct seq_file *m, void *p, loff_t *pos)
{
	auto *iter = static_cast<struct ddebug_iter *>(m->private_);
	struct _ddebug *dp = p == SEQ_START_TOKEN ? ddebug_iter_first(iter) : ddebug_iter_next(iter);
	++*pos;
	return dp;
}

int ddebug_proc_show(struct seq_file *m, void *p)
{
	auto *iter = static_cast<struct ddebug_iter *>(m->private_);
	auto *dp = static_cast<struct _ddebug *>(p);
	struct flagsbuf flags;
	if (p == SEQ_START_TOKEN) {
		seq_puts(m, "# filename:lineno [module]function flags format\n");
		return 0;
	}
	seq_printf(m, "%s:%u [%s]%s =%s \"", trim_prefix(dp->filename), dp->lineno, iter->table->mod_name, dp->function,
		   ddebug_describe_flags(dp->flags, &flags));
	seq_escape(m, dp->format, "\t\r\n\"");
	seq_puts(m, "\"\n");
	return 0;
}

void ddebug_proc_stop(struct seq_file *, void *)
{
	mutex_unlock(&ddebug_lock);
}

const struct seq_operations ddebug_proc_seqops = {
	.start = ddebug_proc_start,
	.stop = ddebug_proc_stop,
	.next = ddebug_proc_next,
	.show = ddebug_proc_show,
};

int ddebug_proc_open(struct inode *, struct file *file)
{
	vpr_info("called\n");
	return seq_open_private(file, &ddebug_proc_seqops, sizeof(struct ddebug_iter));
}

ssize_t ddebug_proc_write(struct file *, user_ptr<const char> ubuf, size_t len, loff_t *offp)
{
	if (len == 0)
		return 0;
	if (len > USER_BUF_PAGE - 1) {
		dd_warn("expected <%d bytes into control\n", int(USER_BUF_PAGE));
		return -E2BIG;
	}
	auto *tmpbuf = static_cast<char *>(memdup_user_nul(ubuf.cast<const void>(), len));
	if (IS_ERR(tmpbuf))
		return PTR_ERR(tmpbuf);
	vpr_info("read %d bytes from userspace\n", int(len));
	int ret = ddebug_exec_queries(tmpbuf, nullptr);
	kfree(tmpbuf);
	if (ret < 0)
		return ret;
	*offp += len;
	return ssize_t(len);
}

const struct file_operations ddebug_proc_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = ddebug_proc_write,
	.open = ddebug_proc_open,
	.release = seq_release_private,
};

const struct proc_ops proc_fops = {
	.proc_open = ddebug_proc_open,
	.proc_read = seq_read,
	.proc_write = ddebug_proc_write,
	.proc_lseek = seq_lseek,
	.proc_release = seq_release_private,
};

int __init dynamic_debug_init_control(void)
{
	if (!ddebug_init_success)
		return -ENODEV;
	if (debugfs_initialized()) {
		struct dentry *debugfs_dir = debugfs_create_dir("dynamic_debug", nullptr);
		debugfs_create_file("control", 0644, debugfs_dir, nullptr, &ddebug_proc_fops);
	}
	struct proc_dir_entry *procfs_dir = proc_mkdir("dynamic_debug", nullptr);
	if (procfs_dir)
		proc_create("control", 0644, procfs_dir, &proc_fops);
	return 0;
}
fs_initcall(dynamic_debug_init_control);

int __init dynamic_debug_init(void)
{
	struct _ddebug *iter, *iter_start;
	const char *modname = nullptr;
	int n = 0, entries = 0, modct = 0;

	if (&__start___dyndbg[0] == &__stop___dyndbg[0]) {
		dd_warn("_ddebug table is empty in a CONFIG_DYNAMIC_DEBUG build\n");
		return 1;
	}
	iter = iter_start = __start___dyndbg;
	modname = iter->modname;
	for (; iter < __stop___dyndbg; iter++) {
		entries++;
		if (strcmp(modname, iter->modname)) {
			modct++;
			if (ddebug_add_module(iter_start, unsigned(n), modname))
				goto out_err;
			n = 0;
			modname = iter->modname;
			iter_start = iter;
		}
		n++;
	}
	if (ddebug_add_module(iter_start, unsigned(n), modname))
		goto out_err;
	modct++;

	ddebug_init_success = 1;
	vpr_info("%d modules, %d entries and %d bytes in ddebug tables, %d bytes in __dyndbg section\n", modct, entries,
		 int(modct * sizeof(struct ddebug_table)), int(entries * sizeof(struct _ddebug)));

	if (ddebug_setup_string[0] != '\0') {
		dd_warn("ddebug_query param name is deprecated, change it to dyndbg\n");
		int ret = ddebug_exec_queries(ddebug_setup_string, nullptr);
		if (ret < 0)
			dd_warn("Invalid ddebug boot param %s\n", ddebug_setup_string);
		else
			dd_info("%d changes by ddebug_query\n", ret);
	}
	{
		// Every "dyndbg" and "MOD.dyndbg" word of the command line.
		char *cmdline = kstrdup(saved_command_line, GFP_KERNEL);
		if (cmdline) {
			parse_args("dyndbg params", cmdline, nullptr, 0, 0, 0, nullptr, ddebug_dyndbg_boot_param_cb);
			kfree(cmdline);
		}
	}
	return 0;

out_err : {
	ovrin::mutex_guard lock(ddebug_lock);
	while (!list_empty(&ddebug_tables))
		ddebug_table_free(list_entry(ddebug_tables.next, struct ddebug_table, link));
}
	return 0;
}
early_initcall(dynamic_debug_init);

// The "dyndbg" word itself is read from the saved command line above; here
// it is only kept from being passed to the first program.
int __init dyndbg_setup(char *)
{
	return 0;
}
early_param("dyndbg", dyndbg_setup);

// dynamic_emit_prefix: thread, module, function and line, as the flags ask.
char *dynamic_emit_prefix(const struct _ddebug *desc, char *buf)
{
	auto remaining = [](int pos) { return pos < PREFIX_SIZE ? size_t(PREFIX_SIZE - pos) : size_t(0); };
	int pos = 0;
	*buf = '\0';
	if (!(desc->flags & DDEBUG_FLAG_INCL_ANY))
		return buf;
	if (desc->flags & DDEBUG_FLAG_INCL_TID) {
		if (in_interrupt())
			pos += snprintf(buf + pos, remaining(pos), "<intr> ");
		else
			pos += snprintf(buf + pos, remaining(pos), "[%d] ", task_pid_vnr(current));
	}
	int pos_after_tid = pos;
	if (desc->flags & DDEBUG_FLAG_INCL_MODNAME)
		pos += snprintf(buf + pos, remaining(pos), "%s:", desc->modname);
	if (desc->flags & DDEBUG_FLAG_INCL_FUNCNAME)
		pos += snprintf(buf + pos, remaining(pos), "%s:", desc->function);
	if (desc->flags & DDEBUG_FLAG_INCL_LINENO)
		pos += snprintf(buf + pos, remaining(pos), "%d:", desc->lineno);
	if (pos - pos_after_tid)
		pos += snprintf(buf + pos, remaining(pos), " ");
	if (pos >= PREFIX_SIZE)
		buf[PREFIX_SIZE - 1] = '\0';
	return buf;
}

} // namespace

module_param(verbose, int, 0644);

__setup("ddebug_query=", ddebug_setup_query);

extern "C" {

int __init ddebug_setup_query(char *str)
{
	if (strlen(str) >= DDEBUG_STRING_SIZE) {
		dd_warn("ddebug boot param string too large\n");
		return 0;
	}
	strscpy(ddebug_setup_string, str, DDEBUG_STRING_SIZE);
	return 1;
}

char *ddebug_emit_prefix(const struct _ddebug *desc, char *buf)
{
	return dynamic_emit_prefix(desc, buf);
}

int ddebug_exec_queries(char *query, const char *modname)
{
	int i = 0, errs = 0, exitcode = 0, nfound = 0;
	char *split;
	for (; query; query = split) {
		split = strpbrk(query, ";\n");
		if (split)
			*split++ = '\0';
		query = skip_spaces(query);
		if (!*query || *query == '#')
			continue;
		vpr_info("query %d: \"%s\"\n", i, query);
		int rc = ddebug_exec_query(query, modname);
		if (rc < 0) {
			errs++;
			exitcode = rc;
		} else {
			nfound += rc;
		}
		i++;
	}
	vpr_info("processed %d queries, with %d matches, %d errs\n", i, nfound, errs);
	return exitcode ? exitcode : nfound;
}

int ddebug_add_module(struct _ddebug *tab, unsigned int n, const char *name)
{
	auto *dt = static_cast<struct ddebug_table *>(kzalloc(sizeof(struct ddebug_table), GFP_KERNEL));
	if (!dt) {
		dd_err("error adding module: %s\n", name);
		return -ENOMEM;
	}
	// A built-in name is permanent, a module's lives as long as the module.
	dt->mod_name = name;
	dt->num_ddebugs = n;
	dt->ddebugs = tab;
	{
		ovrin::mutex_guard lock(ddebug_lock);
		list_add(&dt->link, &ddebug_tables);
	}
	v2pr_info("%3u debug prints in module %s\n", n, dt->mod_name);
	return 0;
}

int ddebug_remove_module(const char *mod_name)
{
	ovrin::mutex_guard lock(ddebug_lock);
	struct ddebug_table *dt;
	list_for_each_entry(dt, &ddebug_tables, link) {
		// The very text the module registered, not an equal one.
		if (dt->mod_name == mod_name) {
			v2pr_info("removing module \"%s\"\n", dt->mod_name);
			ddebug_table_free(dt);
			return 0;
		}
	}
	return -ENOENT;
}

int ddebug_dyndbg_module_param_cb(char *param, char *val, const char *module)
{
	vpr_info("module: %s %s=\"%s\"\n", module, param, val);
	return ddebug_dyndbg_param_cb(param, val, module, -ENOENT);
}

void __dynamic_pr_debug(struct _ddebug *descriptor, const char *fmt, ...)
{
	char buf[PREFIX_SIZE];
	va_list args;
	va_start(args, fmt);
	struct va_format vaf = {fmt, &args};
	printk(KERN_DEBUG "%s%pV", dynamic_emit_prefix(descriptor, buf), &vaf);
	va_end(args);
}

void __dynamic_dev_dbg(struct _ddebug *descriptor, const struct device *dev, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	struct va_format vaf = {fmt, &args};
	if (!dev) {
		printk(KERN_DEBUG "(NULL device *): %pV", &vaf);
	} else {
		char buf[PREFIX_SIZE];
		dev_printk_emit(LOGLEVEL_DEBUG, dev, "%s%s %s: %pV", dynamic_emit_prefix(descriptor, buf),
				dev_driver_string(dev), dev_name(dev), &vaf);
	}
	va_end(args);
}

void __dynamic_netdev_dbg(struct _ddebug *descriptor, const struct net_device *dev, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	struct va_format vaf = {fmt, &args};
	if (!dev) {
		printk(KERN_DEBUG "(NULL net_device): %pV", &vaf);
	} else {
		const char *name = netdev_name(dev);
		const struct device *parent = dev->dev.parent;
		if (parent) {
			char buf[PREFIX_SIZE];
			dev_printk_emit(LOGLEVEL_DEBUG, parent, "%s%s %s %s%s: %pV",
					dynamic_emit_prefix(descriptor, buf), dev_driver_string(parent),
					dev_name(parent), name, netdev_reg_state(dev), &vaf);
		} else {
			printk(KERN_DEBUG "%s%s: %pV", name, netdev_reg_state(dev), &vaf);
		}
	}
	va_end(args);
}

} // extern "C"
