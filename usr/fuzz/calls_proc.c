/* Processes: children, waiting, ids, credentials and capabilities,
 * limits, scheduling, clocks and timers, and the system-wide odds and
 * ends a process may ask about. */
#include <ovrin/capability.h>
#include <ovrin/personality.h>
#include <ovrin/prctl.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/time.h>
#include <ovrin/timex.h>
#include <ovrin/wait.h>

#include "calls.h"

FZ_VALS_DEF(clone_flags, CLONE_VM, CLONE_FS, CLONE_FILES, CLONE_SIGHAND, CLONE_PIDFD, CLONE_PTRACE, CLONE_VFORK,
	    CLONE_PARENT, CLONE_THREAD, CLONE_NEWNS, CLONE_SYSVSEM, CLONE_SETTLS, CLONE_PARENT_SETTID,
	    CLONE_CHILD_CLEARTID, CLONE_UNTRACED, CLONE_CHILD_SETTID, CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC,
	    CLONE_NEWUSER, CLONE_NEWPID, CLONE_NEWNET, CLONE_IO);
FZ_VALS_DEF(wait_opts, WNOHANG, WUNTRACED, WCONTINUED, __WNOTHREAD, __WALL, __WCLONE);
FZ_VALS_DEF(waitid_opts, WNOHANG, WEXITED, WSTOPPED, WCONTINUED, WNOWAIT, __WALL);
FZ_VALS_DEF(idtypes, P_ALL, P_PID, P_PGID, P_PIDFD);
FZ_VALS_DEF(rlimits, RLIMIT_FSIZE, RLIMIT_DATA, RLIMIT_STACK, RLIMIT_CORE, RLIMIT_RSS, RLIMIT_NPROC, RLIMIT_NOFILE,
	    RLIMIT_MEMLOCK, RLIMIT_AS, RLIMIT_LOCKS, RLIMIT_SIGPENDING, RLIMIT_MSGQUEUE, RLIMIT_NICE, RLIMIT_RTPRIO,
	    RLIMIT_RTTIME);
FZ_VALS_DEF(prios, PRIO_PROCESS, PRIO_PGRP, PRIO_USER);
FZ_VALS_DEF(rusage_who, RUSAGE_SELF, RUSAGE_CHILDREN, RUSAGE_THREAD, 2);
FZ_VALS_DEF(policies, SCHED_NORMAL, SCHED_FIFO, SCHED_RR, SCHED_BATCH, SCHED_IDLE, SCHED_DEADLINE,
	    SCHED_NORMAL | SCHED_RESET_ON_FORK);
FZ_VALS_DEF(clocks, CLOCK_REALTIME, CLOCK_MONOTONIC, CLOCK_PROCESS_CPUTIME_ID, CLOCK_THREAD_CPUTIME_ID,
	    CLOCK_MONOTONIC_RAW, CLOCK_REALTIME_COARSE, CLOCK_MONOTONIC_COARSE, CLOCK_BOOTTIME, CLOCK_REALTIME_ALARM,
	    CLOCK_BOOTTIME_ALARM, CLOCK_TAI, 0xfffffffe, 0xfffffffa);
FZ_VALS_DEF(personas, 0, ADDR_NO_RANDOMIZE, READ_IMPLIES_EXEC, ADDR_COMPAT_LAYOUT, UNAME26, 0xffffffff, 0x0008);
FZ_VALS_DEF(getrandom_flags, 1, 2, 4);

static void b_spawn(struct fz_gen *g, struct fz_call *c)
{
	__u32 what = fz_below(g, FZ_CHILDREN);
	fz_arg(c, 0, what);
	if (what == FZ_CHILD_PI_HOLDER || what == FZ_CHILD_PI_WAITER) {
		/* The futex word, and whether the waiter is a deadline task. */
		fz_arg(c, 1, fz_below(g, 32));
	} else {
		int s = fz_slot_of(g, what == FZ_CHILD_ZC_SENDER ? KM_SOCK : KM_RW);
		fz_arg(c, 1, s >= 0 ? (__u32)s : 0);
	}
	/* A plain fork mostly; now and then with clone's flags. */
	__u32 flags = fz_chance(g, 70) ? 0 : fz_flags(g, &clone_flags) & ~(__u32)CSIGNAL;
	fz_arg(c, 2, flags);
	fz_ret_new(g, c, FZ_K_PID, 0);
}

static void b_wait4(struct fz_gen *g, struct fz_call *c)
{
	if (fz_chance(g, 50))
		fz_arg(c, 0, (__u32)-1);
	else
		fz_arg_pid(g, c, 0);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, fz_space(g, c, 4), 4));
	/* Mostly without waiting: a wait that blocks ends at the worker's
	 * next alarm. */
	__u32 nohang = fz_chance(g, 80) ? WNOHANG : 0;
	fz_arg(c, 2, nohang | fz_flags(g, &wait_opts));
	fz_arg(c, 3, fz_chance(g, 50) ? 0 : fz_ptr_or_bad(g, c, fz_space(g, c, 72), 72));
}

static void b_waitid(struct fz_gen *g, struct fz_call *c)
{
	__u32 type = fz_pick(g, &idtypes);
	fz_arg(c, 0, type);
	if (type == P_PIDFD)
		fz_arg_fd(g, c, 1, FZ_KM(FZ_K_PIDFD));
	else
		fz_arg_pid(g, c, 1);
	fz_arg(c, 2, fz_ptr_or_bad(g, c, fz_space(g, c, 128), 128));
	__u32 nohang = fz_chance(g, 80) ? WNOHANG : 0;
	fz_arg(c, 3, nohang | fz_flags(g, &waitid_opts));
	fz_arg(c, 4, fz_chance(g, 50) ? 0 : fz_ptr_or_bad(g, c, fz_space(g, c, 72), 72));
}

static void b_execve(struct fz_gen *g, struct fz_call *c)
{
	/* Paths that fail: a worker that exec'd would be gone (the children
	 * run the real thing). */
	static const char *const paths[] = {"nonexistent", "f0", "f1", "d0", "l1", "p0", "/dev/null", ""};
	fz_arg(c, 0, fz_string(g, c, paths[fz_below(g, sizeof paths / sizeof paths[0])]));
	unsigned int n = fz_below(g, 4);
	__u32 argv = fz_space(g, c, 4 * (n + 1));
	for (unsigned int i = 0; i < n; i++)
		fz_put32(c, argv + 4 * i, fz_chance(g, 90) ? fz_string(g, c, "arg") : fz_word(g));
	fz_put32(c, argv + 4 * n, 0);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, argv, 4));
	fz_arg(c, 2, fz_chance(g, 50) ? 0 : fz_ptr_or_bad(g, c, argv, 4));
	if (c->nr == __NR_execveat) {
		/* execveat(dirfd, path, argv, envp, flags) */
		c->arg[3] = c->arg[2];
		c->arg[2] = c->arg[1];
		c->arg[1] = c->arg[0];
		fz_arg_fd(g, c, 0, KM_DIR | KM_FILE);
		FZ_VALS_DEF(flags, 0x100 /* AT_SYMLINK_NOFOLLOW */, 0x1000 /* AT_EMPTY_PATH */);
		fz_arg(c, 4, fz_flags(g, &flags));
	}
}

static void b_rlimit(struct fz_gen *g, struct fz_call *c)
{
	static const __u32 values[] = {0, 1, 16, 64, 1024, 4096, 65536, 0x100000, 0x7fffffff, 0xffffffff};
	__u32 at = fz_space(g, c, 16);
	__u32 cur = values[fz_below(g, sizeof values / sizeof values[0])];
	__u32 max = fz_chance(g, 70) ? 0xffffffff : values[fz_below(g, sizeof values / sizeof values[0])];
	__u32 res = fz_pick(g, &rlimits);
	/* The descriptor limit stays where the pool still fits. */
	if (res == RLIMIT_NOFILE && cur < 128)
		cur = 128;
	if (c->nr == __NR_prlimit64) {
		fz_put64(c, at, cur == 0xffffffff ? ~0ull : cur);
		fz_put64(c, at + 8, max == 0xffffffff ? ~0ull : max);
		fz_arg_pid(g, c, 0);
		fz_arg(c, 1, res);
		fz_arg(c, 2, fz_chance(g, 30) ? 0 : fz_ptr_or_bad(g, c, at, 16));
		fz_arg(c, 3, fz_ptr_or_bad(g, c, fz_space(g, c, 16), 16));
	} else {
		fz_put32(c, at, cur);
		fz_put32(c, at + 4, max);
		fz_arg(c, 0, res);
		fz_arg(c, 1, fz_ptr_or_bad(g, c, at, 8));
	}
}

static void b_prctl(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(opts, PR_SET_PDEATHSIG, PR_GET_PDEATHSIG, PR_GET_DUMPABLE, PR_SET_DUMPABLE, PR_GET_KEEPCAPS,
		    PR_SET_KEEPCAPS, PR_SET_NAME, PR_GET_NAME, PR_GET_SECCOMP, PR_SET_TIMERSLACK, PR_GET_TIMERSLACK,
		    PR_TASK_PERF_EVENTS_DISABLE, PR_TASK_PERF_EVENTS_ENABLE, PR_SET_MM, PR_SET_CHILD_SUBREAPER,
		    PR_GET_CHILD_SUBREAPER, PR_SET_NO_NEW_PRIVS, PR_GET_NO_NEW_PRIVS, PR_SET_MM_FLAG, PR_GET_MM_FLAG,
		    PR_GET_SPECULATION_CTRL, PR_SET_SPECULATION_CTRL, PR_SET_IO_FLUSHER, PR_GET_IO_FLUSHER,
		    PR_CAPBSET_READ, PR_CAPBSET_DROP, PR_GET_SECUREBITS, PR_SET_SECUREBITS, PR_CAP_AMBIENT,
		    PR_SET_PTRACER, PR_GET_FIXED_MODE, PR_SET_FIXED_MODE, PR_GET_POLICY);
	FZ_VALS_DEF(mm_opts, PR_SET_MM_START_CODE, PR_SET_MM_END_CODE, PR_SET_MM_START_DATA, PR_SET_MM_END_DATA,
		    PR_SET_MM_START_STACK, PR_SET_MM_START_BRK, PR_SET_MM_BRK, PR_SET_MM_ARG_START, PR_SET_MM_ARG_END,
		    PR_SET_MM_ENV_START, PR_SET_MM_ENV_END, PR_SET_MM_AUXV, PR_SET_MM_EXE_FILE, PR_SET_MM_MAP,
		    PR_SET_MM_MAP_SIZE);
	__u32 opt = fz_pick(g, &opts);
	fz_arg(c, 0, opt);
	for (unsigned int i = 1; i < 5; i++)
		fz_arg(c, i, fz_chance(g, 60) ? 0 : fz_word(g));
	switch (opt) {
	case PR_SET_NAME:
	case PR_GET_NAME:
		fz_arg(c, 1, fz_ptr_or_bad(g, c, fz_string(g, c, "fz-worker-name-longer"), 16));
		break;
	case PR_SET_PDEATHSIG:
		fz_arg(c, 1, fz_sig(g));
		break;
	case PR_SET_MM:
		fz_arg(c, 1, fz_pick(g, &mm_opts));
		fz_arg(c, 2, fz_chance(g, 50) ? fz_play_addr(g) : fz_word(g));
		break;
	case PR_CAP_AMBIENT: {
		FZ_VALS_DEF(amb, PR_CAP_AMBIENT_IS_SET, PR_CAP_AMBIENT_RAISE, PR_CAP_AMBIENT_LOWER,
			    PR_CAP_AMBIENT_CLEAR_ALL);
		fz_arg(c, 1, fz_pick(g, &amb));
		fz_arg(c, 2, fz_below(g, 42));
		break;
	}
	case PR_CAPBSET_READ:
	case PR_CAPBSET_DROP:
		fz_arg(c, 1, fz_below(g, 42));
		break;
	case PR_SET_PTRACER:
		if (fz_chance(g, 50))
			fz_arg_pid(g, c, 1);
		break;
	case PR_GET_PDEATHSIG:
	case PR_GET_CHILD_SUBREAPER:
		fz_arg(c, 1, fz_ptr_or_bad(g, c, fz_space(g, c, 4), 4));
		break;
	}
}

static void b_capset(struct fz_gen *g, struct fz_call *c)
{
	FZ_VALS_DEF(versions, _OVRIN_CAPABILITY_VERSION_1, _OVRIN_CAPABILITY_VERSION_2, _OVRIN_CAPABILITY_VERSION_3, 0,
		    0x12345678);
	__u32 hdr = fz_space(g, c, 8), data = fz_space(g, c, 24);
	fz_put32(c, hdr, fz_pick(g, &versions));
	if (fz_chance(g, 70))
		fz_put32(c, hdr + 4, 0);
	else
		fz_fix_in(c, hdr + 4, FZ_S_PID, FZ_FIX_IN);
	for (unsigned int i = 0; i < 6; i++)
		fz_put32(c, data + 4 * i, fz_chance(g, 50) ? 0 : fz_rand(g));
	fz_arg(c, 0, fz_ptr_or_bad(g, c, hdr, 8));
	fz_arg(c, 1, fz_chance(g, 10) ? 0 : fz_ptr_or_bad(g, c, data, 24));
}

static void b_sched_attr(struct fz_gen *g, struct fz_call *c)
{
	__u32 at = fz_space(g, c, 64);
	FZ_VALS_DEF(sizes, SCHED_ATTR_SIZE_VER0, SCHED_ATTR_SIZE_VER1, 0, 64, 4096);
	__u32 size = fz_pick(g, &sizes);
	fz_put32(c, at, size);
	fz_put32(c, at + 4, fz_pick(g, &policies));
	fz_put64(c, at + 8, fz_chance(g, 60) ? 0 : fz_below(g, 0x80));
	fz_put32(c, at + 16, fz_chance(g, 50) ? 0 : fz_int(g, (__u32)-20, 19));
	fz_put32(c, at + 20, fz_chance(g, 50) ? 0 : fz_int(g, 1, 99));
	/* runtime, deadline, period: small enough to pass admission now and
	 * then. */
	__u64 runtime = fz_chance(g, 70) ? 1000000ull * (1 + fz_below(g, 10)) : ((__u64)fz_word(g) << 20);
	fz_put64(c, at + 24, runtime);
	fz_put64(c, at + 32, runtime * (1 + fz_below(g, 20)));
	fz_put64(c, at + 40, fz_chance(g, 50) ? 0 : runtime * (1 + fz_below(g, 40)));
	fz_put32(c, at + 48, fz_int(g, 0, 1024));
	fz_put32(c, at + 52, fz_int(g, 0, 1024));
	fz_arg_pid(g, c, 0);
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, size));
	if (c->nr == __NR_sched_getattr) {
		fz_arg(c, 2, fz_pick(g, &sizes));
		fz_arg(c, 3, 0);
	} else {
		fz_arg(c, 2, fz_chance(g, 95) ? 0 : fz_word(g));
	}
}

static void b_sched_param(struct fz_gen *g, struct fz_call *c)
{
	__u32 at = fz_space(g, c, 4);
	fz_put32(c, at, fz_int(g, 0, 99));
	fz_arg_pid(g, c, 0);
	if (c->nr == __NR_sched_setscheduler) {
		fz_arg(c, 1, fz_pick(g, &policies));
		fz_arg(c, 2, fz_ptr_or_bad(g, c, at, 4));
	} else {
		fz_arg(c, 1, fz_ptr_or_bad(g, c, at, 4));
	}
}

static void b_affinity(struct fz_gen *g, struct fz_call *c)
{
	__u32 at = fz_space(g, c, 128);
	fz_put32(c, at, fz_chance(g, 70) ? 1 : fz_rand(g));
	fz_arg_pid(g, c, 0);
	fz_arg(c, 1, fz_len(g, 128));
	fz_arg(c, 2, fz_ptr_or_bad(g, c, at, 4));
}

static void b_setgroups(struct fz_gen *g, struct fz_call *c)
{
	unsigned int n = fz_below(g, 5);
	__u32 at = fz_space(g, c, 4 * n + 4);
	for (unsigned int i = 0; i < n; i++)
		fz_put32(c, at + 4 * i, fz_chance(g, 50) ? 65534 : fz_below(g, 10));
	fz_arg(c, 0, fz_chance(g, 90) ? n : fz_word(g));
	fz_arg(c, 1, fz_ptr_or_bad(g, c, at, 4 * n));
}

static void b_itimer(struct fz_gen *g, struct fz_call *c)
{
	/* The real timer is the worker's alarm: never this call's. */
	__u32 at = fz_space(g, c, 16);
	/* A repeating interval of a millisecond at the least (see fz_time). */
	fz_put32(c, at, 0);
	fz_put32(c, at + 4, fz_chance(g, 50) ? 0 : 1000 + fz_below(g, 100000));
	fz_put32(c, at + 8, 0);
	fz_put32(c, at + 12, fz_chance(g, 50) ? 1000 + fz_below(g, 100000) : fz_word(g));
	fz_arg(c, 0, 1 + fz_below(g, 2)); /* ITIMER_VIRTUAL, ITIMER_PROF */
	if (c->nr == __NR_setitimer) {
		fz_arg(c, 1, fz_ptr_or_bad(g, c, at, 16));
		fz_arg(c, 2, fz_chance(g, 50) ? 0 : fz_ptr_or_bad(g, c, fz_space(g, c, 16), 16));
	} else {
		fz_arg(c, 1, fz_ptr_or_bad(g, c, fz_space(g, c, 16), 16));
	}
}

static void b_timer_create(struct fz_gen *g, struct fz_call *c)
{
	/* A notification that never kills the worker: none, or a signal the
	 * worker ignores or catches. */
	static const __u32 sigs[] = {14, 17, 23, 28, 26, 27};
	__u32 ev = fz_space(g, c, 64), id = fz_space(g, c, 4);
	fz_put32(c, ev, fz_rand(g));
	fz_put32(c, ev + 4, sigs[fz_below(g, 6)]);
	FZ_VALS_DEF(notify, 0 /* SIGEV_SIGNAL */, 1 /* NONE */, 4 /* THREAD_ID */, 2);
	fz_put32(c, ev + 8, fz_pick(g, &notify));
	fz_fix_in(c, ev + 12, FZ_S_PID, FZ_FIX_IN);
	fz_arg(c, 0, fz_pick(g, &clocks));
	fz_arg(c, 1, fz_chance(g, 15) ? 0 : fz_ptr_or_bad(g, c, ev, 64));
	fz_arg(c, 2, fz_ptr_or_bad(g, c, id, 4));
	fz_out_new(g, c, id, FZ_K_TIMER, 0);
}

static void b_timer_settime(struct fz_gen *g, struct fz_call *c)
{
	__u32 t = fz_time(g, c, 1);
	int s = fz_slot_of(g, FZ_KM(FZ_K_TIMER));
	if (s >= 0)
		fz_arg_slot(c, 0, (unsigned int)s);
	else
		fz_arg(c, 0, fz_below(g, 4));
	fz_arg(c, 1, fz_chance(g, 70) ? 0 : TIMER_ABSTIME);
	fz_arg(c, 2, t);
	fz_arg(c, 3, fz_chance(g, 50) ? 0 : fz_ptr_or_bad(g, c, fz_space(g, c, 32), 32));
}

static void b_adjtimex(struct fz_gen *g, struct fz_call *c)
{
	/* Only reading, or modes that leave the clock's rate alone: a
	 * worker that stretched the tick would change what a virtual second
	 * holds for every other. */
	FZ_VALS_DEF(modes, 0, ADJ_OFFSET_SS_READ, ADJ_STATUS, ADJ_MAXERROR, ADJ_ESTERROR, ADJ_TIMECONST, ADJ_TAI,
		    ADJ_MICRO, ADJ_NANO);
	__u32 at = fz_space(g, c, 208);
	fz_put_random(g, c, at, 208);
	fz_put32(c, at, fz_flags(g, &modes) & ~(__u32)(ADJ_FREQUENCY | ADJ_TICK | ADJ_OFFSET | ADJ_SETOFFSET));
	if (c->nr == __NR_clock_adjtime || c->nr == __NR_clock_adjtime32) {
		fz_arg(c, 0, fz_pick(g, &clocks));
		fz_arg(c, 1, fz_ptr_or_bad(g, c, at, 208));
	} else {
		fz_arg(c, 0, fz_ptr_or_bad(g, c, at, 208));
	}
}

static void b_syslog(struct fz_gen *g, struct fz_call *c)
{
	/* Reading only: clearing the log or muting the console would hide
	 * what the monitor looks for. */
	FZ_VALS_DEF(actions, 2, 3, 9, 10, 0, 1);
	__u32 type = fz_pick(g, &actions);
	if (type > 10 || (type >= 4 && type <= 8))
		type = 3;
	fz_arg(c, 0, type);
	__u32 n = fz_len(g, 8192), room = n > 8192 ? 8192 : n;
	fz_arg(c, 1, fz_ptr_or_bad(g, c, fz_space(g, c, room ? room : 1), n));
	fz_arg(c, 2, n);
}

static void b_sethostname(struct fz_gen *g, struct fz_call *c)
{
	static const char *const names[] = {"fz", "", "ovrin-fuzz", "a.b.c",
					    "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"};
	__u32 len;
	__u32 at = fz_text(g, c, names, sizeof names / sizeof names[0], &len);
	fz_arg(c, 0, fz_ptr_or_bad(g, c, at, len));
	fz_arg(c, 1, fz_chance(g, 90) ? len : fz_len(g, 128));
}

static void b_module(struct fz_gen *g, struct fz_call *c)
{
	if (c->nr == __NR_finit_module) {
		fz_arg_fd(g, c, 0, KM_FILE);
		fz_arg(c, 1, fz_string(g, c, fz_chance(g, 50) ? "" : "x=1"));
		fz_arg(c, 2, fz_below(g, 8));
	} else if (c->nr == __NR_init_module) {
		__u32 n = 64 + fz_below(g, 512);
		__u32 at = fz_space(g, c, n);
		fz_put_random(g, c, at, n);
		fz_put32(c, at, 0x464c457f); /* an ELF header's start */
		fz_arg(c, 0, fz_ptr_or_bad(g, c, at, n));
		fz_arg(c, 1, fz_chance(g, 90) ? n : fz_word(g));
		fz_arg(c, 2, fz_string(g, c, ""));
	} else {
		static const char *const names[] = {"fz", "", "nonexistent", "m"};
		fz_arg(c, 0, fz_string(g, c, names[fz_below(g, 4)]));
		fz_arg(c, 1, fz_chance(g, 80) ? 0x800 /* O_NONBLOCK */ : fz_word(g));
	}
}

static void b_swapon(struct fz_gen *g, struct fz_call *c)
{
	static const char *const files[] = {"f0", "f1", "f2", "d0", "/dev/null", "nonexistent"};
	fz_arg(c, 0, fz_string(g, c, files[fz_below(g, 6)]));
	fz_arg(c, 1, fz_chance(g, 70) ? 0 : fz_word(g));
}

/* A thread of the worker that repeats a call of words only (a close, a
 * shutdown, an unmapping) while the worker goes on: the races between a
 * descriptor's use and its end. */
static void b_thread(struct fz_gen *g, struct fz_call *c)
{
	struct race {
		__u16 nr;
		__u8 nargs;
		__u64 masks[3];
	};
	static const struct race races[] = {
		{__NR_close, 1, {KM_ANY}},
		{__NR_dup2, 2, {KM_ANY, KM_ANY}},
		{__NR_shutdown, 2, {KM_SOCK, 0}},
		{__NR_ftruncate64, 1, {KM_FILE}},
		{__NR_fsync, 1, {KM_RW}},
		{__NR_listen, 2, {KM_SOCK, 0}},
		{__NR_io_uring_enter, 1, {FZ_KM(FZ_K_URING)}},
		{__NR_epoll_ctl, 3, {FZ_KM(FZ_K_EPOLL), 0, KM_RW}},
		{__NR_munmap, 0, {0}},
		{__NR_madvise, 0, {0}},
		{__NR_mprotect, 0, {0}},
		{__NR_lseek, 1, {KM_RW}},
		{__NR_sched_yield, 0, {0}},
		{__NR_getpid, 0, {0}},
	};
	const struct race *r = &races[fz_below(g, sizeof races / sizeof races[0])];
	__u32 at = fz_space(g, c, 28);
	fz_put32(c, at, r->nr);
	for (unsigned int i = 0; i < 6; i++) {
		__u32 addr = at + 4 + 4 * i;
		__u32 v = fz_chance(g, 60) ? fz_below(g, 4) : fz_word(g);
		if (i < r->nargs && r->masks[i]) {
			int s = fz_slot_of(g, r->masks[i]);
			if (s >= 0) {
				fz_fix_in(c, addr, (unsigned int)s, FZ_FIX_IN);
				continue;
			}
		}
		if ((r->nr == __NR_munmap || r->nr == __NR_madvise || r->nr == __NR_mprotect) && i < 2)
			v = i == 0 ? fz_play_addr(g) : fz_play_len(g);
		if (r->nr == __NR_epoll_ctl && i == 1)
			v = 2; /* EPOLL_CTL_DEL */
		fz_put32(c, addr, v);
	}
	fz_arg(c, 0, at);
	fz_arg(c, 1, 1 + fz_below(g, 64));
}

FZ_TABLE(fz_proc_table, "proc", {OP(FZ_OP_SPAWN, "spawn"), .weight = 12, .nargs = 3, .build = b_spawn},
	 {SC(wait4), .weight = 10, .nargs = 4, .build = b_wait4}, {OP(FZ_OP_SWEEP, "sweep"), .weight = 0},
	 {OP(FZ_OP_THREAD, "thread"), .weight = 6, .nargs = 2, .build = b_thread},
	 {SC(waitid), .weight = 4, .nargs = 5, .build = b_waitid},
	 {SC(execve), .weight = 2, .nargs = 3, .build = b_execve},
	 {SC(execveat), .weight = 1, .nargs = 5, .build = b_execve}, {SC(getpid), .weight = 2},
	 {SC(getppid), .weight = 1}, {SC(getpgrp), .weight = 1}, {SC(gettid), .weight = 1}, {SC(getuid), .weight = 1},
	 {SC(geteuid), .weight = 1}, {SC(getgid), .weight = 1},
	 {SC(getresuid), .weight = 1, ARGS(A_OUT(NOLEN, 4), A_OUT(NOLEN, 4), A_OUT(NOLEN, 4))},
	 {SC(getresgid), .weight = 1, ARGS(A_OUT(NOLEN, 4), A_OUT(NOLEN, 4), A_OUT(NOLEN, 4))},
	 {SC(getgroups), .weight = 1, ARGS(A_INT(0, 64), A_OUT(NOLEN, 256))},
	 {SC(setgroups), .weight = 2, .nargs = 2, .build = b_setgroups}, {SC(setuid), .weight = 1, ARGS(A_ID)},
	 {SC(setgid), .weight = 1, ARGS(A_ID)}, {SC(setreuid), .weight = 1, ARGS(A_ID, A_ID)},
	 {SC(setregid), .weight = 1, ARGS(A_ID, A_ID)}, {SC(setresuid), .weight = 2, ARGS(A_ID, A_ID, A_ID)},
	 {SC(setresgid), .weight = 2, ARGS(A_ID, A_ID, A_ID)}, {SC(setfsuid), .weight = 1, ARGS(A_ID)},
	 {SC(setfsgid), .weight = 1, ARGS(A_ID)}, {SC(getegid), .weight = 1},
	 /* The 16-bit ids of the old ABI. */
	 {SC(getuid16), .weight = 1}, {SC(geteuid16), .weight = 1}, {SC(getgid16), .weight = 1},
	 {SC(getegid16), .weight = 1}, {SC(setuid16), .weight = 1, ARGS(A_ID)}, {SC(setgid16), .weight = 1, ARGS(A_ID)},
	 {SC(setreuid16), .weight = 1, ARGS(A_ID, A_ID)}, {SC(setregid16), .weight = 1, ARGS(A_ID, A_ID)},
	 {SC(setresuid16), .weight = 1, ARGS(A_ID, A_ID, A_ID)}, {SC(setresgid16), .weight = 1, ARGS(A_ID, A_ID, A_ID)},
	 {SC(getresuid16), .weight = 1, ARGS(A_OUT(NOLEN, 2), A_OUT(NOLEN, 2), A_OUT(NOLEN, 2))},
	 {SC(getresgid16), .weight = 1, ARGS(A_OUT(NOLEN, 2), A_OUT(NOLEN, 2), A_OUT(NOLEN, 2))},
	 {SC(setfsuid16), .weight = 1, ARGS(A_ID)}, {SC(setfsgid16), .weight = 1, ARGS(A_ID)},
	 {SC(getgroups16), .weight = 1, ARGS(A_INT(0, 64), A_OUT(NOLEN, 128))},
	 {SC(setgroups16), .weight = 1, .nargs = 2, .build = b_setgroups},
	 {SC(capget), .weight = 2, .nargs = 2, .build = b_capset},
	 {SC(capset), .weight = 2, .nargs = 2, .build = b_capset},
	 {SC(prctl), .weight = 10, .nargs = 5, .build = b_prctl},
	 {SC(personality), .weight = 1, ARGS(A_ENUM(personas))},
	 {SC(getrlimit), .weight = 1, ARGS(A_ENUM(rlimits), A_OUT(NOLEN, 8))},
	 {SC(setrlimit), .weight = 2, .nargs = 2, .build = b_rlimit},
	 {SC(prlimit64), .weight = 3, .nargs = 4, .build = b_rlimit},
	 {SC(getrusage), .weight = 1, ARGS(A_ENUM(rusage_who), A_OUT(NOLEN, 72))},
	 {SC(times), .weight = 1, ARGS(A_OUT(NOLEN, 16))}, {SC(sysinfo), .weight = 1, ARGS(A_OUT(NOLEN, 64))},
	 {SC(newuname), .weight = 1, ARGS(A_OUT(NOLEN, 390))},
	 {SC(sethostname), .weight = 1, .nargs = 2, .build = b_sethostname},
	 {SC(setdomainname), .weight = 1, .nargs = 2, .build = b_sethostname},
	 {SC(getrandom), .weight = 2, ARGS(A_OUT(1, 4096), A_LEN, A_FLAGS(getrandom_flags))},
	 {SC(setpgid), .weight = 2, ARGS(A_PID, A_PID)}, {SC(getpgid), .weight = 1, ARGS(A_PID)},
	 {SC(getsid), .weight = 1, ARGS(A_PID)}, {SC(setsid), .weight = 1},
	 {SC(getpriority), .weight = 1, ARGS(A_ENUM(prios), A_PID)},
	 {SC(setpriority), .weight = 2, ARGS(A_ENUM(prios), A_PID, A_INT(-20, 19))},
	 {SC(nice), .weight = 1, ARGS(A_INT(-20, 19))},
	 {SC(sched_setscheduler), .weight = 2, .nargs = 3, .build = b_sched_param},
	 {SC(sched_setparam), .weight = 1, .nargs = 2, .build = b_sched_param},
	 {SC(sched_getparam), .weight = 1, ARGS(A_PID, A_OUT(NOLEN, 4))},
	 {SC(sched_getscheduler), .weight = 1, ARGS(A_PID)},
	 {SC(sched_setattr), .weight = 3, .nargs = 3, .build = b_sched_attr},
	 {SC(sched_getattr), .weight = 2, .nargs = 4, .build = b_sched_attr},
	 {SC(sched_setaffinity), .weight = 1, .nargs = 3, .build = b_affinity},
	 {SC(sched_getaffinity), .weight = 1, ARGS(A_PID, A_INT(0, 128), A_OUT(NOLEN, 128))},
	 {SC(sched_yield), .weight = 2}, {SC(sched_get_priority_max), .weight = 1, ARGS(A_ENUM(policies))},
	 {SC(sched_get_priority_min), .weight = 1, ARGS(A_ENUM(policies))},
	 {SC(sched_rr_get_interval), .weight = 1, ARGS(A_PID, A_OUT(NOLEN, 16))},
	 {SC(sched_rr_get_interval_time32), .weight = 1, ARGS(A_PID, A_OUT(NOLEN, 8))},
	 {SC(getcpu), .weight = 1, ARGS(A_OUT(NOLEN, 4), A_OUT(NOLEN, 4), A_CONST(0))},
	 {SC(ioprio_set), .weight = 1, ARGS(A_INT(1, 3), A_PID, A_WORD)},
	 {SC(ioprio_get), .weight = 1, ARGS(A_INT(1, 3), A_PID)},
	 {SC(clock_gettime), .weight = 2, ARGS(A_ENUM(clocks), A_OUT(NOLEN, 16))},
	 {SC(clock_getres), .weight = 1, ARGS(A_ENUM(clocks), A_OUT(NOLEN, 16))},
	 {SC(clock_settime), .weight = 1, ARGS(A_ENUM(clocks), A_TIME)},
	 {SC(clock_gettime32), .weight = 1, ARGS(A_ENUM(clocks), A_OUT(NOLEN, 8))},
	 {SC(clock_getres_time32), .weight = 1, ARGS(A_ENUM(clocks), A_OUT(NOLEN, 8))},
	 {SC(clock_settime32), .weight = 1, ARGS(A_ENUM(clocks), A_TIME)},
	 {SC(clock_nanosleep_time32), .weight = 1, ARGS(A_ENUM(clocks), A_INT(0, 1), A_TIME, A_OUT(NOLEN, 8))},
	 {SC(clock_adjtime32), .weight = 1, .nargs = 2, .build = b_adjtimex},
	 {SC(settimeofday), .weight = 1, ARGS(A_TIME, A_PTR)},
	 {SC(clock_nanosleep), .weight = 3, ARGS(A_ENUM(clocks), A_INT(0, 1), A_TIME, A_OUT(NOLEN, 16))},
	 {SC(nanosleep_time32), .weight = 1, ARGS(A_TIME, A_OUT(NOLEN, 16))},
	 {SC(gettimeofday), .weight = 1, ARGS(A_OUT(NOLEN, 8), A_OUT(NOLEN, 8))},
	 {SC(adjtimex_time32), .weight = 1, .nargs = 1, .build = b_adjtimex},
	 {SC(clock_adjtime), .weight = 1, .nargs = 2, .build = b_adjtimex},
	 {SC(setitimer), .weight = 1, .nargs = 3, .build = b_itimer},
	 {SC(getitimer), .weight = 1, .nargs = 2, .build = b_itimer},
	 {SC(timer_create), .weight = 3, .nargs = 3, .build = b_timer_create},
	 {SC(timer_settime), .weight = 3, .nargs = 4, .build = b_timer_settime},
	 {SC(timer_gettime), .weight = 1, ARGS(A_RES(FZ_KM(FZ_K_TIMER)), A_OUT(NOLEN, 32))},
	 {SC(timer_settime32), .weight = 1, .nargs = 4, .build = b_timer_settime},
	 {SC(timer_gettime32), .weight = 1, ARGS(A_RES(FZ_KM(FZ_K_TIMER)), A_OUT(NOLEN, 16))},
	 {SC(timer_getoverrun), .weight = 1, ARGS(A_RES(FZ_KM(FZ_K_TIMER)))},
	 {SC(timer_delete), .weight = 2, ARGS(A_RES(FZ_KM(FZ_K_TIMER)))},
	 {SC(syslog), .weight = 1, .nargs = 3, .build = b_syslog},
	 {SC(set_tid_address), .weight = 1, ARGS(A_CONST(FZ_SHARED + 0x3f00))},
	 {SC(rseq), .weight = 2, ARGS(A_CONST(FZ_SHARED + 0x3e00), A_INT(0, 64), A_INT(0, 1), A_WORD)},
	 {SC(init_module), ROOT_ONLY, .weight = 1, .nargs = 3, .build = b_module},
	 {SC(finit_module), ROOT_ONLY, .weight = 1, .nargs = 3, .build = b_module},
	 {SC(delete_module), .weight = 1, .nargs = 2, .build = b_module},
	 {SC(swapon), .weight = 1, .nargs = 2, .build = b_swapon},
	 {SC(swapoff), .weight = 1, .nargs = 1, .build = b_swapon}, {SC(vhangup), .weight = 1},
	 {SC(restart_syscall), .weight = 1},
	 {SC(pciconfig_read), .weight = 1,
	  ARGS(A_INT(0, 2), A_INT(0, 255), A_INT(0, 256), A_INT(1, 4), A_OUT(NOLEN, 4))}, );
