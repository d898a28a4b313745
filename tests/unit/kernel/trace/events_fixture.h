// An instance of the tracer with its files in a tracefs directory, the
// writer of an event run on it with chosen arguments, and the texts its
// records print: what the tests of each subsystem's events share.
#pragma once

#include "../../fs/debugfs_fixture.h"
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/printk.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>
#include <ovrin/tracefs.h>

namespace traceevtest {

// An instance with its files in a tracefs directory.
struct instance : debugfstest::mount {
	struct trace_array *tr = nullptr;
	struct dentry *dir = nullptr;

	static const char *ensure()
	{
		debugfstest::ensure_registered();
		if (!tracefs_initialized())
			tracefs_init();
		early_trace_init();
		return nullptr;
	}

	explicit instance(const char *name) : mount(ensure(), "tracefs")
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
		// As tracefs's start-up does once the built-in events are
		// registered: the image's eval maps applied, once.
		static bool evals_applied;
		if (!evals_applied) {
			evals_applied = true;
			trace_eval_init();
		}
	}

	~instance()
	{
		if (!tr)
			return;
		write("set_event", "", O_WRONLY | O_TRUNC);
		tracefs_remove(dir);
		tr->dir = nullptr;
		trace_array_put(tr);
		trace_array_destroy(tr);
	}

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
		long n = 0, r;
		while (size_t(n) < size - 1 && (r = vfs_read(f, ovtest_user(buf + n), size - 1 - size_t(n), &pos)) > 0)
			n += r;
		buf[n] = 0;
		close(f);
		return n;
	}

	// What trace_pipe holds now, consumed; it does not wait for more.
	long read_pipe(char *buf, size_t size) const
	{
		struct file *f = open(file("trace_pipe"), O_RDONLY | O_NONBLOCK);
		if (IS_ERR(f))
			return PTR_ERR(f);
		loff_t pos = 0;
		long n = 0, r;
		while (size_t(n) < size - 1 && (r = vfs_read(f, ovtest_user(buf + n), size - 1 - size_t(n), &pos)) > 0)
			n += r;
		buf[n] = 0;
		close(f);
		return n;
	}
};

// Runs an event's writer (its class's probe) on the instance's file of it.
template <class... A>
bool fire(struct trace_array *tr, const char *sys, const char *name, A... args)
{
	struct trace_event_file *file = find_event_file(tr, sys, name);
	if (!file)
		return false;
	reinterpret_cast<void (*)(void *, A...)>(file->event_call->event_class->probe)(file, args...);
	return true;
}

// A text with pointers and symbols formatted as the kernel formats them.
__printf(1, 2) inline const char *text(const char *fmt, ...)
{
	static char bufs[32][200];
	static unsigned n;
	char *buf = bufs[n++ % 32];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof bufs[0], fmt, ap);
	va_end(ap);
	return buf;
}

// Checks that each case's event fired and that its line, " name: line"
// followed by `end`, comes in `trace` after the previous case's.
template <class Case, size_t N>
void expect_lines_in_order(struct ovtest *t, const char *trace, const Case (&cases)[N], const char *end = "")
{
	const char *at = trace;
	for (const auto &c : cases) {
		t->context = c.name;
		ASSERT_TRUE(c.fired);
		char want[400];
		snprintf(want, sizeof want, " %s: %s%s", c.name, c.line, end);
		const char *found = strstr(at, want);
		EXPECT_TRUE(found);
		if (!found)
			printk("want:%s\nin:%s\n", want, at);
		else
			at = found + strlen(want);
	}
}

} // namespace traceevtest
