// Stand-in for the signal core and the task's architecture state until
// process management is built: signals raised on the current task are
// recorded (the last one, and a count; whether one is pending is the
// scheduler stand-in's per-task state), ending a
// task panics (a test may make it record and return); one fault record and personality 0 (the native
// ABI) for the one task.  Signal delivery on the way to user mode clears
// the signal bits (after a test's stand-in for frame building, if set) and
// says "no restart", unless a test set a result.  Raising a signal sets the
// signal-pending bit of the current thread.
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <ovrin/panic.h>
#include <ovrin/signal.h>

extern "C" {

struct stub_signal_record {
	int sig, code;
	unsigned long addr;
	unsigned count;
	int dead_signr; // the signal make_task_dead was given, 0 if never called
	unsigned do_signal_calls;
	int do_signal_result; // returned once by the next do_signal
	int do_signal_syscall; // its syscall argument
	// Stands in for building a signal frame: called by do_signal when set.
	void (*deliver)(struct pt_regs *regs);
};
constinit struct stub_signal_record stub_signal = {};

namespace {
constinit struct thread_struct stub_thread = {};
}

__weak struct thread_struct *task_thread(struct task_struct *)
{
	return &stub_thread;
}

__weak unsigned int current_personality(void)
{
	return 0;
}

__weak int force_sig_fault(int sig, int code, void __user *addr)
{
	stub_signal.sig = sig;
	stub_signal.code = code;
	stub_signal.addr = reinterpret_cast<unsigned long>(addr);
	stub_signal.count++;
	current_thread_info()->flags |= _TIF_SIGPENDING;
	return 0;
}

__weak void force_sig(int sig)
{
	force_sig_fault(sig, 0, nullptr);
}

__weak int send_sig(int sig, struct task_struct *, int)
{
	force_sig_fault(sig, 0, nullptr);
	return 0;
}

// There is no task to end but the boot code: that is fatal, unless a test
// asked to watch the call and carry on.
constinit bool stub_task_dead_returns = false;

__weak void make_task_dead(int signr)
{
	stub_signal.dead_signr = signr;
	if (!stub_task_dead_returns)
		panic("Attempted to kill the boot task (signal %d)", signr);
}

__weak int do_signal(struct pt_regs *regs, int syscall)
{
	stub_signal.do_signal_calls++;
	if (stub_signal.deliver)
		stub_signal.deliver(regs);
	stub_signal.do_signal_syscall = syscall;
	current_thread_info()->flags &= ~(_TIF_SIGPENDING | _TIF_NOTIFY_SIGNAL);
	// Only a call can be restarted.
	if (!syscall)
		return 0;
	int r = stub_signal.do_signal_result;
	stub_signal.do_signal_result = 0;
	if (r)
		regs->ARM_r0 = regs->ARM_ORIG_r0; // the call starts again with its first argument
	return r;
}

__weak void task_work_run(void) {}
__weak void blkcg_maybe_throttle_current(void) {}
}
