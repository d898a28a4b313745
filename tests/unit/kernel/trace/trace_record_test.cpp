// What the core option bits switch outside the option code: the requests
// for command names and thread-group ids an enabled event holds under
// "record-cmd" and "record-tgid" (and gives back when disabled), the
// thread-group map made when "record-tgid" is first set, the names and
// groups the scheduler's switches then save and the "trace" file's TGID
// column.
#include "trace_files_fixture.h"
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>
#include <ovrin/trace_gpio.h>
#include <ovrin/trace_sched.h>
#include <ovrin/tracefs.h>

namespace {

// Enabled event files of every array: each holds its own requests.
int enabled_files()
{
	ovrin::mutex_guard lock(event_mutex);
	int n = 0;
	struct trace_array *tr;
	list_for_each_entry(tr, &ftrace_trace_arrays, list) {
		struct trace_event_file *file;
		list_for_each_entry(file, &tr->events, list)
			n += !!(file->flags & EVENT_FILE_FL_ENABLED);
	}
	return n;
}

// Two tasks of the tests' own, seen by the scheduler's switch probe.
struct fake_task {
	struct task_struct *t;
	fake_task(int pid, int tgid, const char *comm)
	    : t(static_cast<struct task_struct *>(kzalloc(sizeof(struct task_struct), GFP_KERNEL)))
	{
		if (!t)
			return;
		t->pid = pid;
		t->tgid = tgid;
		strscpy(t->comm, comm, sizeof t->comm);
	}
	~fake_task() { kfree(t); }
	fake_task(const fake_task &) = delete;
	fake_task &operator=(const fake_task &) = delete;
};

const char *name_of(int pid)
{
	static char comm[TRACE_COMM_LEN];
	trace_find_cmdline(pid, comm);
	return comm;
}

} // namespace

OVTEST(trace_record, enabled_events_hold_the_requests_their_options_ask_for)
{
	trace_files f("ovt-req");
	ASSERT_TRUE(f.i.tr != nullptr);
	struct trace_event_file *file = find_event_file(f.i.tr, "gpio", "gpio_value");
	ASSERT_TRUE(file != nullptr);
	ASSERT_EQ(enabled_files(), 0);
	const int cmd0 = sched_cmdline_ref, tgid0 = sched_tgid_ref;
	// "record-cmd" is the top level's option: an instance's flag is set
	// by name, "record-tgid" through its file.
	static const struct {
		const char *file, *value; // no file: an option by name
		int cmd, tgid;		  // requests held beyond those before the case
	} steps[] = {
		// record-cmd is on by default: enabling takes a command request.
		{"events/gpio/gpio_value/enable", "1", 1, 0},
		{nullptr, "norecord-cmd", 0, 0},
		{nullptr, "record-cmd", 1, 0},
		{"options/record-tgid", "1", 1, 1},
		{"options/record-tgid", "1", 1, 1},
		// Disabling gives back both; enabling takes both again.
		{"events/gpio/gpio_value/enable", "0", 0, 0},
		{"events/gpio/gpio_value/enable", "1", 1, 1},
		{"options/record-tgid", "0", 1, 0},
		{nullptr, "norecord-cmd", 0, 0},
		// Without the options, an enabled event asks for nothing.
		{"events/gpio/gpio_value/enable", "0", 0, 0},
		{"events/gpio/gpio_value/enable", "1", 0, 0},
		{"events/gpio/gpio_value/enable", "0", 0, 0},
		{nullptr, "record-cmd", 0, 0},
	};
	for (const auto &s : steps) {
		t->context = s.file ? s.file : s.value;
		if (s.file) {
			EXPECT_EQ(f.put(s.file, s.value), 1L);
		} else {
			char option[16];
			strscpy(option, s.value, sizeof option);
			EXPECT_EQ(trace_set_options(f.i.tr, option), 0);
		}
		EXPECT_EQ(sched_cmdline_ref, cmd0 + s.cmd);
		EXPECT_EQ(sched_tgid_ref, tgid0 + s.tgid);
		EXPECT_EQ(!!(file->flags & EVENT_FILE_FL_RECORDED_CMD), s.cmd);
		EXPECT_EQ(!!(file->flags & EVENT_FILE_FL_RECORDED_TGID), s.tgid);
	}
}

OVTEST(trace_record, saved_groups_and_names_follow_the_options)
{
	trace_files f("ovt-tgid");
	ASSERT_TRUE(f.i.tr != nullptr);
	ASSERT_TRUE(trace_create_file("saved_tgids", 0444, f.dir, nullptr, &tracing_saved_tgids_fops));
	ASSERT_TRUE(trace_create_file("saved_cmdlines", 0444, f.dir, nullptr, &tracing_saved_cmdlines_fops));
	ASSERT_EQ(enabled_files(), 0);
	fake_task a(310, 300, "grouped"), b(311, 311, "unnamed");
	ASSERT_TRUE(a.t && b.t);
	EXPECT_EQ(f.put("options/record-tgid", "1"), 1L);
	EXPECT_TRUE(tgid_map != nullptr);
	EXPECT_EQ(f.put("events/gpio/gpio_value/enable", "1"), 1L);
	// A record committed, then a switch from the task that wrote it and
	// from another: both are saved with their groups and names.
	trace_gpio_value(9, 1, 1);
	trace_sched_switch(false, current, a.t);
	trace_gpio_value(9, 1, 0);
	trace_sched_switch(false, a.t, current);
	EXPECT_EQ(trace_find_tgid(a.t->pid), 300);
	EXPECT_STREQ(name_of(a.t->pid), "grouped");
	EXPECT_TRUE(strstr(f.cat("saved_tgids"), "310 300\n") != nullptr);

	// The trace shows the group beside each record's pid (none for the
	// idle task's pid 0).
	const char *trace = f.cat("trace");
	EXPECT_TRUE(strstr(trace, " TGID ") != nullptr);
	char want[64];
	if (current->pid)
		snprintf(want, sizeof want, "-%-7d (%7d) [000]", current->pid, current->tgid);
	else
		snprintf(want, sizeof want, "-0       (-------) [000]");
	EXPECT_TRUE(strstr(trace, want) != nullptr);
	if (!strstr(trace, want))
		ovtest_printf("want:%s\nin:%s\n", want, trace);

	// Without record-cmd the switches save groups but no names (while no
	// one else asks for names).
	char norecord[] = "norecord-cmd", record[] = "record-cmd";
	EXPECT_EQ(trace_set_options(f.i.tr, norecord), 0);
	trace_gpio_value(9, 1, 1);
	trace_sched_switch(false, b.t, current);
	EXPECT_EQ(trace_find_tgid(b.t->pid), 311);
	if (sched_cmdline_ref == 0)
		EXPECT_STREQ(name_of(b.t->pid), "<...>");
	else
		ovtest_printf("command names asked for elsewhere: %d\n", sched_cmdline_ref);
	EXPECT_EQ(f.put("events/gpio/gpio_value/enable", "0"), 1L);
	EXPECT_EQ(trace_set_options(f.i.tr, record), 0);
	EXPECT_EQ(f.put("options/record-tgid", "0"), 1L);
}
