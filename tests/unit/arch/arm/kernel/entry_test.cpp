// The real entry code on the real vectors: user mode entered from a
// prepared frame, system calls and their results, the work loop on the way
// out, the user helpers, and aborts and undefined instructions from user
// mode, all through the vectors page at 0xffff0000 with the MMU on (traps in
// kernel mode and interrupts: entry_traps_test.cpp).
#include "entry_harness.h"
#include "../../../kernel/panic_fixture.h"
#include "../../../mm/mm_env.h"

#include <ovrin/sched.h>

#include <asm/fault.h>
#include <asm/unistd.h>
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqdesc.h>
#include <ovrin/irqdomain.h>
#include <ovrin/preempt.h>
#include <ovrin/radix-tree.h>
#include <ovrin/notifier.h>
#include <ovrin/signal.h>
#include <ovrin/mman.h>
#include <ovrin/pagemap.h>
#include <ovrin/swap.h>
#include <ovrin/vmstat.h>
#include <ovrin/workqueue.h>
#include <ovrin/trace_syscalls.h>
#include "../../../kernel/tp_install.h"
#include <ovrin/seccomp.h>
#include <ovrin/filter.h>
#include <uapi/ovrin/seccomp.h>
#include "advice_file.h"

using namespace entry_harness;

OVTEST(entry, vectors_page_layout)
{
	trap_scope scope;
	machine m;
	const u32 *page = reinterpret_cast<const u32 *>(vectors[0]);
	const u32 *stubs = reinterpret_cast<const u32 *>(vectors[1]);
	// Branches (condition "always", B) in every vector but the SVC one,
	// which loads pc from the first word of the stubs page.
	for (int i = 0; i < 8; i++) {
		t->context = "vector";
		if (i == 2)
			EXPECT_EQ(page[i], 0xe59ff000u + 0x1000 - 8 - 8);
		else
			EXPECT_EQ(page[i] >> 24, 0xeau);
	}
	t->context = nullptr;
	EXPECT_EQ(page[0x20 / 4], 0xe7fddef1u);
	EXPECT_EQ(page[0xf5c / 4], 0xe7fddef1u);
	EXPECT_EQ(page[0xffc / 4], 5u);		 // helper version
	EXPECT_EQ(page[0xff0 / 4], 0u);		 // TLS word
	EXPECT_EQ(page[0xf9c / 4], 0xe7fddef1u); // padding after cmpxchg64
	extern const char vector_swi[];
	EXPECT_EQ(stubs[0], reinterpret_cast<u32>(vector_swi));
	// Seen through the mapping at 0xffff0000.
	EXPECT_EQ(*reinterpret_cast<volatile u32 *>(0xffff0ffc), 5u);
	EXPECT_EQ(*reinterpret_cast<volatile u32 *>(0xffff1000), reinterpret_cast<u32>(vector_swi));
}

// The harness borrows its space's first-level table for its identity
// sections: a machine built, run and taken down must still hand the space
// back whole, so that freeing it returns every page it took (the low
// vectors' table among them) and leaves no table counted.
OVTEST(entry, machine_hands_its_space_back_whole)
{
	auto stand = [] {
		trap_scope scope;
		machine m;
		m.load(prog_svc, prog_svc_end);
		m.prepare().ARM_r7 = __ARM_NR_get_tls;
		m.run();
	};
	stand(); // warms the object caches
	lru_add_drain();
	mmtest::snapshot before = mmtest::take_snapshot();
	long tables = long(global_zone_page_state(NR_PAGETABLE));
	ovtest_capture_start();
	stand();
	ovtest_capture_stop();
	lru_add_drain();
	EXPECT_FALSE(ovtest_captured_contains("BUG:"));
	mmtest::expect_no_leak(t, before);
	EXPECT_EQ(long(global_zone_page_state(NR_PAGETABLE)), tables);
}

namespace {

struct svc_case {
	const char *row;
	unsigned long no;
	long result;
	const char *target; // stand-in reached, or null
};

} // namespace

OVTEST(entry, system_calls_from_user_mode)
{
	static const svc_case cases[] = {
		{"slot 443 (none)", 443, -ENOSYS, nullptr},
		{"444: beyond the table", 444, -ENOSYS, nullptr},
		{"0xeffff", 0xeffff, -ENOSYS, nullptr},
		{"slot 7 (none)", 7, -ENOSYS, nullptr},
		{"pciconfig_read of a function that is not there", 272, -ENODEV, nullptr},
		{"0xf0007", 0xf0007, -ENOSYS, nullptr},
		{"get_tls", __ARM_NR_get_tls, 0x5a5a, nullptr},
		{"mmap2 of a descriptor that names no file", 192, -EBADF, nullptr},
		{"fadvise64_64: register pairs and stack arguments", 270, 0, "fadvise64_64"},
	};
	advice_fixture::advice_file file;
	ASSERT_TRUE(file.fd() >= 0);
	for (const auto &c : cases) {
		t->context = c.row;
		trap_scope scope;
		machine m;
		m.ti()->tp_value[0] = 0x5a5a;
		m.load(prog_svc, prog_svc_end);
		struct pt_regs &f = m.prepare();
		for (int i = 0; i < 7; i++)
			f.uregs[i] = 0x100 + i;
		f.ARM_r1 = 88;
		f.ARM_r7 = c.no;
		f.ARM_r8 = 0x88888888;
		f.ARM_lr = 0x12345678;
		if (c.target)
			f.ARM_r0 = unsigned(file.fd());
		advice_fixture::last = {};
		struct pt_regs &out = m.run();
		EXPECT_EQ(long(out.ARM_r0), c.result);
		EXPECT_EQ(out.ARM_r1, 88ul); // argument registers come back unchanged
		EXPECT_EQ(out.ARM_r5, 0x105ul);
		EXPECT_EQ(out.ARM_r7, c.no);
		EXPECT_EQ(out.ARM_r8, 0x88888888ul);
		EXPECT_EQ(out.ARM_lr, 0x12345678ul); // the user lr survives
		EXPECT_EQ(out.ARM_sp, user_addr(PG_STACK, PAGE));
		EXPECT_EQ(out.ARM_pc, user_addr(PG_CODE, 4)); // at the exit instruction
		EXPECT_EQ(out.ARM_cpsr & 0x1f, unsigned(USR_MODE));
		if (c.target)
			EXPECT_EQ(advice_fixture::last.calls, 1u);
		else
			EXPECT_EQ(advice_fixture::last.calls, 0u); // nothing reached the file
	}
	t->context = nullptr;
	// The 64-bit pairs: r2:r3, and r4:r5 from the stack as the handler's
	// fifth and sixth words.
	EXPECT_EQ(advice_fixture::last.offset, 0x0000010300000102ll);
	EXPECT_EQ(advice_fixture::last.len, 0x0000010500000104ll);
	EXPECT_EQ(advice_fixture::last.advice, 88);
}

// Process and signal calls reach their handlers with their arguments in
// r0-r2, and bad arguments come back as the handlers' errors.
OVTEST(entry, process_calls_from_user_mode)
{
	constexpr unsigned long REC = user_addr(PG_DATA, 0x100);
	static const struct {
		const char *row;
		unsigned long no, r0, r1, r2, r3;
		long result;
	} cases[] = {
		{"kill of the most negative pid", 37, 0x80000000, SIGUSR1, 0, 0, -ESRCH},
		{"kill of a free pid", 37, 29997, 0, 0, 0, -ESRCH},
		{"tkill of tid 0", 238, 0, SIGUSR1, 0, 0, -EINVAL},
		{"tgkill of tgid 0", 268, 0, 1, SIGUSR1, 0, -EINVAL},
		{"rt_sigqueueinfo of a kernel-only record", 178, 1, SIGUSR1, 0x10, 0, -EFAULT},
		{"clone3 of 63 bytes", 435, REC, 63, 0, 0, -EINVAL},
		{"clone3 of 4097 bytes", 435, REC, 4097, 0, 0, -E2BIG},
		{"clone3 of a kernel-only record", 435, 0x10, 64, 0, 0, -EFAULT},
		{"pidfd_open with O_CLOEXEC", 434, 1, 02000000, 0, 0, -EINVAL},
		{"pidfd_getfd of no descriptor", 438, 0xffffffff, 0, 0, 0, -EBADF},
		{"pidfd_send_signal with flags", 424, 3, SIGUSR1, 0, 1, -EINVAL},
		{"set_tid_address", 256, REC, 0, 0, 0, 0},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		trap_scope scope;
		machine m;
		m.load(prog_svc, prog_svc_end);
		memset(m.user_word(PG_DATA, 0x100), 0, 64);
		struct pt_regs &f = m.prepare();
		f.ARM_r0 = c.r0;
		f.ARM_r1 = c.r1;
		f.ARM_r2 = c.r2;
		f.ARM_r3 = c.r3;
		f.ARM_r7 = c.no;
		user_ptr<int> saved = current->clear_child_tid;
		struct pt_regs &out = m.run();
		EXPECT_EQ(long(out.ARM_r0), c.result);
		if (c.no == 256) {
			EXPECT_EQ(current->clear_child_tid.addr(), REC);
			current->clear_child_tid = saved;
		}
	}
	t->context = nullptr;
}

// The sixth argument (r5, the page offset) makes the offset overflow; with
// a small one the same request maps two pages.
OVTEST(entry, mmap2_gets_r4_and_r5_as_stack_arguments)
{
	trap_scope scope;
	machine m;
	m.load(prog_svc, prog_svc_end);
	static const unsigned long pgoffs[] = {0xffffffff, 0x5};
	for (unsigned long pgoff : pgoffs) {
		struct pt_regs &f = m.prepare();
		f.ARM_r0 = 0;
		f.ARM_r1 = 2 * PAGE;
		f.ARM_r2 = PROTECT_READ | PROTECT_WRITE;
		f.ARM_r3 = MMAP_PRIVATE | MMAP_ANONYMOUS;
		f.ARM_r4 = ~0ul;
		f.ARM_r5 = pgoff;
		f.ARM_r7 = 192;
		struct pt_regs &out = m.run();
		if (pgoff == 0xffffffff) {
			EXPECT_EQ(long(out.ARM_r0), -EOVERFLOW);
			continue;
		}
		EXPECT_EQ(out.ARM_r0 & (PAGE - 1), 0ul);
		struct vm_area_struct *vma = find_vma(m.space().mm(), out.ARM_r0);
		ASSERT_TRUE(vma != nullptr);
		EXPECT_EQ(vma->vm_start, out.ARM_r0);
		EXPECT_EQ(vma->vm_end, out.ARM_r0 + 2 * PAGE);
	}
}

OVTEST(entry, tls_calls_in_sequence)
{
	trap_scope scope;
	machine m;
	m.load(prog_tls, prog_tls_end);
	struct pt_regs &f = m.prepare();
	f.ARM_r9 = 0xfeed0042;
	struct pt_regs &out = m.run();
	EXPECT_EQ(out.ARM_r4, 0ul);
	EXPECT_EQ(out.ARM_r5, 0xfeed0042ul);
	EXPECT_EQ(long(out.ARM_r6), -ENOSYS);
	EXPECT_EQ(*reinterpret_cast<u32 *>(&vectors[0][0xff0]), 0xfeed0042u);
}

OVTEST(entry, work_loop_runs_on_the_way_out)
{
	trap_scope scope;
	machine m;
	m.load(prog_svc, prog_svc_end);
	m.prepare().ARM_r7 = 443;
	// Nothing else can run: the reschedule finds the same task again.
	const unsigned long long switches = nr_context_switches();
	m.ti()->flags = _TIF_NEED_RESCHED | _TIF_NOTIFY_RESUME;
	struct pt_regs &out = m.run();
	EXPECT_EQ(long(out.ARM_r0), -ENOSYS);
	EXPECT_EQ(nr_context_switches(), switches);
	EXPECT_EQ(m.ti()->flags, 0ul);
	// The domain register is back to user access while user code runs:
	// the user program itself could load and store in its window.
}

namespace {

bool worker_ran;

void note_worker_ran(struct work_struct *)
{
	worker_ran = true;
}

} // namespace

// The worker threads were made with the MMU off and the domain register
// of that time saved in their thread records.  One switched to while the
// machine stands (work a deferred release queued, say) still runs its item
// and hands the processor back.
OVTEST(entry, an_older_worker_runs_while_the_machine_stands)
{
	trap_scope scope;
	machine m;
	static struct work_struct work;
	INIT_WORK(&work, note_worker_ran);
	worker_ran = false;
	ASSERT_TRUE(schedule_work(&work));
	flush_work(&work);
	EXPECT_TRUE(worker_ran);
	EXPECT_EQ(get_domain() & domain_mask(DOMAIN_KERNEL), u32(domain_val(DOMAIN_KERNEL, DOMAIN_CLIENT)));
}

OVTEST(entry, restart_reissues_the_call)
{
	trap_scope scope;
	machine m;
	m.load(prog_svc, prog_svc_end);
	struct pt_regs &f = m.prepare();
	advice_fixture::advice_file file;
	ASSERT_TRUE(file.fd() >= 0);
	f.ARM_r7 = 270; // fadvise64_64 on a file that records its calls
	f.ARM_r0 = unsigned(file.fd());
	f.ARM_r1 = 5;
	advice_fixture::last.raise_flags = _TIF_SIGPENDING; // a signal arrives during the call
	advice_fixture::last.result = -ERESTARTNOINTR;	    // which asks to be re-issued
	struct pt_regs &out = m.run();
	EXPECT_EQ(advice_fixture::last.calls, 2u);
	EXPECT_EQ(advice_fixture::last.advice, 5); // the arguments were there again
	EXPECT_EQ(long(out.ARM_r0), 0);

	// A negative code issues restart_syscall (slot 0), which runs the
	// function the interrupted call left in the task's restart block.
	struct restart_block *rb = &get_current()->restart_block;
	const struct restart_block saved_rb = *rb;
	rb->fn = [](struct restart_block *) -> long { return 0x7e57; };
	m.load(prog_svc, prog_svc_end);
	struct pt_regs &g = m.prepare();
	g.ARM_r7 = 270;
	g.ARM_r0 = unsigned(file.fd());
	advice_fixture::last = {};
	advice_fixture::last.raise_flags = _TIF_SIGPENDING;
	advice_fixture::last.result = -ERESTART_RESTARTBLOCK;
	struct pt_regs &out2 = m.run();
	*rb = saved_rb;
	EXPECT_EQ(advice_fixture::last.calls, 1u); // restart_syscall ran instead
	EXPECT_EQ(out2.ARM_r7, 270ul);		   // the user's r7 is left alone
	EXPECT_EQ(long(out2.ARM_r0), 0x7e57);
}

// What the system-call events saw of the program's calls.
struct seen_calls {
	unsigned enters, exits;
	long id, ret;
	unsigned long ip_at_enter;
};
seen_calls seen;

OVTEST(entry, traced_call_runs_both_hooks)
{
	trap_scope scope;
	machine m;
	auto on_enter = [](void *, struct pt_regs *regs, long id) {
		seen.enters++;
		seen.id = id;
		seen.ip_at_enter = regs->ARM_ip;
	};
	auto on_exit = [](void *, struct pt_regs *, long ret) {
		seen.exits++;
		seen.ret = ret;
	};
	tp_install enter(__tracepoint_sys_enter, reinterpret_cast<void *>(+on_enter));
	tp_install exit(__tracepoint_sys_exit, reinterpret_cast<void *>(+on_exit));

	// Marked for the call events and for tracing, with no tracer: the
	// call runs, both events see it, the program keeps its ip.
	m.load(prog_svc, prog_svc_end);
	struct pt_regs &f = m.prepare();
	f.ARM_r7 = __ARM_NR_get_tls;
	f.ARM_r0 = 0x31;
	f.ARM_ip = 0x1234;
	m.ti()->tp_value[0] = 0x99;
	m.ti()->flags = _TIF_SYSCALL_TRACE | _TIF_SYSCALL_TRACEPOINT;
	seen = {};
	struct pt_regs &out = m.run();
	EXPECT_EQ(out.ARM_r0, 0x99ul);
	EXPECT_EQ(seen.enters, 1u);
	EXPECT_EQ(seen.id, long(__ARM_NR_get_tls));
	EXPECT_EQ(seen.exits, 1u);
	EXPECT_EQ(seen.ret, 0x99L);
	EXPECT_EQ(seen.ip_at_enter, 0x1234ul);
	EXPECT_EQ(out.ARM_ip, 0x1234ul);
	EXPECT_EQ(m.ti()->syscall, u32(__ARM_NR_get_tls));

	// A call the entry hook answers with -1 (here a filter's errno
	// verdict): skipped with the filter's result in r0, the exit side
	// still runs.
	// The program and its record in the program's data page: the
	// filter is read from user memory.
	m.load(prog_svc, prog_svc_end);
	u32 *w = m.user_word(PG_DATA, 0);
	w[0] = 1;
	w[1] = u32(user_addr(PG_DATA, 16));
	w[4] = BPF_RET | BPF_K;
	w[5] = SECCOMP_RET_ERRNO | 5;
	ASSERT_EQ(prctl_set_seccomp(SECCOMP_MODE_FILTER, user_ptr<void>(user_addr(PG_DATA))), 0L);
	struct pt_regs &g = m.prepare();
	g.ARM_r7 = __ARM_NR_get_tls;
	g.ARM_r0 = 0x31;
	m.ti()->flags = _TIF_SECCOMP | _TIF_SYSCALL_TRACEPOINT;
	seen = {};
	struct pt_regs &out2 = m.run();
	seccomp_filter_release(current);
	current->seccomp.mode = 0;
	atomic_set(&current->seccomp.filter_count, 0);
	clear_tsk_thread_flag(current, TIF_SECCOMP);
	EXPECT_EQ(out2.ARM_r0, static_cast<unsigned long>(-5L));
	EXPECT_EQ(seen.enters, 0u);
	EXPECT_EQ(seen.exits, 1u);
	EXPECT_EQ(seen.ret, -5L);

	m.ti()->flags = 0;
}

OVTEST(entry, kuser_helpers)
{
	trap_scope scope;
	machine m;
	m.load(prog_kuser, prog_kuser_end);
	*m.user_word(PG_DATA, 0) = 10;
	m.ti()->tp_value[0] = 0;
	*reinterpret_cast<u32 *>(&vectors[0][0xff0]) = 0xabcd;

	struct pt_regs &f = m.prepare();
	f.ARM_r0 = 10;
	f.ARM_r1 = 11;
	f.ARM_r2 = user_addr(PG_DATA);
	struct pt_regs &out = m.run();
	EXPECT_EQ(out.ARM_r4, 0ul);
	EXPECT_TRUE(out.ARM_r5 & PSR_C_BIT);
	EXPECT_EQ(*m.user_word(PG_DATA, 0), 11u);
	EXPECT_EQ(out.ARM_r6, 0xabcdul);
	EXPECT_EQ(out.ARM_r8, 5ul);

	// Mismatch: nothing stored, non-zero result, carry clear.
	struct pt_regs &g = m.prepare();
	g.ARM_r0 = 10;
	g.ARM_r1 = 12;
	g.ARM_r2 = user_addr(PG_DATA);
	struct pt_regs &out2 = m.run();
	EXPECT_NE(out2.ARM_r4, 0ul);
	EXPECT_FALSE(out2.ARM_r5 & PSR_C_BIT);
	EXPECT_EQ(*m.user_word(PG_DATA, 0), 11u);

	m.load(prog_kuser64, prog_kuser64_end);
	u32 *w = m.user_word(PG_DATA, 0x100);
	w[0] = 1;
	w[1] = 2; // expected
	w[2] = 3;
	w[3] = 4; // new
	w[4] = 1;
	w[5] = 2; // target
	struct pt_regs &h = m.prepare();
	h.ARM_r0 = user_addr(PG_DATA, 0x100);
	h.ARM_r1 = user_addr(PG_DATA, 0x108);
	h.ARM_r2 = user_addr(PG_DATA, 0x110);
	h.ARM_r4 = 0x44;
	struct pt_regs &out3 = m.run();
	EXPECT_EQ(out3.ARM_r4, 0ul);
	EXPECT_TRUE(out3.ARM_r5 & PSR_C_BIT);
	EXPECT_EQ(w[4], 3u);
	EXPECT_EQ(w[5], 4u);
	EXPECT_EQ(out3.ARM_sp, user_addr(PG_STACK, PAGE)); // r4-r6, lr popped again
}

// The load faults the hole's page in (the scripted area hands over the
// demand page); the store then takes the copy-on-write path to a private
// copy, so the demand page itself stays as it was.
OVTEST(entry, user_data_abort_resolved_by_the_fault_core)
{
	trap_scope scope;
	machine m;
	m.load(prog_load_store, prog_load_store_end);
	*m.user_word(PG_DEMAND, 0x20) = 0x600d;
	struct pt_regs &f = m.prepare();
	f.ARM_r1 = user_addr(PG_HOLE, 0x20); // not mapped until the fault
	f.ARM_r2 = 0x5707e;
	struct pt_regs &out = m.run();
	EXPECT_EQ(mmtest::script.calls, 1u);
	EXPECT_EQ(mmtest::script.address, user_addr(PG_HOLE));
	EXPECT_EQ(mmtest::script.flags, unsigned(FAULT_DEFAULT | FAULT_USER)); // a read
	EXPECT_EQ(out.ARM_r0, 0x600dul);
	EXPECT_EQ(*m.user_word(PG_HOLE, 0x24), 0x5707eu);
	EXPECT_EQ(*m.user_word(PG_HOLE, 0x20), 0x600du);
	EXPECT_EQ(*m.user_word(PG_DEMAND, 0x24), 0u);
	EXPECT_EQ(delivered.count, 0u);
}

OVTEST(entry, user_write_faults_are_decoded_as_writes)
{
	trap_scope scope;
	machine m;
	m.load(prog_load_store, prog_load_store_end);
	// Loads from the read-only page work; the store faults on permission.
	struct pt_regs &f = m.prepare();
	f.ARM_r1 = user_addr(PG_RODATA);
	m.rodata_area()->vm_flags = VM_READ | VM_MAYREAD; // the area forbids writing
	struct pt_regs &out = m.run();
	EXPECT_EQ(delivered.sig, SIGSEGV);
	EXPECT_EQ(delivered.code, SEGV_ACCERR);
	EXPECT_EQ(delivered.addr, user_addr(PG_RODATA, 4));
	EXPECT_EQ(mmtest::script.calls, 0u);
	EXPECT_EQ(task_thread(nullptr)->trap_no, 14ul);
	EXPECT_EQ(task_thread(nullptr)->error_code & (FSR_WRITE | 0x40f), FSR_WRITE | 0xfu);
	EXPECT_EQ(signals_delivered, 1u);
	EXPECT_EQ(out.ARM_pc, SIGNAL_EXIT);
}

OVTEST(entry, user_prefetch_abort_checks_execute_permission)
{
	trap_scope scope;
	machine m;
	// Jump into the data page, which the area does not make executable.
	struct pt_regs &f = m.prepare();
	f.ARM_pc = user_addr(PG_HOLE, 0x40);
	struct pt_regs &out = m.run();
	EXPECT_EQ(delivered.sig, SIGSEGV);
	EXPECT_EQ(delivered.code, SEGV_ACCERR);
	EXPECT_EQ(delivered.addr, user_addr(PG_HOLE, 0x40));
	EXPECT_EQ(out.ARM_pc, SIGNAL_EXIT);
}

OVTEST(entry, coprocessor_instructions_mark_used_cp)
{
	trap_scope scope;
	machine m;
	m.load(prog_coproc, prog_coproc_end);
	m.prepare();
	struct pt_regs &out = m.run();
	EXPECT_EQ(m.ti()->used_cp[10], 1);
	EXPECT_EQ(delivered.sig, SIGILL); // the VFP code declined
	EXPECT_EQ(delivered.code, ILL_ILLOPC);
	EXPECT_EQ(delivered.addr, user_addr(PG_CODE, 0));
	EXPECT_EQ(out.ARM_pc, SIGNAL_EXIT);

	delivered = {};
	signals_delivered = 0;
	m.prepare(8);
	m.run();
	EXPECT_EQ(m.ti()->used_cp[1], 1); // no emulator: undefined
	EXPECT_EQ(delivered.sig, SIGILL);
	EXPECT_EQ(delivered.addr, user_addr(PG_CODE, 8));
}

OVTEST(entry, thumb_undefined_instruction_goes_to_the_hooks)
{
	trap_scope scope;
	machine m;
	m.load(prog_thumb, prog_thumb_end);
	m.prepare(0, true);
	struct pt_regs &out = m.run();
	EXPECT_EQ(out.ARM_r0, 7ul);
	EXPECT_EQ(out.ARM_pc, user_addr(PG_CODE, 2)); // the instruction itself
	EXPECT_TRUE(out.ARM_cpsr & PSR_T_BIT);
	for (u8 used : m.ti()->used_cp)
		EXPECT_EQ(used, 0);
}
