// The event triggers of an instance: one per type in an event's "trigger"
// file, traceon/traceoff with counts and filters, stacktrace, enable_event
// in soft mode, snapshot, and the triggers an instance or an event takes
// with it when it goes.  The test events are those of trace_events_fixture.h.
#include "trace_events_fixture.h"

using namespace ovtevents;

// --- Triggers -----------------------------------------------------------------

namespace {

constexpr char available_triggers[] =
	"# Available triggers:\n# traceon traceoff snapshot stacktrace enable_event disable_event\n";

constexpr const char *trig_a = "events/ovt_a/ovt_event/trigger";
constexpr const char *trig_b = "events/ovt_b/ovt_other/trigger";

// The records in the instance as text: the test event's values, "S" for
// a kernel stack, "?" for anything else.
const char *records(const ev_instance &e)
{
	static char out[64];
	unsigned n = 0;
	for (;;) {
		int value = 0;
		int type = e.next_record(&value);
		if (type < 0 || n + 4 >= sizeof out)
			break;
		if (type == e.a.event.type)
			n += unsigned(snprintf(out + n, sizeof out - n, "%d ", value));
		else
			n += unsigned(snprintf(out + n, sizeof out - n, "%s ", type == TRACE_STACK ? "S" : "?"));
	}
	out[n] = '\0';
	return out;
}

} // namespace

OVTEST(trace_triggers, one_trigger_per_type_and_bang_removes_by_type)
{
	ev_instance e("tg-words");
	ASSERT_TRUE(e.added);
	char buf[256];
	EXPECT_GT(e.read(trig_a, buf, sizeof buf), 0L);
	EXPECT_STREQ(buf, available_triggers);
	static constexpr struct {
		const char *text;
		long ret; // 0: the whole write taken
		const char *listing;
	} steps[] = {
		{"traceoff", 0, "traceoff:unlimited\n"},
		{"traceon", -EEXIST, "traceoff:unlimited\n"},
		{"traceoff:5", -EEXIST, "traceoff:unlimited\n"},
		{"  stacktrace:3 if value > 2  ", 0, "stacktrace:count=3 if value > 2\ntraceoff:unlimited\n"},
		{"nosuch", -EINVAL, nullptr},
		{"snapshot:x", -EINVAL, nullptr},	       // not a count: a filter without "if"
		{"snapshot:0q", -EINVAL, nullptr},	       // a bad count
		{"snapshot if", -EINVAL, nullptr},	       // "if" without an expression
		{"snapshot if nosuch == 1", -EINVAL, nullptr}, // a filter that does not compile
		{"enable_event", -EINVAL, nullptr},
		{"enable_event:ovt_b", -EINVAL, nullptr},
		{"enable_event:ovt_b:nosuch", -EINVAL, nullptr},
		// Removal goes by type, whatever follows the command.
		{"!traceon:7 if value > 3", 0, "stacktrace:count=3 if value > 2\n"},
		{"!traceon", 0, "stacktrace:count=3 if value > 2\n"},
		{"!stacktrace", 0, available_triggers},
	};
	for (const auto &st : steps) {
		long want = st.ret ? st.ret : long(strlen(st.text));
		EXPECT_EQ(e.write(trig_a, st.text), want);
		if (!st.listing)
			continue;
		EXPECT_GT(e.read(trig_a, buf, sizeof buf), 0L);
		EXPECT_STREQ(buf, st.listing);
	}
	EXPECT_EQ(e.fa()->flags & (EVENT_FILE_FL_TRIGGER_MODE | EVENT_FILE_FL_TRIGGER_COND | EVENT_FILE_FL_ENABLED),
		  0UL);
	// Opening for writing with truncation removes nothing.
	EXPECT_EQ(e.write(trig_a, "traceon"), 7L);
	EXPECT_EQ(e.write(trig_a, "", O_WRONLY | O_TRUNC), 0L);
	EXPECT_GT(e.read(trig_a, buf, sizeof buf), 0L);
	EXPECT_STREQ(buf, "traceon:unlimited\n");
}

OVTEST(trace_triggers, traceoff_with_a_count_of_one_follows_the_record_once)
{
	ev_instance e("tg-off");
	ASSERT_TRUE(e.added);
	char buf[128];
	EXPECT_EQ(e.write("set_event", "ovt_a:ovt_event"), 15L);
	EXPECT_EQ(e.write(trig_a, "traceoff:1"), 10L);
	EXPECT_GT(e.read(trig_a, buf, sizeof buf), 0L);
	EXPECT_STREQ(buf, "traceoff:count=1\n");
	trace_ovt_event(1); // recorded, then tracing goes off
	EXPECT_FALSE(tracer_tracing_is_on(e.tr));
	trace_ovt_event(2);
	EXPECT_GT(e.read(trig_a, buf, sizeof buf), 0L);
	EXPECT_STREQ(buf, "traceoff:count=0\n");
	tracer_tracing_on(e.tr);
	trace_ovt_event(3); // the count is spent
	EXPECT_TRUE(tracer_tracing_is_on(e.tr));
	EXPECT_STREQ(records(e), "1 3 ");
}

OVTEST(trace_triggers, traceon_switches_tracing_on_from_a_silent_event)
{
	ev_instance e("tg-on");
	ASSERT_TRUE(e.added);
	char buf[64];
	// The event is not enabled: the trigger alone holds it.
	EXPECT_EQ(e.write(trig_b, "traceon:1"), 9L);
	EXPECT_EQ(e.read("events/ovt_b/ovt_other/enable", buf, sizeof buf), 3L);
	EXPECT_STREQ(buf, "0*\n");
	tracer_tracing_off(e.tr);
	trace_ovt_other(1);
	EXPECT_TRUE(tracer_tracing_is_on(e.tr));
	tracer_tracing_off(e.tr);
	trace_ovt_other(2);
	EXPECT_FALSE(tracer_tracing_is_on(e.tr));
	tracer_tracing_on(e.tr);
	EXPECT_EQ(e.write(trig_b, "!traceon"), 8L);
	EXPECT_EQ(e.read("events/ovt_b/ovt_other/enable", buf, sizeof buf), 2L);
	EXPECT_STREQ(buf, "0\n");
	EXPECT_STREQ(records(e), "");
}

// A trigger with a filter sees the records of an array that is not
// recording, so it can switch recording back on.
OVTEST(trace_triggers, a_filtered_traceon_sees_records_while_tracing_is_off)
{
	ev_instance e("tg-on-if");
	ASSERT_TRUE(e.added);
	EXPECT_EQ(e.write("set_event", "ovt_a:ovt_event"), 15L);
	EXPECT_EQ(e.write(trig_a, "traceon if value == 3"), 21L);
	tracer_tracing_off(e.tr);
	trace_ovt_event(2);
	EXPECT_FALSE(tracer_tracing_is_on(e.tr));
	trace_ovt_event(3);
	EXPECT_TRUE(tracer_tracing_is_on(e.tr));
	trace_ovt_event(4);
	EXPECT_STREQ(records(e), "4 ");
}

OVTEST(trace_triggers, stacktrace_counts_only_records_its_filter_takes)
{
	ev_instance e("tg-stack");
	ASSERT_TRUE(e.added);
	char buf[128];
	EXPECT_EQ(e.write("set_event", "ovt_a:ovt_event"), 15L);
	EXPECT_EQ(e.write(trig_a, "stacktrace:2 if value > 1"), 25L);
	for (int v = 1; v <= 4; v++)
		trace_ovt_event(v);
	// Each stack follows the record that matched.
	EXPECT_STREQ(records(e), "1 2 S 3 S 4 ");
	EXPECT_GT(e.read(trig_a, buf, sizeof buf), 0L);
	EXPECT_STREQ(buf, "stacktrace:count=0 if value > 1\n");
}

OVTEST(trace_triggers, enable_event_holds_its_target_in_soft_mode_and_counts_switches)
{
	ev_instance e("tg-enable");
	ASSERT_TRUE(e.added);
	char buf[128];
	const char *enable_a = "events/ovt_a/ovt_event/enable";
	EXPECT_EQ(e.write(trig_b, "enable_event:ovt_a:ovt_event:2"), 30L);
	EXPECT_EQ(e.read(enable_a, buf, sizeof buf), 3L);
	EXPECT_STREQ(buf, "0*\n");
	// The target switches itself off each time it fires.
	EXPECT_EQ(e.write(trig_a, "disable_event:ovt_a:ovt_event"), 29L);
	EXPECT_EQ(e.write(trig_b, "enable_event:ovt_a:ovt_event"), long(-EEXIST));
	EXPECT_EQ(e.write(trig_b, "disable_event:ovt_a:ovt_event"), long(-EEXIST));
	static constexpr struct {
		bool fire_b;	   // else the target fires
		const char *state; // of the target afterwards
		const char *listing;
	} steps[] = {
		{true, "1*\n", "enable_event:ovt_a:ovt_event:count=1\n"},
		{true, "1*\n", "enable_event:ovt_a:ovt_event:count=1\n"}, // already on: kept
		{false, "0*\n", "enable_event:ovt_a:ovt_event:count=1\n"},
		{true, "1*\n", "enable_event:ovt_a:ovt_event:count=0\n"},
		{false, "0*\n", "enable_event:ovt_a:ovt_event:count=0\n"},
		{true, "0*\n", "enable_event:ovt_a:ovt_event:count=0\n"}, // spent
	};
	for (const auto &st : steps) {
		if (st.fire_b)
			trace_ovt_other(0);
		else
			trace_ovt_event(0);
		EXPECT_EQ(e.read(enable_a, buf, sizeof buf), 3L);
		EXPECT_STREQ(buf, st.state);
		EXPECT_GT(e.read(trig_b, buf, sizeof buf), 0L);
		EXPECT_STREQ(buf, st.listing);
	}
	EXPECT_GT(e.read(trig_a, buf, sizeof buf), 0L);
	EXPECT_STREQ(buf, "disable_event:ovt_a:ovt_event:unlimited\n");
	EXPECT_EQ(e.write(trig_b, "!enable_event:ovt_a:ovt_event"), 29L);
	EXPECT_EQ(e.read(enable_a, buf, sizeof buf), 3L);
	EXPECT_STREQ(buf, "0*\n"); // still held by its own trigger
	EXPECT_EQ(e.write(trig_a, "!disable_event:ovt_a:ovt_event"), 30L);
	EXPECT_EQ(e.read(enable_a, buf, sizeof buf), 2L);
	EXPECT_STREQ(buf, "0\n");
	EXPECT_EQ(e.fa()->flags & (EVENT_FILE_FL_ENABLED | EVENT_FILE_FL_SOFT_MODE), 0UL);
}

OVTEST(trace_triggers, snapshot_swaps_the_buffers)
{
	ev_instance e("tg-snap");
	ASSERT_TRUE(e.added);
	EXPECT_EQ(e.write("set_event", "ovt_a:ovt_event"), 15L);
	EXPECT_EQ(e.write(trig_a, "snapshot:1 if value == 2"), 24L);
	EXPECT_TRUE(e.tr->allocated_snapshot);
	trace_ovt_event(1);
	trace_ovt_event(2); // the snapshot takes what was recorded before it
	trace_ovt_event(3);
	EXPECT_STREQ(records(e), "3 ");
}

// Removing an instance releases its triggers and what they hold: the
// events can go and their tracepoints have no probe left.
OVTEST(trace_triggers, instance_removal_drops_its_triggers)
{
	int kept = ev_instance::kept_events;
	{
		ev_instance e("tg-rm");
		ASSERT_TRUE(e.added);
		EXPECT_EQ(e.write(trig_b, "enable_event:ovt_a:ovt_event"), 28L);
		EXPECT_EQ(e.write(trig_a, "traceoff if value == 1"), 22L);
		EXPECT_EQ(e.fa()->sm_ref, 2);
	}
	EXPECT_EQ(ev_instance::kept_events, kept);
	EXPECT_FALSE(static_key_enabled(&__tracepoint_ovt_event.key));
	EXPECT_FALSE(static_key_enabled(&__tracepoint_ovt_other.key));
}

namespace {

int refusing_reg(struct trace_event_call *call, enum trace_reg type, void *data)
{
	return type == TRACE_REG_REGISTER ? -ENOMEM : trace_event_reg(call, type, data);
}

} // namespace

// An event that cannot be held for a trigger refuses it, and the trigger
// is freed: repeated refusals leave nothing behind.
OVTEST(trace_triggers, a_trigger_the_event_cannot_take_is_freed)
{
	ev_instance e("tg-refused");
	ASSERT_TRUE(e.added);
	// Each refusal also starts and stops the recording of command names:
	// the switch probe's old arrays are freed after grace periods (once
	// the start-up call allows it, which the image does not make; another
	// case may or may not have).  Count once they are gone.
	release_early_probes();
	static struct trace_event_class cls = {.system = "ovt_f",
					       .probe = reinterpret_cast<void *>(ovt_probe),
					       .perf_probe = nullptr,
					       .reg = refusing_reg,
					       .fields_array = ovt_fields,
					       .get_fields = nullptr,
					       .fields = LIST_HEAD_INIT(cls.fields),
					       .raw_init = trace_event_raw_init};
	static struct trace_event_call call = make_call(&cls, &__tracepoint_ovt_mod_event);
	ASSERT_EQ(trace_add_event_call(&call), 0);
	const char *trig = "events/ovt_f/ovt_mod_event/trigger";
	struct file *f = e.open(e.file(trig), O_WRONLY);
	ASSERT_TRUE(!IS_ERR(f));
	long outstanding[3];
	for (long &n : outstanding) {
		loff_t pos = 0;
		EXPECT_EQ(vfs_write(f, ovtest_user("traceon"), 7, &pos), long(-ENOENT));
		rcu_test::grace_period();
		flush_scheduled_work();
		n = stub_slab_outstanding();
	}
	e.close(f);
	EXPECT_EQ(outstanding[2], outstanding[0]);
	char buf[128];
	EXPECT_GT(e.read(trig, buf, sizeof buf), 0L);
	EXPECT_STREQ(buf, available_triggers);
	EXPECT_EQ(trace_remove_event_call(&call), 0);
}
