// Signal numbers and codes, the kernel's view of a handler (k_sigaction)
// and of a signal about to be delivered (ksignal), and the calls through
// which architecture code raises signals, asks about pending ones and
// builds and unwinds handler frames.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/types.h>
#include <uapi/asm/signal.h>
#include <ovrin/user_ptr.h>

#define ILL_ILLOPC 1
#define ILL_ILLTRP 4
#define SEGV_MAPERR 1
#define SEGV_ACCERR 2
#define BUS_ADRALN 1
#define BUS_ADRERR 2
#define BUS_OBJERR 3
#define FPE_FLTDIV 3
#define FPE_FLTOVF 4
#define FPE_FLTUND 5
#define FPE_FLTRES 6
#define FPE_FLTINV 7
#define TRAP_BRKPT 1

// Handler values: the default action, ignore, and (kernel threads only)
// "only when the kernel forces it".
#define SIG_DFL ((__sighandler_t)0)
#define SIG_IGN ((__sighandler_t)1)
#define SIG_KTHREAD_KERNEL ((__sighandler_t)3)

// Job-control bits of task_struct.jobctl.
#define JC_STOP_SIGMASK 0xffffUL
#define JC_STOP_DEQUEUED (1UL << 16)
#define JC_STOP_PENDING (1UL << 17)
#define JC_STOP_CONSUME (1UL << 18)
#define JC_TRAP_STOP (1UL << 19)
#define JC_TRAP_NOTIFY (1UL << 20)
#define JC_TRAPPING (1UL << 21)
#define JC_LISTENING (1UL << 22)
#define JC_TRAP_FREEZE (1UL << 23)
#define JC_TRAP_MASK (JC_TRAP_STOP | JC_TRAP_NOTIFY)
#define JC_PENDING_MASK (JC_TRAP_MASK | JC_STOP_PENDING)

// The sentinels a sender passes instead of a record: as if sent by kill
// from the current task, or by the kernel.
#define SIG_INFO_USER ((kernel_siginfo_t *)0)
#define SIG_INFO_KERNEL ((kernel_siginfo_t *)1)

// Codes.
#define SI_USER 0
#define SICODE_KERNEL 0x80
#define SI_QUEUE -1
#define SI_TIMER -2
#define SI_MESGQ -3
#define SI_ASYNCIO -4
#define SICODE_SIGIO -5
#define SICODE_TKILL -6
#define SICODE_DETHREAD -7
#define SICODE_ASYNCNL -60
#define CLD_EXITED 1
#define CLD_KILLED 2
#define CLD_DUMPED 3
#define CLD_TRAPPED 4
#define CLD_STOPPED 5
#define CLD_CONTINUED 6
#define BUS_MEMERR_REQUIRED 4
#define BUS_MEMERR_OPTIONAL 5
#define SEGV_BOUNDS 3
#define SEGV_PKEY 4
#define TRAP_HWBREAK 4

struct task_struct;
struct pt_regs;
struct restart_block;

struct sigaction {
	__sighandler_t sa_handler;
	unsigned long sa_flags;
	__sigrestore_t sa_restorer;
	sigset_t sa_mask;
};

struct k_sigaction {
	struct sigaction sa;
};

typedef struct siginfo kernel_siginfo_t;

// A signal chosen for delivery to a user handler.
struct ksignal {
	struct k_sigaction ka;
	kernel_siginfo_t info;
	int sig;
};

inline void sigdelsetmask(sigset_t *set, unsigned long mask)
{
	set->sig[0] &= ~mask;
}
inline unsigned long sigmask(int sig)
{
	return 1UL << (sig - 1);
}
inline void sigemptyset(sigset_t *set)
{
	set->sig[0] = set->sig[1] = 0;
}
// Every signal but those in mask (a first-word mask).
inline void siginitsetinv(sigset_t *set, unsigned long mask)
{
	set->sig[0] = ~mask;
	set->sig[1] = ~0UL;
}
inline void sigaddset(sigset_t *set, int sig)
{
	set->sig[(sig - 1) / _NSIG_BPW] |= 1UL << ((sig - 1) % _NSIG_BPW);
}
inline void sigdelset(sigset_t *set, int sig)
{
	set->sig[(sig - 1) / _NSIG_BPW] &= ~(1UL << ((sig - 1) % _NSIG_BPW));
}
inline bool sigismember(const sigset_t *set, int sig)
{
	return (set->sig[(sig - 1) / _NSIG_BPW] >> ((sig - 1) % _NSIG_BPW)) & 1;
}
inline bool sigisemptyset(const sigset_t *set)
{
	return !(set->sig[0] | set->sig[1]);
}

__BEGIN_DECLS
// Forces a signal with a code and fault address on the current task.
int force_sig_fault(int sig, int code, user_ptr<void> addr);
void force_sig(int sig);
int send_sig(int sig, struct task_struct *p, int priv);
// Sets a new task's signal-pending flag when signals wait for it.
void calculate_sigpending(void);
// Ends the current task after an oops (a panic once oops_limit is reached).
__noreturn void make_task_dead(int signr);
void blkcg_maybe_throttle_current(void);

// True when a signal with a user handler is to be delivered (ksig filled).
bool get_signal(struct ksignal *ksig);
// After a frame was built (or not): SIGSEGV on failure, else the
// handler's mask and the signal are blocked.
void signal_setup_done(int failed, struct ksignal *ksig, int stepping);
// SIGSEGV because a handler could not be set up (a failing SIGSEGV
// handler is reset to the default first).
void force_sigsegv(int sig);
int force_sig_fault_to_task(int sig, int code, user_ptr<void> addr, struct task_struct *t);
// The same record sent, not forced: a task that ignores or blocks the
// signal keeps its choice.
int send_sig_fault(int sig, int code, user_ptr<void> addr, struct task_struct *t);
// A memory error (code BUS_MEMERR_REQUIRED or BUS_MEMERR_OPTIONAL; a
// warning for any other) at addr, lsb the lowest significant bit of the
// corrupted range: SIGBUS sent to t, or forced on the current task.
int send_sig_mceerr(int code, user_ptr<void> addr, short lsb, struct task_struct *t);
int force_sig_mceerr(int code, user_ptr<void> addr, short lsb);
// SIGSEGV forced for an access outside the bounds [lower, upper], and for
// one a protection key refused.
int force_sig_bnderr(user_ptr<void> addr, user_ptr<void> lower, user_ptr<void> upper);
int force_sig_pkuerr(user_ptr<void> addr, u32 pkey);
// SIGTRAP forced with an error number, for a tracer's failed request.
int force_sig_ptrace_errno_trap(int errno_, user_ptr<void> addr);
// Job control: a stop of the group (lock held; true when the thread
// stopped and came back unlocked), the thread's part in it, and the
// SIGCHLD report of a stop, trap or continue.
bool do_signal_stop(int signr);
bool task_participate_group_stop(struct task_struct *task);
void do_notify_parent_cldstop(struct task_struct *tsk, bool for_ptracer, int why);
// A stop for the tracer (lock held on entry and return).
void ptrace_stop(int exit_code, int why, int clear_code, kernel_siginfo_t *info);
void ptrace_do_notify(int signr, int exit_code, int why);
void ptrace_notify(int exit_code);
// Sets job-control bits of the task (its handler table locked): false when
// it is dying and can take no more.
bool task_set_jobctl_pending(struct task_struct *task, unsigned long mask);
// The first step of a thread's exit: no more group-wide signals.
void exit_signals(struct task_struct *tsk);
// The core dump of a fatal signal.
void do_coredump(const kernel_siginfo_t *info);
// The blocked mask: set_current_blocked never blocks SIGKILL or SIGSTOP;
// __set_task_blocked (siglock held) hands the shared signals the task
// stops taking to its other threads; sigprocmask applies SIG_BLOCK,
// SIG_UNBLOCK or SIG_SETMASK (-EINVAL for another how).
void set_current_blocked(sigset_t *set);
void __set_current_blocked(const sigset_t *set);
void __set_task_blocked(struct task_struct *tsk, const sigset_t *newset);
int sigprocmask(int how, sigset_t *set, sigset_t *oldset);
// The blocked signals that are pending, privately or for the group.
void do_sigpending(sigset_t *set);
// Reads and (unless act is null) replaces a signal's action: 0 or -EINVAL.
int do_sigaction(int sig, struct k_sigaction *act, struct k_sigaction *oact);
// Waits with set as the mask until a signal is pending: -ERESTARTNOHAND.
long sigsuspend(sigset_t *set);
// Whether sp is on the (armed) alternate stack.
bool on_sig_stack(unsigned long sp);
// Puts back the mask a system call like sigsuspend saved, if it did.
void restore_saved_sigmask(void);
int copy_siginfo_to_user(user_ptr<struct siginfo> to, const kernel_siginfo_t *from);
int __save_altstack(user_ptr<stack_t> uss, unsigned long sp);
int restore_altstack(user_ptr<const stack_t> uss);
long do_no_restart_syscall(struct restart_block *param);
// Installs a caller's mask for the length of a call (saved, restored on the
// way out): 0, -EINVAL for a size other than sigset_t's, -EFAULT.  A NULL
// mask changes nothing.
int set_user_sigmask(user_ptr<const sigset_t> umask, size_t sigsetsize);
__END_DECLS

// At the end of a call that may have installed a mask: keeps it for the
// signal delivery of an interrupted call, else puts the saved one back.
inline void restore_saved_sigmask_unless(bool interrupted)
{
	if (interrupted)
		WARN_ON(!signal_pending(get_current()));
	else
		restore_saved_sigmask();
}
