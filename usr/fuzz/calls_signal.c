/* Signals, ptrace, futexes with robust lists and PI, and seccomp filters
 * with their notification listeners. */
#include <ovrin/filter.h>
#include <ovrin/futex.h>
#include <ovrin/ptrace.h>
#include <ovrin/seccomp.h>
#include <ovrin/signal.h>

#include "calls.h"

/* A signal set of 64 bits that never blocks the worker's alarm. */
static __u32 sigset(struct fz_gen *g, struct fz_call *c)
{
	__u32 at = fz_space(g, c, 8);
	__u32 lo = fz_chance(g, 30) ? 0 : fz_chance(g, 30) ? 0xffffffff : fz_rand(g);
	fz_put32(c, at, lo & ~((1u << 13) | (1u << 10) | (1u << 6)));
	fz_put32(c, at + 4, fz_chance(g, 50) ? 0 : fz_rand(g));
	return fz_ptr_or_bad(g, c, at, 8);
}

static void b_sigaction(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(flags, SA_NOCLDSTOP, SA_NOCLDWAIT, SA_SIGINFO, SA_ONSTACK, SA_RESTART, SA_NODEFER, SA_RESETHAND);
	__u32 act = fz_space(g, c, 20);
	__u32 h = fz_below(g, 3);
	if (h == 2)
		fz_fix_in(c, act, FZ_S_HANDLER, FZ_FIX_IN);
	else
		fz_put32(c, act, h);
	fz_put32(c, act + 4, fz_flags(g, &flags) & ~(__u32)SA_RESTORER);
	fz_put32(c, act + 8, 0);
	fz_put32(c, act + 12, fz_rand(g) & ~(1u << 13));
	fz_put32(c, act + 16, fz_rand(g));
	fz_arg(c, 0, fz_sig(g));
	fz_arg(c, 1, fz_chance(g, 15) ? 0 : fz_ptr_or_bad(g, c, act, 20));
	fz_arg(c, 2, fz_chance(g, 50) ? 0 : fz_ptr_or_bad(g, c, fz_space(g, c, 20), 20));
	fz_arg(c, 3, fz_chance(g, 95) ? 8 : fz_word(g));
}

/* The old ABI's sigaction: handler, a mask of one word, flags, restorer. */
static void b_old_sigaction(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(flags, SA_NOCLDSTOP, SA_NOCLDWAIT, SA_SIGINFO, SA_ONSTACK, SA_RESTART, SA_NODEFER, SA_RESETHAND);
	__u32 act = fz_space(g, c, 16);
	__u32 h = fz_below(g, 3);
	if (h == 2)
		fz_fix_in(c, act, FZ_S_HANDLER, FZ_FIX_IN);
	else
		fz_put32(c, act, h);
	fz_put32(c, act + 4, fz_rand(g) & ~(1u << 13));
	fz_put32(c, act + 8, fz_flags(g, &flags) & ~(__u32)SA_RESTORER);
	fz_put32(c, act + 12, 0);
	fz_arg(c, 0, fz_sig(g));
	fz_arg(c, 1, fz_chance(g, 15) ? 0 : fz_ptr_or_bad(g, c, act, 16));
	fz_arg(c, 2, fz_chance(g, 50) ? 0 : fz_ptr_or_bad(g, c, fz_space(g, c, 16), 16));
}

/* The old ABI's one-word masks: never the worker's alarm (nor SIGUSR1,
 * SIGABRT, which the sets of the rt calls keep too). */
static __u32 old_mask(struct fz_gen *g)
{
	__u32 m = fz_chance(g, 30) ? 0 : fz_chance(g, 30) ? 0xffffffff : fz_rand(g);
	return m & ~((1u << 13) | (1u << 10) | (1u << 6));
}

static void b_old_sigprocmask(struct fz_gen *g, struct fz_call *c)
{
	__u32 set = fz_space(g, c, 4);
	fz_put32(c, set, old_mask(g));
	fz_arg(c, 0, fz_chance(g, 95) ? fz_below(g, 3) : fz_word(g));
	fz_arg(c, 1, fz_chance(g, 10) ? 0 : fz_ptr_or_bad(g, c, set, 4));
	fz_arg(c, 2, fz_chance(g, 50) ? 0 : fz_ptr_or_bad(g, c, fz_space(g, c, 4), 4));
}

static void b_old_sigsuspend(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, 0);
	fz_arg(c, 1, old_mask(g));
	fz_arg(c, 2, old_mask(g));
}

static void b_sigprocmask(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, fz_chance(g, 95) ? fz_below(g, 3) : fz_word(g));
	fz_arg(c, 1, fz_chance(g, 10) ? 0 : sigset(g, c));
	fz_arg(c, 2, fz_chance(g, 50) ? 0 : fz_ptr_or_bad(g, c, fz_space(g, c, 8), 8));
	fz_arg(c, 3, fz_chance(g, 95) ? 8 : fz_word(g));
}

static void b_sigset_call(struct fz_gen *g, struct fz_call *c)
{
	/* rt_sigpending(set, 8), rt_sigsuspend(set, 8) */
	fz_arg(c, 0, sigset(g, c));
	fz_arg(c, 1, fz_chance(g, 95) ? 8 : fz_word(g));
}

static void b_sigtimedwait(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, sigset(g, c));
	fz_arg(c, 1, fz_chance(g, 50) ? 0 : fz_ptr_or_bad(g, c, fz_space(g, c, 128), 128));
	fz_arg(c, 2, fz_time(g, c, 0));
	fz_arg(c, 3, fz_chance(g, 95) ? 8 : fz_word(g));
}

static __u32 siginfo(struct fz_gen *g, struct fz_call *c, __u32 sig)
{
	__u32 at = fz_space(g, c, 128);
	fz_put_random(g, c, at, 128);
	fz_put32(c, at, sig);
	static const __u32 codes[] = {(__u32)-1 /* SI_QUEUE */, 0, (__u32)-6, 1, 0x80, (__u32)-60};
	fz_put32(c, at + 8, codes[fz_below(g, 6)]);
	return fz_ptr_or_bad(g, c, at, 128);
}

static void b_sigqueueinfo(struct fz_gen *g, struct fz_call *c)
{
	__u32 sig = fz_sig(g);
	fz_arg_pid(g, c, 0);
	if (c->nr == __NR_rt_tgsigqueueinfo) {
		fz_arg_pid(g, c, 1);
		fz_arg(c, 2, sig);
		fz_arg(c, 3, siginfo(g, c, sig));
	} else {
		fz_arg(c, 1, sig);
		fz_arg(c, 2, siginfo(g, c, sig));
	}
}

static void b_sigaltstack(struct fz_gen *g, struct fz_call *c)
{
	__u32 at = fz_space(g, c, 12);
	/* A stack in the data area's upper part: frames land in scratch. */
	fz_put32(c, at, FZ_DATA + 0x8000);
	fz_put32(c, at + 4, fz_chance(g, 80) ? 0 : fz_chance(g, 50) ? SS_DISABLE : fz_word(g));
	fz_put32(c, at + 8, fz_chance(g, 70) ? 0x4000 : fz_len(g, 0x8000));
	fz_arg(c, 0, fz_chance(g, 20) ? 0 : fz_ptr_or_bad(g, c, at, 12));
	fz_arg(c, 1, fz_chance(g, 50) ? 0 : fz_ptr_or_bad(g, c, fz_space(g, c, 12), 12));
}

static void b_ptrace(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(reqs, PTREQ_TRACEME, PTREQ_PEEKTEXT, PTREQ_PEEKDATA, PTREQ_POKETEXT, PTREQ_POKEDATA, PTREQ_CONT,
		    PTREQ_KILL, PTREQ_SINGLESTEP, PTREQ_ATTACH, PTREQ_DETACH, PTREQ_SYSCALL, PTREQ_SETOPTIONS,
		    PTREQ_GETEVENTMSG, PTREQ_GETSIGINFO, PTREQ_SETSIGINFO, PTREQ_GETREGSET, PTREQ_SETREGSET,
		    PTREQ_SEIZE, PTREQ_INTERRUPT, PTREQ_LISTEN, PTREQ_PEEKSIGINFO, PTREQ_GETSIGMASK, PTREQ_SETSIGMASK,
		    PTREQ_SECCOMP_GET_FILTER, PTREQ_SECCOMP_GET_METADATA, PTREQ_GET_SYSCALL_INFO, PTREQ_PEEKUSR,
		    PTREQ_POKEUSR, PTREQ_GETREGS, PTREQ_SETREGS, PTREQ_GETFPREGS, PTREQ_SETFPREGS,
		    PTREQ_GET_THREAD_AREA, PTREQ_SET_SYSCALL, PTREQ_GETVFPREGS, PTREQ_SETVFPREGS);
	FZ_VALS_DEF(opts, PTOPT_TRACESYSGOOD, PTOPT_TRACEFORK, PTOPT_TRACEVFORK, PTOPT_TRACECLONE, PTOPT_TRACEEXEC,
		    PTOPT_TRACEVFORKDONE, PTOPT_TRACEEXIT, PTOPT_TRACESECCOMP, PTOPT_EXITKILL, PTOPT_SUSPEND_SECCOMP);
	__u32 req = fz_pick(g, &reqs);
	fz_arg(c, 0, req);
	int s = fz_slot_of(g, FZ_KM(FZ_K_PID));
	if (s >= 0 && fz_chance(g, 80))
		fz_arg_slot(c, 1, (unsigned int)s);
	else
		fz_arg_pid(g, c, 1);
	__u32 buf = fz_space(g, c, 512);
	fz_put_random(g, c, buf, 128);
	fz_arg(c, 2, fz_chance(g, 50) ? fz_play_addr(g) : fz_word(g));
	fz_arg(c, 3, fz_ptr_or_bad(g, c, buf, 512));
	switch (req) {
	case PTREQ_SETOPTIONS:
	case PTREQ_SEIZE:
		fz_arg(c, 2, 0);
		fz_arg(c, 3, fz_flags(g, &opts));
		break;
	case PTREQ_POKETEXT:
	case PTREQ_POKEDATA:
		fz_arg(c, 2, fz_chance(g, 70) ? fz_play_addr(g) : FZ_DATA + fz_below(g, FZ_DATA_SIZE / 4) * 4);
		fz_arg(c, 3, fz_rand(g));
		break;
	case PTREQ_CONT:
	case PTREQ_SYSCALL:
	case PTREQ_SINGLESTEP:
	case PTREQ_DETACH:
		fz_arg(c, 3, fz_chance(g, 70) ? 0 : fz_sig(g));
		break;
	case PTREQ_GETREGSET:
	case PTREQ_SETREGSET: {
		__u32 iov = fz_space(g, c, 8);
		fz_put32(c, iov, buf);
		fz_put32(c, iov + 4, fz_len(g, 512));
		FZ_VALS_DEF(notes, PTNOTE_PRSTATUS, PTNOTE_PRFPREG, PTNOTE_ARM_VFP);
		fz_arg(c, 2, fz_pick(g, &notes));
		fz_arg(c, 3, fz_ptr_or_bad(g, c, iov, 8));
		break;
	}
	case PTREQ_GET_SYSCALL_INFO:
		fz_arg(c, 2, fz_len(g, 512));
		break;
	case PTREQ_PEEKSIGINFO: {
		__u32 args = fz_space(g, c, 16);
		fz_put64(c, args, fz_below(g, 4));
		fz_put32(c, args + 8, fz_below(g, 2));
		fz_put32(c, args + 12, fz_int(g, 0, 8));
		fz_arg(c, 2, fz_ptr_or_bad(g, c, args, 16));
		break;
	}
	case PTREQ_GETSIGMASK:
	case PTREQ_SETSIGMASK:
		fz_arg(c, 2, fz_chance(g, 90) ? 8 : fz_word(g));
		break;
	case PTREQ_PEEKUSR:
	case PTREQ_POKEUSR:
		fz_arg(c, 2, fz_chance(g, 80) ? 4 * fz_below(g, 20) : fz_word(g));
		break;
	}
}

static void b_futex(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(ops, FUTEX_WAIT, FUTEX_WAKE, FUTEX_REQUEUE, FUTEX_CMP_REQUEUE, FUTEX_WAKE_OP, FUTEX_LOCK_PI,
		    FUTEX_UNLOCK_PI, FUTEX_TRYLOCK_PI, FUTEX_WAIT_BITSET, FUTEX_WAKE_BITSET, FUTEX_WAIT_REQUEUE_PI,
		    FUTEX_CMP_REQUEUE_PI, FUTEX_FD);
	__u32 op = fz_pick(g, &ops);
	op |= fz_chance(g, 40) ? FUTEX_PRIVATE_FLAG : 0;
	op |= fz_chance(g, 10) ? FUTEX_CLOCK_REALTIME : 0;
	/* Words the worker shares with its children, mostly. */
	__u32 w1 = FZ_SHARED + 4 * fz_below(g, 16), w2 = FZ_SHARED + 4 * fz_below(g, 16);
	if (fz_chance(g, 10))
		w1 = fz_ptr_or_bad(g, c, FZ_DATA + 4 * fz_below(g, 64), 4);
	fz_arg(c, 0, w1);
	fz_arg(c, 1, op);
	fz_arg(c, 2, fz_chance(g, 60) ? fz_below(g, 3) : fz_word(g));
	switch (op & FUTEX_CMD_MASK) {
	case FUTEX_WAIT:
	case FUTEX_WAIT_BITSET:
	case FUTEX_LOCK_PI:
	case FUTEX_WAIT_REQUEUE_PI:
		fz_arg(c, 3, fz_time(g, c, 0));
		break;
	default:
		fz_arg(c, 3, fz_chance(g, 50) ? fz_below(g, 4) : fz_word(g));
		break;
	}
	fz_arg(c, 4, w2);
	fz_arg(c, 5, fz_chance(g, 50) ? FUTEX_BITSET_MATCH_ANY : fz_word(g));
}

/* A robust list in the shared pages: a head and up to four entries,
 * their words owned by the worker (its id) or not, the list now and then
 * cyclic or leading off into bad memory. */
static void b_set_robust_list(struct fz_gen *g, struct fz_call *c)
{
	const __u32 head = FZ_SHARED + 0x200, ent = FZ_SHARED + 0x240;
	unsigned int n = fz_below(g, 5);
	__u32 off = fz_chance(g, 80) ? 8 : fz_word(g);
	fz_put32(c, head, n ? ent : head);
	fz_put32(c, head + 4, off);
	fz_put32(c, head + 8, fz_chance(g, 70) ? 0 : ent);
	for (unsigned int i = 0; i < n; i++) {
		__u32 e = ent + 16 * i;
		__u32 next = i + 1 < n ? e + 16 : head;
		if (fz_chance(g, 5))
			next = fz_chance(g, 50) ? ent : FZ_GUARD;
		fz_put32(c, e, next);
		if (fz_chance(g, 70))
			fz_fix_in(c, e + 8, FZ_S_PID, FZ_FIX_IN);
		else
			fz_put32(c, e + 8, fz_chance(g, 50) ? FUTEX_WAITERS : fz_rand(g));
	}
	fz_arg(c, 0, fz_ptr_or_bad(g, c, head, 12));
	fz_arg(c, 1, fz_chance(g, 90) ? 12 : fz_word(g));
}

static void b_get_robust_list(struct fz_gen *g, struct fz_call *c)
{
	fz_arg_pid(g, c, 0);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, fz_space(g, c, 4), 4));
	fz_arg(c, 2, fz_ptr_or_bad(g, c, fz_space(g, c, 4), 4));
}

/* Calls a filter may catch: ones the worker's own machinery never makes
 * (its alarm returns through sigreturn). */
static const __u32 caught[] = {__NR_getppid, __NR_sched_yield, __NR_newuname,  __NR_getcwd, __NR_getpgrp, __NR_sysinfo,
			       __NR_times,   __NR_umask,       __NR_getrusage, __NR_getcpu, __NR_getsid};

/* A classic filter for seccomp: the architecture check, a look at the
 * number (and now and then an argument), an action for one call, then
 * allow; one field of one instruction mutated now and then. */
static __u32 seccomp_filter(struct fz_gen *g, struct fz_call *c, __u32 *count)
{
	static const __u32 actions[] = {SECCOMP_RET_ERRNO | 1,	    SECCOMP_RET_ERRNO | 38,
					SECCOMP_RET_TRAP,	    SECCOMP_RET_LOG,
					SECCOMP_RET_USER_NOTIF,	    SECCOMP_RET_TRACE,
					SECCOMP_RET_KILL_THREAD,    SECCOMP_RET_ALLOW,
					SECCOMP_RET_ERRNO | 0xffff, 0x7ffe0000,
					SECCOMP_RET_KILL_PROCESS};
	struct fz_buf b;
	b.len = 0;
#define INSN(code, jt, jf, k) (fz_buf_put16(&b, code), fz_buf_put8(&b, jt), fz_buf_put8(&b, jf), fz_buf_put32(&b, k))
	INSN(BPF_LD | BPF_W | BPF_ABS, 0, 0, 4);
	INSN(BPF_JMP | BPF_JEQ | BPF_K, 1, 0, AUDIT_ARCH_ARM);
	INSN(BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW);
	INSN(BPF_LD | BPF_W | BPF_ABS, 0, 0, 0);
	unsigned int rules = 1 + fz_below(g, 3);
	for (unsigned int i = 0; i < rules; i++) {
		__u32 nr = fz_chance(g, 90) ? caught[fz_below(g, sizeof caught / sizeof caught[0])] : fz_below(g, 450);
		if (nr == __NR_rt_sigreturn || nr == __NR_sigreturn)
			nr = __NR_getppid;
		__u32 act = actions[fz_below(g, sizeof actions / sizeof actions[0])];
		if (fz_chance(g, 20)) {
			/* The call and its first argument. */
			INSN(BPF_JMP | BPF_JEQ | BPF_K, 0, 3, nr);
			INSN(BPF_LD | BPF_W | BPF_ABS, 0, 0, 16);
			INSN(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, fz_below(g, 4));
			INSN(BPF_RET | BPF_K, 0, 0, act);
			INSN(BPF_LD | BPF_W | BPF_ABS, 0, 0, 0);
		} else {
			INSN(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, nr);
			INSN(BPF_RET | BPF_K, 0, 0, act);
		}
	}
	if (fz_chance(g, 10))
		INSN(BPF_LD | BPF_W | BPF_ABS, 0, 0, fz_chance(g, 50) ? 64 : fz_word(g)); /* past the record */
	INSN(BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW);
#undef INSN
	if (fz_chance(g, 25)) {
		__u32 i = fz_below(g, b.len / 8), field = fz_below(g, 4);
		__u8 *p = b.b + 8 * i;
		if (field == 0)
			p[0] = (__u8)fz_rand(g);
		else if (field == 1)
			p[2] = (__u8)fz_rand(g);
		else if (field == 2)
			p[3] = (__u8)fz_rand(g);
		else {
			__u32 k = fz_word(g);
			memcpy(p + 4, &k, 4);
		}
	}
	*count = b.len / 8;
	return fz_buf_blob(g, c, &b);
}

static void b_seccomp(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(flags, SECCOMP_FILTER_FLAG_TSYNC, SECCOMP_FILTER_FLAG_LOG, SECCOMP_FILTER_FLAG_SPEC_ALLOW,
		    SECCOMP_FILTER_FLAG_NEW_LISTENER, SECCOMP_FILTER_FLAG_TSYNC_ESRCH);
	__u32 op = fz_below(g, 10);
	if (op < 7) {
		__u32 n;
		__u32 prog = seccomp_filter(g, c, &n);
		__u32 fprog = fz_space(g, c, 8);
		fz_put32(c, fprog, fz_chance(g, 95) ? n : fz_word(g) & 0xffff);
		fz_put32(c, fprog + 4, fz_ptr_or_bad(g, c, prog, 8 * n));
		__u32 f = fz_flags(g, &flags);
		fz_arg(c, 0, SECCOMP_SET_MODE_FILTER);
		fz_arg(c, 1, f);
		fz_arg(c, 2, fz_ptr_or_bad(g, c, fprog, 8));
		if (f & SECCOMP_FILTER_FLAG_NEW_LISTENER)
			fz_ret_new(g, c, FZ_K_LISTENER, 0);
	} else if (op == 7) {
		__u32 at = fz_space(g, c, 4);
		static const __u32 acts[] = {SECCOMP_RET_KILL_PROCESS, SECCOMP_RET_TRAP, SECCOMP_RET_USER_NOTIF,
					     SECCOMP_RET_LOG, 0x12345678};
		fz_put32(c, at, acts[fz_below(g, 5)]);
		fz_arg(c, 0, SECCOMP_GET_ACTION_AVAIL);
		fz_arg(c, 1, 0);
		fz_arg(c, 2, fz_ptr_or_bad(g, c, at, 4));
	} else if (op == 8) {
		fz_arg(c, 0, SECCOMP_GET_NOTIF_SIZES);
		fz_arg(c, 1, 0);
		fz_arg(c, 2, fz_ptr_or_bad(g, c, fz_space(g, c, 8), 8));
	} else {
		fz_arg(c, 0, fz_word(g));
		fz_arg(c, 1, fz_word(g));
		fz_arg(c, 2, fz_ptr_or_bad(g, c, fz_space(g, c, 64), 64));
	}
}

static void b_listener_ioctl(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(cmds, SECCOMP_IOCTL_NOTIF_RECV, SECCOMP_IOCTL_NOTIF_SEND, SECCOMP_IOCTL_NOTIF_ID_VALID,
		    SECCOMP_IOCTL_NOTIF_ADDFD);
	fz_arg_fd(g, c, 0, FZ_KM(FZ_K_LISTENER));
	__u32 cmd = fz_pick(g, &cmds);
	fz_arg(c, 1, cmd);
	__u32 at = fz_space(g, c, 80);
	fz_put64(c, at, fz_chance(g, 70) ? fz_below(g, 8) : fz_word64(g));
	if (cmd == SECCOMP_IOCTL_NOTIF_SEND) {
		fz_put64(c, at + 8, fz_word(g));
		fz_put32(c, at + 16, fz_chance(g, 50) ? 0 : (__u32) - (__s32)fz_below(g, 140));
		fz_put32(c, at + 20, fz_chance(g, 70) ? 0 : SECCOMP_USER_NOTIF_FLAG_CONTINUE);
	} else if (cmd == SECCOMP_IOCTL_NOTIF_ADDFD) {
		fz_put32(c, at + 8, fz_chance(g, 70) ? 0 : SECCOMP_ADDFD_FLAG_SETFD);
		int s = fz_slot_of(g, KM_RW);
		if (s >= 0)
			fz_fix_in(c, at + 12, (unsigned int)s, FZ_FIX_IN);
		fz_put32(c, at + 16, fz_below(g, 64));
		fz_put32(c, at + 20, fz_chance(g, 80) ? 0 : 0x80000);
	}
	fz_arg(c, 2, fz_ptr_or_bad(g, c, at, 80));
}

FZ_TABLE(fz_signal_table, "signal", {SC(rt_sigaction), .weight = 10, .nargs = 4, .build = b_sigaction},
	 {SC(rt_sigprocmask), .weight = 8, .nargs = 4, .build = b_sigprocmask},
	 {SC(rt_sigpending), .weight = 2, .nargs = 2, .build = b_sigset_call},
	 {SC(rt_sigsuspend), .weight = 1, .nargs = 2, .build = b_sigset_call},
	 {SC(rt_sigtimedwait), .weight = 3, .nargs = 4, .build = b_sigtimedwait},
	 {SC(rt_sigtimedwait_time32), .weight = 1, .nargs = 4, .build = b_sigtimedwait},
	 {SC(sigaction), .weight = 2, .nargs = 3, .build = b_old_sigaction},
	 {SC(sigprocmask), .weight = 2, .nargs = 3, .build = b_old_sigprocmask},
	 {SC(sigsuspend), .weight = 1, .nargs = 3, .build = b_old_sigsuspend},
	 {SC(sigpending), .weight = 1, ARGS(A_OUT(NOLEN, 4))},
	 {SC(rt_sigqueueinfo), .weight = 3, .nargs = 3, .build = b_sigqueueinfo},
	 {SC(rt_tgsigqueueinfo), .weight = 2, .nargs = 4, .build = b_sigqueueinfo},
	 {SC(kill), .weight = 8, ARGS(A_PID, A_SIG)}, {SC(tkill), .weight = 3, ARGS(A_PID, A_SIG)},
	 {SC(tgkill), .weight = 3, ARGS(A_PID, A_PID, A_SIG)},
	 {SC(sigaltstack), .weight = 2, .nargs = 2, .build = b_sigaltstack}, {SC(pause), .weight = 1},
	 {SC(ptrace), .weight = 14, .nargs = 4, .build = b_ptrace},
	 {SC(futex), .weight = 14, .nargs = 6, .build = b_futex},
	 {SC(futex_time32), .weight = 2, .nargs = 6, .build = b_futex},
	 {SC(set_robust_list), .weight = 4, .nargs = 2, .build = b_set_robust_list},
	 {SC(get_robust_list), .weight = 2, .nargs = 3, .build = b_get_robust_list},
	 {SC(seccomp), .weight = 4, .nargs = 3, .build = b_seccomp},
	 {SV(ioctl, "seccomp"), .weight = 4, .nargs = 3, .build = b_listener_ioctl}, );
