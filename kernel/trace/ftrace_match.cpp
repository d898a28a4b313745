// Choosing a client's functions by name: the pattern kinds of a word
// (whole, prefix, suffix, substring, glob, record index, "!" removal),
// matching them against the records' functions and modules, and setting
// or clearing a client's filter and notrace sets from text or an address.
#include <asm/module.h>
#include <ovrin/bsearch.h>
#include <ovrin/ctype.h>
#include <ovrin/glob.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/percpu.h>
#include <ovrin/preempt.h>
#include <ovrin/sched.h>
#include <ovrin/sysctl.h>
#include <ovrin/trace.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>
#include <ovrin/gfp.h>
#include <ovrin/irqflags.h>
#include <ovrin/kallsyms.h>
#include <ovrin/lock_held.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sections.h>
#include <ovrin/slab.h>
#include <ovrin/sort.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include "ftrace_internal.h"

namespace {

enum regex_type {
	MATCH_FULL,
	MATCH_FRONT_ONLY,
	MATCH_MIDDLE_ONLY,
	MATCH_END_ONLY,
	MATCH_GLOB,
	MATCH_INDEX,
};

struct func_glob {
	char *search;
	unsigned len;
	enum regex_type type;
};

// The kind of a pattern, with search pointing at its text (a leading
// "!" sets not).
enum regex_type func_parse_regex(char *buff, int len, char **search, int *not_)
{
	enum regex_type type = MATCH_FULL;
	*not_ = 0;
	if (len && buff[0] == '!') {
		*not_ = 1;
		buff++;
		len--;
	}
	*search = buff;
	if (len && isdigit(buff[0])) {
		bool digits = true;
		for (int i = 0; i < len; i++)
			digits &= bool(isdigit(buff[i]));
		if (digits)
			return MATCH_INDEX;
	}
	for (int i = 0; i < len; i++) {
		if (buff[i] == '*') {
			if (!i) {
				type = MATCH_END_ONLY;
			} else if (i == len - 1) {
				if (type == MATCH_END_ONLY)
					type = MATCH_MIDDLE_ONLY;
				else
					type = MATCH_FRONT_ONLY;
				buff[i] = 0;
				break;
			} else {
				type = MATCH_GLOB;
				break;
			}
		} else if (strchr("?[\\", buff[i])) {
			type = MATCH_GLOB;
			break;
		}
	}
	if (type == MATCH_END_ONLY || type == MATCH_MIDDLE_ONLY)
		*search = buff + 1;
	return type;
}

bool ftrace_match(const char *str, const struct func_glob *g)
{
	size_t slen = strlen(str);
	switch (g->type) {
	case MATCH_FULL:
		return strcmp(str, g->search) == 0;
	case MATCH_FRONT_ONLY:
		return strncmp(str, g->search, g->len) == 0;
	case MATCH_MIDDLE_ONLY:
		return strstr(str, g->search) != nullptr;
	case MATCH_END_ONLY:
		return slen >= g->len && memcmp(str + slen - g->len, g->search, g->len) == 0;
	case MATCH_GLOB:
		return glob_match(g->search, str);
	default:
		return false;
	}
}

// The module part: an empty pattern every module, "!" alone the image,
// "!name" everything outside that module.
bool ftrace_match_module(const char *modname, const char *mod_pattern)
{
	if (!mod_pattern)
		return true;
	bool not_ = mod_pattern[0] == '!';
	const char *pat = not_ ? mod_pattern + 1 : mod_pattern;
	bool match;
	if (!*pat)
		match = modname != nullptr;
	else
		match = modname && glob_match(pat, modname);
	return not_ ? !match : match;
}

int enter_record(struct ftrace_hash *hash, struct dyn_ftrace *rec, bool clear)
{
	struct ftrace_func_entry *entry = ftrace_lookup_ip(hash, rec->ip);
	if (clear) {
		if (entry)
			free_hash_entry(hash, entry);
		return 0;
	}
	if (entry)
		return 0;
	return add_hash_entry(hash, rec->ip);
}

} // namespace

// Adds (or with "!" removes) the records whose function matches func and
// whose module matches mod (none: any); the number matched, or -ENOMEM.
extern "C" int match_records(struct ftrace_hash *hash, char *func, int len, char *mod)
{
	char copy[FTRACE_BUFF_MAX + 1];
	if (len < 0 || len > FTRACE_BUFF_MAX)
		return -EINVAL;
	memcpy(copy, func, size_t(len));
	copy[len] = 0;
	struct func_glob g = {.search = nullptr, .len = 0, .type = MATCH_FULL};
	int clear = 0;
	if (len) {
		g.type = func_parse_regex(copy, len, &g.search, &clear);
		g.len = unsigned(strlen(g.search));
	} else if (!mod) {
		return 0;
	} else {
		// An empty function part with a module: all its functions.
		g.type = MATCH_GLOB;
		g.search = const_cast<char *>("*");
		g.len = 1;
	}
	int index = 0;
	if (g.type == MATCH_INDEX) {
		if (kstrtoint(g.search, 10, &index) || index <= 0)
			return 0;
	}
	int found = 0;
	int n = 0;
	ovrin::mutex_guard lock(ftrace_lock);
	if (unlikely(ftrace_disabled))
		return 0;
	do_for_each_ftrace_rec(pg, rec) {
		n++;
		if (g.type == MATCH_INDEX) {
			if (n != index)
				continue;
			int ret = enter_record(hash, rec, clear);
			return ret < 0 ? ret : 1;
		}
		char sym[KSYM_NAME_LEN];
		char *modname = nullptr;
		unsigned long size, offset;
		if (!kallsyms_lookup(rec->ip, &size, &offset, &modname, sym))
			continue;
		if (mod && !ftrace_match_module(modname, mod))
			continue;
		if (!ftrace_match(sym, &g))
			continue;
		if (enter_record(hash, rec, clear) < 0)
			return -ENOMEM;
		found = 1;
	}
	return found;
}

extern "C" {

// The text interface: the same patterns without commands.
static int ftrace_set_hash(struct ftrace_ops *ops, unsigned char *buf, int len, unsigned long ip, int remove, int reset,
			   int enable)
{
	if (unlikely(ftrace_disabled))
		return -ENODEV;
	ovrin::mutex_guard regex(ops->func_hash->regex_lock);
	struct ftrace_hash **orig_hash = enable ? &ops->func_hash->filter_hash : &ops->func_hash->notrace_hash;
	struct ftrace_hash *hash = reset ? alloc_ftrace_hash(FTRACE_HASH_DEFAULT_BITS)
					 : alloc_and_copy_ftrace_hash(FTRACE_HASH_DEFAULT_BITS, *orig_hash);
	if (!hash)
		return -ENOMEM;
	int ret = 0;
	if (buf) {
		ret = match_records(hash, reinterpret_cast<char *>(buf), len, nullptr);
		ret = ret < 0 ? ret : ret ? 0 : -EINVAL;
	}
	if (!ret && ip) {
		if (!ftrace_location(ip)) {
			ret = -EINVAL;
		} else if (remove) {
			struct ftrace_func_entry *entry = ftrace_lookup_ip(hash, ip);
			if (!entry)
				ret = -ENOENT;
			else
				free_hash_entry(hash, entry);
		} else if (!ftrace_lookup_ip(hash, ip)) {
			ret = add_hash_entry(hash, ip);
		}
	}
	if (!ret) {
		ovrin::mutex_guard lock(ftrace_lock);
		ret = ftrace_hash_move_and_update_ops(ops, orig_hash, hash, enable);
	}
	free_ftrace_hash(hash);
	return ret;
}

int ftrace_set_filter(struct ftrace_ops *ops, unsigned char *buf, int len, int reset)
{
	ftrace_ops_init(ops);
	return ftrace_set_hash(ops, buf, len, 0, 0, reset, 1);
}

int ftrace_set_notrace(struct ftrace_ops *ops, unsigned char *buf, int len, int reset)
{
	ftrace_ops_init(ops);
	return ftrace_set_hash(ops, buf, len, 0, 0, reset, 0);
}

int ftrace_set_filter_ip(struct ftrace_ops *ops, unsigned long ip, int remove, int reset)
{
	ftrace_ops_init(ops);
	return ftrace_set_hash(ops, nullptr, 0, ip, remove, reset, 1);
}

void ftrace_free_filter(struct ftrace_ops *ops)
{
	ftrace_ops_init(ops);
	if (ops->func_hash != &ops->local_hash)
		return;
	free_ftrace_hash(ops->local_hash.filter_hash);
	free_ftrace_hash(ops->local_hash.notrace_hash);
	ops->local_hash.filter_hash = &empty_hash;
	ops->local_hash.notrace_hash = &empty_hash;
}

int is_ftrace_trampoline(unsigned long)
{
	return 0;
}

} // extern "C"
