// Stand-in for the signal core and the task's architecture state until
// process management is built: signals raised on the current task are
// recorded (the last one, and a count), nothing is ever pending, ending a
// task panics (a test may make it record and return); personality 0 for
// every task.  Signal delivery on the way to user mode clears
// the signal bits and says "no restart", unless a test set a result.
#include <asm/processor.h>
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
};
constinit struct stub_signal_record stub_signal = {};
constinit bool stub_fatal_signal_pending = false;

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

__weak bool signal_pending(struct task_struct *)
{
	return stub_fatal_signal_pending;
}

__weak bool fatal_signal_pending(struct task_struct *)
{
	return stub_fatal_signal_pending;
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

__weak int do_signal(struct pt_regs *, int syscall)
{
	stub_signal.do_signal_calls++;
	stub_signal.do_signal_syscall = syscall;
	current_thread_info()->flags &= ~(_TIF_SIGPENDING | _TIF_NOTIFY_SIGNAL);
	int r = stub_signal.do_signal_result;
	stub_signal.do_signal_result = 0;
	return r;
}

__weak void task_work_run(void) {}
__weak void blkcg_maybe_throttle_current(void) {}
}
