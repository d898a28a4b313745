// Two test events of one class in the systems "ovt_a" and "ovt_b" (and a
// third a test module would bring), and an instance of the tracer that has
// the first two added, its files in a tracefs directory: what the event
// and trigger tests share.  The tracepoints are defined in
// trace_events_test.cpp.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#pragma once

#include "../../fs/debugfs_fixture.h"
#include "../../mm/slab_hooks.h"
#include "../../security/hook_fixture.h"
#include "../deferred.h"
#include "ovtest.h"

#include "kernel/module/internal.h"

#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/module.h>
#include <ovrin/notifier.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>
#include <ovrin/trace_sched.h>
#include <ovrin/tracefs.h>
#include <ovrin/tracepoint.h>
#include <ovrin/workqueue.h>

DECLARE_TRACE_EVENT(ovt_event, (int value), (value))
DECLARE_TRACE_EVENT(ovt_other, (int value), (value))
DECLARE_TRACE_EVENT(ovt_mod_event, (int value), (value))

namespace ovtevents {

struct ovt_record {
	struct trace_entry ent;
	int value;
};

inline void ovt_probe(void *data, int value)
{
	auto *file = static_cast<struct trace_event_file *>(data);
	if (trace_trigger_soft_disabled(file))
		return;
	struct trace_event_buffer fb;
	auto *rec = static_cast<struct ovt_record *>(trace_event_buffer_reserve(&fb, file, sizeof(struct ovt_record)));
	if (!rec)
		return;
	rec->value = value;
	trace_event_buffer_commit(&fb);
}

inline constexpr struct trace_event_fields ovt_fields[] = {
	{.type = "int", .name = "value", .size = 4, .align = 4, .is_signed = 1, .filter_type = FILTER_OTHER},
	{},
};

// Two classes (one per system) of the same layout; the second has no fields.
inline constinit struct trace_event_class class_a = {.system = "ovt_a",
					      .probe = reinterpret_cast<void *>(ovt_probe),
					      .perf_probe = nullptr,
					      .reg = trace_event_reg,
					      .fields_array = ovt_fields,
					      .get_fields = nullptr,
					      .fields = LIST_HEAD_INIT(class_a.fields),
					      .raw_init = trace_event_raw_init};
inline constinit struct trace_event_class class_b = {.system = "ovt_b",
					      .probe = reinterpret_cast<void *>(ovt_probe),
					      .perf_probe = nullptr,
					      .reg = trace_event_reg,
					      .fields_array = nullptr,
					      .get_fields = nullptr,
					      .fields = LIST_HEAD_INIT(class_b.fields),
					      .raw_init = trace_event_raw_init};

inline struct trace_event_functions ovt_funcs = {.trace = trace_nop_print};

inline constexpr char ovt_fmt[] = "\"value=%d\", REC->value";

inline struct trace_event_call make_call(struct trace_event_class *cls, struct tracepoint *tp)
{
	struct trace_event_call c = {};
	c.event_class = cls;
	c.tp = tp;
	c.event.funcs = &ovt_funcs;
	c.print_fmt = const_cast<char *>(ovt_fmt);
	c.flags = TRACE_EVENT_FL_TRACEPOINT;
	return c;
}

// An instance with the test events added, its files in a tracefs directory.
struct ev_instance : debugfstest::mount {
	struct trace_array *tr = nullptr;
	struct dentry *dir = nullptr;
	struct trace_event_call a = make_call(&class_a, &__tracepoint_ovt_event);
	struct trace_event_call b = make_call(&class_b, &__tracepoint_ovt_other);
	bool added = false;

	static const char *ensure()
	{
		debugfstest::ensure_registered();
		if (!tracefs_initialized())
			tracefs_init();
		early_trace_init();
		return nullptr;
	}

	explicit ev_instance(const char *name) : mount(ensure(), "tracefs")
	{
		tr = trace_array_get_by_name(name);
		if (!tr)
			return;
		dir = tracefs_create_dir(name, nullptr);
		tr->dir = dir;
		{
			ovrin::mutex_guard events(event_mutex);
			init_tracer_tracefs(tr, dir);
		}
		added = !trace_add_event_call(&a) && !trace_add_event_call(&b);
	}

	~ev_instance()
	{
		if (!tr)
			return;
		write("set_event", "", O_WRONLY | O_TRUNC);
		tracefs_remove(dir);
		tr->dir = nullptr;
		trace_array_put(tr);
		trace_array_destroy(tr);
		// Nothing the instance held may keep the events.
		if (added && (trace_remove_event_call(&a) || trace_remove_event_call(&b)))
			kept_events++;
	}

	static inline int kept_events;

	const char *file(const char *name) const
	{
		static char buf[128];
		snprintf(buf, sizeof buf, "%s/%s", tr->name, name);
		return buf;
	}

	long write(const char *name, const char *text, int flags = O_WRONLY) const
	{
		struct file *f = open(file(name), flags);
		if (IS_ERR(f))
			return PTR_ERR(f);
		loff_t pos = 0;
		long r = vfs_write(f, ovtest_user(text), strlen(text), &pos);
		close(f);
		return r;
	}

	long read(const char *name, char *buf, size_t size) const
	{
		struct file *f = open(file(name));
		if (IS_ERR(f))
			return PTR_ERR(f);
		loff_t pos = 0;
		long n = vfs_read(f, ovtest_user(buf), size - 1, &pos);
		buf[n > 0 ? n : 0] = 0;
		close(f);
		return n;
	}

	// The names a directory of the instance lists (the dots left out),
	// each followed by a space, or the error.
	struct listing {
		struct dir_context ctx;
		char names[1024];
		size_t len;
		static bool emit(struct dir_context *ctx, const char *name, int namelen, loff_t, u64, unsigned int)
		{
			auto *l = container_of(ctx, struct listing, ctx);
			if (name[0] == '.' && (namelen == 1 || (namelen == 2 && name[1] == '.')))
				return true;
			if (l->len + size_t(namelen) + 2 > sizeof(l->names))
				return false;
			memcpy(l->names + l->len, name, size_t(namelen));
			l->len += size_t(namelen);
			l->names[l->len++] = ' ';
			l->names[l->len] = '\0';
			return true;
		}
		// Whether name is among them.
		bool has(const char *name) const
		{
			char word[64];
			snprintf(word, sizeof word, "%s ", name);
			for (const char *p = names; (p = strstr(p, word)); p++)
				if (p == names || p[-1] == ' ')
					return true;
			return false;
		}
	};
	int list(const char *name, listing *l) const { return list_at(file(name), l); }
	// The same for a path from the mount's root.
	int list_at(const char *path, listing *l) const
	{
		*l = {{listing::emit, 0}, {}, 0};
		struct file *f = open(path, O_RDONLY | O_DIRECTORY);
		if (IS_ERR(f))
			return int(PTR_ERR(f));
		int r = iterate_dir(f, &l->ctx);
		close(f);
		return r;
	}

	struct trace_event_file *fa() const { return find_event_file(tr, "ovt_a", "ovt_event"); }
	struct trace_event_file *fb() const { return find_event_file(tr, "ovt_b", "ovt_other"); }

	// The next record's type (and value for a test record); -1 when none.
	int next_record(int *value = nullptr) const
	{
		u64 ts;
		unsigned long lost;
		struct ring_buffer_event *ev = ring_buffer_consume(tr->array_buffer.buffer, 0, &ts, &lost);
		if (!ev)
			return -1;
		auto *rec = static_cast<struct ovt_record *>(ring_buffer_event_data(ev));
		if (value)
			*value = rec->value;
		return rec->ent.type;
	}
};

} // namespace ovtevents
// clang-format on
