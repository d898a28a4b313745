// Trace events: the enable state machine with its soft mode, enabling by
// "set_event" tokens, the "enable", "id" and "format" files, and the
// scheduler's switch event recorded into an instance.  Two test events of
// one class live in the systems "ovt_a" and "ovt_b" while a case runs
// (trace_events_fixture.h; the triggers: trace_triggers_test.cpp; the
// filters: trace_events_filter_test.cpp).
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include "available_events.h"
#include "trace_events_fixture.h"

DEFINE_TRACEPOINT(ovt_event);
DEFINE_TRACEPOINT_ITER(ovt_event, (int value), (value))
DEFINE_TRACEPOINT(ovt_other);
DEFINE_TRACEPOINT_ITER(ovt_other, (int value), (value))
DEFINE_TRACEPOINT(ovt_mod_event);
DEFINE_TRACEPOINT_ITER(ovt_mod_event, (int value), (value))

using namespace ovtevents;

namespace {

int step(struct trace_event_file *file, int enable, int soft)
{
	ovrin::mutex_guard lock(event_mutex);
	return trace_event_enable_disable(file, enable, soft);
}

} // namespace

OVTEST(trace_events, soft_mode_keeps_the_probe_until_the_last_soft_user)
{
	ev_instance e("ev-soft");
	ASSERT_TRUE(e.added);
	struct trace_event_file *f = e.fa();
	ASSERT_TRUE(f);
	struct Step {
		int enable, soft;
		bool registered;
		const char *text; // the "enable" file
		bool records;
	};
	static constexpr Step table[] = {
		{1, 0, true, "1\n", true},   // plain enable
		{1, 1, true, "1*\n", true},  // a soft user joins: still recording
		{0, 0, true, "0*\n", false}, // plain disable in soft mode: held, silent
		{1, 1, true, "0*\n", false}, // a second soft user
		{0, 1, true, "0*\n", false}, // one soft user leaves
		{0, 1, false, "0\n", false}, // the last leaves: unregistered
		{1, 1, true, "0*\n", false}, // soft enable of a disabled event: silent
		{1, 0, true, "1*\n", true},  // a plain enable turns it on
		{0, 1, true, "1\n", true},   // the soft user leaves, the plain one stays
		{0, 0, false, "0\n", false},
		{0, 0, false, "0\n", false}, // disabling again is a no-op
	};
	char buf[8];
	int n = 0;
	for (const Step &s : table) {
		EXPECT_EQ(step(f, s.enable, s.soft), 0);
		EXPECT_EQ(__tracepoint_ovt_event.funcs != nullptr, s.registered);
		EXPECT_EQ(e.read("events/ovt_a/ovt_event/enable", buf, sizeof buf), long(strlen(s.text)));
		EXPECT_STREQ(buf, s.text);
		trace_ovt_event(++n);
		int value = 0;
		if (s.records) {
			EXPECT_EQ(e.next_record(&value), e.a.event.type);
			EXPECT_EQ(value, n);
		}
		EXPECT_EQ(e.next_record(), -1);
	}
	EXPECT_TRUE(f->flags & EVENT_FILE_FL_WAS_ENABLED);
}

OVTEST(trace_events, set_event_tokens_name_events_and_systems)
{
	ev_instance e("ev-tok");
	ASSERT_TRUE(e.added);
	struct Case {
		const char *token;
		long result; // 0: the token's length
		bool a, b;   // enabled afterwards
	};
	static constexpr Case table[] = {
		{"ovt_a:ovt_event", 0, true, false},
		{"!ovt_a:ovt_event", 0, false, false},
		{"ovt_b:", 0, false, true},
		{"!ovt_b:*", 0, false, false},
		{":ovt_other", 0, false, true},
		{"!*:ovt_other", 0, false, false},
		{"ovt_event", 0, true, false}, // an event's name alone
		{"ovt_b", 0, true, true},      // a system's name alone
		{"!ovt_a", 0, false, true},
		{"ovt_a:ovt_other", -EINVAL, false, true},
		{"nothing_here", -EINVAL, false, true},
	};
	for (const Case &c : table) {
		long want = c.result ? c.result : long(strlen(c.token));
		EXPECT_EQ(e.write("set_event", c.token), want);
		EXPECT_EQ(bool(e.fa()->flags & EVENT_FILE_FL_ENABLED), c.a);
		EXPECT_EQ(bool(e.fb()->flags & EVENT_FILE_FL_ENABLED), c.b);
	}
	char buf[256];
	EXPECT_GT(e.read("set_event", buf, sizeof buf), 0L);
	EXPECT_STREQ(buf, "ovt_b:ovt_other\n");
	// One token per write: the rest of the buffer is left to the writer.
	EXPECT_EQ(e.write("set_event", "ovt_a:ovt_event ovt_b:ovt_other"), 16L);
	// The top and system "enable" files: mixed, then all of a system.
	EXPECT_EQ(e.read("events/enable", buf, sizeof buf), 2L);
	EXPECT_STREQ(buf, "X\n");
	EXPECT_EQ(e.read("events/ovt_a/enable", buf, sizeof buf), 2L);
	EXPECT_STREQ(buf, "1\n");
	EXPECT_EQ(e.write("events/ovt_a/enable", "0"), 1L);
	EXPECT_FALSE(e.fa()->flags & EVENT_FILE_FL_ENABLED);
	EXPECT_TRUE(e.fb()->flags & EVENT_FILE_FL_ENABLED);
	EXPECT_EQ(e.write("events/ovt_a/enable", "2"), long(-EINVAL));
	EXPECT_EQ(e.write("events/ovt_a/ovt_event/enable", "x"), long(-EINVAL));
	// Truncating set_event disables every event of the array.
	EXPECT_EQ(e.write("set_event", "", O_WRONLY | O_TRUNC), 0L);
	EXPECT_FALSE(e.fb()->flags & EVENT_FILE_FL_ENABLED);
	EXPECT_EQ(e.read("events/ovt_b/enable", buf, sizeof buf), 2L);
	EXPECT_STREQ(buf, "0\n");
}

OVTEST(trace_events, format_and_id_files)
{
	ev_instance e("ev-fmt");
	ASSERT_TRUE(e.added);
	static char buf[2048];
	static constexpr char common[] = "format:\n"
					 "\tfield:unsigned short common_type;\toffset:0;\tsize:2;\tsigned:0;\n"
					 "\tfield:unsigned char common_flags;\toffset:2;\tsize:1;\tsigned:0;\n"
					 "\tfield:unsigned char common_preempt_count;\toffset:3;\tsize:1;\tsigned:0;\n"
					 "\tfield:int common_pid;\toffset:4;\tsize:4;\tsigned:1;\n\n";
	// An event without fields of its own.
	ASSERT_TRUE(e.read("events/ovt_b/ovt_other/format", buf, sizeof buf) > 0);
	char want[512];
	snprintf(want, sizeof want, "name: ovt_other\nID: %d\n%s\nprint fmt: %s\n", e.b.event.type, common, ovt_fmt);
	EXPECT_STREQ(buf, want);
	// The switch event: a char array shows its size after the name.
	ASSERT_TRUE(e.read("events/sched/sched_switch/format", buf, sizeof buf) > 0);
	snprintf(want, sizeof want, "name: sched_switch\nID: %d\n%s", event_sched_switch.event.type, common);
	EXPECT_EQ(strncmp(buf, want, strlen(want)), 0);
	EXPECT_TRUE(strstr(buf, "\n\tfield:char prev_comm[16];\toffset:8;\tsize:16;\tsigned:0;\n"
				"\tfield:pid_t prev_pid;\toffset:24;\tsize:4;\tsigned:1;\n"));
	EXPECT_TRUE(strstr(buf, "\tfield:int next_prio;\toffset:56;\tsize:4;\tsigned:1;\n\nprint fmt: \"prev_comm="));
	EXPECT_GT(e.read("events/sched/sched_switch/id", buf, sizeof buf), 0L);
	snprintf(want, sizeof want, "%d\n", event_sched_switch.event.type);
	EXPECT_STREQ(buf, want);
	// The whole list, read to its end: it outgrows one read.
	static char list[16384];
	EXPECT_GT(eventlist::read(e, e.tr, e.dir, list, sizeof list), 4096L);
	EXPECT_TRUE(strstr(list, "sched:sched_switch\n"));
	EXPECT_TRUE(strstr(list, "ovt_a:ovt_event\n"));
}

// The tree below "events" is made as it is looked at; what a reader finds
// must not depend on what was looked at before: a listing shows what
// lookups find, and events coming and going show in directories already
// made and in those not made yet alike.
OVTEST(trace_events, the_events_tree_shows_what_is_there_whatever_was_looked_at)
{
	ev_instance e("ev-tree");
	ASSERT_TRUE(e.added);
	ev_instance::listing l;
	// Nothing made before it is looked at.
	EXPECT_TRUE(e.fa()->dir == nullptr);
	EXPECT_TRUE(e.fa()->system->entry == nullptr);
	// A file found by its path alone, its directories never listed.
	static char buf[2048];
	EXPECT_GT(e.read("events/ovt_a/ovt_event/id", buf, sizeof buf), 0L);
	EXPECT_TRUE(e.fa()->dir != nullptr);
	EXPECT_EQ(e.read("events/ovt_a/ovt_event/nothing", buf, sizeof buf), long(-ENOENT));
	EXPECT_EQ(e.read("events/ovt_a/no_event/id", buf, sizeof buf), long(-ENOENT));
	// Listings, of what was looked up and of what was not.
	ASSERT_EQ(e.list("events", &l), 0);
	static const char *const top[] = {"enable", "header_page", "header_event", "ovt_a", "ovt_b", "sched", "ftrace"};
	for (const char *name : top) {
		t->context = name;
		EXPECT_TRUE(l.has(name));
	}
	ASSERT_EQ(e.list("events/ovt_a", &l), 0);
	EXPECT_TRUE(l.has("filter") && l.has("enable") && l.has("ovt_event"));
	EXPECT_EQ(l.len, strlen("filter enable ovt_event "));
	ASSERT_EQ(e.list("events/ovt_a/ovt_event", &l), 0);
	static const char *const files[] = {"enable", "id", "filter", "trigger", "format"};
	for (const char *name : files) {
		t->context = name;
		EXPECT_TRUE(l.has(name));
	}
	t->context = nullptr;
	// The system listed before its file is looked up; the file listed once.
	ASSERT_EQ(e.list("events/ovt_b/ovt_other", &l), 0);
	EXPECT_EQ(l.len, strlen("enable id filter trigger format "));
	// A record of the tracer is described only: never enabled.
	ASSERT_EQ(e.list("events/ftrace/function", &l), 0);
	EXPECT_TRUE(l.has("format") && l.has("id"));
	EXPECT_FALSE(l.has("enable"));

	// An event added to a system whose directory is made, and one to a
	// system not looked at yet.
	static struct trace_event_call late = make_call(&class_a, &__tracepoint_ovt_mod_event);
	ASSERT_EQ(trace_add_event_call(&late), 0);
	ASSERT_EQ(e.list("events/ovt_a", &l), 0);
	EXPECT_TRUE(l.has("ovt_mod_event"));
	EXPECT_GT(e.read("events/ovt_a/ovt_mod_event/format", buf, sizeof buf), 0L);
	// Gone again: from the listing and from lookups.
	ASSERT_EQ(trace_remove_event_call(&late), 0);
	ASSERT_EQ(e.list("events/ovt_a", &l), 0);
	EXPECT_FALSE(l.has("ovt_mod_event"));
	EXPECT_EQ(e.read("events/ovt_a/ovt_mod_event/format", buf, sizeof buf), long(-ENOENT));

	// A system's last event takes the system's directory with it, made
	// (ovt_b, listed above) or not (in a second array, never looked at).
	struct trace_array *other = trace_array_get_by_name("ev-tree2");
	ASSERT_TRUE(other);
	struct dentry *other_dir = tracefs_create_dir("ev-tree2", nullptr);
	other->dir = other_dir;
	{
		ovrin::mutex_guard events(event_mutex);
		init_tracer_tracefs(other, other_dir);
	}
	ASSERT_EQ(trace_remove_event_call(&e.b), 0);
	ASSERT_EQ(e.list("events", &l), 0);
	EXPECT_FALSE(l.has("ovt_b"));
	EXPECT_EQ(e.read("events/ovt_b/ovt_other/id", buf, sizeof buf), long(-ENOENT));
	ASSERT_EQ(e.list_at("ev-tree2/events", &l), 0);
	EXPECT_FALSE(l.has("ovt_b"));
	EXPECT_TRUE(l.has("ovt_a"));
	// Back, in both.
	ASSERT_EQ(trace_add_event_call(&e.b), 0);
	EXPECT_GT(e.read("events/ovt_b/ovt_other/id", buf, sizeof buf), 0L);
	ASSERT_EQ(e.list_at("ev-tree2/events", &l), 0);
	EXPECT_TRUE(l.has("ovt_b"));
	tracefs_remove(other_dir);
	other->dir = nullptr;
	trace_array_put(other);
	EXPECT_EQ(trace_array_destroy(other), 0);
}

// Exports take the kinds they ask for: an event's record before its
// filter (kept or not), a text marker as committed, a function record; an
// export without a writer, or one never registered, changes nothing.
namespace {
struct seen_export {
	struct trace_export e;
	int records, last_type;
	unsigned int last_size;
	int last_value;
};

void note_export(struct trace_export *export_, const void *entry, unsigned int size)
{
	auto *s = container_of(export_, struct seen_export, e);
	s->records++;
	s->last_type = static_cast<const struct trace_entry *>(entry)->type;
	s->last_size = size;
	if (s->last_type != TRACE_FN && s->last_type != TRACE_PRINT)
		s->last_value = static_cast<const struct ovt_record *>(entry)->value;
}
} // namespace

OVTEST(trace_events, exports_take_the_kinds_they_ask_for)
{
	ev_instance e("ev-export");
	ASSERT_TRUE(e.added);
	static seen_export events, markers;
	events = {{nullptr, note_export, TRACE_EXPORT_EVENT}, 0, 0, 0, 0};
	markers = {{nullptr, note_export, TRACE_EXPORT_MARKER | TRACE_EXPORT_FUNCTION}, 0, 0, 0, 0};
	ASSERT_EQ(register_ftrace_export(&events.e), 0);
	ASSERT_EQ(register_ftrace_export(&markers.e), 0);
	EXPECT_TRUE(static_key_enabled(&trace_event_exports_enabled.key));
	EXPECT_TRUE(static_key_enabled(&trace_marker_exports_enabled.key));

	EXPECT_EQ(e.write("set_event", "ovt_a:ovt_event"), 15L);
	EXPECT_EQ(e.write("events/ovt_a/ovt_event/filter", "value == 1"), 10L);
	trace_ovt_event(2);
	EXPECT_EQ(events.records, 1);
	EXPECT_EQ(events.last_type, e.a.event.type);
	EXPECT_EQ(events.last_value, 2);
	EXPECT_EQ(events.last_size, sizeof(struct ovt_record));
	EXPECT_EQ(e.next_record(), -1);
	trace_ovt_event(1);
	EXPECT_EQ(events.records, 2);
	EXPECT_EQ(e.next_record(), e.a.event.type);
	EXPECT_EQ(markers.records, 0);

	EXPECT_EQ(e.write("trace_marker", "to export"), 9L);
	EXPECT_EQ(markers.records, 1);
	EXPECT_EQ(markers.last_type, TRACE_PRINT);
	// Header, address, the text with its newline and NUL, in the
	// buffer's words.
	EXPECT_EQ(markers.last_size, (12u + 9 + 2 + 3) & ~3u);
	trace_function(e.tr, 0x10, 0x20, 0, 0);
	EXPECT_EQ(markers.records, 2);
	EXPECT_EQ(markers.last_type, TRACE_FN);
	EXPECT_EQ(events.records, 2);

	EXPECT_EQ(unregister_ftrace_export(&events.e), 0);
	EXPECT_EQ(unregister_ftrace_export(&events.e), -1);
	EXPECT_FALSE(static_key_enabled(&trace_event_exports_enabled.key));
	EXPECT_TRUE(static_key_enabled(&trace_marker_exports_enabled.key));
	trace_ovt_event(1);
	EXPECT_EQ(events.records, 2);
	EXPECT_EQ(unregister_ftrace_export(&markers.e), 0);
	EXPECT_FALSE(static_key_enabled(&trace_marker_exports_enabled.key));
	EXPECT_FALSE(static_key_enabled(&trace_function_exports_enabled.key));

	static struct trace_export mute = {nullptr, nullptr, TRACE_EXPORT_EVENT};
	EXPECT_EQ(register_ftrace_export(&mute), -1);
	EXPECT_FALSE(static_key_enabled(&trace_event_exports_enabled.key));
	EXPECT_EQ(e.write("set_event", "!ovt_a:ovt_event"), 16L);
}

OVTEST(trace_events, an_open_enable_file_of_a_removed_event_answers_enodev)
{
	ev_instance e("ev-gone");
	ASSERT_TRUE(e.added);
	struct file *f = e.open(e.file("events/ovt_a/ovt_event/enable"), O_RDWR);
	ASSERT_TRUE(!IS_ERR(f));
	EXPECT_EQ(e.write("set_event", "ovt_a:ovt_event"), 15L);
	// Enabled: the event cannot go.
	EXPECT_EQ(trace_remove_event_call(&e.a), -EBUSY);
	EXPECT_EQ(e.write("set_event", "!ovt_a:ovt_event"), 16L);
	EXPECT_EQ(trace_remove_event_call(&e.a), 0);
	char buf[8];
	loff_t pos = 0;
	EXPECT_EQ(vfs_read(f, ovtest_user(buf), sizeof buf, &pos), long(-ENODEV));
	pos = 0;
	EXPECT_EQ(vfs_write(f, ovtest_user("1"), 1, &pos), long(-ENODEV));
	e.close(f);
	EXPECT_TRUE(IS_ERR(e.open(e.file("events/ovt_a/ovt_event/enable"))));
	EXPECT_EQ(e.write("set_event", "ovt_a:ovt_event"), long(-EINVAL));
	EXPECT_EQ(trace_add_event_call(&e.a), 0);
}

OVTEST(trace_events, sched_switch_records_both_tasks)
{
	ev_instance e("ev-sched");
	ASSERT_TRUE(e.added);
	EXPECT_EQ(e.write("set_event", "sched:sched_switch"), 18L);
	struct task_struct *p = current;
	trace_sched_switch(true, p, p);
	u64 ts;
	unsigned long lost;
	struct ring_buffer_event *ev = nullptr;
	// Real switches may come first; look for the one made here.
	struct Rec {
		struct trace_entry ent;
		char prev_comm[16];
		int prev_pid, prev_prio;
		long prev_state;
		char next_comm[16];
		int next_pid, next_prio;
	} *rec = nullptr;
	while ((ev = ring_buffer_consume(e.tr->array_buffer.buffer, 0, &ts, &lost))) {
		rec = static_cast<Rec *>(ring_buffer_event_data(ev));
		if (rec->prev_state == 0x100 && rec->prev_pid == p->pid && rec->next_pid == p->pid)
			break;
		rec = nullptr;
	}
	ASSERT_TRUE(rec);
	EXPECT_EQ(int(rec->ent.type), event_sched_switch.event.type);
	EXPECT_EQ(rec->prev_pid, p->pid);
	EXPECT_EQ(rec->next_prio, p->prio);
	EXPECT_EQ(strncmp(rec->next_comm, p->comm, 16), 0);
	EXPECT_EQ(e.write("set_event", "!sched_switch"), 13L);
	EXPECT_FALSE(find_event_file(e.tr, "sched", "sched_switch")->flags & EVENT_FILE_FL_ENABLED);
}

OVTEST(trace_events, pid_list_keeps_the_switch_away_from_a_listed_task)
{
	ev_instance e("ev-pid");
	ASSERT_TRUE(e.added);
	// Two tasks the hooks are told of: "me" listed, "other" not.
	auto *me = static_cast<struct task_struct *>(kzalloc(sizeof(struct task_struct), GFP_KERNEL));
	auto *other = static_cast<struct task_struct *>(kzalloc(sizeof(struct task_struct), GFP_KERNEL));
	ASSERT_TRUE(me && other);
	me->pid = 4242;
	other->pid = 4243;
	EXPECT_EQ(e.write("set_event_pid", "4242"), 4L);
	EXPECT_EQ(e.write("set_event_pid", "70000000"), long(-EINVAL));
	EXPECT_TRUE(e.fa()->flags & EVENT_FILE_FL_PID_FILTER);
	EXPECT_EQ(e.write("set_event", "ovt_a:ovt_event"), 15L);
	EXPECT_EQ(e.write("set_event", "sched:sched_switch"), 18L);
	while (e.next_record() >= 0) {
	}
	int sw = event_sched_switch.event.type, ev = e.a.event.type;
	struct {
		struct task_struct *prev, *next; // a switch, or none
		int value;			 // then an event
		bool kept_switch, kept_event;
	} steps[] = {
		{other, me, 1, true, true},  // to the listed task
		{me, other, 2, true, false}, // away from it: the switch is kept
		{other, me, 3, true, true},
	};
	for (auto &st : steps) {
		trace_sched_switch(false, st.prev, st.next);
		trace_ovt_event(st.value);
		int value = 0;
		if (st.kept_switch)
			EXPECT_EQ(e.next_record(), sw);
		if (st.kept_event) {
			EXPECT_EQ(e.next_record(&value), ev);
			EXPECT_EQ(value, st.value);
		}
		EXPECT_EQ(e.next_record(), -1);
	}

	// The no-pid list: the listed task's own events go, a switch away
	// from it is kept.
	EXPECT_EQ(e.write("set_event_notrace_pid", "4242"), 4L);
	EXPECT_EQ(e.write("set_event_pid", "", O_WRONLY | O_TRUNC), 0L);
	EXPECT_TRUE(e.fa()->flags & EVENT_FILE_FL_PID_FILTER);
	// Real switches while the lists were replaced.
	while (e.next_record() >= 0) {
	}
	trace_sched_switch(false, other, me);
	trace_ovt_event(4);
	EXPECT_EQ(e.next_record(), sw);
	EXPECT_EQ(e.next_record(), -1);
	trace_sched_switch(false, me, other);
	trace_ovt_event(5);
	EXPECT_EQ(e.next_record(), sw);
	int value = 0;
	EXPECT_EQ(e.next_record(&value), ev);
	EXPECT_EQ(value, 5);
	char buf[32];
	EXPECT_EQ(e.read("set_event_notrace_pid", buf, sizeof buf), 5L);
	EXPECT_STREQ(buf, "4242\n");
	EXPECT_EQ(e.write("set_event_notrace_pid", "", O_WRONLY | O_TRUNC), 0L);
	EXPECT_FALSE(e.fa()->flags & EVENT_FILE_FL_PID_FILTER);
	while (e.next_record() >= 0) {
	}
	trace_sched_switch(false, other, me);
	trace_sched_switch(false, me, other);
	trace_ovt_event(6);
	EXPECT_EQ(e.next_record(), sw);
	EXPECT_EQ(e.next_record(), sw);
	EXPECT_EQ(e.next_record(&value), ev);
	EXPECT_EQ(value, 6);
	EXPECT_EQ(e.write("set_event", "!sched_switch"), 13L);
	kfree(me);
	kfree(other);
}

// --- Module events, outside users, lockdown ----------------------------------------

namespace {

constinit struct trace_event_class class_m = {.system = "ovt_m",
					      .probe = reinterpret_cast<void *>(ovt_probe),
					      .perf_probe = nullptr,
					      .reg = trace_event_reg,
					      .fields_array = ovt_fields,
					      .get_fields = nullptr,
					      .fields = LIST_HEAD_INIT(class_m.fields),
					      .raw_init = trace_event_raw_init};

} // namespace

OVTEST(trace_events, module_events_come_and_go_with_their_module)
{
	ev_instance e("ev-mod");
	ASSERT_TRUE(e.added);
	static struct trace_event_call call = make_call(&class_m, &__tracepoint_ovt_mod_event);
	static void *events[] = {&call};
	static struct module mod = {}, tainted = {};
	strscpy(mod.name, "ovt_mod", sizeof(mod.name));
	strscpy(tainted.name, "ovt_forced", sizeof(tainted.name));
	tainted.taints = 1UL << TAINT_FORCED_MODULE;
	struct module *const mods[] = {&mod, &tainted};
	for (struct module *m : mods) {
		m->trace_events = events;
		m->num_trace_events = 1;
	}
	const char *enable = "events/ovt_m/ovt_mod_event/enable";
	char buf[64];

	// Bad taint: no events.
	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_COMING, &tainted);
	EXPECT_TRUE(find_event_file(e.tr, "ovt_m", "ovt_mod_event") == nullptr);
	EXPECT_TRUE(IS_ERR(e.open(e.file(enable))));
	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_GOING, &tainted);

	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_COMING, &mod);
	ASSERT_TRUE(find_event_file(e.tr, "ovt_m", "ovt_mod_event") != nullptr);
	EXPECT_TRUE(find_event_file(&global_trace, "ovt_m", "ovt_mod_event") != nullptr);
	EXPECT_TRUE(call.mod == &mod);
	EXPECT_EQ(e.write("set_event", "ovt_m:ovt_mod_event"), 19L);
	EXPECT_EQ(e.write("events/ovt_m/ovt_mod_event/trigger", "stacktrace if value == 9"), 24L);
	struct file *f = e.open(e.file(enable), O_RDWR);
	ASSERT_TRUE(!IS_ERR(f));
	loff_t pos = 0;
	EXPECT_EQ(vfs_read(f, ovtest_user(buf), sizeof buf, &pos), 3L); // "1*": the trigger holds it too
	// The event's other files held open across the removal as well.
	static const char *const held_names[] = {"events/ovt_m/ovt_mod_event/format", "events/ovt_m/ovt_mod_event/id"};
	struct file *held[2];
	for (unsigned i = 0; i < 2; i++) {
		held[i] = e.open(e.file(held_names[i]));
		ASSERT_TRUE(!IS_ERR(held[i]));
	}

	blocking_notifier_call_chain(&module_notify_list, MODULE_STATE_GOING, &mod);
	EXPECT_TRUE(find_event_file(e.tr, "ovt_m", "ovt_mod_event") == nullptr);
	pos = 0;
	EXPECT_EQ(vfs_read(f, ovtest_user(buf), sizeof buf, &pos), long(-ENODEV));
	pos = 0;
	EXPECT_EQ(vfs_write(f, ovtest_user("1"), 1, &pos), long(-ENODEV));
	e.close(f);
	// What the other files read is still the record they hold, not what
	// comes next in its memory once nothing else holds it: room of its
	// size, taken and cleared.
	void *reuse[8];
	for (void *&r : reuse)
		r = kzalloc(sizeof(struct trace_event_file), GFP_KERNEL);
	for (unsigned i = 0; i < 2; i++) {
		pos = 0;
		EXPECT_EQ(vfs_read(held[i], ovtest_user(buf), sizeof buf, &pos), long(-ENODEV));
		e.close(held[i]);
	}
	for (void *r : reuse)
		kfree(r);
	EXPECT_TRUE(IS_ERR(e.open(e.file(enable))));
	EXPECT_EQ(e.write("set_event", "ovt_m:ovt_mod_event"), long(-EINVAL));
	EXPECT_FALSE(static_key_enabled(&__tracepoint_ovt_mod_event.key));
}

OVTEST(trace_events, outside_users_get_an_event_file_by_name)
{
	ev_instance e("ev-get");
	ASSERT_TRUE(e.added);
	static constexpr struct {
		const char *instance, *system, *event;
		long err;
	} rows[] = {
		{"ev-get", "ovt_a", "ovt_event", 0},
		{nullptr, "ovt_b", "ovt_other", 0},
		{"ev-none", "ovt_a", "ovt_event", -ENOENT},
		{"ev-get", "ovt_a", "nosuch", -EINVAL},
		{"ev-get", "nosuch", "ovt_event", -EINVAL},
	};
	for (const auto &r : rows) {
		int ref = e.tr->ref;
		struct trace_event_file *file = trace_get_event_file(r.instance, r.system, r.event);
		if (r.err) {
			EXPECT_EQ(PTR_ERR(file), r.err);
			EXPECT_EQ(e.tr->ref, ref);
			continue;
		}
		ASSERT_TRUE(!IS_ERR(file));
		EXPECT_STREQ(trace_event_name(file->event_call), r.event);
		EXPECT_TRUE(file->tr == (r.instance ? e.tr : &global_trace));
		if (r.instance)
			EXPECT_EQ(e.tr->ref, ref + 1);
		trace_put_event_file(file);
		EXPECT_EQ(e.tr->ref, ref);
	}
}

OVTEST(trace_events, lockdown_closes_the_event_files)
{
	ev_instance e("ev-lock");
	ASSERT_TRUE(e.added);
	static const char *const files[] = {
		"events/ovt_a/ovt_event/trigger", "events/ovt_a/ovt_event/enable", "events/ovt_a/ovt_event/filter",
		"events/ovt_a/ovt_event/format",  "events/ovt_a/ovt_event/id",     "set_event",
		"events/enable",
	};
	// The list of events, made before the lockdown (which makes no files).
	const char *top = eventlist::path(e.tr, e.dir);
	{
		qfxtest::hook h(QFX_HOOK_INIT(locked_down, [](enum lockdown_reason what) {
			return what == LOCKDOWN_TRACEFS ? -EPERM : 0;
		}));
		for (const char *name : files) {
			struct file *f = e.open(e.file(name));
			EXPECT_EQ(IS_ERR(f) ? PTR_ERR(f) : 0L, long(-EPERM));
			if (!IS_ERR(f))
				e.close(f);
		}
		struct file *f = e.open(top);
		EXPECT_EQ(IS_ERR(f) ? PTR_ERR(f) : 0L, long(-EPERM));
		if (!IS_ERR(f))
			e.close(f);
	}
	for (const char *name : files) {
		struct file *f = e.open(e.file(name));
		ASSERT_TRUE(!IS_ERR(f));
		e.close(f);
	}
	struct file *f = e.open(top);
	ASSERT_TRUE(!IS_ERR(f));
	e.close(f);
}

OVTEST(trace_events, eval_maps_replace_free_standing_names_of_their_system)
{
	ev_instance e("ev-eval");
	ASSERT_TRUE(e.added);
	static const struct {
		const char *fmt;
		const char *want;
	} rows[] = {
		{"\"s=%d\", REC->s == ONE ? 1 : 0", "\"s=%d\", REC->s == 1 ? 1 : 0"},
		// Quoted text, longer names, members and numbers stay.
		{"\"ONE %d\", ONE_MORE, ONE2, REC->ONE, x.ONE, 0xONE, ONE", "\"ONE %d\", ONE_MORE, ONE2, REC->ONE, x.ONE, 0xONE, 1"},
		{"\"\\\"ONE\", ONE", "\"\\\"ONE\", 1"},
		// Two maps of the system; a number longer than its name is
		// left out, the other map still applies.
		{"TWELVE(ONE) + BIG", "12(1) + BIG"},
		// Another system's name is not this system's.
		{"OTHER", "OTHER"},
	};
	const char *sys = class_a.system;
	struct trace_eval_map one = {sys, "ONE", 1}, twelve = {sys, "TWELVE", 12}, big = {sys, "BIG", 123456};
	struct trace_eval_map other = {class_b.system, "OTHER", 7};
	struct trace_eval_map *maps[] = {&one, &twelve, &big, &other};
	char *const original = e.a.print_fmt;
	for (const auto &r : rows) {
		e.a.print_fmt = const_cast<char *>(r.fmt);
		e.a.flags &= ~TRACE_EVENT_FL_FMT_OWNED;
		trace_event_eval_update(maps, 4);
		EXPECT_STREQ(e.a.print_fmt, r.want);
		// The image's text is never written: a change is the event's copy.
		EXPECT_EQ(e.a.print_fmt != r.fmt, strcmp(r.fmt, r.want) != 0);
		if (e.a.flags & TRACE_EVENT_FL_FMT_OWNED)
			kfree(e.a.print_fmt);
	}
	e.a.flags &= ~TRACE_EVENT_FL_FMT_OWNED;
	e.a.print_fmt = original;
}

OVTEST(trace_events, the_tracers_own_records_are_described_but_never_enabled)
{
	ev_instance e("ev-ftrace");
	ASSERT_TRUE(e.added);
	static char buf[2048];
	// The function record: its fixed type and fields as raw readers
	// decode them.
	ASSERT_TRUE(e.read("events/ftrace/function/format", buf, sizeof buf) > 0);
	EXPECT_EQ(strncmp(buf, "name: function\nID: 1\n", 21), 0);
	EXPECT_TRUE(strstr(buf, "\tfield:unsigned long ip;\toffset:8;\tsize:4;\tsigned:0;\n"
				"\tfield:unsigned long parent_ip;\toffset:12;\tsize:4;\tsigned:0;\n\n"
				"print fmt: \" %ps <-- %ps\", (void *)REC->ip, (void *)REC->parent_ip\n"));
	ASSERT_TRUE(e.read("events/ftrace/print/format", buf, sizeof buf) > 0);
	EXPECT_EQ(strncmp(buf, "name: print\nID: 5\n", 18), 0);
	EXPECT_TRUE(strstr(buf, "\tfield:char buf[];\toffset:12;\tsize:0;\tsigned:0;\n"));
	EXPECT_TRUE(e.read("events/ftrace/kernel_stack/format", buf, sizeof buf) > 0);
	EXPECT_TRUE(strstr(buf, "\tfield:unsigned long caller[8];\toffset:12;\tsize:32;\tsigned:0;\n"));
	// Offsets a reader would get wrong from a naive packing: the latency
	// record's count after its 16-byte time stamp, the branch record's
	// odd-sized strings, the packed call-graph exit.
	static const struct {
		const char *file, *field;
	} layouts[] = {
		{"events/ftrace/hwlat/format", "\tfield:unsigned int nmi_count;\toffset:48;\tsize:4;\tsigned:0;\n"
					       "\tfield:unsigned int seqnum;\toffset:52;\tsize:4;\tsigned:0;\n"},
		{"events/ftrace/hwlat/format", "\tfield:long tv_nsec;\toffset:40;\tsize:4;\tsigned:1;\n"},
		{"events/ftrace/branch/format", "\tfield:char file[20+1];\toffset:43;\tsize:21;\tsigned:0;\n"
						"\tfield:char correct;\toffset:64;\tsize:1;\tsigned:0;\n"},
		{"events/ftrace/funcgraph_exit/format", "\tfield:int depth;\toffset:32;\tsize:4;\tsigned:1;\n"},
		{"events/ftrace/mmiotrace_rw/format", "\tfield:unsigned char width;\toffset:25;\tsize:1;\tsigned:0;\n"},
	};
	for (const auto &l : layouts) {
		ASSERT_TRUE(e.read(l.file, buf, sizeof buf) > 0);
		EXPECT_TRUE(strstr(buf, l.field));
	}
	EXPECT_EQ(strncmp(buf, "name: mmiotrace_rw\nID: 7\n", 25), 0);
	// Only "print" answers registration: it alone has an id.
	EXPECT_EQ(e.read("events/ftrace/print/id", buf, sizeof buf), 2L);
	EXPECT_STREQ(buf, "5\n");
	static const char *const absent[] = {
		"events/ftrace/function/enable", "events/ftrace/function/filter", "events/ftrace/function/trigger",
		"events/ftrace/kernel_stack/id", "events/ftrace/print/enable",
	};
	for (const char *name : absent) {
		struct file *f = e.open(e.file(name));
		EXPECT_EQ(IS_ERR(f) ? PTR_ERR(f) : 0L, long(-ENOENT));
		if (!IS_ERR(f))
			e.close(f);
	}
	EXPECT_EQ(e.write("set_event", "ftrace:function"), long(-EINVAL));
	EXPECT_EQ(e.read("set_event", buf, sizeof buf), 0L);
	// Raw readers measure the headers by reading them, then go back to
	// copy them.
	static const char *const rewound[] = {"events/header_page", "events/ftrace/print/id"};
	for (const char *name : rewound) {
		struct file *f = e.open(e.file(name));
		ASSERT_TRUE(!IS_ERR(f));
		loff_t pos = 0;
		long first = vfs_read(f, ovtest_user(buf), sizeof buf, &pos);
		f->f_pos = pos;
		EXPECT_GT(first, 0L);
		EXPECT_EQ(vfs_llseek(f, 0, SEEK_SET), 0L);
		pos = f->f_pos;
		EXPECT_EQ(vfs_read(f, ovtest_user(buf), sizeof buf, &pos), first);
		e.close(f);
	}
}
// clang-format on
