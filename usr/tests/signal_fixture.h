/* What the signal test programs share: a signal set as one number, the
 * handler and mask calls they make, a child's status, and handlers that
 * note what they saw. */
#pragma once

#include <ovrin/errno.h>
#include <ovrin/signal.h>
#include <ovrin/ucontext.h>
#include <user/string.h>
#include <user/syscall.h>

/* A signal set as one 64-bit number: bit n - 1 for signal n, the layout
 * of sigset_t. */
typedef unsigned long long sigbits;
#define BIT(sig) (1ULL << ((sig)-1))
#define ALL_BUT_KILL_AND_STOP (~0ULL & ~(BIT(SIGKILL) | BIT(SIGSTOP)))

typedef void (*info_handler_t)(int, siginfo_t *, void *);

static inline long set_handler(int sig, void *handler, unsigned long flags, sigbits mask)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof sa);
	sa.sa_handler = (__sighandler_t)handler;
	sa.sa_flags = flags;
	memcpy(&sa.sa_mask, &mask, sizeof mask);
	return sys_rt_sigaction(sig, &sa, 0);
}

static inline void set_default(int sig)
{
	set_handler(sig, SIG_DFL, 0, 0);
}

static inline sigbits blocked_now(void)
{
	sigbits set = 0;
	sys_rt_sigprocmask(SIG_BLOCK, 0, &set);
	return set;
}

static inline void set_blocked(sigbits mask)
{
	sys_rt_sigprocmask(SIG_SETMASK, &mask, 0);
}

static inline sigbits pending_now(void)
{
	sigbits set = 0;
	sys_rt_sigpending(&set);
	return set;
}

static inline sigbits bits_of(volatile const sigset_t *set)
{
	return set->sig[0] | (sigbits)set->sig[1] << 32;
}

/* The status wait4 reports for a child that ran fn. */
static inline int status_of_child(void (*fn)(void))
{
	long pid = sys_fork();
	if (pid == 0) {
		fn();
		sys_exit_group(99);
	}
	if (sys_failed(pid))
		return -1;
	int status = -1;
	long w;
	do
		w = sys_wait4((int)pid, &status, 0, 0);
	while (w == -EINTR);
	return w == pid ? status : -1;
}

/* What the handlers saw. */
static volatile int handled, depth, max_depth, last_sig;
static volatile siginfo_t last_info;
static volatile struct ucontext last_uc;
static volatile sigbits blocked_inside;
static volatile unsigned long sp_inside;
static volatile stack_t alt_inside;

static inline void reset_notes(void)
{
	handled = depth = max_depth = last_sig = 0;
	memset((void *)&last_info, 0, sizeof last_info);
	memset((void *)&last_uc, 0, sizeof last_uc);
	blocked_inside = sp_inside = 0;
}

static inline void counting_handler(int sig)
{
	handled++;
	last_sig = sig;
	blocked_inside = blocked_now();
}

static inline void info_handler(int sig, siginfo_t *si, void *ctx)
{
	handled++;
	last_sig = sig;
	memcpy((void *)&last_info, si, sizeof *si);
	memcpy((void *)&last_uc, ctx, sizeof last_uc);
	blocked_inside = blocked_now();
}
