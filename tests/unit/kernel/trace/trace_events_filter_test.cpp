// Trace event filters: expressions compiled for an event's fields (numbers,
// operators, precedence, the common fields and the compile errors),
// strings in a fixed array or behind a pointer of either side, the
// "filter" file that keeps its error and narrows what is recorded, and the
// staging page a filtered file takes and an instance's removal gives back.
// The test events are trace_events_fixture.h's.
#include "available_events.h"
#include "trace_events_fixture.h"

using namespace ovtevents;

namespace {

// Compiles text for the call and runs it on rec: 1 or 0, or the compile
// error (below -1000 to tell it apart).
int run_filter(struct trace_event_call *call, const char *text, void *rec)
{
	char buf[128];
	strscpy(buf, text, sizeof buf);
	struct event_filter *f = nullptr;
	int err = create_event_filter(nullptr, call, buf, false, &f);
	int r = err ? err - 1000 : filter_match_preds(f, rec);
	free_event_filter(f);
	return r;
}

} // namespace

OVTEST(trace_events, filter_expressions)
{
	ev_instance e("ev-filt");
	ASSERT_TRUE(e.added);
	struct Case {
		const char *text;
		int value;
		int match;
	};
	static constexpr Case table[] = {
		{"value == 3", 3, 1},
		{"value == 3", 4, 0},
		{"value != 3", 3, 0},
		{"value == -1", -1, 1},
		{"value == 0x10", 16, 1},
		// && binds more tightly than ||.
		{"value == 1 || value == 2 && value == 3", 1, 1},
		{"value == 1 || value == 2 && value == 3", 2, 0},
		{"value == 1 && value == 2 || value == 2", 2, 1},
		{"(value == 1 || value == 2) && value == 2", 1, 0},
		{"!(value == 1 || value == 2)", 1, 0},
		{"!(value == 1 || value == 2)", 5, 1},
		{"value > 2 && value < 5", 3, 1},
		{"value > 2 && value < 5", 5, 0},
		{"value >= -2 && value <= -2", -2, 1},
		{"value & 4", 5, 1},
		{"value & 4", 3, 0},
		{"common_cpu == 0", 0, 1},
		{"cpu != 0", 0, 0},
		// Errors: a single '&', a string on a number, unbalanced parts.
		{"value == 1 & value == 2", 0, -1 - 1000},
		{"value == \"x\"", 0, -EINVAL - 1000},
		{"value ~ 1", 0, -EINVAL - 1000},
		{"value == abc", 0, -EINVAL - 1000},
		{"(value == 1", 0, -2 - 1000},
		{"value == 1)", 0, -1 - 1000},
		{"value == 'x", 0, -3 - 1000},
		{"nope == 1", 0, -EINVAL - 1000},
		{"value = 1", 0, -EINVAL - 1000},
		{"comm == 1", 0, -EINVAL - 1000},
	};
	struct ovt_record rec = {};
	for (const Case &c : table) {
		rec.value = c.value;
		EXPECT_EQ(run_filter(&e.a, c.text, &rec), c.match);
	}
	// The current task's name, in full and by its front.
	char text[64];
	snprintf(text, sizeof text, "comm == \"%s\"", current->comm);
	EXPECT_EQ(run_filter(&e.a, text, &rec), 1);
	snprintf(text, sizeof text, "comm ~ \"%.2s*\" && COMM != \"%s\"", current->comm, current->comm);
	EXPECT_EQ(run_filter(&e.a, text, &rec), 0);
}

OVTEST(trace_events, string_filters_on_a_fixed_array)
{
	struct {
		struct trace_entry ent;
		char prev_comm[16];
		char rest[48];
	} rec = {};
	struct Case {
		const char *comm, *text;
		int match;
	};
	static constexpr Case table[] = {
		{"abc", "prev_comm == \"abc\"", 1},
		{"abcd", "prev_comm == \"abc\"", 0},
		{"abc", "prev_comm != 'abc'", 0},
		{"kworker/0:1", "prev_comm ~ \"kworker*\"", 1},
		{"kworker/0:1", "prev_comm ~ \"*ork*\"", 1},
		{"kworker/0:1", "prev_comm ~ \"k?orker/[0-9]*\"", 1},
		// Ends-with looks at the end of the array, not of the text.
		{"abc", "prev_comm ~ \"*abc\"", 0},
		{"123456789012abc", "prev_comm ~ \"*abc\"", 1},
		{"abc", "prev_comm ~ \"!abc\"", 0},
	};
	ASSERT_TRUE(trace_find_event_field(&event_sched_switch, "prev_comm"));
	for (const Case &c : table) {
		memset(rec.prev_comm, 0, sizeof rec.prev_comm);
		strscpy(rec.prev_comm, c.comm, sizeof rec.prev_comm);
		EXPECT_EQ(run_filter(&event_sched_switch, c.text, &rec), c.match);
	}
}

// A pointer field's string, read from the kernel or, after ".ustring",
// from user space; a pointer of the other side or one that faults matches
// nothing.  (The test image's memory lies where user memory would.)
OVTEST(trace_events, string_filters_through_a_pointer)
{
	static struct trace_event_class cls = {.system = "ovt_p",
					       .probe = nullptr,
					       .perf_probe = nullptr,
					       .reg = nullptr,
					       .fields_array = nullptr,
					       .get_fields = nullptr,
					       .fields = LIST_HEAD_INIT(cls.fields),
					       .raw_init = nullptr};
	struct trace_event_call call = make_call(&cls, &__tracepoint_ovt_event);
	ASSERT_EQ(trace_define_field(&call, "const char *", "name", 8, 4, 0, filter_assign_type("const char *")), 0);
	struct {
		struct trace_entry ent;
		const char *name;
	} rec = {};
	static char text[] = "eth0";
	struct Case {
		const char *name, *filter;
		int match;
	};
	const Case table[] = {
		{text, "name == \"eth0\"", 0},
		{text, "name.ustring == \"eth0\"", 1},
		{text, "name.ustring ~ \"eth*\" && name.ustring != \"eth1\"", 1},
		{reinterpret_cast<const char *>(0xc0000000), "name.ustring == \"eth0\"", 0},
		{text, "name.ustring != \"eth0\"", 0},
		{nullptr, "name.ustring == \"eth0\"", 0},
		{reinterpret_cast<const char *>(0x10), "name.ustring == \"eth0\"", 0},
		{reinterpret_cast<const char *>(0x10), "name == \"eth0\"", 0},
		{text, "name.ustrin == \"eth0\"", -EINVAL - 1000},
		{text, "name.ustring == 1", -EINVAL - 1000},
	};
	for (const Case &c : table) {
		rec.name = c.name;
		t->context = c.filter;
		EXPECT_EQ(run_filter(&call, c.filter, &rec), c.match);
	}
	t->context = nullptr;
	struct ftrace_event_field *field, *next;
	list_for_each_entry_safe(field, next, &cls.fields, link) {
		list_del(&field->link);
		kfree(field);
	}
}

OVTEST(trace_events, filter_file_keeps_its_error_and_narrows_records)
{
	ev_instance e("ev-ffile");
	ASSERT_TRUE(e.added);
	char buf[512];
	EXPECT_EQ(e.read("events/ovt_a/ovt_event/filter", buf, sizeof buf), 5L);
	EXPECT_STREQ(buf, "none\n");
	EXPECT_EQ(e.write("events/ovt_a/ovt_event/filter", "abc == 1"), long(-EINVAL));
	EXPECT_GT(e.read("events/ovt_a/ovt_event/filter", buf, sizeof buf), 0L);
	EXPECT_STREQ(buf, "abc == 1\n    ^\nparse_error: Field not found\n\n");
	EXPECT_FALSE(e.fa()->flags & EVENT_FILE_FL_FILTERED);

	EXPECT_EQ(e.write("events/ovt_a/ovt_event/filter", "value == 2 || value == 3"), 24L);
	EXPECT_TRUE(e.fa()->flags & EVENT_FILE_FL_FILTERED);
	EXPECT_EQ(e.write("set_event", "ovt_a:ovt_event"), 15L);
	for (int v = 1; v <= 4; v++)
		trace_ovt_event(v);
	int value = 0;
	EXPECT_EQ(e.next_record(&value), e.a.event.type);
	EXPECT_EQ(value, 2);
	EXPECT_EQ(e.next_record(&value), e.a.event.type);
	EXPECT_EQ(value, 3);
	EXPECT_EQ(e.next_record(), -1);
	EXPECT_EQ(e.write("events/ovt_a/ovt_event/filter", "0"), 1L);
	EXPECT_FALSE(e.fa()->flags & EVENT_FILE_FL_FILTERED);
	EXPECT_EQ(e.read("events/ovt_a/ovt_event/filter", buf, sizeof buf), 5L);

	// A subsystem filter on a field the event lacks: the event shows why.
	EXPECT_EQ(e.write("events/ovt_b/filter", "value == 1"), long(-EINVAL));
	EXPECT_GT(e.read("events/ovt_b/ovt_other/filter", buf, sizeof buf), 0L);
	EXPECT_STREQ(buf, "value == 1\n^\nparse_error: Couldn't find or set field in one of a subsystem's events\n\n");
	EXPECT_EQ(e.write("events/ovt_a/filter", "value == 1"), 10L);
	EXPECT_TRUE(e.fa()->flags & EVENT_FILE_FL_FILTERED);
	EXPECT_GT(e.read("events/ovt_a/filter", buf, sizeof buf), 0L);
	EXPECT_EQ(strncmp(buf, "### global filter ###\n", 22), 0);
	EXPECT_GT(e.read("events/ovt_a/ovt_event/filter", buf, sizeof buf), 0L);
	EXPECT_STREQ(buf, "value == 1\n");
}

// Removing an instance whose event still has a filter gives back the
// staging page the filter took: after it, a filtered record of another
// file is written straight into its buffer.
OVTEST(trace_events, a_removed_instances_filters_give_back_the_staging_page)
{
	{
		ev_instance e("ev-fdrop");
		ASSERT_TRUE(e.added);
		EXPECT_EQ(e.write("events/ovt_a/ovt_event/filter", "value == 2"), 10L);
		EXPECT_TRUE(e.fa()->flags & EVENT_FILE_FL_FILTERED);
	}
	struct trace_event_file file = {};
	file.tr = &global_trace;
	file.flags = EVENT_FILE_FL_FILTERED;
	struct trace_buffer *got;
	struct ring_buffer_event *ev = trace_event_buffer_lock_reserve(&got, &file, 100, 16, 0, 0);
	ASSERT_TRUE(ev != nullptr);
	// Ring-buffer events follow a page header; the staging page is a page.
	EXPECT_TRUE(reinterpret_cast<unsigned long>(ev) & (PAGE_SIZE - 1));
	__trace_event_discard_commit(got, ev);
}
