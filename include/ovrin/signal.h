// Signal numbers and codes, and the calls through which architecture code
// raises signals and asks about pending ones.
#pragma once

#include <ovrin/compiler.h>

#define SIGHUP 1
#define SIGINT 2
#define SIGQUIT 3
#define SIGILL 4
#define SIGTRAP 5
#define SIGABRT 6
#define SIGBUS 7
#define SIGFPE 8
#define SIGKILL 9
#define SIGUSR1 10
#define SIGSEGV 11
#define SIGUSR2 12

#define ILL_ILLOPC 1
#define ILL_ILLTRP 4
#define SEGV_MAPERR 1
#define SEGV_ACCERR 2
#define BUS_ADRALN 1
#define BUS_ADRERR 2
#define BUS_OBJERR 3
#define TRAP_BRKPT 1

#define SA_RESTART 0x10000000

// Restart codes a system call may return when a signal interrupts it.
#define ERESTARTSYS 512
#define ERESTARTNOINTR 513
#define ERESTARTNOHAND 514
#define ERESTART_RESTARTBLOCK 516

struct task_struct;
struct pt_regs;

__BEGIN_DECLS
// Forces a signal with a code and fault address on the current task.
int force_sig_fault(int sig, int code, void __user *addr);
void force_sig(int sig);
int send_sig(int sig, struct task_struct *p, int priv);
bool signal_pending(struct task_struct *p);
bool fatal_signal_pending(struct task_struct *p);
// Ends the current task after an oops.
void make_task_dead(int signr);
// Delivers pending signals on the way back to user mode: 0, or the restart
// code of an interrupted call to re-issue in the kernel.
int do_signal(struct pt_regs *regs, int syscall);
void task_work_run(void);
void blkcg_maybe_throttle_current(void);
__END_DECLS
