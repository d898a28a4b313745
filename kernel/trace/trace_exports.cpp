// Exports: consumers outside the trace buffers that take the records of the
// kinds they ask for as the writers make them.  The list changes under
// ftrace_export_lock and is read without it (newest first, each export
// published whole before it is linked); a static switch per kind keeps
// the writers' test a patched branch while nobody listens.
#include <ovrin/bug.h>
#include <ovrin/compiler.h>
#include <ovrin/jump_label.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/rcupdate.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/trace.h>

extern "C" {
DEFINE_STATIC_KEY_FALSE(trace_function_exports_enabled);
DEFINE_STATIC_KEY_FALSE(trace_event_exports_enabled);
DEFINE_STATIC_KEY_FALSE(trace_marker_exports_enabled);
}

namespace {

constinit struct trace_export *ftrace_exports_list;
constinit DEFINE_MUTEX(ftrace_export_lock);
constinit bool no_write_warned;

struct static_key_false *const switches[] = {&trace_function_exports_enabled, &trace_event_exports_enabled,
					     &trace_marker_exports_enabled};

void switch_kinds(int flags, bool on)
{
	for (unsigned i = 0; i < sizeof switches / sizeof *switches; i++) {
		if (!(flags & (1 << i)))
			continue;
		if (on)
			static_key_slow_inc(&switches[i]->key);
		else
			static_key_slow_dec(&switches[i]->key);
	}
}

} // namespace

extern "C" {

void ftrace_exports(struct ring_buffer_event *event, int flag)
{
	unsigned int size;
	const void *entry = trace_event_record(event, &size);
	for (struct trace_export *e = READ_ONCE(ftrace_exports_list); e; e = READ_ONCE(e->next))
		if (e->flags & flag)
			e->write(e, entry, size);
}

int register_ftrace_export(struct trace_export *export_)
{
	if (!export_->write) {
		if (!no_write_warned) {
			no_write_warned = true;
			warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
		}
		return -1;
	}
	ovrin::mutex_guard lock(ftrace_export_lock);
	switch_kinds(export_->flags, true);
	export_->next = ftrace_exports_list;
	// Whole before a writer can see it (one processor: the compiler's
	// order is the order).
	barrier();
	WRITE_ONCE(ftrace_exports_list, export_);
	return 0;
}
EXPORT_SYMBOL_GPL(register_ftrace_export);

int unregister_ftrace_export(struct trace_export *export_)
{
	ovrin::mutex_guard lock(ftrace_export_lock);
	for (struct trace_export **p = &ftrace_exports_list; *p; p = &(*p)->next) {
		if (*p != export_)
			continue;
		WRITE_ONCE(*p, export_->next);
		switch_kinds(export_->flags, false);
		// No writer still walks through it once the caller may free it.
		synchronize_rcu();
		return 0;
	}
	return -1;
}
EXPORT_SYMBOL_GPL(unregister_ftrace_export);

} // extern "C"
