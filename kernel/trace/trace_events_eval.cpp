// Eval maps: event formats name enum constants and sizes that a reader of
// the "format" files cannot know; a map gives the number for each such
// name, and the formats of the map's system get the number in its place.
// Quoted text, numbers and member names after "." or "->" are left alone.
// A format is rewritten in the event's own copy, made at the first change
// (the image's formats are read-only).
#include <ovrin/bug.h>
#include <ovrin/ctype.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>

namespace {

constinit bool eval_too_long_warned;

bool ident_start(char c)
{
	return isalpha(c) || c == '_';
}

bool ident_char(char c)
{
	return isalnum(c) || c == '_';
}

// The event's own, writable format.
char *own_fmt(struct trace_event_call *call)
{
	if (call->flags & TRACE_EVENT_FL_FMT_OWNED)
		return call->print_fmt;
	char *copy = kstrdup(call->print_fmt, GFP_KERNEL);
	if (!copy)
		return nullptr;
	call->print_fmt = copy;
	call->flags |= TRACE_EVENT_FL_FMT_OWNED;
	return copy;
}

// Replaces each free-standing map->eval_string in the format; false when
// the number would not fit in the name's place.
bool update_event_printk(struct trace_event_call *call, const struct trace_eval_map *map)
{
	size_t name_len = strlen(map->eval_string);
	bool quoted = false;
	for (char *ptr = call->print_fmt; *ptr; ptr++) {
		if (*ptr == '\\') {
			if (!*++ptr)
				break;
			continue;
		}
		if (*ptr == '"') {
			quoted = !quoted;
			continue;
		}
		if (quoted)
			continue;
		if (isdigit(*ptr)) {
			// A number with its suffix is one token.
			do
				ptr++;
			while (isalnum(*ptr));
			if (!*ptr)
				break;
			continue;
		}
		if (!ident_start(*ptr))
			continue;
		if (!strncmp(map->eval_string, ptr, name_len) && !ident_char(ptr[name_len])) {
			char num[24];
			size_t len = size_t(snprintf(num, sizeof num, "%ld", long(map->eval_value)));
			if (len > name_len) {
				if (!eval_too_long_warned) {
					eval_too_long_warned = true;
					WARN(1, "eval value %s longer than %s", num, map->eval_string);
				}
				return false;
			}
			// Written only now that a change is certain.
			size_t off = size_t(ptr - call->print_fmt);
			char *fmt = own_fmt(call);
			if (!fmt)
				return false;
			ptr = fmt + off;
			memcpy(ptr, num, len);
			memmove(ptr + len, ptr + name_len, strlen(ptr + name_len) + 1);
			ptr += len - 1;
			continue;
		}
		// Skip the identifier, and a member named after it.
		for (;;) {
			while (ident_char(ptr[1]))
				ptr++;
			if (ptr[1] == '.') {
				ptr += 2;
			} else if (ptr[1] == '-' && ptr[2] == '>') {
				ptr += 3;
			} else {
				break;
			}
			if (!ident_start(*ptr)) {
				ptr--;
				break;
			}
		}
		if (!*ptr)
			break;
	}
	return true;
}

} // namespace

extern "C" void trace_event_eval_update(struct trace_eval_map **map, int len)
{
	const char *last_system = nullptr;
	int first = 0;
	down_write(&trace_event_sem);
	struct trace_event_call *call;
	list_for_each_entry(call, &ftrace_events, list) {
		if (!call->print_fmt)
			continue;
		const char *system = call->event_class->system;
		if (system != last_system) {
			last_system = system;
			first = len;
			for (int i = 0; i < len; i++) {
				if (map[i]->system == system) {
					first = i;
					break;
				}
			}
		}
		for (int i = first; i < len && map[i]->system == system; i++)
			update_event_printk(call, map[i]);
		cond_resched();
	}
	up_write(&trace_event_sem);
}

extern "C" void trace_eval_init(void)
{
	int len = int(__stop_ftrace_eval_maps - __start_ftrace_eval_maps);
	if (len > 0)
		trace_event_eval_update(const_cast<struct trace_eval_map **>(__start_ftrace_eval_maps), len);
}
