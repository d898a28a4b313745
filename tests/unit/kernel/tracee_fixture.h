// A traced child for tests and benchmarks: a child of the boot task that
// behaves as a user thread (it takes its signals where a user thread goes
// back to user space, and makes a "system call" through the entry and
// exit hooks when asked), which the boot task traces.
#pragma once

#include "ovtest.h"

#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <ovrin/err.h>
#include <ovrin/ptrace.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>
#include <uapi/ovrin/wait.h>
#include "../image/image.h"

namespace tracee_fixture {

constexpr long STOPPED = TASK_WAKEKILL | __TASK_STOPPED;
constexpr long TRACED = TASK_WAKEKILL | __TASK_TRACED;
constexpr unsigned long ORIG_R0 = 0x5e5e;
constexpr unsigned long USER_IP = 0x1c1c;

// What the tracee was asked to do and what came of it.  Static: a tracee
// left asleep by a failed check never points into a finished test's stack.
struct tracee_record {
	int call_nr;		// a call to make when woken (0: none)
	int ran_nr;		// the number the entry hook let run (-1: skipped)
	unsigned long ip_after; // ip once the call is over
	long exit_code;		// when nonzero, exit with it when woken
};
inline tracee_record tr;

inline int tracee_main(void *)
{
	current->flags &= ~PF_KTHREAD;
	struct pt_regs *regs = task_pt_regs(current);
	memset(regs, 0, sizeof *regs);
	regs->ARM_cpsr = USR_MODE;
	regs->ARM_pc = 0x8000;
	regs->ARM_sp = 0x7ff0;
	regs->ARM_ip = USER_IP;
	regs->ARM_r0 = regs->ARM_ORIG_r0 = ORIG_R0;
	for (int i = 1; i < 6; i++)
		regs->uregs[i] = 0x100 + unsigned(i);
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (READ_ONCE(tr.exit_code)) {
			__set_current_state(TASK_RUNNING);
			do_exit(tr.exit_code);
		}
		if (READ_ONCE(tr.call_nr)) {
			__set_current_state(TASK_RUNNING);
			int nr = syscall_trace_enter(regs, tr.call_nr);
			tr.ran_nr = nr;
			if (nr != -1)
				regs->ARM_r0 = 1000 + unsigned(nr);
			syscall_trace_exit(regs);
			tr.ip_after = regs->ARM_ip;
			tr.call_nr = 0;
			continue;
		}
		if (!signal_pending(current)) {
			schedule();
			continue;
		}
		__set_current_state(TASK_RUNNING);
		struct ksignal k;
		get_signal(&k);
	}
}

inline void settle()
{
	schedule();
}

// A child of the boot task, running its loop; killed and reaped at the end.
class child {
public:
	child()
	{
		tr = {};
		struct task_struct *me = get_current();
		saved_flags_ = me->flags;
		me->flags |= PF_KTHREAD;
		task_ = unit_thread_create(tracee_main, nullptr, 0);
		me->flags = saved_flags_;
		BUG_ON(IS_ERR(task_));
		get_task_struct(task_);
		settle();
		pid = task_->pid;
	}
	~child()
	{
		if (task_->state != TASK_DEAD)
			send_sig_info(SIGKILL, SIG_INFO_KERNEL, task_);
		settle();
		while (kernel_wait4(-1, user_ptr<int>(), WNOHANG | __WALL, nullptr) > 0) {
		}
		put_task_struct(task_);
		flush_sigqueue(&get_current()->signal->shared_pending);
		flush_sigqueue(&get_current()->pending);
		recalc_sigpending();
	}
	child(const child &) = delete;

	struct task_struct *task() const { return task_; }
	struct pt_regs *regs() const { return task_pt_regs(task_); }
	// The status a wait reports now (0: nothing to report).
	int wait_status()
	{
		int status = 0;
		long r = kernel_wait4(pid, ovtest_user(&status), WNOHANG | __WALL, nullptr);
		return r == pid ? status : 0;
	}
	// Attached and stopped in the attach's SIGSTOP.
	void attach()
	{
		BUG_ON(sys_ptrace(PTREQ_ATTACH, pid, 0, 0) != 0);
		settle();
	}
	// Makes the call nr, up to its first stop.
	void call(int nr)
	{
		tr.call_nr = nr;
		wake_up_process(task_);
		settle();
	}

	int pid;

private:
	struct task_struct *task_;
	unsigned int saved_flags_;
};

} // namespace tracee_fixture
