// Event filters: a boolean expression over a record's fields, written into
// an event's or a subsystem's "filter" file (or set on a perf event),
// compiled once into a flat branch program of predicates
// (trace_events_filter_parse.cpp) and run on every record at commit
// (trace_events_filter_pred.cpp).  Parse errors are kept with the text, a
// caret under the place of the error.
#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>
#include <ovrin/mutex.h>
#include <ovrin/perf_event.h>
#include <ovrin/rcupdate.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>
#include <ovrin/trace_seq.h>

#include "trace_events_filter_internal.h"

namespace {

constexpr const char *err_text[] = {
	"No error",
	"Invalid operator",
	"Too many '('",
	"Too few '('",
	"Missing matching quote",
	"Operand too long",
	"Expecting string field",
	"Expecting numeric field",
	"Illegal operation for field type",
	"Field not found",
	"Illegal integer value",
	"Couldn't find or set field in one of a subsystem's events",
	"Too many terms in predicate expression",
	"Meaningless filter expression",
	"Only 'ip' field is supported for function trace",
	"Invalid value (did you forget quotes)?",
	"Error",
	"No filter found",
};

void free_prog(struct prog_entry *prog)
{
	if (!prog)
		return;
	for (int i = 0; prog[i].pred; i++)
		kfree(prog[i].pred);
	kfree(prog);
}

void append_filter_err(struct trace_array *tr, struct filter_parse_error *pe, struct event_filter *filter)
{
	if (WARN_ON(!filter->filter_string))
		return;
	auto *s = static_cast<struct trace_seq *>(kmalloc(sizeof(struct trace_seq), GFP_KERNEL));
	if (!s)
		return;
	trace_seq_init(s);
	int len = int(strlen(filter->filter_string));
	int pos = pe->lasterr_pos < len ? pe->lasterr_pos : len;
	if (pos)
		pos++;
	trace_seq_puts(s, filter->filter_string);
	if (pe->lasterr > 0) {
		trace_seq_printf(s, "\n%*s", pos, "^");
		trace_seq_printf(s, "\nparse_error: %s\n", err_text[pe->lasterr]);
		tracing_log_err(tr, "event filter parse error", filter->filter_string, err_text, u8(pe->lasterr),
				u8(pe->lasterr_pos));
	} else {
		trace_seq_printf(s, "\nError: (%d)\n", pe->lasterr);
		tracing_log_err(tr, "event filter parse error", filter->filter_string, err_text, FILT_ERR_ERRNO, 0);
	}
	trace_seq_putc(s, 0);
	char *buf = kmemdup_nul(s->buffer, size_t(trace_seq_used(s)), GFP_KERNEL);
	if (buf) {
		kfree(filter->filter_string);
		filter->filter_string = buf;
	}
	kfree(s);
}

int create_filter(struct trace_array *tr, struct trace_event_call *call, const char *filter_string, bool set_str,
		  struct event_filter **filterp)
{
	struct filter_parse_error pe = {};
	auto *filter = static_cast<struct event_filter *>(kzalloc(sizeof(struct event_filter), GFP_KERNEL));
	if (!filter)
		return -ENOMEM;
	if (set_str) {
		filter->filter_string = kstrdup(filter_string, GFP_KERNEL);
		if (!filter->filter_string) {
			kfree(filter);
			return -ENOMEM;
		}
	}
	int err = process_preds(call, filter_string, filter, &pe);
	if (err && set_str)
		append_filter_err(tr, &pe, filter);
	*filterp = filter;
	return err;
}

char *strip(char *s)
{
	while (is_space(*s))
		s++;
	size_t n = strlen(s);
	while (n && is_space(s[n - 1]))
		s[--n] = '\0';
	return s;
}

void set_filtered(struct trace_event_file *file, bool on)
{
	bool was = file->flags & EVENT_FILE_FL_FILTERED;
	if (on && !was) {
		trace_buffered_event_enable();
		set_bit(3, &file->flags);
	} else if (!on && was) {
		clear_bit(3, &file->flags);
		trace_buffered_event_disable();
	}
}

// The function event's filter names the functions its perf event's
// client traces: predicates on "ip" with "==" (traced) or "!=" (not),
// each branching straight to an end, their patterns lists of globs split
// at commas and spaces.  The first glob of each kind replaces the set.
int function_filter_apply(struct perf_event *event, struct event_filter *filter)
{
	struct prog_entry *prog = filter->prog;
	struct ftrace_ops *ops = event->ftrace_ops;
	if (!ops)
		return -EINVAL;
	int first[2] = {1, 1};
	for (int i = 0; prog[i].pred; i++) {
		struct filter_pred *pred = prog[i].pred;
		const struct prog_entry &end = prog[prog[i].target + 1];
		if (end.pred || prog[i].when_to_branch != end.target)
			return -EINVAL;
		if (pred->op != OP_EQ && pred->op != OP_NE)
			return -EINVAL;
		int skip = pred->op == OP_NE;
		for (char *p = pred->regex.pattern; *p;) {
			size_t n = strcspn(p, ", ");
			if (n) {
				char next = p[n];
				p[n] = '\0';
				auto *glob = reinterpret_cast<unsigned char *>(p);
				int ret = skip ? ftrace_set_notrace(ops, glob, int(n), first[1])
					       : ftrace_set_filter(ops, glob, int(n), first[0]);
				p[n] = next;
				if (ret)
					return -EINVAL;
				first[skip] = 0;
			}
			p += n;
			if (*p)
				p++;
		}
	}
	return 0;
}

} // namespace

extern "C" {

int ftrace_profile_set_filter(struct perf_event *event, int, const char *filter_str)
{
	ovrin::mutex_guard lock(event_mutex);
	struct trace_event_call *call = event->tp_event;
	if (!call)
		return -EINVAL;
	if (event->filter)
		return -EEXIST;
	struct event_filter *filter = nullptr;
	int err = create_filter(nullptr, call, filter_str, false, &filter);
	// The parser's own codes for unbalanced text are no errno values.
	if (err < 0 && err >= -3)
		err = -EINVAL;
	bool function = ftrace_event_is_function(call);
	if (!err && function) {
		err = function_filter_apply(event, filter);
		// The copies already inherited follow their parent; later ones
		// copy its sets as they open.
		struct perf_event *child;
		ovrin::mutex_guard children(event->child_mutex);
		list_for_each_entry(child, &event->child_list, child_list) {
			if (err)
				break;
			err = function_filter_apply(child, filter);
		}
	}
	if (err || function) {
		free_event_filter(filter);
		return err;
	}
	WRITE_ONCE(event->filter, filter);
	return 0;
}

void ftrace_profile_free_filter(struct perf_event *event)
{
	struct event_filter *filter = event->filter;
	event->filter = nullptr;
	free_event_filter(filter);
}

int filter_assign_type(const char *type)
{
	if (strstr(type, "__data_loc") && strstr(type, "char"))
		return FILTER_DYN_STRING;
	if (strchr(type, '[') && strstr(type, "char"))
		return FILTER_STATIC_STRING;
	if (!strcmp(type, "char *") || !strcmp(type, "const char *"))
		return FILTER_PTR_STRING;
	return FILTER_OTHER;
}

void free_event_filter(struct event_filter *filter)
{
	if (!filter)
		return;
	free_prog(filter->prog);
	kfree(filter->filter_string);
	kfree(filter);
}

int create_event_filter(struct trace_array *tr, struct trace_event_call *call, char *filter_str, bool set_str,
			struct event_filter **filterp)
{
	return create_filter(tr, call, filter_str, set_str, filterp);
}

void drop_event_filter(struct trace_event_file *file)
{
	set_filtered(file, false);
	struct event_filter *old = file->filter;
	if (old) {
		WRITE_ONCE(file->filter, nullptr);
		synchronize_rcu();
		free_event_filter(old);
	}
}

int apply_event_filter(struct trace_event_file *file, char *filter_string)
{
	if (file->flags & EVENT_FILE_FL_FREED)
		return -ENODEV;
	char *text = strip(filter_string);
	if (!strcmp(text, "0")) {
		drop_event_filter(file);
		return 0;
	}
	struct event_filter *filter = nullptr;
	int err = create_filter(file->tr, file->event_call, text, true, &filter);
	if (filter) {
		struct event_filter *old = file->filter;
		barrier();
		WRITE_ONCE(file->filter, filter);
		set_filtered(file, !err);
		if (old) {
			synchronize_rcu();
			free_event_filter(old);
		}
	}
	return err;
}

void print_event_filter(struct trace_event_file *file, struct trace_seq *s)
{
	struct event_filter *filter = file->filter;
	if (filter && filter->filter_string)
		trace_seq_printf(s, "%s\n", filter->filter_string);
	else
		trace_seq_puts(s, "none\n");
}

void print_subsystem_event_filter(struct event_subsystem *system, struct trace_seq *s)
{
	ovrin::mutex_guard lock(event_mutex);
	struct event_filter *filter = system->filter;
	if (filter && filter->filter_string)
		trace_seq_printf(s, "%s\n", filter->filter_string);
	else
		trace_seq_puts(s, "### global filter ###\n"
				  "# Use this to set filters for multiple events.\n"
				  "# Only events with the given fields will be affected.\n"
				  "# If no events are modified, an error message will be displayed here\n");
}

int apply_subsystem_event_filter(struct trace_subsystem_dir *dir, char *filter_string)
{
	ovrin::mutex_guard lock(event_mutex);
	if (!dir->nr_events)
		return -ENODEV;
	struct event_subsystem *system = dir->subsystem;
	struct trace_array *tr = dir->tr;
	char *text = strip(filter_string);
	struct trace_event_file *file;
	if (!strcmp(text, "0")) {
		list_for_each_entry(file, &tr->events, list) {
			if (file->system != dir)
				continue;
			set_filtered(file, false);
			struct event_filter *old = file->filter;
			WRITE_ONCE(file->filter, nullptr);
			if (old) {
				synchronize_rcu();
				free_event_filter(old);
			}
		}
		free_event_filter(system->filter);
		system->filter = nullptr;
		return 0;
	}
	auto *sys_filter = static_cast<struct event_filter *>(kzalloc(sizeof(struct event_filter), GFP_KERNEL));
	if (!sys_filter)
		return -ENOMEM;
	sys_filter->filter_string = kstrdup(text, GFP_KERNEL);
	if (!sys_filter->filter_string) {
		kfree(sys_filter);
		return -ENOMEM;
	}
	bool any = false;
	int ret = 0;
	list_for_each_entry(file, &tr->events, list) {
		if (file->system != dir)
			continue;
		struct event_filter *filter = nullptr;
		struct filter_parse_error pe = {};
		filter = static_cast<struct event_filter *>(kzalloc(sizeof(struct event_filter), GFP_KERNEL));
		if (filter)
			filter->filter_string = kstrdup(text, GFP_KERNEL);
		if (!filter || !filter->filter_string) {
			kfree(filter);
			ret = -ENOMEM;
			break;
		}
		if (process_preds(file->event_call, text, filter, &pe)) {
			set_filtered(file, false);
			parse_error(&pe, FILT_ERR_BAD_SUBSYS_FILTER, 0);
			append_filter_err(tr, &pe, filter);
		} else {
			set_filtered(file, true);
			any = true;
		}
		struct event_filter *old = file->filter;
		barrier();
		WRITE_ONCE(file->filter, filter);
		if (old) {
			synchronize_rcu();
			free_event_filter(old);
		}
	}
	if (!ret && !any) {
		struct filter_parse_error pe = {};
		parse_error(&pe, FILT_ERR_BAD_SUBSYS_FILTER, 0);
		append_filter_err(tr, &pe, sys_filter);
		ret = -EINVAL;
	} else if (!ret) {
		kfree(sys_filter->filter_string);
		sys_filter->filter_string = nullptr;
	}
	free_event_filter(system->filter);
	system->filter = sys_filter;
	return ret;
}

} // extern "C"
