// The real entry code on the real vectors: user mode entered from a
// prepared frame, system calls and their results, the work loop on the way
// out, the user helpers, aborts and undefined instructions from user mode,
// and traps taken in kernel mode, all through the vectors page at
// 0xffff0000 with the MMU on.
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
	EXPECT_EQ(page[0xffc / 4], 5u);		// helper version
	EXPECT_EQ(page[0xff0 / 4], 0u);		// TLS word
	EXPECT_EQ(page[0xf9c / 4], 0xe7fddef1u);	// padding after cmpxchg64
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
	advice_fixture::last.result = -ERESTARTNOINTR;      // which asks to be re-issued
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
	EXPECT_EQ(out2.ARM_r7, 270ul);      // the user's r7 is left alone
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
	w[0] = 1; w[1] = 2;	// expected
	w[2] = 3; w[3] = 4;	// new
	w[4] = 1; w[5] = 2;	// target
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

// ---------------------------------------------------------------------------
// Traps taken in kernel mode through the same vectors.

namespace {

unsigned long limit_in_handler;
u32 dacr_in_handler;

void note_limit(struct vm_fault *)
{
	limit_in_handler = get_fs();
	dacr_in_handler = get_domain();
}

int kernel_hook(struct pt_regs *regs, unsigned int)
{
	regs->ARM_r0 = 0xd00d;
	regs->ARM_pc += 4;
	return 0;
}

} // namespace

struct uaccess_result {
	int r;
	u32 v;
	unsigned long limit_after;
};

OVTEST(entry, kernel_user_access_fault_resumes_at_its_fixup)
{
	static const struct {
		const char *row;
		unsigned long limit;
	} limits[] = {{"user limit", USER_DS}, {"kernel-wide limit", KERNEL_DS}};
	for (const auto &c : limits) {
		t->context = c.row;
		trap_scope scope;
		machine m;
		mmtest::script.result = VM_FAULT_SIGSEGV;
		mmtest::script.on_fault = note_limit;
		limit_in_handler = 1;
		uaccess_result res = {0, 0x1111, 1};
		on_thread_stack([&] {
			set_fs(c.limit);
			res.r = get_user(res.v, user_ptr<const u32>(user_addr(PG_HOLE)));
			res.limit_after = get_fs();
			set_fs(USER_DS);
		});
		EXPECT_EQ(res.r, -EFAULT);
		EXPECT_EQ(res.v, 0u);
		EXPECT_EQ(mmtest::script.calls, 1u);
		EXPECT_EQ(limit_in_handler, USER_DS); // the handler sees the user limit
		EXPECT_EQ(res.limit_after, c.limit);	// and the thread gets its own back
		EXPECT_EQ(dacr_in_handler & domain_mask(DOMAIN_USER), 0u); // user access closed
		EXPECT_EQ(delivered.count, 0u);
	}
}

OVTEST(entry, kernel_undefined_instruction_reaches_its_hook)
{
	trap_scope scope;
	machine m;
	struct undef_hook h = {};
	h.instr_mask = 0xffffffff;
	h.instr_val = 0xe7f111f1;
	h.cpsr_mask = MODE_MASK;
	h.cpsr_val = SVC_MODE;
	h.fn = kernel_hook;
	register_undef_hook(&h);
	unsigned long result = 0;
	on_thread_stack([&] {
		register unsigned long r0 __asm__("r0") = 0;
		__asm__ __volatile__(".word 0xe7f111f1" : "+r"(r0) : : "memory");
		result = r0;
	});
	unregister_undef_hook(&h);
	EXPECT_EQ(result, 0xd00dul);
}

// ---------------------------------------------------------------------------
// Each fault status the MMU can raise, provoked by a user load or store and
// seen by its table entry with the status and address the MMU reported.

namespace {

struct abort_record {
	unsigned fsr;
	unsigned long addr;
	int calls;
};
abort_record aborts_seen;

int record_abort(unsigned long addr, unsigned int fsr, struct pt_regs *regs)
{
	// Only the program's own access is expected here; a kernel-mode
	// fault sent to a user address would run user code in SVC mode.
	if (!user_mode(regs))
		return 1;
	aborts_seen.fsr = fsr;
	aborts_seen.addr = addr;
	aborts_seen.calls++;
	regs->ARM_pc = SIGNAL_EXIT; // end the program
	return 0;
}

u32 l2_domain5[256] __aligned(1024);

struct mmu_case {
	const char *row;
	unsigned index;
	unsigned long addr;
	bool write;
};

void set_up_mappings(machine &m)
{
	// 0x09000000: nothing; 0x09100000: a section in domain 5 (no access
	// under any domain value the kernel uses); 0x09200000: a coarse table
	// in domain 5; 0x09300000: a kernel-only section in the user domain.
	l1[0x090] = 0;
	l1[0x091] = 0x00000000 | 5 << 5 | 0xc12;
	for (u32 &e : l2_domain5)
		e = 0;
	l2_domain5[0] = small_page(page_address(m.space().file_page()), AP_USER_RW);
	l1[0x092] = reinterpret_cast<u32>(l2_domain5) | 5 << 5 | 0x11;
	l1[0x093] = 0x00000000 | DOMAIN_USER << 5 | 0x412;
	flush_tlb();
}

} // namespace

OVTEST(entry, mmu_fault_statuses_reach_their_entries)
{
	static const mmu_case cases[] = {
		{"section translation", 5, 0x09000010, false},
		{"page translation", 7, user_addr(PG_HOLE, 0x10), false},
		{"section domain", 9, 0x09100010, false},
		{"page domain", 11, 0x09200010, false},
		{"section permission", 13, 0x09300010, false},
		{"page permission (store)", 15, user_addr(PG_RODATA, 0x10), true},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		trap_scope scope;
		machine m;
		set_up_mappings(m);
		const struct fsr_info saved = fsr_info[c.index];
		hook_fault_code(int(c.index), record_abort, SIGSEGV, 0, "recorded");
		aborts_seen = {};
		m.load(prog_load_store, prog_load_store_end);
		struct pt_regs &f = m.prepare();
		f.ARM_r1 = c.addr - (c.write ? 4 : 0); // the store goes to r1 + 4
		struct pt_regs &out = m.run();
		fsr_info[c.index] = saved;
		EXPECT_EQ(aborts_seen.calls, 1);
		EXPECT_EQ((aborts_seen.fsr & 0xf) | (aborts_seen.fsr & 0x400) >> 6, c.index);
		EXPECT_EQ(aborts_seen.addr, c.addr);
		EXPECT_EQ(bool(aborts_seen.fsr & FSR_WRITE), c.write);
		EXPECT_EQ(out.ARM_pc, SIGNAL_EXIT);
	}
}

OVTEST(entry, alignment_fault_with_checking_on)
{
	trap_scope scope;
	machine m;
	const struct fsr_info saved1 = fsr_info[1], saved3 = fsr_info[3];
	hook_fault_code(1, record_abort, SIGBUS, BUS_ADRALN, "recorded");
	hook_fault_code(3, record_abort, SIGBUS, BUS_ADRALN, "recorded");
	aborts_seen = {};
	// Alignment checking on, as the entry code restores it for user mode.
	cr_alignment |= CR_A;
	write_control(get_cr() | CR_A);
	m.load(prog_load_store, prog_load_store_end);
	m.prepare().ARM_r1 = user_addr(PG_DATA, 2);
	m.run();
	write_control(get_cr() & ~CR_A);
	cr_alignment &= ~CR_A;
	fsr_info[1] = saved1;
	fsr_info[3] = saved3;
	EXPECT_EQ(aborts_seen.calls, 1);
	EXPECT_EQ(aborts_seen.fsr & 0xd, 1u);
	EXPECT_EQ(aborts_seen.addr, user_addr(PG_DATA, 2));
}

// The user-copy routines' faults taken through the real vectors and abort
// path: each copy stops at the first page it cannot reach and reports what
// it did not copy.
OVTEST(entry, user_copies_fault_through_the_real_abort_path)
{
	trap_scope scope;
	machine m;
	mmtest::script.result = VM_FAULT_SIGSEGV; // the core cannot resolve them
	m.rodata_area()->vm_flags = VM_READ | VM_MAYREAD;
	static u8 buf[256];
	memset(buf, 0xee, sizeof buf);
	struct {
		unsigned long from_data, to_ro, clear_hole, put;
	} res = {};
	for (unsigned i = 0; i < 64; i++)
		reinterpret_cast<u8 *>(m.user_word(PG_RODATA, 0))[PAGE - 64 + i] = u8(i);
	on_thread_stack([&] {
		// 64 readable bytes at the end of the read-only page, then the
		// gap after it (no area).
		res.from_data = copy_from_user(buf, user_ptr<const void>(
							     user_addr(PG_RODATA, PAGE - 64)), 100);
		res.to_ro = copy_to_user(user_ptr<void>(user_addr(PG_RODATA, 16)), buf, 32);
		res.clear_hole = clear_user(user_ptr<void>(user_addr(PG_HOLE)), 40);
		res.put = put_user(u32(7), user_ptr<u32>(user_addr(PG_HOLE, 8)));
	});
	// At least the 36 unreachable bytes are reported; what was copied is
	// right and the rest is zeroed.
	EXPECT_GE(res.from_data, 36ul);
	EXPECT_LE(res.from_data, 100ul);
	const unsigned copied = unsigned(100 - res.from_data);
	for (unsigned i = 0; i < copied; i++)
		EXPECT_EQ(buf[i], u8(i));
	for (unsigned i = copied; i < 100; i++)
		EXPECT_EQ(buf[i], 0);
	EXPECT_EQ(res.to_ro, 32ul);
	EXPECT_EQ(res.clear_hole, 40ul);
	EXPECT_EQ(long(res.put), -EFAULT);
	EXPECT_EQ(delivered.count, 0u);
	EXPECT_EQ(mmtest::script.calls, 2u); // the clear and the store in the hole
}

// ---------------------------------------------------------------------------

namespace {

// The owner of a shared page hears of its first write and sleeps; another
// thread changes the word the helper is comparing meanwhile.
vm_fault_t writer_meanwhile(struct vm_fault *vmf)
{
	*static_cast<u32 *>(page_address(vmf->page)) = 99;
	lock_page(vmf->page);
	return VM_FAULT_LOCKED;
}

const struct vm_operations_struct shared_with_writer_ops = {
	.fault = mmtest::scripted_fault,
	.page_mkwrite = writer_meanwhile,
};

} // namespace

OVTEST(entry, cmpxchg_interrupted_at_its_store_restarts_from_its_load)
{
	trap_scope scope;
	machine m;
	m.load(prog_kuser, prog_kuser_end);
	*m.user_word(PG_RODATA, 0) = 10;
	// A shared writable area whose entries start read-only: the first
	// write is reported to the owner.
	struct vm_area_struct *area = m.rodata_area();
	area->vm_flags |= VM_SHARED | VM_MAYSHARE;
	area->vm_ops = &shared_with_writer_ops;
	struct pt_regs &f = m.prepare();
	f.ARM_r0 = 10;
	f.ARM_r1 = 11;
	f.ARM_r2 = user_addr(PG_RODATA); // readable, not yet writable: the store faults
	unsigned long faults = get_current()->min_flt;
	struct pt_regs &out = m.run();
	EXPECT_EQ(get_current()->min_flt, faults + 1);
	// Restarted from the load, the helper saw 99 and stored nothing.
	EXPECT_EQ(*m.user_word(PG_RODATA, 0), 99u);
	EXPECT_NE(out.ARM_r4, 0ul);
	EXPECT_FALSE(out.ARM_r5 & PSR_C_BIT);
}

namespace {

int bug_reports;

int leave_on_oops(struct notifier_block *, unsigned long, void *)
{
	bug_reports++;
	ovtest_longjmp(&back, 1);
}

} // namespace

OVTEST(entry, returning_to_user_with_irqs_masked_is_a_bug)
{
	trap_scope scope;
	machine m;
	struct notifier_block nb = {leave_on_oops, nullptr, 0};
	register_die_notifier(&nb);
	m.load(prog_svc, prog_svc_end);
	struct pt_regs &f = m.prepare();
	f.ARM_cpsr = USR_MODE | PSR_I_BIT;
	bug_reports = 0;
	ovtest_capture_start();
	m.run();
	ovtest_capture_stop();
	unregister_die_notifier(&nb);
	EXPECT_EQ(bug_reports, 1);
	EXPECT_LOGGED("kernel BUG at Returning to usermode but unexpected PSR bits set?:0!\n");
	EXPECT_LOGGED("Internal error: Oops - BUG: 0 [#");
}

// ---------------------------------------------------------------------------
// Interrupts (the simulated Kirkwood board's timer 1 through the bridge).

namespace {

constexpr unsigned long BRIDGE_CAUSE = 0xf1020110, BRIDGE_MASK = 0xf1020114, MAIN_MASK0 = 0xf1020204;
constexpr unsigned long TIMER_CTRL = 0xf1020300, TIMER1_RELOAD = 0xf1020318, TIMER1_VALUE = 0xf102031c;

volatile unsigned irq_count;
unsigned long irq_modes;

volatile u32 &board(unsigned long addr)
{
	return *reinterpret_cast<volatile u32 *>(addr);
}

void count_timer_irq(struct pt_regs *regs)
{
	board(BRIDGE_CAUSE) = ~4u;
	irq_count = irq_count + 1;
	irq_modes |= 1ul << processor_mode(regs);
	if (irq_count == 3)
		board(TIMER_CTRL) = board(TIMER_CTRL) & ~0xcu;
}

bool on_simulated_kirkwood()
{
	unsigned long midr;
	__asm__ volatile("mrc p15, 0, %0, c0, c0, 0" : "=r"(midr));
	return midr == 0x56251311;
}

} // namespace

OVTEST(entry, interrupts_from_kernel_mode_return_where_they_struck)
{
	if (!on_simulated_kirkwood())
		return; // the timer and interrupt registers are that board's
	trap_scope scope;
	machine m;
	void (*saved)(struct pt_regs *) = handle_arch_irq;
	handle_arch_irq = count_timer_irq;
	irq_count = 0;
	irq_modes = 0;
	board(TIMER1_RELOAD) = 2000;
	board(TIMER1_VALUE) = 2000;
	board(BRIDGE_CAUSE) = 0;
	board(BRIDGE_MASK) = 4;
	board(MAIN_MASK0) = 2;
	board(TIMER_CTRL) = board(TIMER_CTRL) | 0xc;
	unsigned long sum = 0, limit_after = 0;
	on_thread_stack([&] {
		arch_local_irq_enable();
		// Work in registers while interrupts come and go.
		for (unsigned long i = 0; irq_count < 3 && i < 10000000; i++)
			sum += i;
		arch_local_irq_disable();
		limit_after = get_fs();
	});
	board(TIMER_CTRL) = board(TIMER_CTRL) & ~0xcu;
	board(MAIN_MASK0) = 0;
	board(BRIDGE_MASK) = 0;
	board(BRIDGE_CAUSE) = 0;
	handle_arch_irq = saved;
	EXPECT_EQ(irq_count, 3u);
	EXPECT_EQ(irq_modes, 1ul << SVC_MODE);
	EXPECT_EQ(limit_after, USER_DS);
	EXPECT_NE(sum, 0ul);
}

namespace {

// The bridge controller as a generic chip on the board's real registers:
// edge lines, acknowledged by writing 0 to the cause bit.
constexpr unsigned int TIMER1_HWIRQ = 2;
struct irq_domain *bridge_domain;
unsigned long hardirq_seen;

void bridge_top_level(struct pt_regs *regs)
{
	u32 pending = board(BRIDGE_CAUSE) & board(BRIDGE_MASK);
	if (pending)
		__handle_domain_irq(bridge_domain, unsigned(__builtin_ctz(pending)), true, regs);
}

irqreturn_t timer1_handler(int, void *)
{
	irq_count = irq_count + 1;
	irq_modes |= 1ul << processor_mode(get_irq_regs());
	hardirq_seen |= preempt_count() & HARDIRQ_MASK;
	if (irq_count == 3)
		board(TIMER_CTRL) = board(TIMER_CTRL) & ~0xcu;
	return IRQ_HANDLED;
}

} // namespace

// The whole road: IRQ vector, handle_arch_irq, the domain's map, the edge
// flow and the generic chip's acknowledgement, the driver's handler.
OVTEST(entry, interrupt_reaches_its_handler_through_the_interrupt_core)
{
	if (!on_simulated_kirkwood())
		return; // the timer and interrupt registers are that board's
	if (!radix_tree_node_cachep)
		radix_tree_init();
	bridge_domain = irq_domain_create_linear(nullptr, 32, &irq_generic_chip_ops, nullptr);
	ASSERT_NE(bridge_domain, nullptr);
	ASSERT_EQ(irq_alloc_domain_generic_chips(bridge_domain, 32, 1, "bridge", handle_edge_irq, 0, 0,
						 IRQ_GC_INIT_MASK_CACHE),
		  0);
	struct irq_chip_generic *gc = bridge_domain->gc->gc[0];
	gc->reg_base = reinterpret_cast<void *>(BRIDGE_CAUSE);
	struct irq_chip_type *ct = gc->chip_types;
	ct->regs.ack = 0;
	ct->regs.mask = BRIDGE_MASK - BRIDGE_CAUSE;
	ct->chip.irq_ack = irq_gc_ack_clr_bit;
	ct->chip.irq_mask = irq_gc_mask_clr_bit;
	ct->chip.irq_unmask = irq_gc_mask_set_bit;
	board(BRIDGE_MASK) = 0;
	board(BRIDGE_CAUSE) = 0;
	unsigned int virq = irq_create_mapping(bridge_domain, TIMER1_HWIRQ);
	ASSERT_NE(virq, 0u);
	struct irqaction action = {};
	action.handler = timer1_handler;
	action.name = "timer1";
	struct irq_desc *desc = irq_to_desc(virq);
	desc->action = &action;
	{
		ovrin::irq_save_guard g;
		irq_activate_and_startup(desc, false);
	}
	EXPECT_EQ(board(BRIDGE_MASK), 1u << TIMER1_HWIRQ);

	trap_scope scope;
	machine m;
	void (*saved)(struct pt_regs *) = handle_arch_irq;
	handle_arch_irq = bridge_top_level;
	irq_count = 0;
	irq_modes = 0;
	hardirq_seen = 0;
	board(TIMER1_RELOAD) = 2000;
	board(TIMER1_VALUE) = 2000;
	board(MAIN_MASK0) = 2;
	board(TIMER_CTRL) = board(TIMER_CTRL) | 0xc;
	on_thread_stack([&] {
		arch_local_irq_enable();
		for (unsigned long i = 0; irq_count < 3 && i < 10000000; i++)
			barrier();
		arch_local_irq_disable();
	});
	board(TIMER_CTRL) = board(TIMER_CTRL) & ~0xcu;
	board(MAIN_MASK0) = 0;
	handle_arch_irq = saved;
	EXPECT_EQ(irq_count, 3u);
	EXPECT_EQ(irq_modes, 1ul << SVC_MODE);
	EXPECT_EQ(hardirq_seen, unsigned(HARDIRQ_OFFSET));
	EXPECT_EQ(kstat_irqs(virq), 3u);
	EXPECT_EQ(board(BRIDGE_CAUSE) & (1u << TIMER1_HWIRQ), 0u);

	{
		ovrin::irq_save_guard g;
		irq_shutdown(desc);
	}
	EXPECT_EQ(board(BRIDGE_MASK), 0u);
	desc->action = nullptr;
	irq_dispose_mapping(virq);
	irq_domain_remove(bridge_domain);
}

// The oops's code line reads the words before pc; when they are unmapped
// the line says so instead of faulting again.  The machine runs the boot
// task, which an oops cannot end: that is a panic.
OVTEST(entry, oops_code_line_over_unmapped_words)
{
	trap_scope scope;
	panic_state keep;
	machine m;
	*m.user_word(PG_DEMAND, 0) = 0xe1a00000;
	m.space().fault(user_addr(PG_HOLE + 1), 0);
	mmtest::script.result = VM_FAULT_SIGSEGV; // nothing resolves the reads
	sync_aliases();
	struct svc_pt_regs f = make_frame(SVC_MODE, user_addr(PG_HOLE + 1, 0));
	f.regs.ARM_sp = reinterpret_cast<unsigned long>(thread_stack) + THREAD_SIZE - 32;
	const unsigned int oopses = oops_count;
	ovtest_capture_start();
	EXPECT_PANIC(on_thread_stack([&] { die("Oops - test", &f.regs, 0); }));
	ovtest_capture_stop();
	EXPECT_LOGGED("Code: bad PC value\n");
	EXPECT_LOGGED("Kernel panic - not syncing: Attempted to kill the idle task!");
	EXPECT_EQ(oops_count, oopses + 1);

	// With the first words readable, they come before the mark.
	mmtest::script.result = 0;
	m.space().fault(user_addr(PG_HOLE), 0);
	mmtest::script.result = VM_FAULT_SIGSEGV;
	m.zap(PG_HOLE + 1);
	for (int i = 0; i < 4; i++)
		*m.user_word(PG_DEMAND, PAGE - 16 + 4 * i) = 0xa0 + i;
	sync_aliases();
	f = make_frame(SVC_MODE, user_addr(PG_HOLE + 1, 0));
	f.regs.ARM_sp = reinterpret_cast<unsigned long>(thread_stack) + THREAD_SIZE - 32;
	ovtest_capture_start();
	EXPECT_PANIC(on_thread_stack([&] { die("Oops - test", &f.regs, 0); }));
	ovtest_capture_stop();
	EXPECT_LOGGED("Code: 000000a0 000000a1 000000a2 000000a3 bad PC value\n");
}
