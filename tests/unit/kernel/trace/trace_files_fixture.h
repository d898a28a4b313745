// A trace instance on a clock the test sets, and the same instance with
// its tracefs directory, read and written by file name.
#pragma once

#include "../../fs/debugfs_fixture.h"

#include <ovrin/ring_buffer.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/ftrace.h>
#include <ovrin/trace.h>
#include <ovrin/tracefs.h>

namespace {

constinit u64 fake_ns;

u64 fake_clock(void)
{
	return fake_ns;
}

void tracing_ready()
{
	early_trace_init();
	init_events();
}

// The global buffer recording for a case (a case that met an oops turned
// it off), and as it was again afterwards.
struct global_tracing_on {
	const bool was = tracing_is_on();
	global_tracing_on() { tracing_on(); }
	~global_tracing_on()
	{
		if (!was)
			tracing_off();
	}
	global_tracing_on(const global_tracing_on &) = delete;
	global_tracing_on &operator=(const global_tracing_on &) = delete;
};

// A named instance on the fake clock, removed when the case ends.
struct inst {
	struct trace_array *tr;
	explicit inst(const char *name)
	{
		tracing_ready();
		tr = trace_array_get_by_name(name);
		fake_ns = 1000;
		if (tr)
			ring_buffer_set_clock(tr->array_buffer.buffer, fake_clock);
	}
	~inst()
	{
		if (!tr)
			return;
		trace_array_put(tr);
		trace_array_destroy(tr);
	}
	inst(const inst &) = delete;
	inst &operator=(const inst &) = delete;

	// Writes one record of type and body len (header filled) at time ns.
	void *write(int type, unsigned len, u64 ns, unsigned long irqflags = 0, int pc = 0)
	{
		fake_ns = ns;
		struct ring_buffer_event *e =
			trace_buffer_lock_reserve(tr->array_buffer.buffer, type, len, irqflags, pc);
		if (!e)
			return nullptr;
		void *p = ring_buffer_event_data(e);
		memset(static_cast<char *>(p) + sizeof(struct trace_entry), 0, len - sizeof(struct trace_entry));
		ring_buffer_unlock_commit(tr->array_buffer.buffer, e);
		return p;
	}
};

} // namespace

namespace {

struct trace_files : debugfstest::mount {
	inst i;
	struct dentry *dir = nullptr;
	static const char *ensure()
	{
		debugfstest::ensure_registered();
		if (!tracefs_initialized())
			tracefs_init();
		return nullptr;
	}
	explicit trace_files(const char *name) : mount(ensure(), "tracefs"), i(name)
	{
		if (!i.tr)
			return;
		dir = tracefs_create_dir(name, nullptr);
		i.tr->dir = dir;
		{
			ovrin::mutex_guard events(event_mutex);
			init_tracer_tracefs(i.tr, dir);
		}
	}
	~trace_files()
	{
		if (i.tr)
			i.tr->dir = nullptr;
		tracefs_remove(dir);
	}

	static char *text()
	{
		static char buf[16384];
		return buf;
	}
	// The whole text of the array's file name.
	const char *cat(const char *file)
	{
		char path[64];
		snprintf(path, sizeof(path), "%s/%s", i.tr->name, file);
		long n = read(path, text(), 16384);
		if (n < 0)
			snprintf(text(), 16, "error %ld", n);
		return text();
	}
	long put(const char *file, const char *value)
	{
		char path[64];
		snprintf(path, sizeof(path), "%s/%s", i.tr->name, file);
		return write(path, value);
	}
};

} // namespace
