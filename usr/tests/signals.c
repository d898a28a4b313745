/* Signal delivery as a program sees it: the handler runs with the right
 * number and record, the interrupted registers come back whole after it
 * (or as the handler edited them), masks hold signals back until they are
 * let through, the handler flags do what they say, and a return frame the
 * kernel did not build can never hand the process a privileged mode: it
 * is killed with SIGSEGV instead.  The alternate stack and waiting for
 * signals are in signal_waits.c. */
#include <ovrin/errno.h>
#include <ovrin/signal.h>
#include <ovrin/time.h>
#include <ovrin/ucontext.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

/* The probe's own stack: a known stack pointer for the kill, and room for
 * the signal frame and a C handler below it. */
#define PROBE_STACK 8192
static unsigned long long probe_stack[PROBE_STACK / 8];

/* What the probe loads before its kill (r0..r15 by register number; r0,
 * r1, r7 and r15 are set by the probe itself) and what it found after. */
unsigned long probe_in[16];
unsigned long probe_out[16];
unsigned long probe_saved_sp;

/* The clobbering handler's notes: the stack pointer and return address it
 * must get back to, and the signal number it was given. */
unsigned long clobber_saved[3];

/* probe_kill(pid, sig): every register but pc holds a known value (r7 the
 * call number, r0 and r1 its arguments) and the flags N and C are set when
 * it makes the call; what each register holds right after the call lands
 * in probe_out, the status register in its last slot.  r12 holds the
 * address of probe_out itself, so a wrong r12 shows as probe_out left
 * untouched. */
void probe_kill(int pid, int sig);
/* A handler that leaves nothing as it found it: r0-r12 and the flags
 * garbage, sp and lr too until it takes them back to return. */
void clobber_handler(int sig);
/* Return codes of the program's own, for SA_RESTORER. */
void own_sigreturn(void);
void own_rt_sigreturn(void);

__asm__(".pushsection .text, \"ax\"\n"
	".arm\n"
	".globl probe_kill\n"
	".type probe_kill, %function\n"
	"probe_kill:\n"
	"	push	{r4-r11, lr}\n"
	"	ldr	r12, =probe_saved_sp\n"
	"	str	sp, [r12]\n"
	"	ldr	r12, =probe_in\n"
	"	ldr	r2, [r12, #8]\n"
	"	ldr	r3, [r12, #12]\n"
	"	ldr	r4, [r12, #16]\n"
	"	ldr	r5, [r12, #20]\n"
	"	ldr	r6, [r12, #24]\n"
	"	mov	r7, #37\n"
	"	ldr	r8, [r12, #32]\n"
	"	ldr	r9, [r12, #36]\n"
	"	ldr	r10, [r12, #40]\n"
	"	ldr	r11, [r12, #44]\n"
	"	ldr	sp, [r12, #52]\n"
	"	ldr	lr, [r12, #56]\n"
	"	ldr	r12, [r12, #48]\n"
	"	msr	cpsr_f, #0xa0000000\n"
	"	svc	#0\n"
	"	str	r0, [r12, #0]\n"
	"	str	r1, [r12, #4]\n"
	"	str	r2, [r12, #8]\n"
	"	str	r3, [r12, #12]\n"
	"	str	r4, [r12, #16]\n"
	"	str	r5, [r12, #20]\n"
	"	str	r6, [r12, #24]\n"
	"	str	r7, [r12, #28]\n"
	"	str	r8, [r12, #32]\n"
	"	str	r9, [r12, #36]\n"
	"	str	r10, [r12, #40]\n"
	"	str	r11, [r12, #44]\n"
	"	str	r12, [r12, #48]\n"
	"	str	sp, [r12, #52]\n"
	"	str	lr, [r12, #56]\n"
	"	mrs	r0, cpsr\n"
	"	str	r0, [r12, #60]\n"
	"	ldr	r0, =probe_saved_sp\n"
	"	ldr	sp, [r0]\n"
	"	pop	{r4-r11, pc}\n"
	"	.ltorg\n"
	".size probe_kill, . - probe_kill\n"
	"\n"
	".globl clobber_handler\n"
	".type clobber_handler, %function\n"
	"clobber_handler:\n"
	"	ldr	r12, =clobber_saved\n"
	"	str	sp, [r12]\n"
	"	str	lr, [r12, #4]\n"
	"	str	r0, [r12, #8]\n"
	"	mvn	r0, #0x00\n"
	"	mvn	r1, #0x11\n"
	"	mvn	r2, #0x22\n"
	"	mvn	r3, #0x33\n"
	"	mvn	r4, #0x44\n"
	"	mvn	r5, #0x55\n"
	"	mvn	r6, #0x66\n"
	"	mvn	r7, #0x77\n"
	"	mvn	r8, #0x88\n"
	"	mvn	r9, #0x99\n"
	"	mvn	r10, #0xaa\n"
	"	mvn	r11, #0xbb\n"
	"	mvn	sp, #0xdd\n"
	"	mvn	lr, #0xee\n"
	"	msr	cpsr_f, #0x50000000\n"
	"	ldr	r12, =clobber_saved\n"
	"	ldr	sp, [r12]\n"
	"	ldr	lr, [r12, #4]\n"
	"	mvn	r12, #0xcc\n"
	"	bx	lr\n"
	"	.ltorg\n"
	".size clobber_handler, . - clobber_handler\n"
	"\n"
	".globl own_sigreturn\n"
	".type own_sigreturn, %function\n"
	"own_sigreturn:\n"
	"	mov	r7, #119\n"
	"	svc	#0\n"
	".size own_sigreturn, . - own_sigreturn\n"
	".globl own_rt_sigreturn\n"
	".type own_rt_sigreturn, %function\n"
	"own_rt_sigreturn:\n"
	"	mov	r7, #173\n"
	"	svc	#0\n"
	".size own_rt_sigreturn, . - own_rt_sigreturn\n"
	".popsection\n");

#include "signal_fixture.h"

/* --- Delivery ----------------------------------------------------------- */

enum sender { BY_KILL, BY_TGKILL, BY_TKILL, BY_CHILD };

static void send(enum sender how, int sig, long *sender_pid)
{
	long self = sys_getpid();
	*sender_pid = self;
	switch (how) {
	case BY_KILL:
		sys_kill((int)self, sig);
		break;
	case BY_TGKILL:
		sys_tgkill((int)self, (int)sys_gettid(), sig);
		break;
	case BY_TKILL:
		sys_tkill((int)sys_gettid(), sig);
		break;
	case BY_CHILD: {
		long pid = sys_fork();
		if (pid == 0) {
			sys_kill((int)sys_getppid(), sig);
			sys_exit_group(0);
		}
		*sender_pid = pid;
		int status;
		/* The signal may end the wait before the child is reaped. */
		while (sys_wait4((int)pid, &status, 0, 0) == -EINTR)
			;
		break;
	}
	}
}

UTEST(a_handler_runs_with_the_number_and_record_of_the_sender)
{
	static const struct {
		enum sender how;
		int sig, code;
	} cases[] = {
		{BY_KILL, SIGUSR1, SI_USER},
		{BY_TGKILL, SIGUSR2, SI_TKILL},
		{BY_TKILL, SIGHUP, SI_TKILL},
		{BY_CHILD, SIGUSR1, SI_USER},
		{BY_KILL, SIGRTMIN + 3, SI_USER},
		/* The last signal there is. */
		{BY_TGKILL, _NSIG, SI_TKILL},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		int sig = cases[i].sig;
		/* A plain handler first: the number is all it gets. */
		reset_notes();
		UT_ASSERT(set_handler(sig, counting_handler, 0, 0) == 0);
		long from;
		send(cases[i].how, sig, &from);
		UT_EXPECT_EQ(handled, 1);
		UT_EXPECT_EQ(last_sig, sig);

		/* With SA_SIGINFO: who sent it and how, and the context. */
		reset_notes();
		sigbits mask_before = blocked_now();
		UT_ASSERT(set_handler(sig, info_handler, SA_SIGINFO, 0) == 0);
		send(cases[i].how, sig, &from);
		UT_EXPECT_EQ(handled, 1);
		UT_EXPECT_EQ(last_sig, sig);
		UT_EXPECT_EQ(last_info.si_signo, sig);
		UT_EXPECT_EQ(last_info.si_code, cases[i].code);
		UT_EXPECT_EQ(last_info.si_pid, from);
		UT_EXPECT_EQ(last_info.si_uid, sys_getuid());
		UT_EXPECT_EQ(last_uc.uc_mcontext.arm_cpsr & 0x1f, 0x10);
		UT_EXPECT_EQ(bits_of(&last_uc.uc_sigmask), mask_before);
		UT_EXPECT_EQ(last_uc.uc_stack.ss_flags, SS_DISABLE);
		/* The handler's own signal is held back while it runs. */
		UT_EXPECT_EQ(blocked_inside, mask_before | BIT(sig));
		UT_EXPECT_EQ(blocked_now(), mask_before);
		set_default(sig);
	}
}

/* The parent's SIGCHLD record says how the child ended: its exit code,
 * or the signal that killed it (the child waits for it, code < 0). */
UTEST(sigchld_tells_the_parent_how_its_child_ended)
{
	static const struct {
		int code, kill_with, cld_code, status;
	} cases[] = {
		{9, 0, CLD_EXITED, 9},
		{255, 0, CLD_EXITED, 255},
		{-1, SIGKILL, CLD_KILLED, SIGKILL},
		{-1, SIGTERM, CLD_KILLED, SIGTERM},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		reset_notes();
		UT_ASSERT(set_handler(SIGCHLD, info_handler, SA_SIGINFO, 0) == 0);
		/* Held back until the child is known to be done, so that the
		 * handler runs here and not inside the wait. */
		set_blocked(BIT(SIGCHLD));
		int p[2];
		UT_ASSERT(sys_pipe2(p, 0) == 0);
		long pid = sys_fork();
		if (pid == 0) {
			char c;
			if (cases[i].code < 0)
				sys_read(p[0], &c, 1);
			sys_exit_group(cases[i].code);
		}
		UT_ASSERT(pid > 0);
		if (cases[i].kill_with)
			sys_kill((int)pid, cases[i].kill_with);
		siginfo_t peek;
		UT_EXPECT_EQ(sys_waitid(P_PID, (int)pid, &peek, WEXITED | WNOWAIT, 0), 0);
		UT_EXPECT_EQ(pending_now(), BIT(SIGCHLD));
		set_blocked(0);
		UT_EXPECT_EQ(handled, 1);
		UT_EXPECT_EQ(last_info.si_signo, SIGCHLD);
		UT_EXPECT_EQ(last_info.si_code, cases[i].cld_code);
		UT_EXPECT_EQ(last_info.si_pid, pid);
		UT_EXPECT_EQ(last_info.si_uid, sys_getuid());
		UT_EXPECT_EQ(last_info.si_status, cases[i].status);
		int status;
		UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
		sys_close(p[0]);
		sys_close(p[1]);
	}
	set_default(SIGCHLD);
}

static void fill_probe(void)
{
	for (int r = 0; r < 16; r++) {
		probe_in[r] = 0x5a000000UL | (unsigned long)r * 0x10101UL;
		probe_out[r] = 0xdeadbeefUL;
	}
	probe_in[12] = (unsigned long)probe_out;
	probe_in[13] = (unsigned long)(probe_stack + PROBE_STACK / 8);
}

/* The registers the probe must find after its kill, given what the
 * handler's return restored. */
static void expect_probe_registers(unsigned long edited_r5)
{
	for (int r = 2; r <= 14; r++) {
		unsigned long want = r == 7 ? 37UL : r == 5 ? edited_r5 : probe_in[r];
		if (probe_out[r] != want)
			utest_fail(__FILE__, __LINE__, "register after the handler", "r%d = %#lx, want %#lx", r,
				   probe_out[r], want);
	}
	UT_EXPECT_EQ(probe_out[0], 0);
	UT_EXPECT_EQ(probe_out[1], SIGUSR1);
	/* N and C set, Z and V clear, as before the call; user mode. */
	UT_EXPECT_EQ(probe_out[15] & 0xf0000000UL, 0xa0000000UL);
	UT_EXPECT_EQ(probe_out[15] & 0x1f, 0x10);
}

/* Handlers in Thumb state: they come back through the Thumb return
 * code of the signal page.  They note where their stack is, roughly. */
__attribute__((target("thumb"), noinline)) static void thumb_handler(int sig)
{
	clobber_saved[2] = (unsigned long)sig;
	volatile int here = 0;
	clobber_saved[0] = (unsigned long)&here;
}

__attribute__((target("thumb"), noinline)) static void thumb_info_handler(int sig, siginfo_t *si, void *ctx)
{
	(void)ctx;
	clobber_saved[2] = (unsigned long)si->si_signo + (unsigned long)sig - SIGUSR1;
	volatile int here = 0;
	clobber_saved[0] = (unsigned long)&here;
}

UTEST(every_register_survives_a_handler_that_clobbers_them_all)
{
	static const struct {
		const char *what;
		void *handler;
		unsigned long flags;
		void (*restorer)(void);
		unsigned long sp_below_top;
		int exact_sp; /* the handler notes its stack pointer at entry */
	} cases[] = {
		{"plain frame", clobber_handler, 0, 0, 0, 1},
		{"siginfo frame", clobber_handler, SA_SIGINFO, 0, 0, 1},
		{"stack pointer off an 8-byte boundary", clobber_handler, 0, 0, 4, 1},
		{"siginfo frame, stack pointer 12 bytes down", clobber_handler, SA_SIGINFO, 0, 12, 1},
		{"own return code", clobber_handler, SA_RESTORER, own_sigreturn, 0, 1},
		{"own siginfo return code", clobber_handler, SA_SIGINFO | SA_RESTORER, own_rt_sigreturn, 4, 1},
		{"Thumb handler", thumb_handler, 0, 0, 0, 0},
		{"Thumb siginfo handler", thumb_info_handler, SA_SIGINFO, 0, 4, 0},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		fill_probe();
		probe_in[13] -= cases[i].sp_below_top;
		clobber_saved[0] = clobber_saved[2] = 0;
		struct sigaction sa;
		memset(&sa, 0, sizeof sa);
		sa.sa_handler = (__sighandler_t)cases[i].handler;
		sa.sa_flags = cases[i].flags;
		sa.sa_restorer = cases[i].restorer;
		UT_ASSERT(sys_rt_sigaction(SIGUSR1, &sa, 0) == 0);
		probe_kill((int)sys_getpid(), SIGUSR1);
		if (clobber_saved[2] != SIGUSR1)
			utest_fail(__FILE__, __LINE__, cases[i].what, "the handler did not run");
		/* The handler ran on the probe's stack, below the frame, with
		 * the stack 8-byte aligned as calls need it. */
		unsigned long sp = clobber_saved[0];
		if (sp >= probe_in[13] || sp < (unsigned long)probe_stack || (cases[i].exact_sp && sp % 8))
			utest_fail(__FILE__, __LINE__, cases[i].what, "handler's sp %#lx", sp);
		expect_probe_registers(probe_in[5]);
	}
	set_default(SIGUSR1);
}

#define EDITED_R5 0x0ed1ed05UL

/* Sees the probe's registers in the frame and changes r5 and the mask the
 * return puts in force. */
static void editing_handler(int sig, siginfo_t *si, void *ctx)
{
	struct ucontext *uc = ctx;
	(void)si;
	handled++;
	last_sig = sig;
	memcpy((void *)&last_uc, uc, sizeof last_uc);
	uc->uc_mcontext.arm_r5 = EDITED_R5;
	uc->uc_sigmask.sig[0] |= BIT(SIGUSR2);
}

UTEST(a_handler_edit_of_the_saved_context_takes_effect)
{
	reset_notes();
	fill_probe();
	sigbits mask_before = blocked_now();
	UT_ASSERT(set_handler(SIGUSR1, editing_handler, SA_SIGINFO, 0) == 0);
	probe_kill((int)sys_getpid(), SIGUSR1);
	UT_EXPECT_EQ(handled, 1);
	/* The frame held the registers of the interrupted call. */
	UT_EXPECT_EQ(last_uc.uc_mcontext.arm_r4, probe_in[4]);
	UT_EXPECT_EQ(last_uc.uc_mcontext.arm_r7, 37);
	UT_EXPECT_EQ(last_uc.uc_mcontext.arm_ip, probe_in[12]);
	UT_EXPECT_EQ(last_uc.uc_mcontext.arm_sp, probe_in[13]);
	UT_EXPECT_EQ(last_uc.uc_mcontext.arm_lr, probe_in[14]);
	expect_probe_registers(EDITED_R5);
	UT_EXPECT_EQ(blocked_now(), mask_before | BIT(SIGUSR2));
	set_blocked(mask_before);
	set_default(SIGUSR1);
}

/* --- Masks -------------------------------------------------------------- */

UTEST(blocked_signals_wait_until_unblocked_then_arrive_once)
{
	reset_notes();
	int rt = SIGRTMIN + 1;
	UT_ASSERT(set_handler(SIGUSR1, counting_handler, 0, 0) == 0);
	UT_ASSERT(set_handler(rt, counting_handler, 0, 0) == 0);
	sigbits set = BIT(SIGUSR1) | BIT(rt), old = ~0ULL;
	UT_ASSERT(sys_rt_sigprocmask(SIG_BLOCK, &set, &old) == 0);
	UT_EXPECT_EQ(old, 0);

	long self = sys_getpid();
	for (int i = 0; i < 3; i++) {
		UT_EXPECT_EQ(sys_kill((int)self, SIGUSR1), 0);
		UT_EXPECT_EQ(sys_kill((int)self, rt), 0);
	}
	UT_EXPECT_EQ(handled, 0);
	sigbits pend = 0;
	UT_EXPECT_EQ(sys_rt_sigpending(&pend), 0);
	UT_EXPECT_EQ(pend, set);
	UT_EXPECT_EQ(sys_rt_sigpending((void *)0xc0000000UL), -EFAULT);

	/* A classic signal sent three times arrives once; a real-time one
	 * is queued and arrives each time. */
	UT_ASSERT(sys_rt_sigprocmask(SIG_UNBLOCK, &set, 0) == 0);
	UT_EXPECT_EQ(handled, 4);
	UT_EXPECT_EQ(pending_now(), 0);
	UT_EXPECT_EQ(blocked_now(), 0);
	set_default(SIGUSR1);
	set_default(rt);
}

/* A child starts with its parent's mask and handlers but none of its
 * pending signals; the parent's stay pending for the parent. */
UTEST(fork_copies_the_mask_and_handlers_but_not_what_is_pending)
{
	reset_notes();
	UT_ASSERT(set_handler(SIGUSR1, counting_handler, 0, 0) == 0);
	set_blocked(BIT(SIGUSR1));
	UT_EXPECT_EQ(sys_kill((int)sys_getpid(), SIGUSR1), 0);
	long pid = sys_fork();
	if (pid == 0) {
		struct sigaction sa;
		if (pending_now() != 0)
			sys_exit_group(1);
		if (blocked_now() != BIT(SIGUSR1))
			sys_exit_group(2);
		if (sys_rt_sigaction(SIGUSR1, 0, &sa) != 0 || sa.sa_handler != counting_handler)
			sys_exit_group(3);
		sys_exit_group(0);
	}
	UT_ASSERT(pid > 0);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
	UT_EXPECT_EQ(pending_now(), BIT(SIGUSR1));
	set_blocked(0);
	UT_EXPECT_EQ(handled, 1);
	set_default(SIGUSR1);
}

UTEST(masks_refuse_bad_requests_and_never_hold_kill_or_stop)
{
	sigbits all = ~0ULL, none = 0;
	UT_ASSERT(sys_rt_sigprocmask(SIG_SETMASK, &all, 0) == 0);
	UT_EXPECT_EQ(blocked_now(), ALL_BUT_KILL_AND_STOP);

	/* Each bad request fails whole: the mask stays as it was. */
	UT_EXPECT_EQ(sys_rt_sigprocmask(3, &none, 0), -EINVAL);
	UT_EXPECT_EQ(syscall4(__NR_rt_sigprocmask, SIG_SETMASK, __SC(&none), 0, 4), -EINVAL);
	UT_EXPECT_EQ(sys_rt_sigprocmask(SIG_SETMASK, (void *)0xc0000000UL, 0), -EFAULT);
	UT_EXPECT_EQ(blocked_now(), ALL_BUT_KILL_AND_STOP);
	UT_EXPECT_EQ(sys_rt_sigprocmask(SIG_SETMASK, &none, 0), 0);
	UT_EXPECT_EQ(blocked_now(), 0);

	/* KILL and STOP cannot be caught or ignored; numbers out of range
	 * are no signals. */
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = counting_handler;
	static const int refused[] = {SIGKILL, SIGSTOP, 0, _NSIG + 1, -1};
	for (unsigned i = 0; i < sizeof refused / sizeof refused[0]; i++)
		UT_EXPECT_EQ(sys_rt_sigaction(refused[i], &sa, 0), -EINVAL);
	UT_EXPECT_EQ(sys_kill((int)sys_getpid(), _NSIG + 1), -EINVAL);
	UT_EXPECT_EQ(sys_tgkill((int)sys_getpid() + 1000, (int)sys_gettid(), SIGUSR1), -ESRCH);
}

/* A queued signal carries the sender's value; a record that claims to
 * come from kill, tkill or the kernel may be sent to oneself only. */
UTEST(sigqueueinfo_carries_a_value_and_cannot_forge_a_kernel_record)
{
	set_blocked(BIT(SIGUSR1));
	long parent = sys_getpid();
	long pid = sys_fork();
	if (pid == 0) {
		sigbits usr1 = BIT(SIGUSR1);
		siginfo_t got;
		if (sys_rt_sigtimedwait(&usr1, &got, 0) != SIGUSR1)
			sys_exit_group(1);
		if (got.si_code != SI_QUEUE || got.si_value.sival_int != 77 || got.si_pid != parent)
			sys_exit_group(2);
		sys_exit_group(0);
	}
	set_blocked(0);
	UT_ASSERT(pid > 0);

	siginfo_t info;
	static const int forged[] = {SI_USER, SI_KERNEL, SI_TKILL, 1};
	for (unsigned i = 0; i < sizeof forged / sizeof forged[0]; i++) {
		memset(&info, 0, sizeof info);
		info.si_code = forged[i];
		info.si_pid = (int)parent;
		UT_EXPECT_EQ(sys_rt_sigqueueinfo((int)pid, SIGUSR1, &info), -EPERM);
	}
	UT_EXPECT_EQ(sys_rt_sigqueueinfo((int)pid, SIGUSR1, (siginfo_t *)0xc0000000UL), -EFAULT);
	memset(&info, 0, sizeof info);
	info.si_code = SI_QUEUE;
	info.si_pid = (int)parent;
	info.si_value.sival_int = 77;
	UT_EXPECT_EQ(sys_rt_sigqueueinfo((int)pid, SIGUSR1, &info), 0);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);

	/* To oneself any code goes. */
	reset_notes();
	UT_ASSERT(set_handler(SIGUSR2, info_handler, SA_SIGINFO, 0) == 0);
	memset(&info, 0, sizeof info);
	info.si_code = SI_USER;
	info.si_pid = 4242;
	UT_EXPECT_EQ(sys_rt_sigqueueinfo((int)parent, SIGUSR2, &info), 0);
	UT_EXPECT_EQ(handled, 1);
	UT_EXPECT_EQ(last_info.si_code, SI_USER);
	UT_EXPECT_EQ(last_info.si_pid, 4242);
	set_default(SIGUSR2);
}

/* --- Handler flags ------------------------------------------------------ */

UTEST(sa_resethand_runs_the_handler_once_then_the_default)
{
	reset_notes();
	UT_ASSERT(set_handler(SIGUSR2, counting_handler, SA_RESETHAND, 0) == 0);
	UT_EXPECT_EQ(sys_kill((int)sys_getpid(), SIGUSR2), 0);
	UT_EXPECT_EQ(handled, 1);
	struct sigaction now;
	UT_EXPECT_EQ(sys_rt_sigaction(SIGUSR2, 0, &now), 0);
	UT_EXPECT(now.sa_handler == SIG_DFL);
}

/* Sends its own signal once from inside. */
static void nesting_handler(int sig)
{
	handled++;
	depth++;
	if (depth > max_depth)
		max_depth = depth;
	if (handled == 1)
		sys_kill((int)sys_getpid(), sig);
	depth--;
}

UTEST(sa_nodefer_lets_the_signal_interrupt_its_own_handler)
{
	static const struct {
		unsigned long flags;
		int max_depth;
	} cases[] = {
		{0, 1},
		{SA_NODEFER, 2},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		reset_notes();
		UT_ASSERT(set_handler(SIGUSR1, nesting_handler, cases[i].flags, 0) == 0);
		UT_EXPECT_EQ(sys_kill((int)sys_getpid(), SIGUSR1), 0);
		/* Either way the second one is delivered, now or after. */
		UT_EXPECT_EQ(handled, 2);
		UT_EXPECT_EQ(max_depth, cases[i].max_depth);
		UT_EXPECT_EQ(blocked_now(), 0);
	}
	set_default(SIGUSR1);
}

/* The pipe a child's signal interrupts a read on, and the pipe the
 * handler answers the child on. */
static int data_pipe[2], ack_pipe[2];

static void acking_handler(int sig)
{
	handled++;
	last_sig = sig;
	char c = 'a';
	sys_write(ack_pipe[1], &c, 1);
}

UTEST(sa_restart_resumes_a_read_that_a_signal_interrupted)
{
	static const struct {
		unsigned long flags;
		long result;
	} cases[] = {
		{SA_RESTART, 1},
		{0, -EINTR},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		reset_notes();
		UT_ASSERT(sys_pipe2(data_pipe, 0) == 0);
		UT_ASSERT(sys_pipe2(ack_pipe, 0) == 0);
		UT_ASSERT(set_handler(SIGUSR1, acking_handler, cases[i].flags, 0) == 0);
		long parent = sys_getpid();
		long pid = sys_fork();
		if (pid == 0) {
			/* Let the parent reach its read (a board without a
			 * tick runs us only once it sleeps there), interrupt
			 * it, wait until its handler has run, then give the
			 * read its byte. */
			char c;
			for (int i = 0; i < 20; i++)
				sys_sched_yield();
			sys_kill((int)parent, SIGUSR1);
			if (sys_read(ack_pipe[0], &c, 1) != 1)
				sys_exit_group(1);
			sys_write(data_pipe[1], "d", 1);
			sys_exit_group(0);
		}
		UT_ASSERT(pid > 0);
		char got = 0;
		UT_EXPECT_EQ(sys_read(data_pipe[0], &got, 1), cases[i].result);
		UT_EXPECT_EQ(handled, 1);
		if (cases[i].result == 1)
			UT_EXPECT_EQ(got, 'd');
		int status = 0;
		while (sys_wait4((int)pid, &status, 0, 0) == -EINTR)
			;
		UT_EXPECT_EQ(status, 0);
		sys_close(data_pipe[0]);
		sys_close(data_pipe[1]);
		sys_close(ack_pipe[0]);
		sys_close(ack_pipe[1]);
	}
	set_default(SIGUSR1);
}

/* --- Return frames the kernel did not build ----------------------------- */

static volatile unsigned long bad_cpsr;

static void cpsr_corrupting_handler(int sig, siginfo_t *si, void *ctx)
{
	struct ucontext *uc = ctx;
	(void)sig;
	(void)si;
	uc->uc_mcontext.arm_cpsr = bad_cpsr;
}

/* Exits 98 when it goes on in user mode with IRQs, FIQs and aborts
 * unmasked, 97 otherwise. */
static void return_with_corrupted_cpsr(void)
{
	set_handler(SIGUSR1, cpsr_corrupting_handler, SA_SIGINFO, 0);
	sys_kill((int)sys_getpid(), SIGUSR1);
	unsigned long cpsr;
	__asm__ volatile("mrs %0, cpsr" : "=r"(cpsr));
	sys_exit_group((cpsr & 0x1df) == 0x10 ? 98 : 97);
}

/* A frame that was never delivered, read back by rt_sigreturn at a stack
 * pointer of the caller's choosing; its pc leads to exit(42). */
static struct {
	siginfo_t info;
	struct ucontext uc;
	unsigned long retcode[4];
} forged __attribute__((aligned(8)));

static void exit_42(void)
{
	sys_exit_group(42);
}

/* Should the call ever come back, exits 99 without touching the stack. */
static void rt_sigreturn_at(unsigned long sp, long nr)
{
	register unsigned long r0 __asm__("r0") = sp;
	register long r7 __asm__("r7") = nr;
	__asm__ volatile("mov sp, r0\n\t"
			 "svc #0\n\t"
			 "mov r0, #99\n\t"
			 "mov r7, #248\n\t"
			 "svc #0"
			 :
			 : "r"(r0), "r"(r7)
			 : "memory");
}

static void forge_and_return(void)
{
	memset(&forged, 0, sizeof forged);
	forged.uc.uc_mcontext.arm_pc = (unsigned long)exit_42;
	forged.uc.uc_mcontext.arm_sp = (unsigned long)(probe_stack + PROBE_STACK / 8);
	forged.uc.uc_mcontext.arm_cpsr = bad_cpsr;
	forged.uc.uc_regspace[0] = VFP_MAGIC;
	forged.uc.uc_regspace[1] = VFP_BLOCK_SIZE;
	/* Even a frame that blocks every signal cannot hold SIGSEGV back. */
	forged.uc.uc_sigmask.sig[0] = forged.uc.uc_sigmask.sig[1] = ~0UL;
	rt_sigreturn_at((unsigned long)&forged, __NR_rt_sigreturn);
}

static void sigreturn_misaligned(void)
{
	rt_sigreturn_at((unsigned long)&forged + 4, __NR_sigreturn);
}

static void sigreturn_kernel_address(void)
{
	rt_sigreturn_at(0xc0000000UL, __NR_rt_sigreturn);
}

/* --- Deliveries that cannot be made ------------------------------------ */

/* Sends itself SIGUSR1 with the stack pointer at sp; should it come back
 * from the call, exits 99 without touching the stack. */
static void kill_self_with_sp(unsigned long sp)
{
	register long r0 __asm__("r0") = sys_getpid();
	register long r1 __asm__("r1") = SIGUSR1;
	register unsigned long r2 __asm__("r2") = sp;
	__asm__ volatile("mov sp, r2\n\t"
			 "mov r7, #37\n\t"
			 "svc #0\n\t"
			 "mov r0, #99\n\t"
			 "mov r7, #248\n\t"
			 "svc #0"
			 :
			 : "r"(r0), "r"(r1), "r"(r2)
			 : "r7", "memory");
}

static void frame_below_unmapped_stack(void)
{
	set_handler(SIGUSR1, counting_handler, 0, 0);
	kill_self_with_sp(0x1000);
}

static void frame_below_kernel_stack(void)
{
	set_handler(SIGUSR1, counting_handler, 0, 0);
	kill_self_with_sp(0xc0100000UL);
}

static void frame_on_unmapped_alternate_stack(void)
{
	stack_t ss = {(void *)0x1000, 0, 16384};
	sys_sigaltstack(&ss, 0);
	set_handler(SIGUSR1, counting_handler, SA_ONSTACK, 0);
	sys_kill((int)sys_getpid(), SIGUSR1);
}

static void handler_at_kernel_address(void)
{
	set_handler(SIGUSR1, (void *)0xc0008000UL, 0, 0);
	sys_kill((int)sys_getpid(), SIGUSR1);
}

static void handler_at_unmapped_address(void)
{
	set_handler(SIGUSR1, (void *)0x10, 0, 0);
	sys_kill((int)sys_getpid(), SIGUSR1);
}

/* The interval timer's interrupt sends SIGALRM at any instruction, among
 * them those of a return to user space that runs the work a close left
 * (a pipe's release) and clears the flag that asked for it.  The signal
 * is delivered on that return or the next: a pending, unblocked SIGALRM
 * that no handler ran for, seen from user space, is one whose pending flag
 * the return lost, and as a second SIGALRM only joins the pending one, no
 * later timer would deliver it either. */
static long set_interval_timer(long usec)
{
	/* struct itimerval: the interval, then the first expiry. */
	long it[4] = {0, usec, 0, usec};
	return syscall3(__NR_setitimer, 0 /* ITIMER_REAL */, __SC(it), 0);
}

UTEST(a_timer_signal_is_not_lost_to_the_work_a_return_to_user_space_does)
{
	reset_notes();
	UT_ASSERT(set_handler(SIGALRM, counting_handler, SA_RESTART, 0) == 0);
	/* An expiry every 20 us: one every twenty rounds or so. */
	UT_ASSERT(set_interval_timer(20) == 0);
	long stuck_at = -1, rounds;
	unsigned int lcg = 1;
	for (rounds = 0; handled < 5000 && rounds < 400000; rounds++) {
		int fds[2];
		UT_ASSERT(sys_pipe2(fds, 0) == 0);
		sys_close(fds[0]);
		sys_close(fds[1]);
		int before = handled;
		if ((pending_now() & BIT(SIGALRM)) && handled == before) {
			stuck_at = rounds;
			break;
		}
		/* A varying spin, so that the expiries, each timed from the
		 * last delivery, fall at every point of the round and not at
		 * the one the simulator's fixed timing would give them. */
		lcg = lcg * 1103515245 + 12345;
		for (volatile unsigned int k = (lcg >> 16) % 256; k; k--)
			;
	}
	set_interval_timer(0);
	set_default(SIGALRM);
	/* The round a SIGALRM was found stuck in, none when -1. */
	UT_EXPECT_EQ(stuck_at, -1L);
	/* The timer is set again as each of its signals is taken: one whose
	 * flag was lost waits, and the timer with it, until something else
	 * looks at the pending signals again, so that a lost flag also shows
	 * as far fewer signals than the rounds allowed for. */
	UT_EXPECT(handled >= 5000);
}

/* A frame that cannot be written, or a handler that cannot run, ends the
 * process with SIGSEGV, never the kernel. */
UTEST(an_undeliverable_signal_kills_with_sigsegv)
{
	static const struct {
		const char *what;
		void (*fn)(void);
	} cases[] = {
		{"stack pointer in unmapped memory", frame_below_unmapped_stack},
		{"stack pointer in kernel memory", frame_below_kernel_stack},
		{"alternate stack in unmapped memory", frame_on_unmapped_alternate_stack},
		{"handler at a kernel address", handler_at_kernel_address},
		{"handler at an unmapped address", handler_at_unmapped_address},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		int status = status_of_child(cases[i].fn);
		if ((status & ~0x80) != SIGSEGV)
			utest_fail(__FILE__, __LINE__, cases[i].what, "wait status %#x, want %#x", status, SIGSEGV);
	}
}

UTEST(a_forged_or_corrupted_return_frame_kills_with_sigsegv)
{
	static const struct {
		const char *what;
		void (*fn)(void);
		unsigned long cpsr;
		int status;
	} cases[] = {
		{"handler sets supervisor mode", return_with_corrupted_cpsr, 0x13, SIGSEGV},
		{"handler sets system mode", return_with_corrupted_cpsr, 0x1f, SIGSEGV},
		{"handler sets IRQ mode", return_with_corrupted_cpsr, 0x12, SIGSEGV},
		{"handler masks interrupts", return_with_corrupted_cpsr, 0x90, SIGSEGV},
		{"handler masks IRQs, FIQs and aborts", return_with_corrupted_cpsr, 0x1d0, SIGSEGV},
		/* FIQ and abort masks alone are quietly dropped. */
		{"handler masks FIQs and aborts", return_with_corrupted_cpsr, 0x150, 98 << 8},
		{"forged frame in supervisor mode", forge_and_return, 0x1d3, SIGSEGV},
		{"forged frame in abort mode", forge_and_return, 0x17, SIGSEGV},
		{"forged frame in user mode", forge_and_return, 0x10, 42 << 8},
		{"misaligned frame", sigreturn_misaligned, 0x10, SIGSEGV},
		{"frame in kernel memory", sigreturn_kernel_address, 0x10, SIGSEGV},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		bad_cpsr = cases[i].cpsr;
		int status = status_of_child(cases[i].fn);
		/* A core signal may carry the core bit; nothing else may differ. */
		if ((status & ~0x80) != cases[i].status)
			utest_fail(__FILE__, __LINE__, cases[i].what, "wait status %#x, want %#x", status,
				   cases[i].status);
	}
}
