// Audit on the system-call path: getppid from user mode with auditing on
// and no rules (the context is dummy), and with one exit rule that does not
// match (the call is entered, filtered and reset); and the cost of one
// event's SYSCALL and PATH records, built and queued.
#include "bench.h"
#include "../unit/arch/arm/kernel/entry_harness.h"
#include "../unit/kernel/audit_fixture.h"
#include "entry_bench_user.h"

#include <ovrin/namei.h>
#include <ovrin/slab.h>
#include <uapi/ovrin/unistd.h>

using namespace entry_harness;

namespace {

// The current task audited as a task forked after auditing was switched on.
struct audited_task {
	audittest::audit_scene scene;
	struct audit_context *saved = current->audit_context;
	audited_task()
	{
		audit_enabled = AUDIT_ON;
		audit_ever_enabled = true;
		current->audit_context = nullptr;
		audit_alloc(current);
	}
	~audited_task()
	{
		__audit_free(current);
		current->audit_context = saved;
		clear_tsk_thread_flag(current, TIF_SYSCALL_AUDIT);
	}
};

void getppid_rounds(struct ovtest *t, const char *name)
{
	constexpr unsigned ROUNDS = 1000;
	trap_scope scope;
	machine m;
	// The harness runs on a stack (and thread flags) of its own.
	if (current->audit_context)
		set_tsk_thread_flag(current, TIF_SYSCALL_AUDIT);
	m.load(bench_getppid, bench_getppid_end);
	m.prepare().ARM_r4 = ROUNDS;
	ovbench_start();
	struct pt_regs &out = m.run();
	ovbench_stop(name, ROUNDS, "call");
	EXPECT_EQ(out.ARM_r4, 0ul);
	ovbench_keep(out.ARM_r0);
}

} // namespace

OVTEST(bench, audit_getppid_without_rules)
{
	audited_task task;
	getppid_rounds(t, "audit.getppid_no_rules");
}

OVTEST(bench, audit_getppid_with_a_non_matching_exit_rule)
{
	audited_task task;
	struct audit_rule_data *r = static_cast<struct audit_rule_data *>(kzalloc(sizeof *r, GFP_KERNEL));
	r->flags = AUDIT_FILTER_EXIT;
	r->action = AUDIT_ALWAYS;
	r->mask[__NR_openat / 32] = 1U << (__NR_openat % 32);
	audit_enabled = AUDIT_OFF;
	ASSERT_EQ(audit_rule_change(AUDIT_REQ_ADD_RULE, 0, r, sizeof *r), 0);
	audit_enabled = AUDIT_ON;
	getppid_rounds(t, "audit.getppid_one_exit_rule");
	audit_enabled = AUDIT_OFF;
	EXPECT_EQ(audit_rule_change(AUDIT_REQ_DEL_RULE, 0, r, sizeof *r), 0);
	kfree(r);
	EXPECT_EQ(audittest::take_records(0), 0);
}

OVTEST(bench, audit_syscall_and_path_records)
{
	constexpr unsigned ROUNDS = 50;
	audittest::audit_scene scene;
	audit_backlog_limit = 0;
	// A recorded call with one name, no working directory and a title
	// already read: its event is the SYSCALL, PATH and PROCTITLE records
	// and the end marker, written at the call's exit.
	audittest::audit_call call(__NR_openat, audittest::RECORD, 0xffffff9c, 0x1000);
	struct audit_context *ctx = call.ctx();
	ctx->proctitle.value = kstrdup("cat", GFP_KERNEL);
	ctx->proctitle.len = 3;
	call.exit(3);
	struct filename *name = getname_kernel("/etc/passwd");
	auto event = [&] {
		__audit_syscall_entry(__NR_openat, 0xffffff9c, 0x1000, 0, 0);
		struct audit_names *n = audit_alloc_name(ctx, 1);
		path_put(&ctx->pwd);
		ctx->pwd = {};
		n->name = name;
		name->refcnt++;
		n->name_len = -1;
		n->ino = 1234;
		n->mode = 0100644;
		__audit_syscall_exit(1, 3);
	};
	// Each event's records are taken off the queue, as a daemon reads
	// them: a queue left to grow measures new slab pages (with their
	// shuffled free lists) rather than the records.
	event();
	EXPECT_EQ(audittest::take_records(AUDIT_REC_PATH), 1);
	int paths = 0;
	ovbench_start();
	for (unsigned i = 0; i < ROUNDS; i++) {
		event();
		paths += audittest::take_records(AUDIT_REC_PATH);
	}
	ovbench_stop("audit.syscall_path_records", ROUNDS, "event");
	EXPECT_EQ(paths, int(ROUNDS));
	putname(name);
}
