// The signal calls made from user mode through the real vectors: their
// checks of sizes, numbers and user pointers (a pointer into the window's
// hole faults), rt_sigtimedwait with an information buffer that faults,
// sigsuspend's -ERESTARTNOHAND becoming -EINTR for a handler, and the
// alternate stack a handler runs on.
#include "entry_harness.h"

#include <asm/sigframe.h>
#include <ovrin/errno.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>

using namespace entry_harness;

namespace {

constexpr unsigned long REC = user_addr(PG_DATA, 0x100);
constexpr unsigned long HOLE = user_addr(PG_HOLE, 0x10);

enum {
	NR_SIGACTION = 67,
	NR_SIGPROCMASK = 126,
	NR_RT_SIGACTION = 174,
	NR_RT_SIGPROCMASK = 175,
	NR_RT_SIGPENDING = 176,
	NR_RT_SIGSUSPEND = 179,
	NR_SIGALTSTACK = 186,
	NR_RT_SIGTIMEDWAIT = 421,
	NR_PERSONALITY = 136,
	NR_SIGSUSPEND = 72,
};

// Runs one call from user mode with r0-r3 and the record at REC.
long call(machine &m, unsigned long no, unsigned long r0, unsigned long r1, unsigned long r2, unsigned long r3,
	  const u32 *rec = nullptr, unsigned rec_words = 0)
{
	m.load(prog_svc, prog_svc_end);
	memset(m.user_word(PG_DATA, 0x100), 0, 64);
	for (unsigned i = 0; i < rec_words; i++)
		m.user_word(PG_DATA, 0x100)[i] = rec[i];
	struct pt_regs &f = m.prepare();
	f.ARM_r0 = r0;
	f.ARM_r1 = r1;
	f.ARM_r2 = r2;
	f.ARM_r3 = r3;
	f.ARM_r7 = no;
	return long(m.run().ARM_r0);
}

} // namespace

OVTEST(signal_calls, bad_input_gets_its_error_and_changes_nothing)
{
	static const struct {
		const char *row;
		unsigned long no, r0, r1, r2, r3;
		u32 rec[6];
		long result;
	} cases[] = {
		{"rt_sigaction: a new action for SIGKILL", NR_RT_SIGACTION, SIGKILL, REC, 0, 8, {}, -EINVAL},
		{"rt_sigaction: reading SIGSTOP's action", NR_RT_SIGACTION, SIGSTOP, 0, REC, 8, {}, 0},
		{"rt_sigaction: signal 0", NR_RT_SIGACTION, 0, 0, REC, 8, {}, -EINVAL},
		{"rt_sigaction: signal 65", NR_RT_SIGACTION, 65, 0, REC, 8, {}, -EINVAL},
		{"rt_sigaction: set size 4", NR_RT_SIGACTION, SIGUSR1, REC, 0, 4, {}, -EINVAL},
		{"rt_sigaction: action in the hole", NR_RT_SIGACTION, SIGUSR1, HOLE, 0, 8, {}, -EFAULT},
		{"rt_sigaction: old action to the hole", NR_RT_SIGACTION, SIGUSR1, 0, HOLE, 8, {}, -EFAULT},
		{"sigaction: action in the hole", NR_SIGACTION, SIGUSR1, HOLE, 0, 0, {}, -EFAULT},
		{"sigaction: SIGKILL", NR_SIGACTION, SIGKILL, REC, 0, 0, {}, -EINVAL},
		{"rt_sigprocmask: how 3", NR_RT_SIGPROCMASK, 3, REC, REC + 16, 8, {}, -EINVAL},
		{"rt_sigprocmask: set size 4", NR_RT_SIGPROCMASK, SIG_BLOCK, REC, 0, 4, {}, -EINVAL},
		{"rt_sigprocmask: set in the hole", NR_RT_SIGPROCMASK, SIG_BLOCK, HOLE, 0, 8, {}, -EFAULT},
		{"sigprocmask: how 7", NR_SIGPROCMASK, 7, REC, 0, 0, {0x200}, -EINVAL},
		{"rt_sigpending: size 9", NR_RT_SIGPENDING, REC, 9, 0, 0, {}, -EINVAL},
		{"rt_sigpending: size 4", NR_RT_SIGPENDING, REC, 4, 0, 0, {}, 0},
		{"rt_sigpending: to the hole", NR_RT_SIGPENDING, HOLE, 8, 0, 0, {}, -EFAULT},
		{"rt_sigsuspend: set size 4", NR_RT_SIGSUSPEND, REC, 4, 0, 0, {}, -EINVAL},
		{"rt_sigsuspend: set in the hole", NR_RT_SIGSUSPEND, HOLE, 8, 0, 0, {}, -EFAULT},
		// stack_t: sp, flags, size.
		{"sigaltstack: 2047 bytes", NR_SIGALTSTACK, REC, 0, 0, 0, {0x08010000, 0, 2047}, -ENOMEM},
		{"sigaltstack: flags 3", NR_SIGALTSTACK, REC, 0, 0, 0, {0x08010000, 3, 8192}, -EINVAL},
		{"sigaltstack: record in the hole", NR_SIGALTSTACK, HOLE, 0, 0, 0, {}, -EFAULT},
		// set (SIGUSR2), info, timeout {sec, nsec} as two 64-bit words.
		{"rt_sigtimedwait: nothing pending, zero timeout",
		 NR_RT_SIGTIMEDWAIT,
		 REC,
		 0,
		 REC + 8,
		 8,
		 {0x800, 0, 0, 0, 0, 0},
		 -EAGAIN},
		{"rt_sigtimedwait: a second of nanoseconds",
		 NR_RT_SIGTIMEDWAIT,
		 REC,
		 0,
		 REC + 8,
		 8,
		 {0x800, 0, 0, 0, 1000000000, 0},
		 -EINVAL},
		{"rt_sigtimedwait: negative seconds",
		 NR_RT_SIGTIMEDWAIT,
		 REC,
		 0,
		 REC + 8,
		 8,
		 {0x800, 0, 0xffffffff, 0xffffffff, 0, 0},
		 -EINVAL},
		{"rt_sigtimedwait: set size 4", NR_RT_SIGTIMEDWAIT, REC, 0, REC + 8, 4, {0x800}, -EINVAL},
		{"rt_sigtimedwait: timeout in the hole", NR_RT_SIGTIMEDWAIT, REC, 0, HOLE, 8, {0x800}, -EFAULT},
		// A good new setting whose old one cannot be reported is not taken.
		{"rt_sigaction: ignore, old action to the hole", NR_RT_SIGACTION, SIGUSR1, REC, HOLE, 8, {1}, -EFAULT},
		{"sigaction: ignore, old action to the hole", NR_SIGACTION, SIGUSR1, REC, HOLE, 0, {1}, -EFAULT},
		{"rt_sigprocmask: block, old set to the hole",
		 NR_RT_SIGPROCMASK,
		 SIG_BLOCK,
		 REC,
		 HOLE,
		 8,
		 {0x200},
		 -EFAULT},
		{"sigprocmask: block, old set to the hole", NR_SIGPROCMASK, SIG_BLOCK, REC, HOLE, 0, {0x200}, -EFAULT},
		{"sigaltstack: a stack, old one to the hole",
		 NR_SIGALTSTACK,
		 REC,
		 HOLE,
		 0,
		 0,
		 {0x08010000, 0, 8192},
		 -EFAULT},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		trap_scope scope;
		machine m;
		mmtest::script.result = VM_FAULT_SIGSEGV; // the hole cannot be resolved
		struct task_struct *me = get_current();
		const sigset_t blocked = me->blocked;
		const struct k_sigaction usr1 = me->sighand->action[SIGUSR1 - 1];
		const unsigned long ss_size = me->sas_ss_size;
		EXPECT_EQ(call(m, c.no, c.r0, c.r1, c.r2, c.r3, c.rec, 6), c.result);
		if (c.result < 0) {
			EXPECT_EQ(me->blocked.sig[0], blocked.sig[0]);
			EXPECT_EQ(me->blocked.sig[1], blocked.sig[1]);
			EXPECT_TRUE(me->sighand->action[SIGUSR1 - 1].sa.sa_handler == usr1.sa.sa_handler);
			EXPECT_EQ(me->sas_ss_size, ss_size);
		}
	}
	t->context = nullptr;
}

// Blocking everything leaves SIGKILL and SIGSTOP open; the old mask comes
// back; the old call works on the first word only; rt_sigpending with
// four bytes writes the first word alone.
OVTEST(signal_calls, masks_and_the_pending_set)
{
	trap_scope scope;
	machine m;
	struct task_struct *me = get_current();
	const u32 all[2] = {0xffffffff, 0xffffffff};
	EXPECT_EQ(call(m, NR_RT_SIGPROCMASK, SIG_BLOCK, REC, REC + 16, 8, all, 2), 0);
	// The mask in force after the call: only the kernel-only ones open.
	const unsigned long open = sigmask(SIGKILL) | sigmask(SIGSTOP);
	EXPECT_EQ(me->blocked.sig[0], ~open);
	EXPECT_EQ(me->blocked.sig[1], 0xfffffffful);
	// (prepare() of the next call restores the harness's mask.)
	const u32 usr1[1] = {u32(sigmask(SIGUSR1))};
	EXPECT_EQ(call(m, NR_SIGPROCMASK, SIG_BLOCK, REC, REC + 16, 0, usr1, 1), 0);
	EXPECT_TRUE(sigismember(&me->blocked, SIGUSR1));
	EXPECT_EQ(*m.user_word(PG_DATA, 0x110), u32(0)); // the old first word

	// A blocked SIGUSR1 and SIGRTMIN+1 pending: four bytes show SIGUSR1
	// only, eight both; the word after the four is left alone.
	sigset_t block = me->blocked;
	sigaddset(&block, SIGUSR1);
	sigaddset(&block, 33);
	EXPECT_EQ(send_sig_info(SIGUSR1, SIG_INFO_KERNEL, me), 0);
	EXPECT_EQ(send_sig_info(33, SIG_INFO_KERNEL, me), 0);
	static const unsigned sizes[] = {4, 8};
	for (unsigned size : sizes) {
		m.load(prog_svc, prog_svc_end);
		u32 *rec = m.user_word(PG_DATA, 0x100);
		rec[0] = rec[1] = 0xeeeeeeee;
		struct pt_regs &f = m.prepare();
		me->blocked = block;
		f.ARM_r0 = REC;
		f.ARM_r1 = size;
		f.ARM_r7 = NR_RT_SIGPENDING;
		EXPECT_EQ(long(m.run().ARM_r0), 0);
		EXPECT_EQ(rec[0], u32(sigmask(SIGUSR1)));
		EXPECT_EQ(rec[1], size == 4 ? 0xeeeeeeeeu : 1u);
	}
}

// Ignoring a signal discards it wherever it waits, blocked or not; a new
// handler keeps it; SIG_DFL discards a default-ignored SIGCHLD.
OVTEST(signal_calls, an_ignored_signal_leaves_the_queues)
{
	static const struct {
		const char *row;
		int sig;
		unsigned long handler;
		bool shared;
		bool kept;
	} cases[] = {
		{"SIG_IGN for a blocked SIGUSR1", SIGUSR1, 1, false, false},
		{"SIG_IGN for a shared SIGUSR1", SIGUSR1, 1, true, false},
		{"a new handler for SIGUSR1", SIGUSR1, 0x8000, false, true},
		{"SIG_DFL for SIGCHLD", SIGCHLD, 0, false, false},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		trap_scope scope;
		machine m;
		struct task_struct *me = get_current();
		const u32 act[5] = {u32(c.handler), 0, 0, 0, 0};
		m.load(prog_svc, prog_svc_end);
		for (unsigned i = 0; i < 5; i++)
			m.user_word(PG_DATA, 0x100)[i] = act[i];
		struct pt_regs &f = m.prepare();
		sigaddset(&me->blocked, c.sig);
		EXPECT_EQ(do_send_sig_info(c.sig, SIG_INFO_KERNEL, me, c.shared ? PIDTYPE_TGID : PIDTYPE_PID), 0);
		ASSERT_TRUE(sigismember(c.shared ? &me->signal->shared_pending.signal : &me->pending.signal, c.sig));
		f.ARM_r0 = unsigned(c.sig);
		f.ARM_r1 = REC;
		f.ARM_r2 = 0;
		f.ARM_r3 = 8;
		f.ARM_r7 = NR_RT_SIGACTION;
		EXPECT_EQ(long(m.run().ARM_r0), 0);
		const bool pending = sigismember(&me->pending.signal, c.sig) ||
				     sigismember(&me->signal->shared_pending.signal, c.sig);
		EXPECT_EQ(pending, c.kept);
		flush_sigqueue(&me->signal->shared_pending);
	}
	t->context = nullptr;
}

// A bad information pointer (unmapped, inside the user range) gives
// -EFAULT and leaves the signal pending; a good one takes it.
OVTEST(signal_calls, sigtimedwait_keeps_the_signal_when_its_info_faults)
{
	trap_scope scope;
	machine m;
	mmtest::script.result = VM_FAULT_SIGSEGV;
	struct task_struct *me = get_current();
	static const unsigned long infos[] = {HOLE, REC + 32};
	for (unsigned long info : infos) {
		m.load(prog_svc, prog_svc_end);
		u32 *rec = m.user_word(PG_DATA, 0x100);
		memset(rec, 0, 256);
		rec[0] = u32(sigmask(SIGUSR2));
		struct pt_regs &f = m.prepare();
		sigaddset(&me->blocked, SIGUSR2);
		if (info == HOLE) {
			kernel_siginfo_t k = {};
			k.si_signo = SIGUSR2;
			k.si_code = SI_QUEUE;
			k.si_pid = 4321;
			EXPECT_EQ(send_sig_info(SIGUSR2, &k, me), 0);
		}
		f.ARM_r0 = REC;
		f.ARM_r1 = info;
		f.ARM_r2 = REC + 8; // zero timeout
		f.ARM_r3 = 8;
		f.ARM_r7 = NR_RT_SIGTIMEDWAIT;
		const long r = long(m.run().ARM_r0);
		if (info == HOLE) {
			EXPECT_EQ(r, -EFAULT);
			EXPECT_TRUE(sigismember(&me->pending.signal, SIGUSR2));
		} else {
			EXPECT_EQ(r, SIGUSR2);
			EXPECT_FALSE(sigismember(&me->pending.signal, SIGUSR2));
			const struct siginfo *got = reinterpret_cast<const struct siginfo *>(rec + 8);
			EXPECT_EQ(got->si_signo, SIGUSR2);
			EXPECT_EQ(got->si_code, SI_QUEUE);
			EXPECT_EQ(got->si_pid, 4321);
		}
	}
}

// sigsuspend with a pending signal its mask opens returns -514 at once;
// the handler runs, the interrupted call sees -EINTR (the frame's r0), and
// the frame keeps the mask from before the call.
OVTEST(signal_calls, sigsuspend_is_interrupted_by_a_handler)
{
	static const struct {
		const char *row;
		unsigned long no, r0, r1, r2;
	} cases[] = {
		{"rt_sigsuspend", NR_RT_SIGSUSPEND, REC, 8, 0},
		{"sigsuspend", NR_SIGSUSPEND, 0, 0, 0},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		trap_scope scope;
		machine m;
		struct task_struct *me = get_current();
		m.load(prog_svc, prog_svc_end);
		memset(m.user_word(PG_DATA, 0x100), 0, 16); // the new mask: nothing blocked
		struct pt_regs &f = m.prepare();
		sigaddset(&me->blocked, SIGUSR1);
		EXPECT_EQ(send_sig_info(SIGUSR1, SIG_INFO_KERNEL, me), 0);
		f.ARM_r0 = c.r0;
		f.ARM_r1 = c.r1;
		f.ARM_r2 = c.r2;
		f.ARM_r7 = c.no;
		struct pt_regs &out = m.run();
		EXPECT_EQ(delivered.sig, SIGUSR1);
		ASSERT_EQ(out.ARM_pc, SIGNAL_EXIT);
		const unsigned long off = out.ARM_sp - user_addr(PG_STACK);
		ASSERT_TRUE(off < PAGE);
		auto *frame = reinterpret_cast<const struct rt_sigframe *>(
			reinterpret_cast<const u8 *>(m.user_word(PG_STACK, 0)) + off);
		EXPECT_EQ(long(frame->sig.uc.uc_mcontext.arm_r0), -EINTR);
		EXPECT_TRUE(sigismember(&frame->sig.uc.uc_sigmask, SIGUSR1));
		EXPECT_FALSE(test_ti_thread_flag(m.ti(), TIF_RESTORE_SIGMASK));
	}
	t->context = nullptr;
}

// The alternate stack: a handler with SA_ONSTACK runs on it; while the
// program is on it no change is allowed; an auto-disarming stack is off
// while the handler runs and its settings wait in the frame.
OVTEST(signal_calls, handlers_on_the_alternate_stack)
{
	trap_scope scope;
	machine m;
	struct task_struct *me = get_current();
	const unsigned long base = user_addr(PG_DATA), size = PAGE;
	static const struct {
		const char *row;
		unsigned int flags;
	} cases[] = {{"armed", 0}, {"auto-disarming", SS_AUTODISARM}};
	for (const auto &c : cases) {
		t->context = c.row;
		// sigaltstack(new) from user mode, then a signal with SA_ONSTACK.
		const u32 ss[3] = {u32(base), c.flags, u32(size)};
		EXPECT_EQ(call(m, NR_SIGALTSTACK, REC, REC + 16, 0, 0, ss, 3), 0);
		EXPECT_EQ(*m.user_word(PG_DATA, 0x114), u32(SS_DISABLE)); // none before
		EXPECT_EQ(me->sas_ss_sp, base);
		m.load(prog_svc, prog_svc_end);
		struct pt_regs &f = m.prepare();
		me->sighand->action[SIGUSR2 - 1].sa.sa_flags |= SA_ONSTACK;
		EXPECT_EQ(send_sig_info(SIGUSR2, SIG_INFO_KERNEL, me), 0);
		f.ARM_r7 = 443; // no call: the signal is delivered on the way out
		const unsigned long handler_sp = m.run().ARM_sp;
		EXPECT_EQ(delivered.sig, SIGUSR2);
		EXPECT_TRUE(handler_sp >= base && handler_sp < base + size);
		auto *frame = reinterpret_cast<const struct rt_sigframe *>(
			reinterpret_cast<const u8 *>(m.user_word(PG_DATA, 0)) + (handler_sp - base));
		EXPECT_EQ(frame->sig.uc.uc_stack.ss_sp.addr(), base);
		EXPECT_EQ(frame->sig.uc.uc_stack.ss_size, size);
		EXPECT_EQ(unsigned(frame->sig.uc.uc_stack.ss_flags), c.flags);
		if (c.flags) {
			// Off during the handler; the return puts it back.
			EXPECT_EQ(me->sas_ss_size, 0ul);
			EXPECT_EQ(me->sas_ss_flags, unsigned(SS_DISABLE));
			EXPECT_FALSE(on_sig_stack(handler_sp));
			EXPECT_EQ(restore_altstack(user_ptr<const stack_t>(
					  handler_sp + __builtin_offsetof(struct rt_sigframe, sig.uc.uc_stack))),
				  0);
			EXPECT_EQ(me->sas_ss_size, size);
			EXPECT_EQ(me->sas_ss_flags, c.flags);
		} else {
			// Running on it: a change is refused, a query says so.
			EXPECT_TRUE(on_sig_stack(handler_sp));
			m.load(prog_svc, prog_svc_end);
			u32 *rec = m.user_word(PG_DATA, 0x800);
			rec[0] = 0;
			rec[1] = SS_DISABLE;
			rec[2] = 0;
			struct pt_regs &g = m.prepare();
			g.ARM_sp = handler_sp;
			g.ARM_r0 = user_addr(PG_DATA, 0x800);
			g.ARM_r1 = user_addr(PG_DATA, 0x810);
			g.ARM_r7 = NR_SIGALTSTACK;
			EXPECT_EQ(long(m.run().ARM_r0), -EPERM);
			EXPECT_EQ(me->sas_ss_size, size);
			g = m.prepare();
			g.ARM_sp = handler_sp;
			g.ARM_r0 = 0;
			g.ARM_r1 = user_addr(PG_DATA, 0x810);
			g.ARM_r7 = NR_SIGALTSTACK;
			EXPECT_EQ(long(m.run().ARM_r0), 0);
			EXPECT_EQ(*m.user_word(PG_DATA, 0x814), u32(SS_ONSTACK));
		}
		me->sas_ss_sp = 0;
		me->sas_ss_size = 0;
		me->sas_ss_flags = SS_DISABLE;
	}
	t->context = nullptr;
}

OVTEST(signal_calls, personality_from_user_mode)
{
	trap_scope scope;
	machine m;
	struct task_struct *me = get_current();
	const unsigned int saved = me->personality;
	me->personality = 0x0040000;
	EXPECT_EQ(call(m, NR_PERSONALITY, 0xffffffff, 0, 0, 0), 0x0040000);
	EXPECT_EQ(me->personality, 0x0040000u);
	EXPECT_EQ(call(m, NR_PERSONALITY, 8, 0, 0, 0), 0x0040000);
	EXPECT_EQ(me->personality, 8u);
	me->personality = saved;
}

// The old sigaction record: the 32-bit mask becomes the first word (the
// second is 0), SIGKILL never enters a mask, unknown flag bits are kept,
// and the record read back is the one stored.
OVTEST(signal_calls, old_sigaction_record_round_trip)
{
	trap_scope scope;
	machine m;
	struct task_struct *me = get_current();
	const u32 mask = u32(sigmask(SIGUSR2) | sigmask(SIGKILL));
	const u32 act[4] = {0x8123, mask, SA_RESTART | 0x1000, 0x8200};
	EXPECT_EQ(call(m, NR_SIGACTION, SIGUSR1, REC, 0, 0, act, 4), 0);
	const struct k_sigaction &k = me->sighand->action[SIGUSR1 - 1];
	EXPECT_EQ(reinterpret_cast<unsigned long>(k.sa.sa_handler), 0x8123ul);
	EXPECT_EQ(k.sa.sa_mask.sig[0], sigmask(SIGUSR2));
	EXPECT_EQ(k.sa.sa_mask.sig[1], 0ul);
	EXPECT_EQ(k.sa.sa_flags, static_cast<unsigned long>(SA_RESTART | 0x1000));
	EXPECT_EQ(reinterpret_cast<unsigned long>(k.sa.sa_restorer), 0x8200ul);
	long r = 1;
	on_thread_stack([&] {
		r = sys_sigaction(SIGUSR1, user_ptr<const struct old_sigaction>(),
				  user_ptr<struct old_sigaction>(REC + 64));
	});
	EXPECT_EQ(r, 0);
	const u32 *back = m.user_word(PG_DATA, 0x140);
	EXPECT_EQ(back[0], 0x8123u);
	EXPECT_EQ(back[1], u32(sigmask(SIGUSR2)));
	EXPECT_EQ(back[2], u32(SA_RESTART | 0x1000));
	EXPECT_EQ(back[3], 0x8200u);
}
