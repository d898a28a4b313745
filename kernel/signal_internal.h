// What the signal core's files share: the core (signal.cpp: queues,
// sending, permission), the sending calls (signal_send.cpp), delivery
// (signal_deliver.cpp) and the signal-handling calls (signal_calls.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/string.h>

// The classes of signals by their default action (the real-time signals
// are in none).
static constexpr unsigned long M(int sig)
{
	return 1UL << (sig - 1);
}
static constexpr unsigned long KERNEL_ONLY_MASK = M(SIGKILL) | M(SIGSTOP);
static constexpr unsigned long STOP_MASK = M(SIGSTOP) | M(SIGTSTP) | M(SIGTTIN) | M(SIGTTOU);
static constexpr unsigned long IGNORE_MASK = M(SIGCHLD) | M(SIGCONT) | M(SIGURG) | M(28);
static constexpr unsigned long COREDUMP_MASK = M(SIGQUIT) | M(SIGILL) | M(SIGTRAP) | M(SIGABRT) | M(SIGBUS) |
					       M(SIGFPE) | M(SIGSEGV) | M(SIGXCPU) | M(SIGXFSZ) | M(SIGSYS);

inline bool in_class(int sig, unsigned long mask)
{
	return sig < SIGRTMIN && (M(sig) & mask);
}

inline bool sig_kernel_only(int sig)
{
	return in_class(sig, KERNEL_ONLY_MASK);
}
inline bool sig_kernel_stop(int sig)
{
	return in_class(sig, STOP_MASK);
}
inline bool sig_kernel_ignore(int sig)
{
	return in_class(sig, IGNORE_MASK);
}
inline bool sig_kernel_coredump(int sig)
{
	return in_class(sig, COREDUMP_MASK);
}

inline bool has_pending_signals(const sigset_t *signal, const sigset_t *blocked)
{
	return (signal->sig[0] & ~blocked->sig[0]) | (signal->sig[1] & ~blocked->sig[1]);
}

inline void clear_siginfo(kernel_siginfo_t *info)
{
	memset(info, 0, sizeof *info);
}

inline void signal_wake_up(struct task_struct *t, bool fatal)
{
	signal_wake_up_state(t, fatal ? TASK_WAKEKILL : 0);
}

__BEGIN_DECLS
// Whether a handler value leaves the signal unseen: SIG_IGN, or SIG_DFL
// for a signal whose default is to ignore it.
bool sig_handler_ignored(__sighandler_t handler, int sig);
// Hands the group's pending signals in which that tsk stops taking to
// threads that can take them (siglock held).
void signal_retarget_shared(struct task_struct *tsk, sigset_t *which);
// The trap bits of a group stop the tracer is told of, cleared.
void clear_jobctl_trapping(struct task_struct *t);
// Tells a seized tracee's tracer of a group stop it takes part in.
void ptrace_trap_notify(struct task_struct *t);
// The record of a signal sent from user space (si_pid, si_uid: the sender).
void fill_user_info(kernel_siginfo_t *info, int sig, int code);
// A signal to one thread (tgid > 0: of that process), with permission.
int do_tkill(pid_t tgid, pid_t pid, int sig, kernel_siginfo_t *info);
// kill's targets: a process, a process group, or everyone.
int kill_something_info(int sig, kernel_siginfo_t *info, pid_t pid);
// Whether a record from user space claims a code only the kernel may send.
bool bad_user_code(const kernel_siginfo_t *info, bool to_self);
// A record from user space for sig, checked.
int copy_siginfo_from_user_any(kernel_siginfo_t *info, int sig, user_ptr<const struct siginfo> from);
__END_DECLS
