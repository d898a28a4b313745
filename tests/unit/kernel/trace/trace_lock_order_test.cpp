// The order of the two tracing locks: every path that needs both takes
// event_mutex before trace_types_lock.  Each path runs on an actor while
// another actor holds event_mutex: when the path waits for it, it must not
// hold trace_types_lock, or it and a trigger write (event_mutex, then
// trace_types_lock for its snapshot) would wait for each other for good.
// The test events are those of trace_events_fixture.h.
#include "../actors.h"
#include "trace_events_fixture.h"

#include <ovrin/mutex.h>

using namespace ovtevents;

namespace {

constinit ev_instance *files;
constinit struct trace_array *by_name;
constinit struct module no_events;
constinit long result;

// An event of the first system added and removed while the instance lives.
struct trace_event_call *late_call()
{
	static struct trace_event_call call = make_call(&class_a, &__tracepoint_ovt_mod_event);
	return &call;
}

struct path_case {
	const char *name;
	actors::step_fn run;
	long want; // what the path returns (a write: its length)
};

long write_file(const char *file, const char *text, int flags = O_WRONLY)
{
	return files->write(file, text, flags);
}

const path_case cases[] = {
	{"instance mkdir", [] { result = instance_mkdir("lo-made"); }, 0},
	{"instance rmdir", [] { result = instance_rmdir("lo-made"); }, 0},
	{"instance by name", [] { result = (by_name = trace_array_get_by_name("lo-named")) ? 0 : -1; }, 0},
	{"instance destroy",
	 [] {
		 trace_array_put(by_name);
		 result = trace_array_destroy(by_name);
	 },
	 0},
	{"trigger write", [] { result = write_file("events/ovt_a/ovt_event/trigger", "traceoff"); }, 8},
	{"snapshot trigger write", [] { result = write_file("events/ovt_b/ovt_other/trigger", "snapshot"); }, 8},
	{"event pid write", [] { result = write_file("set_event_pid", "4242"); }, 4},
	{"event pid truncation", [] { result = write_file("set_event_pid", "", O_WRONLY | O_TRUNC); }, 0},
	{"option by name, cleared (set by default)", [] { result = write_file("trace_options", "norecord-cmd"); }, 12},
	{"option by name, set again", [] { result = write_file("trace_options", "record-cmd"); }, 10},
	{"option file", [] { result = write_file("options/record-tgid", "1"); }, 1},
	{"option file, cleared", [] { result = write_file("options/record-tgid", "0"); }, 1},
	{"event call added", [] { result = trace_add_event_call(late_call()); }, 0},
	{"event call removed", [] { result = trace_remove_event_call(late_call()); }, 0},
	{"module events",
	 [] {
		 blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_COMING, &no_events);
		 blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_GOING, &no_events);
		 result = 0;
	 },
	 0},
};

} // namespace

OVTEST(trace_lock_order, every_path_takes_event_mutex_before_trace_types_lock)
{
	ev_instance e("lo-files");
	ASSERT_TRUE(e.added);
	files = &e;
	strscpy(no_events.name, "ovt_lock_order", sizeof(no_events.name));
	// Enabled events give the record options something to change.
	ASSERT_EQ(e.write("set_event", "ovt_a:ovt_event"), 15L);
	actors::scene s;
	for (const path_case &c : cases) {
		t->context = c.name;
		s.run(s.A, [] { mutex_lock(&event_mutex); });
		result = -12345;
		s.run(s.B, c.run);
		// The path needs event_mutex: it waits, holding nothing else.
		EXPECT_TRUE(s.B.busy());
		EXPECT_FALSE(__mutex_owner(&trace_types_lock) == s.B.task);
		s.run(s.A, [] { mutex_unlock(&event_mutex); });
		EXPECT_FALSE(s.B.busy());
		EXPECT_EQ(result, c.want);
		EXPECT_FALSE(mutex_is_locked(&event_mutex));
		EXPECT_FALSE(mutex_is_locked(&trace_types_lock));
	}
	t->context = nullptr;
	e.write("set_event", "", O_WRONLY | O_TRUNC);
	e.write("events/ovt_a/ovt_event/trigger", "!traceoff");
	e.write("events/ovt_b/ovt_other/trigger", "!snapshot");
	files = nullptr;
}
