// Stand-in for the tracing hooks of system calls and breakpoints until
// ptrace is built: a traced call runs unchanged (the hooks record that
// they ran; a test may make the entry hook return another number), a
// breakpoint raises SIGTRAP at the breakpoint's address; any task may
// reach any other's address space (mm_access) unless a test says no.
#include <asm/ptrace.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/sched_mm.h>
#include <ovrin/signal.h>

#include "ptrace.h"

extern "C" {

constinit struct stub_ptrace_record stub_ptrace = {};

__weak int syscall_trace_enter(struct pt_regs *regs, int scno)
{
	if (stub_ptrace.on_enter)
		stub_ptrace.on_enter(regs, scno);
	stub_ptrace.enter_calls++;
	stub_ptrace.entered_scno = scno;
	return stub_ptrace.replace_scno ? stub_ptrace.new_scno : scno;
}

__weak void syscall_trace_exit(struct pt_regs *)
{
	stub_ptrace.exit_calls++;
}

__weak void ptrace_break(struct pt_regs *regs)
{
	force_sig_fault(SIGTRAP, TRAP_BRKPT, user_ptr<void>(regs->ARM_pc));
}
}

// Every task may reach every other, unless a test says otherwise.
extern "C" struct mm_struct *mm_access(struct task_struct *task, unsigned int)
{
	if (stub_ptrace.access_error)
		return static_cast<struct mm_struct *>(ERR_PTR(stub_ptrace.access_error));
	return get_task_mm(task);
}

// No task is traced yet, so no tracer stands in an exec's way.
extern "C" bool ptracer_capable(struct task_struct *, struct user_namespace *)
{
	return true;
}
