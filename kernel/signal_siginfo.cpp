// Signal information records: the layout each signal and code gives a
// record, and its copies to and from user space (a record from user space
// checked for a code and layout the kernel knows).
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <ovrin/audit.h>
#include <ovrin/freezer.h>
#include <ovrin/cgroup.h>
#include <ovrin/task.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/kstrtox.h>
#include <ovrin/mm_struct.h>
#include <ovrin/pid.h>
#include <ovrin/posix-timers.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/ratelimit.h>
#include <ovrin/jiffies.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/task_work.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/signalfd.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/trace_signal.h>
#include <ovrin/uaccess.h>
#include <ovrin/wait_bit.h>

#include "signal_internal.h"

namespace {

// The signal-specific codes of a classic signal go up to this (0: none),
// and what they describe.
struct code_filter {
	int limit;
	enum siginfo_layout layout;
};

code_filter signal_codes(unsigned int sig)
{
	switch (sig) {
	case SIGILL:
		return {11, SIL_FAULT};
	case SIGFPE:
		return {15, SIL_FAULT};
	case SIGSEGV:
		return {9, SIL_FAULT};
	case SIGBUS:
		return {5, SIL_FAULT};
	case SIGTRAP:
		return {5, SIL_FAULT};
	case SIGCHLD:
		return {6, SIL_CHLD};
	case SIGPOLL:
		return {6, SIL_POLL};
	case SIGSYS:
		return {1, SIL_SYS};
	default:
		return {0, SIL_KILL};
	}
}

} // namespace

extern "C" enum siginfo_layout siginfo_layout(unsigned int sig, int si_code)
{
	if (si_code > 0 && si_code < SICODE_KERNEL) {
		code_filter f = signal_codes(sig);
		if (sig < SIGRTMIN && si_code <= f.limit) {
			enum siginfo_layout layout = f.layout;
			if (sig == SIGBUS && si_code >= BUS_MEMERR_REQUIRED && si_code <= BUS_MEMERR_OPTIONAL)
				layout = SIL_FAULT_MCEERR;
			else if (sig == SIGSEGV && si_code == SEGV_BOUNDS)
				layout = SIL_FAULT_BNDERR;
			else if (sig == SIGSEGV && si_code == SEGV_PKEY)
				layout = SIL_FAULT_PKUERR;
			return layout;
		}
		return si_code <= 6 ? SIL_POLL : SIL_KILL;
	}
	if (si_code == SI_TIMER)
		return SIL_TIMER;
	if (si_code == SICODE_SIGIO)
		return SIL_POLL;
	if (si_code < 0)
		return SIL_RT;
	return SIL_KILL;
}

namespace {

bool known_siginfo_layout(unsigned int sig, int si_code)
{
	if (si_code == SICODE_KERNEL)
		return true;
	if (si_code > 0 && si_code < SICODE_KERNEL) {
		int limit = sig < SIGRTMIN ? signal_codes(sig).limit : 0;
		return si_code <= (limit ? limit : 6);
	}
	return (si_code >= SICODE_DETHREAD && si_code <= 0) || si_code == SICODE_ASYNCNL;
}

int post_copy_siginfo_from_user(const kernel_siginfo_t *info, user_ptr<const struct siginfo> from)
{
	if (known_siginfo_layout(static_cast<unsigned int>(info->si_signo), info->si_code))
		return 0;
	int ret = check_zeroed_user(from.cast<const char>() + 32, sizeof(struct siginfo) - 32);
	if (ret < 0)
		return -EFAULT;
	return ret ? 0 : -E2BIG;
}

} // namespace

// rt_sigqueueinfo's copy: the call's signal number goes into the record
// before its tail is judged.
extern "C" int copy_siginfo_from_user_any(kernel_siginfo_t *info, int sig, user_ptr<const struct siginfo> from)
{
	clear_siginfo(info);
	if (copy_from_user(info, from.cast<const char>(), 32))
		return -EFAULT;
	info->si_signo = sig;
	return post_copy_siginfo_from_user(info, from);
}

extern "C" int copy_siginfo_to_user(user_ptr<struct siginfo> to, const kernel_siginfo_t *from)
{
	if (copy_to_user(to.cast<char>(), from, 32))
		return -EFAULT;
	if (clear_user(to.cast<char>() + 32, sizeof(struct siginfo) - 32))
		return -EFAULT;
	return 0;
}

extern "C" int copy_siginfo_from_user(kernel_siginfo_t *to, user_ptr<const struct siginfo> from)
{
	clear_siginfo(to);
	if (copy_from_user(to, from.cast<const char>(), 32))
		return -EFAULT;
	return post_copy_siginfo_from_user(to, from);
}
