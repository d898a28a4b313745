// The function tracer of an instance on the traced functions of
// ftrace_fixture.h, chosen and limited through the instance's files: its
// records, the stack option, the pid files, and the nop tracer's options.
#include "../../fs/debugfs_fixture.h"
#include "ftrace_fixture.h"
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/pid.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/tracefs.h>

namespace {

constinit traced_text tt;

// An instance with its files in a tracefs directory of the same name.
struct fn_instance : debugfstest::mount {
	struct trace_array *tr = nullptr;
	struct dentry *dir = nullptr;
	char path[64] = "";

	static const char *ensure()
	{
		debugfstest::ensure_registered();
		if (!tracefs_initialized())
			tracefs_init();
		early_trace_init();
		return nullptr;
	}

	explicit fn_instance(const char *name) : mount(ensure(), "tracefs")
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
		bool updated = tracer_options_updated;
		tracer_options_updated = true;
		mutex_lock(&trace_types_lock);
		__update_tracer_options(tr);
		mutex_unlock(&trace_types_lock);
		tracer_options_updated = updated;
		strscpy(path, name, sizeof path);
	}

	~fn_instance()
	{
		if (!tr)
			return;
		write("current_tracer", "nop");
		tr->dir = nullptr;
		tracefs_remove(dir);
		trace_array_put(tr);
		trace_array_destroy(tr);
	}

	const char *file(const char *name) const
	{
		static char buf[96];
		snprintf(buf, sizeof buf, "%s/%s", path, name);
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

	// The next record's type and, for a function record, its site.
	int next_record(unsigned long *ip = nullptr) const
	{
		u64 ts;
		unsigned long lost;
		struct ring_buffer_event *ev = ring_buffer_consume(tr->array_buffer.buffer, 0, &ts, &lost);
		if (!ev)
			return -1;
		auto *ent = static_cast<struct trace_entry *>(ring_buffer_event_data(ev));
		if (ip && ent->type == TRACE_FN)
			*ip = static_cast<struct ftrace_entry *>(ring_buffer_event_data(ev))->ip;
		return ent->type;
	}

	unsigned long entries() const { return ring_buffer_entries(tr->array_buffer.buffer); }
};

} // namespace

OVTEST(function_tracer, records_each_traced_call_of_its_instance_only)
{
	ASSERT_TRUE(tt.load());
	fn_instance f("fn-a");
	ASSERT_TRUE(f.tr);
	unsigned long global_before = ring_buffer_entries(global_trace.array_buffer.buffer);
	ASSERT_EQ(f.write("current_tracer", "function"), 8L);
	EXPECT_TRUE(f.tr->ops->func == f.tr->ops->saved_func);
	EXPECT_TRUE(tt.site_calls(0, reinterpret_cast<unsigned long>(ftrace_caller)));
	tt.call(0, 1, 2);
	tt.call(2, 1, 2);
	unsigned long ip = 0;
	EXPECT_EQ(f.next_record(&ip), int(TRACE_FN));
	EXPECT_EQ(ip, tt.sites[0]);
	EXPECT_EQ(f.next_record(&ip), int(TRACE_FN));
	EXPECT_EQ(ip, tt.sites[2]);
	EXPECT_EQ(f.next_record(), -1);
	EXPECT_EQ(ring_buffer_entries(global_trace.array_buffer.buffer), global_before);

	// With the stack option each call is followed by its stack.
	EXPECT_EQ(f.write("options/func_stack_trace", "1"), 1L);
	tt.call(1, 1, 2);
	EXPECT_EQ(f.next_record(&ip), int(TRACE_FN));
	EXPECT_EQ(ip, tt.sites[1]);
	EXPECT_EQ(f.next_record(), int(TRACE_STACK));
	EXPECT_EQ(f.write("options/func_stack_trace", "0"), 1L);

	// Back to nop: the sites are no-operations and nothing is written.
	ASSERT_EQ(f.write("current_tracer", "nop"), 3L);
	EXPECT_TRUE(tt.site_is_nop(0));
	tt.call(0, 1, 2);
	EXPECT_EQ(f.entries(), 0UL);
	tt.unload();
}

OVTEST(function_tracer, an_instance_without_a_client_cannot_choose_it)
{
	fn_instance f("fn-b");
	ASSERT_TRUE(f.tr);
	ftrace_free_ftrace_ops(f.tr);
	EXPECT_EQ(f.write("current_tracer", "function"), long(-ENOMEM));
	char buf[32];
	f.read("current_tracer", buf, sizeof buf);
	EXPECT_STREQ(buf, "nop\n");
	ftrace_allocate_ftrace_ops(f.tr);
}

OVTEST(function_tracer, pid_files_limit_the_calls_recorded)
{
	ASSERT_TRUE(tt.load());
	fn_instance f("fn-c");
	ASSERT_TRUE(f.tr);
	char buf[64], mine[16], other[16];
	snprintf(mine, sizeof mine, "%d\n", current->pid);
	snprintf(other, sizeof other, "%d\n", current->pid + 1);
	ASSERT_EQ(f.read("set_ftrace_pid", buf, sizeof buf), 7L);
	EXPECT_STREQ(buf, "no pid\n");
	ASSERT_EQ(f.write("current_tracer", "function"), 8L);

	struct {
		const char *file;
		const char *pids;
		int flags;
		int recorded; // records of one call
	} const steps[] = {
		// Another task's pid: the current one is filtered at once.
		{"set_ftrace_pid", other, O_WRONLY, 0},
		// Added to the list: recorded again.
		{"set_ftrace_pid", mine, O_WRONLY, 1},
		// In the notrace list too: out.
		{"set_ftrace_notrace_pid", mine, O_WRONLY, 0},
		// Truncating the notrace list: in again.
		{"set_ftrace_notrace_pid", "", O_WRONLY | O_TRUNC, 1},
		// Only the other task listed: out.
		{"set_ftrace_pid", other, O_WRONLY | O_TRUNC, 0},
		// No list at all: everything is traced.
		{"set_ftrace_pid", "", O_WRONLY | O_TRUNC, 1},
	};
	for (const auto &s : steps) {
		t->context = s.file;
		long r = f.write(s.file, s.pids, s.flags);
		EXPECT_EQ(r, long(strlen(s.pids)));
		tt.call(0, 1, 1);
		EXPECT_EQ(f.entries(), unsigned(s.recorded));
		while (f.next_record() >= 0) {
		}
	}
	t->context = nullptr;
	EXPECT_TRUE(f.tr->ops->func == f.tr->ops->saved_func);
	EXPECT_EQ(f.tr->array_buffer.data[0].ftrace_ignore_pid, FTRACE_PID_TRACE);

	// A pid past pid_max is refused and the list kept.
	ASSERT_EQ(f.write("set_ftrace_pid", mine), long(strlen(mine)));
	char big[16];
	snprintf(big, sizeof big, "%d", pid_max + 1);
	EXPECT_EQ(f.write("set_ftrace_pid", big), long(-EINVAL));
	f.read("set_ftrace_pid", buf, sizeof buf);
	EXPECT_STREQ(buf, mine);
	EXPECT_EQ(f.write("set_ftrace_pid", "", O_WRONLY | O_TRUNC), 0L);
	tt.unload();
}

OVTEST(nop_tracer, accepts_one_test_option_and_refuses_the_other)
{
	fn_instance f("nop-a");
	ASSERT_TRUE(f.tr);
	char buf[8];
	EXPECT_EQ(f.write("options/test_nop_accept", "1"), 1L);
	f.read("options/test_nop_accept", buf, sizeof buf);
	EXPECT_STREQ(buf, "1\n");
	EXPECT_EQ(f.write("options/test_nop_accept", "0"), 1L);
	f.read("options/test_nop_accept", buf, sizeof buf);
	EXPECT_STREQ(buf, "0\n");
	EXPECT_EQ(f.write("options/test_nop_refuse", "1"), long(-EINVAL));
	f.read("options/test_nop_refuse", buf, sizeof buf);
	EXPECT_STREQ(buf, "0\n");
}
