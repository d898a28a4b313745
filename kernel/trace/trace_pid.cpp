// Sets of pids that limit tracing to chosen tasks (or keep chosen tasks
// out), one bit per pid, and the word parser the filter files share: it
// splits writes into blank-separated words, a word possibly continuing
// into the next write.
#include <ovrin/bitops.h>
#include <ovrin/ctype.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/kstrtox.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/uaccess.h>
#include <ovrin/vmalloc.h>

namespace {

unsigned long *pid_bits(struct trace_pid_list *list)
{
	return list->pids;
}

// The first set bit at or after from, or pid_max.
unsigned long next_pid(struct trace_pid_list *list, unsigned long from)
{
	if (from >= unsigned(list->pid_max))
		return unsigned(list->pid_max);
	return find_next_bit(pid_bits(list), unsigned(list->pid_max), from);
}

struct trace_pid_list *alloc_pid_list(int max)
{
	auto *list = static_cast<struct trace_pid_list *>(kmalloc(sizeof(struct trace_pid_list), GFP_KERNEL));
	if (!list)
		return nullptr;
	list->pid_max = max;
	list->pids = static_cast<unsigned long *>(vzalloc(BITS_TO_LONGS(unsigned(max)) * sizeof(unsigned long)));
	if (!list->pids) {
		kfree(list);
		return nullptr;
	}
	return list;
}

} // namespace

extern "C" {

bool trace_find_filtered_pid(struct trace_pid_list *filtered_pids, pid_t search_pid)
{
	if (search_pid < 0 || search_pid >= filtered_pids->pid_max)
		return false;
	return test_bit(unsigned(search_pid), filtered_pids->pids);
}

bool trace_ignore_this_task(struct trace_pid_list *filtered_pids, struct trace_pid_list *filtered_no_pids,
			    struct task_struct *task)
{
	return (filtered_pids && !trace_find_filtered_pid(filtered_pids, task->pid)) ||
	       (filtered_no_pids && trace_find_filtered_pid(filtered_no_pids, task->pid));
}

void trace_filter_add_remove_task(struct trace_pid_list *pid_list, struct task_struct *self, struct task_struct *task)
{
	if (!pid_list)
		return;
	if (self) {
		if (!trace_find_filtered_pid(pid_list, self->pid))
			return;
	}
	if (task->pid < 0 || task->pid >= pid_list->pid_max)
		return;
	ovrin::irq_save_guard g;
	if (self)
		__set_bit(unsigned(task->pid), pid_list->pids);
	else
		__clear_bit(unsigned(task->pid), pid_list->pids);
}

void *trace_pid_next(struct trace_pid_list *pid_list, void *v, loff_t *pos)
{
	unsigned long pid = reinterpret_cast<unsigned long>(v);
	(*pos)++;
	pid = next_pid(pid_list, pid);
	if (pid < unsigned(pid_list->pid_max))
		return reinterpret_cast<void *>(pid + 1);
	return nullptr;
}

void *trace_pid_start(struct trace_pid_list *pid_list, loff_t *pos)
{
	unsigned long pid = next_pid(pid_list, 0);
	if (pid >= unsigned(pid_list->pid_max))
		return nullptr;
	void *v = reinterpret_cast<void *>(pid + 1);
	loff_t l = 0;
	for (; v && l < *pos; v = trace_pid_next(pid_list, v, &l))
		;
	return v;
}

int trace_pid_show(struct seq_file *m, void *v)
{
	seq_printf(m, "%lu\n", reinterpret_cast<unsigned long>(v) - 1);
	return 0;
}

void trace_free_pid_list(struct trace_pid_list *pid_list)
{
	if (!pid_list)
		return;
	vfree(pid_list->pids);
	kfree(pid_list);
}

int trace_parser_get_init(struct trace_parser *parser, int size)
{
	memset(parser, 0, sizeof(*parser));
	parser->buffer = static_cast<char *>(kmalloc(size_t(size), GFP_KERNEL));
	if (!parser->buffer)
		return 1;
	parser->size = unsigned(size);
	return 0;
}

void trace_parser_put(struct trace_parser *parser)
{
	kfree(parser->buffer);
	parser->buffer = nullptr;
}

ssize_t trace_get_user(struct trace_parser *parser, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	char ch;
	size_t read = 0;
	if (!*ppos)
		trace_parser_clear(parser);
	if (get_user(ch, ubuf++))
		return -EFAULT;
	read++;
	cnt--;
	if (!parser->cont) {
		while (cnt && isspace(ch)) {
			if (get_user(ch, ubuf++))
				return -EFAULT;
			read++;
			cnt--;
		}
		parser->idx = 0;
		if (isspace(ch) || !ch) {
			*ppos += loff_t(read);
			return ssize_t(read);
		}
	}
	while (cnt && !isspace(ch) && ch) {
		if (parser->idx < parser->size - 1)
			parser->buffer[parser->idx++] = ch;
		else
			return -EINVAL;
		if (get_user(ch, ubuf++))
			return -EFAULT;
		read++;
		cnt--;
	}
	if (isspace(ch) || !ch) {
		parser->buffer[parser->idx] = 0;
		parser->cont = false;
	} else if (parser->idx < parser->size - 1) {
		parser->cont = true;
		parser->buffer[parser->idx++] = ch;
		parser->buffer[parser->idx] = 0;
	} else {
		return -EINVAL;
	}
	*ppos += loff_t(read);
	return ssize_t(read);
}

int trace_pid_write(struct trace_pid_list *filtered_pids, struct trace_pid_list **new_pid_list,
		    user_ptr<const char> ubuf, size_t cnt)
{
	struct trace_parser parser;
	if (trace_parser_get_init(&parser, PID_BUF_SIZE + 1))
		return -ENOMEM;
	int ret = trace_pid_write_parser(filtered_pids, new_pid_list, ubuf, cnt, &parser, nullptr);
	trace_parser_put(&parser);
	return ret;
}

int trace_pid_write_parser(struct trace_pid_list *filtered_pids, struct trace_pid_list **new_pid_list,
			   user_ptr<const char> ubuf, size_t cnt, struct trace_parser *parser, int *partial_pid)
{
	int max = pid_max;
	if (filtered_pids && filtered_pids->pid_max > max)
		max = filtered_pids->pid_max;
	struct trace_pid_list *pid_list = alloc_pid_list(max);
	if (!pid_list)
		return -ENOMEM;
	int nr_pids = 0;
	if (filtered_pids) {
		for (unsigned long pid = next_pid(filtered_pids, 0); pid < unsigned(filtered_pids->pid_max);
		     pid = next_pid(filtered_pids, pid + 1)) {
			__set_bit(pid, pid_list->pids);
			nr_pids++;
		}
	}
	// The pid the last write's unfinished word added goes: the word is
	// read again whole.
	if (partial_pid && *partial_pid >= 0 && trace_parser_cont(parser) &&
	    unsigned(*partial_pid) < unsigned(pid_list->pid_max) && test_bit(unsigned(*partial_pid), pid_list->pids)) {
		__clear_bit(unsigned(*partial_pid), pid_list->pids);
		nr_pids--;
	}
	if (partial_pid)
		*partial_pid = -1;
	ssize_t ret = 0;
	size_t read = 0;
	while (cnt > 0) {
		// A word the last write left unfinished goes on.
		loff_t pos = parser->cont ? 1 : 0;
		ret = trace_get_user(parser, ubuf, cnt, &pos);
		if (ret < 0)
			break;
		// Blanks alone are consumed too.
		read += size_t(ret);
		ubuf += long(ret);
		cnt -= size_t(ret);
		if (!trace_parser_loaded(parser))
			break;
		unsigned long val;
		if (kstrtoul(parser->buffer, 0, &val) || val >= unsigned(pid_list->pid_max)) {
			ret = -EINVAL;
			break;
		}
		bool was_set = __test_and_set_bit(val, pid_list->pids);
		nr_pids += !was_set;
		ret = 0;
		// A word the write ends inside counts now; with the caller's
		// parser it stays there, and a next write that goes on with it
		// replaces its pid by the whole word's.
		if (partial_pid && trace_parser_cont(parser)) {
			if (!was_set)
				*partial_pid = int(val);
			break;
		}
		trace_parser_clear(parser);
	}
	if (ret < 0) {
		trace_parser_clear(parser);
		trace_free_pid_list(pid_list);
		return int(ret);
	}
	if (!nr_pids) {
		trace_free_pid_list(pid_list);
		pid_list = nullptr;
	}
	*new_pid_list = pid_list;
	return int(read);
}

} // extern "C"
