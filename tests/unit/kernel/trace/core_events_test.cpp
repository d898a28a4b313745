// The events of the core services, enabled in an instance and read back
// from its trace_pipe as the service runs: a work item queued and run, a
// per-CPU area allocated and freed, a log record handed to the consoles and
// an initcall called; and the RCU event's line.
#include "events_fixture.h"

#include <ovrin/init.h>
#include <ovrin/percpu.h>
#include <ovrin/printk.h>
#include <ovrin/workqueue.h>

using namespace traceevtest;

namespace {

char pipe_text[8192];

int work_runs;
void count_run(struct work_struct *)
{
	work_runs++;
}

int returns_seven()
{
	return 7;
}

// Each text in order in what the pipe gave, after the one before.
template <size_t N> void expect_in_order(struct ovtest *t, const char *text, const char *const (&want)[N])
{
	const char *at = text;
	for (const char *w : want) {
		t->context = w;
		const char *found = strstr(at, w);
		EXPECT_TRUE(found);
		if (!found)
			printk("want:%s\nin:%s\n", w, at);
		else
			at = found + strlen(w);
	}
}

} // namespace

OVTEST(core_events, a_work_item_is_traced_from_queueing_to_its_end)
{
	instance e("ev-wq");
	ASSERT_TRUE(e.tr);
	static struct work_struct w;
	INIT_WORK(&w, count_run);
	work_runs = 0;
	ASSERT_EQ(e.write("set_event", "workqueue:*"), 11L);
	ASSERT_TRUE(queue_work(system_wq, &w));
	flush_work(&w);
	EXPECT_EQ(e.write("set_event", "!workqueue:*"), 12L);
	EXPECT_EQ(work_runs, 1);
	ASSERT_TRUE(e.read_pipe(pipe_text, sizeof pipe_text) > 0);
	void *fn = reinterpret_cast<void *>(count_run);
	const char *const want[] = {
		text(" workqueue_queue_work: work struct=%px function=%ps workqueue=%px req_cpu=%u cpu=0\n", &w, fn,
		     system_wq, unsigned(WORK_CPU_UNBOUND)),
		text(" workqueue_activate_work: work struct %px\n", &w),
		text(" workqueue_execute_start: work struct %px: function %ps\n", &w, fn),
		text(" workqueue_execute_end: work struct %px: function %ps\n", &w, fn),
	};
	expect_in_order(t, pipe_text, want);
	// Consumed: a second read finds nothing.
	EXPECT_EQ(e.read_pipe(pipe_text, sizeof pipe_text), 0L);
}

OVTEST(core_events, a_percpu_area_is_traced_when_allocated_and_freed)
{
	instance e("ev-pcpu");
	ASSERT_TRUE(e.tr);
	ASSERT_EQ(e.write("set_event", "percpu:*"), 8L);
	void *p = __alloc_percpu(12, 8);
	ASSERT_TRUE(p);
	free_percpu(p);
	e.write("set_event", "!percpu:*");
	ASSERT_TRUE(e.read_pipe(pipe_text, sizeof pipe_text) > 0);
	// The request rounded to whole granules; the area where it went.
	const char *const want[] = {
		" percpu_alloc_percpu: reserved=0 is_atomic=0 size=12 align=8 base_addr=",
		text(" ptr=%px\n", p),
		" percpu_free_percpu: base_addr=",
		text(" ptr=%px\n", p),
	};
	expect_in_order(t, pipe_text, want);
}

OVTEST(core_events, a_log_record_is_traced_as_the_consoles_get_it)
{
	instance e("ev-console");
	ASSERT_TRUE(e.tr);
	ASSERT_EQ(e.write("set_event", "printk:console"), 14L);
	pr_err("core_events: to the consoles\n");
	e.write("set_event", "!printk:console");
	ASSERT_TRUE(e.read_pipe(pipe_text, sizeof pipe_text) > 0);
	// The trailing newline is not part of the message.
	const char *line = strstr(pipe_text, " console: ");
	ASSERT_TRUE(line);
	EXPECT_TRUE(strstr(line, "core_events: to the consoles\n"));
	EXPECT_FALSE(strstr(line, "core_events: to the consoles\n\n"));
}

OVTEST(core_events, an_initcall_is_traced_with_its_result)
{
	instance e("ev-initcall");
	ASSERT_TRUE(e.tr);
	ASSERT_EQ(e.write("set_event", "initcall:*"), 10L);
	EXPECT_EQ(do_one_initcall(returns_seven), 7);
	e.write("set_event", "!initcall:*");
	ASSERT_TRUE(e.read_pipe(pipe_text, sizeof pipe_text) > 0);
	void *fn = reinterpret_cast<void *>(returns_seven);
	const char *const want[] = {
		text(" initcall_start: func=%pS\n", fn),
		text(" initcall_finish: func=%pS ret=7\n", fn),
	};
	expect_in_order(t, pipe_text, want);
}

OVTEST(core_events, the_rcu_event_prints_its_text)
{
	instance e("ev-rcu");
	ASSERT_TRUE(e.tr);
	static const char step[] = "Start scheduler-tick";
	ASSERT_TRUE(fire(e.tr, "rcu", "rcu_utilization", static_cast<const char *>(step)));
	ASSERT_TRUE(e.read_pipe(pipe_text, sizeof pipe_text) > 0);
	EXPECT_TRUE(strstr(pipe_text, " rcu_utilization: Start scheduler-tick\n"));
}
