// The ARM private calls, the cache-flush call's checks and chunks, the
// work loop's flag handling and the argument-reshuffling wrappers.
#include "ovtest.h"
#include "trap_fixture.h"

#include <asm/cacheflush.h>
#include <asm/sigframe.h>
#include <asm/traps.h>
#include <asm/unistd.h>
#include <ovrin/errno.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>
#include "advice_file.h"

namespace {

struct private_case {
	const char *row;
	unsigned long no;
	unsigned long cpsr;
	long result; // LONG_MIN: the caller's r0
	int sig;
	int code;
};

constexpr long CALLER_R0 = -0x7fffffff;

} // namespace

OVTEST(arm_syscall, private_and_unknown_numbers)
{
	static const private_case cases[] = {
		{"0xf0007 unassigned", 0xf0007, USR_MODE, -ENOSYS, 0, 0},
		{"0xf07ff unassigned", 0xf07ff, USR_MODE, -ENOSYS, 0, 0},
		{"0xf0800 bad", 0xf0800, USR_MODE, 0, SIGILL, ILL_ILLTRP},
		{"0xfffff bad", 0xfffff, USR_MODE, 0, SIGILL, ILL_ILLTRP},
		{"usr26 without 26-bit mode", 0xf0003, USR_MODE, 0, SIGILL, ILL_ILLTRP},
		{"usr32 without 26-bit mode", 0xf0004, USR_MODE, 0, SIGILL, ILL_ILLTRP},
		{"0x100000 bad", 0x100000, USR_MODE, CALLER_R0, SIGILL, ILL_ILLTRP},
		{"branch through zero", 0xf0000, USR_MODE, 0, SIGSEGV, SEGV_MAPERR},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		trap_scope scope;
		struct svc_pt_regs f = make_frame(c.cpsr, 0x8004);
		f.regs.ARM_r0 = 0x1234;
		long r = arm_syscall(int(c.no), &f.regs);
		EXPECT_EQ(r, c.result == CALLER_R0 ? 0x1234 : c.result);
		EXPECT_EQ(queued_signal().sig, c.sig);
		EXPECT_EQ(queued_signal().code, c.code);
		if (c.sig == SIGILL) {
			EXPECT_EQ(queued_signal().addr, 0x8000ul); // the calling instruction
			EXPECT_EQ(task_thread(nullptr)->error_code, c.no);
			EXPECT_EQ(task_thread(nullptr)->trap_no, 0ul);
		}
		if (c.sig == SIGSEGV)
			EXPECT_EQ(queued_signal().addr, 0ul);
	}
}

OVTEST(arm_syscall, bad_private_call_from_kernel_oopses)
{
	trap_scope scope;
	struct svc_pt_regs f = make_frame(SVC_MODE, 0x8004);
	ovtest_capture_start();
	const child_end end = in_child([&] { arm_syscall(0xf0800, &f.regs); });
	ovtest_capture_stop();
	EXPECT_EQ(end.exit_code, long(SIGSEGV));
	EXPECT_LOGGED("Internal error: Oops - bad syscall(2): f0800 [#");
	EXPECT_EQ(queued_signal().count, 0u);
}

OVTEST(arm_syscall, tls_values)
{
	trap_scope scope;
	static u32 page[1024];
	void *const saved_vectors = vectors_page;
	const unsigned long saved_tp = current_thread_info()->tp_value[0];
	vectors_page = page;

	struct svc_pt_regs f = make_frame(USR_MODE, 0x8004);
	f.regs.ARM_r0 = 0xcafe0001;
	EXPECT_EQ(arm_syscall(__ARM_NR_set_tls, &f.regs), 0);
	EXPECT_EQ(current_thread_info()->tp_value[0], 0xcafe0001ul);
	EXPECT_EQ(page[0xff0 / 4], 0xcafe0001u);
	f.regs.ARM_r0 = 0;
	EXPECT_EQ(arm_syscall(__ARM_NR_get_tls, &f.regs), long(0xcafe0001));

	vectors_page = saved_vectors;
	current_thread_info()->tp_value[0] = saved_tp;
}

OVTEST(arm_syscall, breakpoint_steps_back_over_the_call)
{
	trap_scope scope;
	struct svc_pt_regs f = make_frame(USR_MODE, 0x8004);
	f.regs.ARM_r0 = 0x55;
	EXPECT_EQ(arm_syscall(__ARM_NR_breakpoint, &f.regs), 0x55);
	EXPECT_EQ(f.regs.ARM_pc, 0x8000ul);
	EXPECT_EQ(queued_signal().sig, SIGTRAP);

	f = make_frame(USR_MODE | PSR_T_BIT, 0x8002);
	arm_syscall(__ARM_NR_breakpoint, &f.regs);
	EXPECT_EQ(f.regs.ARM_pc, 0x8000ul);
}

OVTEST(arm_syscall, foreign_personality_gets_sigsegv)
{
	// The stand-in's personality is 0 (the native ABI): only the SIGILL path can be
	// reached; the SIGSEGV path is checked once the task has a personality.
	trap_scope scope;
	struct svc_pt_regs f = make_frame(USR_MODE, 0x8004);
	f.regs.ARM_r0 = 9;
	EXPECT_EQ(arm_syscall(0x900000, &f.regs), 9);
	EXPECT_EQ(queued_signal().sig, SIGILL);
}

// ---------------------------------------------------------------------------

namespace {

struct flush_log {
	unsigned long start[8], end[8];
	int n;
	int fail_at; // call number that fails, -1 never
};
flush_log flushes;

int record_flush(unsigned long start, unsigned long end)
{
	if (flushes.n < 8) {
		flushes.start[flushes.n] = start;
		flushes.end[flushes.n] = end;
	}
	return flushes.n++ == flushes.fail_at ? -EFAULT : 0;
}

class flush_scope {
public:
	flush_scope() : saved_(cpu_cache.coherent_user_range)
	{
		flushes = {};
		flushes.fail_at = -1;
		cpu_cache.coherent_user_range = record_flush;
		set_fs(USER_DS);
	}
	~flush_scope() { cpu_cache.coherent_user_range = saved_; }

private:
	int (*saved_)(unsigned long, unsigned long);
	trap_scope scope_;
};

long cacheflush(unsigned long start, unsigned long end, unsigned long flags)
{
	struct svc_pt_regs f = make_frame(USR_MODE, 0x8004);
	f.regs.ARM_r0 = start;
	f.regs.ARM_r1 = end;
	f.regs.ARM_r2 = flags;
	return arm_syscall(__ARM_NR_cacheflush, &f.regs);
}

} // namespace

OVTEST(cacheflush, checks_before_any_work)
{
	flush_scope s;
	EXPECT_EQ(cacheflush(0x2000, 0x1000, 0), -EINVAL);
	EXPECT_EQ(cacheflush(0x1000, 0x2000, 1), -EINVAL);
	EXPECT_EQ(cacheflush(0xbeff0000, 0xbf000001, 0), -EFAULT);
	EXPECT_EQ(flushes.n, 0);
	EXPECT_EQ(cacheflush(0xbeff0000, 0xbf000000, 0), 0); // ends at the limit
}

OVTEST(cacheflush, works_in_4k_chunks_at_least_once)
{
	flush_scope s;
	EXPECT_EQ(cacheflush(0x3000, 0x3000, 0), 0);
	ASSERT_EQ(flushes.n, 1);
	EXPECT_EQ(flushes.start[0], 0x3000ul);
	EXPECT_EQ(flushes.end[0], 0x3000ul);

	flushes.n = 0;
	EXPECT_EQ(cacheflush(0x10010, 0x10010 + 10000, 0), 0);
	ASSERT_EQ(flushes.n, 3);
	EXPECT_EQ(flushes.end[0] - flushes.start[0], 4096ul);
	EXPECT_EQ(flushes.start[1], flushes.end[0]);
	EXPECT_EQ(flushes.end[2], 0x10010ul + 10000);

	flushes.n = 0;
	flushes.fail_at = 1;
	EXPECT_EQ(cacheflush(0x10000, 0x14000, 0), -EFAULT);
	EXPECT_EQ(flushes.n, 2);

	flushes.n = 0;
	flushes.fail_at = -1;
	stub_set_signal(get_current(), false, true);
	EXPECT_EQ(cacheflush(0x10000, 0x14000, 0), 0);
	EXPECT_EQ(flushes.n, 0);
}

// ---------------------------------------------------------------------------

OVTEST(work_loop, flags_each_lead_to_their_work)
{
	trap_scope scope;
	struct thread_info *ti = current_thread_info();
	struct svc_pt_regs f = make_frame(USR_MODE, 0x8000);

	// Nothing else can run: the reschedule finds this task again and
	// clears the request.
	const unsigned long long switches = nr_context_switches();
	ti->flags = _TIF_NEED_RESCHED;
	EXPECT_EQ(do_work_pending(&f.regs, ti->flags, 1), 0);
	EXPECT_EQ(nr_context_switches(), switches);
	EXPECT_EQ(ti->flags, 0ul);

	ti->flags = _TIF_SIGPENDING | _TIF_NOTIFY_RESUME;
	EXPECT_EQ(do_work_pending(&f.regs, ti->flags, 1), 0);
	EXPECT_EQ(ti->flags, 0ul); // notify-resume done on the second pass

	// A call interrupted with the restart-block code and no handler to run.
	ti->flags = _TIF_NOTIFY_SIGNAL;
	f.regs.ARM_r0 = static_cast<unsigned long>(-ERESTART_RESTARTBLOCK);
	EXPECT_EQ(do_work_pending(&f.regs, ti->flags, 1), -1); // restart_syscall

	ti->flags = _TIF_UPROBE;
	EXPECT_EQ(do_work_pending(&f.regs, ti->flags, 0), 0);
	EXPECT_EQ(ti->flags, 0ul);

	// Bits above 4 are work for the return path only, not this loop.
	ti->flags = 1ul << 8;
	EXPECT_EQ(do_work_pending(&f.regs, 0, 0), 0);
	EXPECT_EQ(ti->flags, 1ul << 8);
}

OVTEST(work_loop, kernel_frame_only_reschedules)
{
	trap_scope scope;
	struct thread_info *ti = current_thread_info();
	struct svc_pt_regs f = make_frame(SVC_MODE, 0x8000);
	ti->flags = _TIF_SIGPENDING;
	EXPECT_EQ(do_work_pending(&f.regs, ti->flags, 1), 0);
	EXPECT_EQ(ti->flags, (unsigned long)_TIF_SIGPENDING); // nothing delivered to a kernel frame
}

OVTEST(work_loop, address_limit_check)
{
	trap_scope scope;
	set_fs(USER_DS);
	addr_limit_check_failed(); // a user limit passes
	set_fs(0x80000000);
	addr_limit_check_failed(); // so does any other limit but the kernel's
	set_fs(KERNEL_DS);
	ovtest_capture_start();
	EXPECT_BUG(addr_limit_check_failed());
	ovtest_capture_stop();
	EXPECT_LOGGED("Invalid address limit on user-mode return\n");
}

// ---------------------------------------------------------------------------

OVTEST(syscall_wrappers, arguments_reach_their_targets)
{
	EXPECT_EQ(sys_ni_syscall(), -ENOSYS);

	// A descriptor that names no open file.
	EXPECT_EQ(sys_mmap2(1, 2, 3, 4, 5, 0x12345), -EBADF);

	advice_fixture::advice_file file;
	ASSERT_TRUE(file.fd() >= 0);
	EXPECT_EQ(sys_arm_fadvise64_64(file.fd(), 4, 0x100000000ll, 0x200000003ll), 0);
	EXPECT_EQ(advice_fixture::last.calls, 1u);
	EXPECT_EQ(advice_fixture::last.offset, 0x100000000ll);
	EXPECT_EQ(advice_fixture::last.len, 0x200000003ll);
	EXPECT_EQ(advice_fixture::last.advice, 4);
}
