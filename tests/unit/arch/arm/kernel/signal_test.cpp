// Signal frames: a frame built for a handler and read back by sigreturn
// and rt_sigreturn, the return paths through the signal page, restorers
// and the alternate stack, system-call restarts around a handler, and the
// frames sigreturn must refuse with SIGSEGV.
//
// The MMU is off, so "user" memory is a static buffer below the user
// address limit, which each test sets for its duration.
#include "ovtest.h"
#include "trap_fixture.h"

#include <asm/ptrace.h>
#include <asm/sigframe.h>
#include <asm/thread_info.h>
#include <asm/uaccess.h>
#include <ovrin/bug.h>
#include <ovrin/mm.h>
#include <ovrin/errno.h>
#include <ovrin/mm_struct.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>

namespace {

constexpr unsigned long SIGPAGE = 0x7f000000;
constexpr unsigned long HANDLER = 0x9000;
constexpr unsigned long RESTORER = 0xa000;
constexpr unsigned long USER_PSR = 0x60000000 | USR_MODE; // Z and C set
constexpr size_t STACK_BYTES = 4096;

alignas(8) u8 ustack[STACK_BYTES];
alignas(8) u8 altstack[STACK_BYTES];
struct mm_struct test_mm;

unsigned long ustack_top()
{
	return reinterpret_cast<unsigned long>(ustack) + STACK_BYTES;
}

// What a fixture puts back of the task: its record and its signal
// actions, some 3 KiB, kept off the runner's stack (a thread's 8 KiB),
// which a case with two fixtures would otherwise come near the end of.
struct saved_task {
	struct task_struct task;
	struct k_sigaction actions[_NSIG];
};

// The current task as a user process: its own address limit, signal
// state, fault record and VFP state, all put back afterwards.
class signal_fixture {
public:
	signal_fixture()
	    : task_(get_current()), saved_(static_cast<struct saved_task *>(kmalloc(sizeof(*saved_), GFP_KERNEL))),
	      ti_(current_thread_info()), saved_flags_(ti_->flags), saved_vfp_(ti_->vfpstate), old_fs_(get_fs())
	{
		BUG_ON(!saved_);
		saved_->task = *task_;
		set_fs(USER_DS);
		test_mm.context.sigpage = SIGPAGE;
		task_->mm = &test_mm;
		task_->blocked = {{0x1030, 0x5678}};
		task_->saved_sigmask = {};
		task_->sas_ss_sp = 0;
		task_->sas_ss_size = 0;
		task_->sas_ss_flags = SS_DISABLE;
		task_->restart_block.fn = nullptr;
		task_->thread = {0xdead0000, 14, 0x17};
		ti_->flags = 0;
		memset(&ti_->vfpstate, 0, sizeof(ti_->vfpstate));
		ti_->vfpstate.hard.fpexc = FPEXC_EN;
		memcpy(saved_->actions, task_->sighand->action, sizeof saved_->actions);
		saved_group_flags_ = task_->signal->flags;
		flush_signals(task_);
		// A kernel thread's signals carry no information.
		task_->flags &= ~PF_KTHREAD;
		memset(ustack, 0xcc, sizeof(ustack));
	}
	~signal_fixture()
	{
		set_fs(old_fs_);
		flush_signals(task_);
		memcpy(task_->sighand->action, saved_->actions, sizeof saved_->actions);
		task_->signal->flags = saved_group_flags_;
		*task_ = saved_->task;
		kfree(saved_);
		ti_->flags = saved_flags_;
		ti_->vfpstate = saved_vfp_;
	}

	// A user frame as a system call or interrupt left it.
	static void user_regs(struct pt_regs *regs, unsigned long sp)
	{
		for (int i = 0; i < 13; i++)
			regs->uregs[i] = 0x100 + i;
		regs->ARM_sp = sp;
		regs->ARM_lr = 0x8abc;
		regs->ARM_pc = 0x8000;
		regs->ARM_cpsr = USER_PSR;
		regs->ARM_ORIG_r0 = 0x777;
	}

	// Installs this handler for SIGUSR1 and queues one (from tkill).
	static void arm(unsigned long handler, unsigned long flags)
	{
		struct task_struct *t = get_current();
		struct k_sigaction *ka = &t->sighand->action[SIGUSR1 - 1];
		ka->sa.sa_handler = reinterpret_cast<__sighandler_t>(handler);
		ka->sa.sa_restorer = reinterpret_cast<__sigrestore_t>(RESTORER);
		ka->sa.sa_flags = flags;
		ka->sa.sa_mask = {{0x800 | sigmask(SIGKILL), 0}};
		kernel_siginfo_t info = {};
		info.si_signo = SIGUSR1;
		info.si_code = -6;
		unsigned long irq;
		spin_lock_irqsave(&t->sighand->siglock, irq);
		send_signal(SIGUSR1, &info, t, PIDTYPE_PID);
		spin_unlock_irqrestore(&t->sighand->siglock, irq);
	}

	struct task_struct *task_;

private:
	struct saved_task *saved_;
	struct thread_info *ti_;
	unsigned long saved_flags_;
	union vfp_state saved_vfp_;
	mm_segment_t old_fs_;
	unsigned int saved_group_flags_;
};

struct sigframe *frame_at(unsigned long addr, bool rt)
{
	return rt ? &reinterpret_cast<struct rt_sigframe *>(addr)->sig : reinterpret_cast<struct sigframe *>(addr);
}

} // namespace

OVTEST(signal_frame, built_and_read_back)
{
	static const struct {
		const char *name;
		unsigned long handler, flags;
		bool rt;
		unsigned long want_lr; // relative to the signal page's block, or absolute
		bool from_sigpage;
	} rows[] = {
		{"ARM, no siginfo", HANDLER, 0, false, 0, true},
		{"Thumb, no siginfo", HANDLER | 1, 0, false, 8 + 1, true},
		{"ARM, siginfo", HANDLER, SA_SIGINFO, true, 12, true},
		{"Thumb, siginfo", HANDLER | 1, SA_SIGINFO, true, 20 + 1, true},
		{"restorer", HANDLER, SA_RESTORER, false, RESTORER, false},
		{"restorer, siginfo", HANDLER, SA_RESTORER | SA_SIGINFO, true, RESTORER, false},
	};
	signal_fixture fx;
	for (const auto &row : rows) {
		t->context = row.name;
		signal_fixture inner;
		struct pt_regs regs, orig;
		// Only 4-byte aligned: the frame must still be 8-byte aligned.
		signal_fixture::user_regs(&regs, ustack_top() - 4);
		orig = regs;
		signal_fixture::arm(row.handler, row.flags);
		u32 size = row.rt ? sizeof(struct rt_sigframe) : sizeof(struct sigframe);
		unsigned long want_frame = (ustack_top() - 4 - size) & ~7UL;

		EXPECT_EQ(do_signal(&regs, 0), 0);
		EXPECT_EQ(queued_signal().count, 0U);
		EXPECT_EQ(regs.ARM_sp, want_frame);
		EXPECT_EQ(regs.ARM_r0, (unsigned long)SIGUSR1);
		EXPECT_EQ(regs.ARM_pc, row.handler);
		EXPECT_EQ(regs.ARM_lr, row.from_sigpage ? SIGPAGE + signal_return_offset + row.want_lr : row.want_lr);
		// The handler starts with clear condition flags.
		EXPECT_EQ(regs.ARM_cpsr, (unsigned long)USR_MODE | ((row.handler & 1) ? PSR_T_BIT : 0));
		if (row.rt) {
			EXPECT_EQ(regs.ARM_r1, want_frame);
			EXPECT_EQ(regs.ARM_r2, want_frame + 128);
		}

		// The frame as user code sees it.
		struct sigframe *sf = frame_at(want_frame, row.rt);
		EXPECT_EQ(sf->uc.uc_flags, row.rt ? 0UL : 0x5ac3c35aUL);
		EXPECT_EQ(memcmp(&sf->uc.uc_mcontext.arm_r0, orig.uregs, 17 * 4), 0);
		EXPECT_EQ(sf->uc.uc_mcontext.trap_no, 14UL);
		EXPECT_EQ(sf->uc.uc_mcontext.error_code, 0x17UL);
		EXPECT_EQ(sf->uc.uc_mcontext.fault_address, 0xdead0000UL);
		EXPECT_EQ(sf->uc.uc_mcontext.oldmask, 0x1030UL);
		EXPECT_EQ(sf->uc.uc_sigmask.sig[0], 0x1030UL);
		EXPECT_EQ(sf->uc.uc_sigmask.sig[1], 0x5678UL);
		auto *aux = reinterpret_cast<struct aux_sigframe *>(sf->uc.uc_regspace);
		EXPECT_EQ(aux->vfp.magic, (unsigned long)VFP_MAGIC);
		EXPECT_EQ(aux->vfp.size, 0x120UL);
		EXPECT_EQ(aux->end_magic, 0UL);
		if (row.from_sigpage) {
			unsigned idx = (row.want_lr & ~1UL) / 4;
			EXPECT_EQ(sf->retcode[0], sigreturn_codes[idx]);
			EXPECT_EQ(sf->retcode[1], sigreturn_codes[idx + 1]);
		} else {
			// A restorer returns by itself: no trampoline is written.
			EXPECT_EQ(sf->retcode[0], 0xccccccccUL);
			EXPECT_EQ(sf->retcode[1], 0xccccccccUL);
		}
		if (row.rt) {
			auto *rt = reinterpret_cast<struct rt_sigframe *>(want_frame);
			EXPECT_EQ(rt->info.si_signo, SIGUSR1);
			EXPECT_EQ(rt->info.si_code, -6);
			EXPECT_EQ(sf->uc.uc_link.addr(), 0UL);
			EXPECT_EQ(sf->uc.uc_stack.ss_flags, int(SS_DISABLE));
		}
		// The handler runs with its mask and its own signal blocked.
		// (SIGKILL never is.)
		EXPECT_EQ(fx.task_->blocked.sig[0], 0x1030UL | 0x800 | sigmask(SIGUSR1));

		// The handler clobbers every register; sigreturn brings them back.
		for (int i = 0; i < 18; i++)
			if (i != 13)
				regs.uregs[i] = 0xbad00000 + i;
		regs.ARM_cpsr = USER_PSR;
		long r = row.rt ? sys_rt_sigreturn(&regs) : sys_sigreturn(&regs);
		EXPECT_EQ(queued_signal().count, 0U);
		EXPECT_EQ(r, long(orig.ARM_r0));
		EXPECT_EQ(memcmp(regs.uregs, orig.uregs, 17 * 4), 0);
		EXPECT_EQ(fx.task_->blocked.sig[0], 0x1030UL);
		EXPECT_EQ(fx.task_->blocked.sig[1], 0x5678UL);
		EXPECT_TRUE(fx.task_->restart_block.fn == do_no_restart_syscall);
	}
}

namespace {
// Builds a valid frame for SIGUSR1 at the stack top and leaves regs as the
// handler would have them on return (sp at the frame).
unsigned long build_frame(struct pt_regs *regs, bool rt)
{
	signal_fixture::user_regs(regs, ustack_top() - 64);
	signal_fixture::arm(HANDLER, rt ? SA_SIGINFO : 0);
	do_signal(regs, 0);
	return regs->ARM_sp;
}
} // namespace

OVTEST(signal_frame, corrupted_frames_raise_sigsegv)
{
	enum { NONE, BAD_MODE, IRQS_OFF, MISALIGNED, BAD_MAGIC, BAD_SIZE, BEYOND_LIMIT, ASYNC_BITS };
	static const struct {
		const char *name;
		int corruption;
		bool rt;
		bool segv;
	} rows[] = {
		{"intact", NONE, false, false},
		{"intact, RT", NONE, true, false},
		{"privileged mode", BAD_MODE, false, true},
		{"privileged mode, RT", BAD_MODE, true, true},
		{"IRQs masked", IRQS_OFF, false, true},
		{"sp not 8-byte aligned", MISALIGNED, false, true},
		{"sp not 8-byte aligned, RT", MISALIGNED, true, true},
		{"VFP magic", BAD_MAGIC, false, true},
		{"VFP size 0x118, RT", BAD_SIZE, true, true},
		{"frame beyond the address limit", BEYOND_LIMIT, true, true},
		{"FIQ and abort bits are dropped", ASYNC_BITS, false, false},
	};
	for (const auto &row : rows) {
		t->context = row.name;
		signal_fixture fx;
		struct pt_regs regs;
		unsigned long frame = build_frame(&regs, row.rt);
		struct sigframe *sf = frame_at(frame, row.rt);
		auto *aux = reinterpret_cast<struct aux_sigframe *>(sf->uc.uc_regspace);
		switch (row.corruption) {
		case BAD_MODE:
			sf->uc.uc_mcontext.arm_cpsr = (USER_PSR & ~MODE_MASK) | SVC_MODE;
			break;
		case IRQS_OFF:
			sf->uc.uc_mcontext.arm_cpsr |= PSR_I_BIT;
			break;
		case MISALIGNED:
			// An intact frame, only 4-byte aligned.
			memmove(reinterpret_cast<void *>(frame + 4), reinterpret_cast<void *>(frame),
				row.rt ? sizeof(struct rt_sigframe) : sizeof(struct sigframe));
			regs.ARM_sp += 4;
			break;
		case BAD_MAGIC:
			aux->vfp.magic ^= 1;
			break;
		case BAD_SIZE:
			aux->vfp.size = 0x118;
			break;
		case BEYOND_LIMIT:
			regs.ARM_sp = USER_DS - 256;
			break;
		case ASYNC_BITS:
			sf->uc.uc_mcontext.arm_cpsr |= PSR_F_BIT | PSR_A_BIT;
			break;
		}
		long r = row.rt ? sys_rt_sigreturn(&regs) : sys_sigreturn(&regs);
		EXPECT_EQ(queued_signal().count, row.segv ? 1U : 0U);
		if (row.segv) {
			EXPECT_EQ(queued_signal().sig, SIGSEGV);
			EXPECT_EQ(r, 0L);
		} else {
			EXPECT_EQ(r, 0x100L);
		}
		// Whatever came back, the status register is a user one.
		if (row.corruption != MISALIGNED && row.corruption != BEYOND_LIMIT) {
			EXPECT_EQ(regs.ARM_cpsr & (MODE_MASK | PSR_F_BIT | PSR_A_BIT), (unsigned long)USR_MODE);
		}
	}
}

OVTEST(signal_frame, valid_user_regs_rules)
{
	static const struct {
		unsigned long cpsr, want;
		int valid;
	} rows[] = {
		{0x60000010, 0x60000010, 1}, {0x60000030, 0x60000030, 1}, // Thumb user
		{0x600001d0, 0x60000010, 0},				  // IRQ mask: invalid, masks dropped
		{0x60000150, 0x60000010, 1},				  // FIQ and abort bits only
		{0x60000013, 0x60000010, 0},				  // supervisor mode
		{0x6000001f, 0x60000010, 0},				  // system mode
		{0x60000000, 0x60000010, 0},				  // 26-bit user: no such mode here
		{0xf80f0213, 0xf80f0210, 0},				  // flags and E bit kept
	};
	for (const auto &row : rows) {
		struct pt_regs regs = {};
		regs.ARM_cpsr = row.cpsr;
		EXPECT_EQ(valid_user_regs(&regs), row.valid);
		EXPECT_EQ(regs.ARM_cpsr, row.want);
	}
}

OVTEST(signal_frame, alternate_stack_and_limits)
{
	constexpr unsigned long FRAME = sizeof(struct sigframe);
	unsigned long alt = reinterpret_cast<unsigned long>(altstack);
	unsigned long alt_top = alt + STACK_BYTES;
	static const struct {
		const char *name;
		unsigned long flags;
		unsigned int ss_flags;
		bool has_alt;
		int sp_kind; // 0 user stack, 1 on the alternate stack, 2 wraps, 3 beyond the limit
		int want;    // 0 below sp, 1 alternate-stack top, 2 none
	} rows[] = {
		{"no on-stack flag", 0, 0, true, 0, 0},
		{"on-stack flag, no alternate stack", SA_ONSTACK, 0, false, 0, 0},
		{"switch to the alternate stack", SA_ONSTACK, 0, true, 0, 1},
		{"already on it", SA_ONSTACK, 0, true, 1, 0},
		{"auto-disarm: always from its top", SA_ONSTACK, SS_AUTODISARM, true, 1, 1},
		{"frame would wrap below 0", 0, 0, false, 2, 2},
		{"frame beyond the address limit", 0, 0, false, 3, 2},
	};
	for (const auto &row : rows) {
		t->context = row.name;
		signal_fixture fx;
		fx.task_->sas_ss_sp = row.has_alt ? alt : 0;
		fx.task_->sas_ss_size = row.has_alt ? STACK_BYTES : 0;
		fx.task_->sas_ss_flags = row.ss_flags;
		unsigned long sp = row.sp_kind == 0   ? ustack_top() - 12
				   : row.sp_kind == 1 ? alt_top - 1024 - 4
				   : row.sp_kind == 2 ? 0x100
						      : USER_DS + 0x1000;
		struct pt_regs regs = {};
		regs.ARM_sp = sp;
		struct ksignal ksig = {};
		ksig.ka.sa.sa_flags = row.flags;
		unsigned long got = get_sigframe(&ksig, &regs, FRAME).addr();
		unsigned long want = row.want == 0 ? (sp - FRAME) & ~7UL : row.want == 1 ? (alt_top - FRAME) & ~7UL : 0;
		EXPECT_EQ(got, want);
	}
}

OVTEST(signal_frame, no_room_for_the_frame_forces_sigsegv)
{
	signal_fixture fx;
	struct pt_regs regs, orig;
	signal_fixture::user_regs(&regs, USER_DS + 0x100);
	orig = regs;
	signal_fixture::arm(HANDLER, SA_SIGINFO);
	EXPECT_EQ(do_signal(&regs, 0), 0);
	EXPECT_EQ(queued_signal().count, 1U);
	EXPECT_EQ(queued_signal().sig, SIGSEGV);
	EXPECT_EQ(regs.ARM_pc, orig.ARM_pc);
	EXPECT_EQ(fx.task_->blocked.sig[0], 0x1030UL);
}

OVTEST(signal_frame, system_call_restarts)
{
	static const struct {
		const char *name;
		long result;
		bool handler, sa_restart, thumb;
		int want_ret;
		long want_r0;	  // in the frame when a handler runs, else in regs
		int want_pc_back; // bytes pc moves back
	} rows[] = {
		{"no handler, ERESTARTSYS", -ERESTARTSYS, false, false, false, 1, 0x777, 0},
		{"no handler, ERESTARTNOINTR", -ERESTARTNOINTR, false, false, false, 1, 0x777, 0},
		{"no handler, ERESTARTNOHAND", -ERESTARTNOHAND, false, false, false, 1, 0x777, 0},
		{"no handler, restart block", -ERESTART_RESTARTBLOCK, false, false, false, -1, 0x777, 0},
		{"no handler, plain error", -EAGAIN, false, false, false, 0, -EAGAIN, 0},
		{"handler with SA_RESTART", -ERESTARTSYS, true, true, false, 0, 0x777, 4},
		{"handler with SA_RESTART, Thumb", -ERESTARTSYS, true, true, true, 0, 0x777, 2},
		{"handler without SA_RESTART", -ERESTARTSYS, true, false, false, 0, -EINTR, 0},
		{"handler, ERESTARTNOINTR", -ERESTARTNOINTR, true, false, false, 0, 0x777, 4},
		{"handler, ERESTARTNOHAND", -ERESTARTNOHAND, true, true, false, 0, -EINTR, 0},
		{"handler, restart block", -ERESTART_RESTARTBLOCK, true, true, false, 0, -EINTR, 0},
	};
	for (const auto &row : rows) {
		t->context = row.name;
		signal_fixture fx;
		struct pt_regs regs;
		signal_fixture::user_regs(&regs, ustack_top());
		regs.ARM_r0 = static_cast<unsigned long>(row.result);
		if (row.thumb)
			regs.ARM_cpsr |= PSR_T_BIT;
		if (row.handler)
			signal_fixture::arm(HANDLER, row.sa_restart ? SA_RESTART : 0);
		int ret = do_signal(&regs, 1);
		EXPECT_EQ(ret, row.want_ret);
		if (row.handler) {
			struct sigframe *sf = frame_at(regs.ARM_sp, false);
			EXPECT_EQ(long(sf->uc.uc_mcontext.arm_r0), row.want_r0);
			EXPECT_EQ(sf->uc.uc_mcontext.arm_pc, 0x8000UL - row.want_pc_back);
			EXPECT_EQ(regs.ARM_pc, HANDLER);
		} else {
			EXPECT_EQ(long(regs.ARM_r0), row.want_r0);
			EXPECT_EQ(regs.ARM_pc, 0x8000UL);
		}
	}
}

OVTEST(signal_frame, vfp_block_carries_exception_registers_only_when_pending)
{
	static const struct {
		const char *name;
		u32 fpexc;
		unsigned long want_inst, want_inst2;
	} rows[] = {
		{"no exception pending", FPEXC_EN, 0, 0},
		{"exception pending", FPEXC_EN | FPEXC_EX | FPEXC_FP2V, 0xdeadbeef, 0xfeedface},
	};
	for (const auto &row : rows) {
		t->context = row.name;
		signal_fixture fx;
		struct vfp_hard_struct *hw = &current_thread_info()->vfpstate.hard;
		for (int i = 0; i < 16; i++)
			hw->fpregs[i] = 0x1111111100000000ULL + i;
		hw->fpscr = 0x03770000;
		hw->fpexc = row.fpexc;
		hw->fpinst = 0xdeadbeef;
		hw->fpinst2 = 0xfeedface;
		struct pt_regs regs;
		unsigned long frame = build_frame(&regs, false);
		auto *aux = reinterpret_cast<struct aux_sigframe *>(frame_at(frame, false)->uc.uc_regspace);
		EXPECT_EQ(aux->vfp.ufp.fpregs[15], 0x111111110000000fULL);
		EXPECT_EQ(aux->vfp.ufp.fpregs[16], 0ULL);
		EXPECT_EQ(aux->vfp.ufp.fpscr, 0x03770000UL);
		EXPECT_EQ(aux->vfp.ufp_exc.fpexc, (unsigned long)row.fpexc);
		EXPECT_EQ(aux->vfp.ufp_exc.fpinst, row.want_inst);
		EXPECT_EQ(aux->vfp.ufp_exc.fpinst2, row.want_inst2);

		// Back through sigreturn: the registers return and the exception
		// state does not.
		hw->fpregs[3] = 0;
		EXPECT_EQ(sys_sigreturn(&regs), 0x100L);
		EXPECT_EQ(hw->fpregs[3], 0x1111111100000003ULL);
		EXPECT_EQ(hw->fpscr, 0x03770000U);
		EXPECT_EQ(hw->fpexc, u32(FPEXC_EN));
	}
}

OVTEST(signal_page, filled_with_one_return_block)
{
	// Each page made picks a new offset; the page processes share keeps
	// the one it was made with.
	const unsigned long shared_offset = signal_return_offset;
	for (int round = 0; round < 4; round++) {
		struct page *sp = get_signal_page();
		ASSERT_TRUE(sp != nullptr);
		auto *page = static_cast<u32 *>(page_address(sp));
		unsigned long off = signal_return_offset;
		EXPECT_GE(off, 0x200UL);
		EXPECT_LE(off, 0x9fcUL);
		EXPECT_EQ(off % 4, 0UL);
		bool ok = true;
		for (unsigned i = 0; i < 1024; i++) {
			unsigned long want = 0xe7fddef1;
			if (i * 4 >= off && i * 4 < off + 68)
				want = sigreturn_codes[i - off / 4];
			ok &= page[i] == want;
		}
		EXPECT_TRUE(ok);
		__free_page(sp);
	}
	signal_return_offset = shared_offset;
	EXPECT_EQ(sigreturn_codes[0], 0xe3a07077UL);
	EXPECT_EQ(sigreturn_codes[5], 0xdf0027adUL);
}
