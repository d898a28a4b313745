// Per-call audit contexts and their events: when a call is recorded (no
// rules, a record made during the call, a never rule), the name entries a
// call keeps, the exit codes it shows, the signal targets it collects, and
// the golden text of the records an event is made of.
#include "audit_fixture.h"

#include "../../../ipc/util.h"

#include <ovrin/errno.h>
#include <ovrin/kdev_t.h>
#include <ovrin/kthread.h>
#include <ovrin/mm_struct.h>
#include <ovrin/namei.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/timekeeping.h>
#include <ovrin/timex.h>
#include <uapi/ovrin/fcntl.h>
#include <uapi/ovrin/timex.h>
#include <uapi/ovrin/unistd.h>

using namespace audittest;

namespace {

// An exit rule that records every call of number nr (or, with never, none).
struct exit_rule {
	struct audit_rule_data &r =
		*static_cast<struct audit_rule_data *>(kzalloc(sizeof(struct audit_rule_data), GFP_KERNEL));
	explicit exit_rule(int nr, u32 action = AUDIT_ALWAYS)
	{
		r.flags = AUDIT_FILTER_EXIT;
		r.action = action;
		r.mask[nr / 32] = 1U << (nr % 32);
		r.field_count = 1;
		r.fields[0] = 11;
		r.values[0] = 0x40000028;
		r.fieldflags[0] = AUDIT_EQUAL;
		u32 enabled = audit_enabled;
		audit_enabled = AUDIT_OFF;
		audit_rule_change(AUDIT_REQ_ADD_RULE, 0, &r, sizeof r);
		audit_enabled = enabled;
	}
	~exit_rule()
	{
		u32 enabled = audit_enabled;
		audit_enabled = AUDIT_OFF;
		audit_rule_change(AUDIT_REQ_DEL_RULE, 0, &r, sizeof r);
		audit_enabled = enabled;
		kfree(&r);
	}
};

// The text of the first queued record of a type (taking them all).
bool record_text(int type, char *text, size_t size)
{
	text[0] = 0;
	bool found = false;
	while (struct audit_msg *m = audit_queue_take()) {
		if (!found && audit_msg_type(m) == type) {
			strscpy(text, body(audit_msg_text(m)), size);
			found = true;
		}
		audit_msg_free(m);
	}
	return found;
}

// The records of the given types, in queue order, as "type text|" each
// (all queued records are taken).
void records_of(int type1, int type2, char *out, size_t size)
{
	out[0] = 0;
	size_t len = 0;
	while (struct audit_msg *m = audit_queue_take()) {
		int type = audit_msg_type(m);
		if ((type == type1 || type == type2) && len < size)
			len += size_t(snprintf(out + len, size - len, "%d %s|", type, body(audit_msg_text(m))));
		audit_msg_free(m);
	}
}

} // namespace

OVTEST(auditsc, when_a_call_is_recorded)
{
	audit_scene scene;
	char text[512];
	{
		t->context = "no rules: dummy, even for a recorded task";
		audit_call call(20, DUMMY);
		EXPECT_TRUE(audit_dummy_context());
		call.ctx()->state = AUDIT_RECORD_CONTEXT;
		call.exit(0);
		EXPECT_EQ(take_records(AUDIT_REC_SYSCALL), 0);
	}
	{
		t->context = "rules elsewhere, nothing asked";
		audit_call call(20);
		EXPECT_FALSE(audit_dummy_context());
		call.exit(0);
		EXPECT_EQ(take_records(0), 0);
	}
	{
		t->context = "a record during the call";
		audit_call call(20);
		audit_log(call.ctx(), GFP_KERNEL, 1100, "inside");
		EXPECT_EQ(call.ctx()->prio, 1ULL);
		call.exit(0);
		EXPECT_TRUE(record_text(AUDIT_REC_SYSCALL, text, sizeof text));
		EXPECT_TRUE(strstr(text, "arch=40000028 syscall=20 success=yes exit=0 a0=0 a1=0 a2=0 a3=0 items=0 ") ==
			    text);
	}
	{
		t->context = "a never rule still wins over such a record";
		exit_rule never(20, AUDIT_NEVER);
		audit_call call(20);
		audit_log(call.ctx(), GFP_KERNEL, 1100, "inside");
		call.exit(0);
		EXPECT_EQ(take_records(AUDIT_REC_SYSCALL), 0);
	}
	{
		t->context = "an exit rule for another call";
		exit_rule other(21);
		audit_call call(20);
		call.exit(0);
		EXPECT_EQ(take_records(AUDIT_REC_SYSCALL), 0);
	}
}

OVTEST(auditsc, without_rules_a_task_leaves_the_audited_call_path_until_one_comes)
{
	audit_scene scene;
	{
		audit_call call(20, DUMMY);
		EXPECT_TRUE(test_thread_flag(TIF_SYSCALL_AUDIT));
		call.exit(0);
		EXPECT_FALSE(test_thread_flag(TIF_SYSCALL_AUDIT));
		{
			exit_rule rule(20);
			EXPECT_TRUE(test_thread_flag(TIF_SYSCALL_AUDIT));
			__audit_syscall_entry(20, 0, 0, 0, 0);
			EXPECT_FALSE(audit_dummy_context());
			__audit_syscall_exit(1, 0);
			EXPECT_EQ(take_records(AUDIT_REC_SYSCALL), 1);
			EXPECT_TRUE(test_thread_flag(TIF_SYSCALL_AUDIT)); // a rule still exists
		}
		// The last rule goes during a call: the task leaves at its exit,
		// and the hooks see a dummy context until a rule comes.
		{
			exit_rule rule(21);
			__audit_syscall_entry(20, 0, 0, 0, 0);
			EXPECT_FALSE(audit_dummy_context());
		}
		__audit_syscall_exit(1, 0);
		EXPECT_FALSE(test_thread_flag(TIF_SYSCALL_AUDIT));
		EXPECT_TRUE(audit_dummy_context());
		EXPECT_EQ(take_records(0), 0);
	}
	clear_thread_flag(TIF_SYSCALL_AUDIT);
}

OVTEST(auditsc, restart_codes_show_as_interrupted)
{
	audit_scene scene;
	exit_rule rule(20);
	static const struct {
		long ret;
		const char *shown;
	} rows[] = {
		{-512, "success=no exit=-4 "},	   {-513, "success=no exit=-4 "},      {-514, "success=no exit=-4 "},
		{-515, "success=no exit=-515 "},   {-516, "success=no exit=-4 "},      {-517, "success=no exit=-517 "},
		{-4095, "success=no exit=-4095 "}, {-4096, "success=yes exit=-4096 "}, {7, "success=yes exit=7 "},
	};
	char text[512];
	for (const auto &c : rows) {
		t->context = c.shown;
		audit_call call(20);
		call.exit(c.ret);
		EXPECT_TRUE(record_text(AUDIT_REC_SYSCALL, text, sizeof text));
		EXPECT_TRUE(strstr(text, c.shown) != nullptr);
	}
}

OVTEST(auditsc, five_names_come_preallocated_and_are_reused)
{
	audit_scene scene;
	audit_call call(20);
	struct audit_context *ctx = call.ctx();
	struct audit_names *first = nullptr;
	for (int round = 0; round < 2; round++) {
		for (int i = 0; i < 6; i++) {
			struct audit_names *n = audit_alloc_name(ctx, 0);
			ASSERT_TRUE(n != nullptr);
			EXPECT_EQ(n->should_free, i == 5);
			if (i == 0 && round == 0)
				first = n;
			if (i == 0 && round == 1)
				EXPECT_TRUE(n == first);
		}
		EXPECT_EQ(ctx->name_count, 6);
		call.exit(0);
		EXPECT_EQ(ctx->name_count, 0);
		call.ended = false;
		__audit_syscall_entry(20, 0, 0, 0, 0);
	}
}

OVTEST(auditsc, signal_targets_fill_the_context_then_blocks_of_sixteen)
{
	audit_scene scene;
	exit_rule kill(__NR_kill);
	EXPECT_TRUE(audit_signals > 0);
	// A target with a pid of its own (the test runs as pid 0).
	struct task_struct *target = kthread_create(
		[](void *) {
			while (!kthread_should_stop())
				schedule();
			return 0;
		},
		nullptr, "sigtarget");
	ASSERT_TRUE(!IS_ERR(target));
	audit_call call(__NR_kill);
	struct audit_context *ctx = call.ctx();
	EXPECT_EQ(audit_signal_info_syscall(target), 0);
	EXPECT_EQ(ctx->target_pid, audit_tgid_nr(target));
	EXPECT_STREQ(ctx->target_comm, "sigtarget");
	EXPECT_TRUE(ctx->aux_pids == nullptr);
	EXPECT_EQ(audit_signal_info_syscall(target), 0);
	ASSERT_TRUE(ctx->aux_pids != nullptr);
	for (int i = 0; i < 17; i++)
		EXPECT_EQ(audit_signal_info_syscall(target), 0);
	// 18 beyond the first: a full block of 16 and a newer one of 2.
	auto *newest = reinterpret_cast<struct audit_aux_data_pids *>(ctx->aux_pids);
	EXPECT_EQ(newest->pid_count, 2);
	ASSERT_TRUE(newest->d.next != nullptr);
	EXPECT_EQ(reinterpret_cast<struct audit_aux_data_pids *>(newest->d.next)->pid_count, 16);
	EXPECT_TRUE(newest->d.next->next == nullptr);
	call.exit(0);
	char text[256];
	EXPECT_EQ(take_records(AUDIT_REC_OBJ_PID, text, sizeof text), 19);
	char want[96];
	// The target's context is AppArmor's label of it.
	snprintf(want, sizeof want, "opid=%d oauid=-1 ouid=0 oses=-1 obj=unconfined ocomm=\"sigtarget\"",
		 audit_tgid_nr(target));
	EXPECT_STREQ(text, want);
	kthread_stop(target);
}

OVTEST(auditsc, name_records)
{
	audit_scene scene;
	exit_rule rule(20);
	static const struct {
		const char *path;
		int name_len;
		const char *shown;
	} rows[] = {
		{"/tmp/x", 5,
		 "item=0 name=\"/tmp/\" nametype=UNKNOWN cap_fp=0 cap_fi=0 cap_fe=0 cap_fver=0 cap_frootid=0"},
		{"/tmp/x", -1, "item=0 name=\"/tmp/x\" "},
		{"/tmp/a b", -1, "item=0 name=2F746D702F612062 "},
		{"/tmp/a\tb", -1, "item=0 name=2F746D702F610962 "},
		{nullptr, -1, "item=0 name=(null) "},
	};
	char text[512];
	for (const auto &c : rows) {
		t->context = c.shown;
		audit_call call(20);
		struct audit_names *n = audit_alloc_name(call.ctx(), 0);
		ASSERT_TRUE(n != nullptr);
		if (c.path)
			n->name = getname_kernel(c.path);
		n->name_len = c.name_len;
		call.exit(0);
		EXPECT_TRUE(record_text(AUDIT_REC_PATH, text, sizeof text));
		EXPECT_TRUE(strstr(text, c.shown) == text);
	}
	// An inode known to the entry and a hidden entry, which is not shown.
	audit_call call(20);
	struct audit_names *n = audit_alloc_name(call.ctx(), 2);
	n->ino = 12;
	n->dev = MKDEV(8, 1);
	n->mode = 040755;
	n->fcap_ver = ~0U;
	struct audit_names *hidden = audit_alloc_name(call.ctx(), 1);
	hidden->hidden = true;
	call.exit(0);
	EXPECT_TRUE(record_text(AUDIT_REC_PATH, text, sizeof text));
	EXPECT_STREQ(text, "item=0 name=(null) inode=12 dev=08:01 mode=040755 ouid=0 ogid=0 rdev=00:00 "
			   "nametype=PARENT cap_fe=? cap_fver=? cap_fp=? cap_fi=?");
}

OVTEST(auditsc, execve_arguments_whole_and_in_pieces)
{
	audit_scene scene;
	static struct mm_struct mm;
	static char args[9000];
	struct mm_struct *saved = current->mm;
	char text[1024];
	{
		t->context = "ls -l";
		memcpy(args, "ls\0-l\0", 6);
		mm.arg_start = reinterpret_cast<unsigned long>(args);
		audit_call call(__NR_execve, RECORD);
		call.ctx()->type = AUDIT_REC_EXECVE;
		call.ctx()->execve.argc = 2;
		call.ctx()->proctitle.value = kstrdup("ls", GFP_KERNEL);
		call.ctx()->proctitle.len = 2;
		current->mm = &mm;
		call.exit(0);
		current->mm = saved;
		EXPECT_TRUE(record_text(AUDIT_REC_EXECVE, text, sizeof text));
		EXPECT_STREQ(text, "argc=2 a0=\"ls\" a1=\"-l\"");
	}
	{
		t->context = "an 8000-byte argument";
		memset(args, 'A', 8000);
		args[8000] = 0;
		mm.arg_start = reinterpret_cast<unsigned long>(args);
		audit_call call(__NR_execve, RECORD);
		call.ctx()->type = AUDIT_REC_EXECVE;
		call.ctx()->execve.argc = 1;
		call.ctx()->proctitle.value = kstrdup("x", GFP_KERNEL);
		call.ctx()->proctitle.len = 1;
		current->mm = &mm;
		call.exit(0);
		current->mm = saved;
		// Every piece in hexadecimal, each record within its budget.
		int records = 0;
		size_t hex = 0;
		bool first_labelled = false, numbered = true;
		while (struct audit_msg *m = audit_queue_take()) {
			if (audit_msg_type(m) == AUDIT_REC_EXECVE) {
				const char *b = body(audit_msg_text(m));
				if (!records)
					first_labelled = strstr(b, "argc=1 a0_len=16000 a0[0]=4141") == b;
				char label[16];
				snprintf(label, sizeof label, "a0[%d]=", records);
				numbered &= strstr(b, label) != nullptr;
				EXPECT_TRUE(strlen(b) <= 7600);
				for (const char *p = b; (p = strstr(p, "=41")) != nullptr; p++)
					for (const char *q = p + 1; *q == '4' || *q == '1'; q++)
						hex++;
				records++;
			}
			audit_msg_free(m);
		}
		EXPECT_TRUE(first_labelled);
		EXPECT_TRUE(numbered);
		EXPECT_TRUE(records >= 3);
		EXPECT_EQ(hex, size_t(16000));
	}
}

OVTEST(auditsc, task_records)
{
	audit_scene scene;
	char text[512];
	{
		t->context = "a title that cannot be read";
		audit_call call(20);
		audit_log(call.ctx(), GFP_KERNEL, 1100, "x");
		call.exit(0);
		EXPECT_TRUE(record_text(AUDIT_REC_PROCTITLE, text, sizeof text));
		EXPECT_STREQ(text, "proctitle=\"(null)\"");
	}
	t->context = "capability sets";
	struct audit_buffer *ab = audit_log_start(nullptr, GFP_KERNEL, 1100);
	kernel_cap_t one = {1}, none = {0}, high = {1ULL << 32};
	audit_log_cap(ab, "cap_pp", &one);
	audit_log_cap(ab, "cap_pi", &none);
	audit_log_cap(ab, "cap_pe", &high);
	audit_log_end(ab);
	EXPECT_TRUE(record_text(1100, text, sizeof text));
	EXPECT_STREQ(text, " cap_pp=0000000000000001 cap_pi=0 cap_pe=0000000100000000");
	t->context = "core dumps";
	audit_enabled = AUDIT_ON;
	audit_core_dumps(3);
	EXPECT_EQ(take_records(0), 0);
	audit_core_dumps(11);
	EXPECT_TRUE(record_text(AUDIT_REC_ANOM_ABEND, text, sizeof text));
	EXPECT_TRUE(strstr(text, " sig=11 res=1") != nullptr);
	EXPECT_TRUE(strstr(text, "auid=4294967295 uid=0 gid=0 ses=4294967295 subj=unconfined pid=") == text);
	audit_enabled = AUDIT_OFF;
	audit_core_dumps(11);
	EXPECT_EQ(take_records(0), 0);
}

OVTEST(auditsc, time_changes_are_recorded_once_per_changed_value)
{
	audit_scene scene;
	char text[512];
	// A wall clock far from its start, so that offsets both ways are valid.
	struct timespec64 start = {1700000000, 0};
	ASSERT_EQ(do_settimeofday64(&start), 0);
	struct __kernel_timex x = {};
	x.modes = ADJ_FREQUENCY;
	ASSERT_TRUE(do_adjtimex(&x) >= 0);
	// 65536 is one part per million more, 4294967296000 as the clock keeps it.
	static const struct {
		const char *what;
		unsigned int modes;
		long freq;
		long offset_sec;
		const char *records;
	} rows[] = {
		{"a read changes nothing", 0, 0, 0, ""},
		{"the frequency alone", ADJ_FREQUENCY, 65536, 0, "1333 op=freq old=0 new=4294967296000|"},
		{"the same frequency again", ADJ_FREQUENCY, 65536, 0, ""},
		{"an offset alone", ADJ_SETOFFSET, 0, 1, "1332 sec=1 nsec=0|"},
		// The offset of the call before must not reappear.
		{"the frequency after an offset", ADJ_FREQUENCY, 0, 0, "1333 op=freq old=4294967296000 new=0|"},
		{"offset and frequency", ADJ_SETOFFSET | ADJ_FREQUENCY, 65536, -1,
		 "1333 op=freq old=0 new=4294967296000|1332 sec=-1 nsec=0|"},
		{"the old one-shot slew", ADJ_OFFSET_SINGLESHOT, 0, 0, "1333 op=adjust old=0 new=300|"},
	};
	{
		// One task's calls, one after the other.
		audit_call task(124, RECORD);
		task.exit(0);
		take_records(0);
		for (const auto &r : rows) {
			t->context = r.what;
			__audit_syscall_entry(124, 0, 0, 0, 0);
			x = {};
			x.modes = r.modes;
			x.freq = r.freq;
			x.offset = 300;
			x.time.tv_sec = r.offset_sec;
			EXPECT_TRUE(do_adjtimex(&x) >= 0);
			__audit_syscall_exit(1, 0);
			records_of(1332, 1333, text, sizeof text);
			EXPECT_STREQ(text, r.records);
		}
	}
	x = {};
	x.modes = ADJ_FREQUENCY;
	do_adjtimex(&x);

	t->context = "setting the clock injects the difference";
	struct timespec64 now;
	ktime_get_real_ts64(&now);
	now.tv_sec += 100;
	{
		audit_call call(79, RECORD);
		ASSERT_EQ(do_settimeofday64(&now), 0);
	}
	records_of(1332, 1333, text, sizeof text);
	EXPECT_TRUE(strncmp(text, "1332 sec=99 nsec=", 17) == 0 || strncmp(text, "1332 sec=100 nsec=0|", 20) == 0);
	now.tv_sec -= 100;
	do_settimeofday64(&now);
	t->context = "nothing for a call that is not audited in detail";
	{
		audit_call call(124, DUMMY);
		x = {};
		x.modes = ADJ_SETOFFSET;
		x.time.tv_sec = 1;
		ASSERT_TRUE(do_adjtimex(&x) >= 0);
	}
	EXPECT_EQ(take_records(0), 0);
	x.time.tv_sec = -1;
	do_adjtimex(&x);
}

OVTEST(auditsc, ipc_objects_and_their_new_permissions)
{
	audit_scene scene;
	struct ipc_namespace ns = {};
	ns.user_ns = &init_user_ns;
	ipc_init_ids(&ns.ids[0]);
	struct kern_ipc_perm obj = {};
	ASSERT_TRUE(ipc_addid(&ns.ids[0], &obj, 8) >= 0);
	obj.uid = {5};
	obj.gid = {6};
	obj.mode = 0640;
	struct ipc64_perm nw = {};
	nw.uid = 7;
	nw.gid = 8;
	nw.mode = 0600;
	char text[512];
	static const struct {
		const char *what;
		int cmd;
		const char *records;
	} rows[] = {
		{"a permission check", -1, "1303 ouid=5 ogid=6 mode=0640|"},
		{"a status request", IPC_CMD_STAT, "1303 ouid=5 ogid=6 mode=0640|"},
		{"a change: the object, then what it becomes", IPC_CMD_SET,
		 "1303 ouid=5 ogid=6 mode=0640|1311 qbytes=4000 ouid=7 ogid=8 mode=0600|"},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		{
			audit_call call(304, RECORD);
			if (r.cmd < 0)
				EXPECT_EQ(ipcperms(&ns, &obj, 0444), 0);
			else
				EXPECT_EQ(ipcctl_obtain_check(&ns, &ns.ids[0], obj.id, r.cmd, &nw, 0x4000), &obj);
		}
		records_of(1303, 1311, text, sizeof text);
		EXPECT_STREQ(text, r.records);
	}
	ipc_rmid(&ns.ids[0], &obj);
	ipc_destroy_ids(&ns.ids[0]);
}

OVTEST(auditsc, packet_filter_configuration_record)
{
	audit_scene scene;
	char text[512];
	static const struct {
		int op;
		const char *text;
	} rows[] = {
		{0, "table=filter family=2 entries=4 op=xt_register pid="},
		{18, "table=filter family=2 entries=4 op=nft_unregister_flowtable pid="},
		{19, "table=filter family=2 entries=4 op=nft_invalid pid="},
		{20, "table=filter family=2 entries=4 op=nft_invalid pid="},
		{-1, "table=filter family=2 entries=4 op=nft_invalid pid="},
	};
	for (const auto &r : rows) {
		t->context = r.text;
		__audit_log_nfcfg("filter", 2, 4, r.op, GFP_KERNEL);
		EXPECT_EQ(take_records(1325, text, sizeof text), 1);
		EXPECT_TRUE(strstr(text, r.text) == text);
		EXPECT_TRUE(strstr(text, " comm=") != nullptr);
	}
}

OVTEST(auditsc, permission_rules_by_the_kind_of_call)
{
	audit_scene scene;
	// A rule over every call, as "-F perm=x" (or w, r) is loaded.
	struct perm_rule {
		struct audit_rule_data &r =
			*static_cast<struct audit_rule_data *>(kzalloc(sizeof(struct audit_rule_data), GFP_KERNEL));
		explicit perm_rule(u32 perm)
		{
			r.flags = AUDIT_FILTER_EXIT;
			r.action = AUDIT_ALWAYS;
			memset(r.mask, 0xff, sizeof r.mask);
			r.field_count = 1;
			r.fields[0] = 106;
			r.values[0] = perm;
			r.fieldflags[0] = AUDIT_EQUAL;
			u32 enabled = audit_enabled;
			audit_enabled = AUDIT_OFF;
			audit_rule_change(AUDIT_REQ_ADD_RULE, 0, &r, sizeof r);
			audit_enabled = enabled;
		}
		~perm_rule()
		{
			u32 enabled = audit_enabled;
			audit_enabled = AUDIT_OFF;
			audit_rule_change(AUDIT_REQ_DEL_RULE, 0, &r, sizeof r);
			audit_enabled = enabled;
			kfree(&r);
		}
	};
	const struct {
		const char *what;
		u32 perm;
		int nr;
		unsigned long flags; // the open flags argument, where the call has one
		bool recorded;
	} rows[] = {
		{"x: execve", 1, __NR_execve, 0, true},
		{"x: execveat", 1, __NR_execveat, 0, true},
		{"x: getpid", 1, __NR_getpid, 0, false},
		{"x: open for reading", 1, __NR_open, O_RDONLY, false},
		{"r: execveat", 4, __NR_execveat, 0, false},
		{"r: open for reading", 4, __NR_open, O_RDONLY, true},
		{"w: openat creating", 2, __NR_openat, O_WRONLY | O_CREAT, true},
		{"w: openat for reading", 2, __NR_openat, O_RDONLY, false},
		{"w: unlink", 2, __NR_unlink, 0, true},
	};
	for (const auto &row : rows) {
		t->context = row.what;
		perm_rule rule(row.perm);
		{
			// openat's flags are its third argument, open's its second.
			audit_call call(row.nr, BUILD, 0, row.flags);
			if (row.nr == __NR_openat)
				call.ctx()->argv[2] = row.flags;
			call.exit(0);
		}
		EXPECT_EQ(take_records(AUDIT_REC_SYSCALL), row.recorded ? 1 : 0);
	}
}
