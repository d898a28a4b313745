// Stand-in for the tracing hooks of system calls and breakpoints until
// ptrace is built: a traced call runs unchanged (the hooks record that
// they ran; a test may make the entry hook return another number), a
// breakpoint raises SIGTRAP at the breakpoint's address; any task may
// reach any other's address space (mm_access) unless a test says no;
// ptrace_may_access applies the ownership rule alone.
#include <asm/ptrace.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/mm_struct.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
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

// The access rule without security modules: a thread of the same process,
// or a caller whose (file-system or real) ids are all of the target's and
// whose target is dumpable, or one holding CAP_SYS_PTRACE.
extern "C" bool ptrace_may_access(struct task_struct *task, unsigned int mode)
{
	if (task->signal && task->signal == current->signal)
		return true;
	const struct cred *cred = current_cred();
	const struct cred *tcred = task->real_cred ? task->real_cred : task->cred;
	kuid_t caller_uid = (mode & PTRACE_MODE_FSCREDS) ? cred->fsuid : cred->uid;
	kgid_t caller_gid = (mode & PTRACE_MODE_FSCREDS) ? cred->fsgid : cred->gid;
	bool same_ids = tcred && uid_eq(caller_uid, tcred->euid) && uid_eq(caller_uid, tcred->suid) &&
			uid_eq(caller_uid, tcred->uid) && gid_eq(caller_gid, tcred->egid) &&
			gid_eq(caller_gid, tcred->sgid) && gid_eq(caller_gid, tcred->gid);
	bool privileged = cap_raised(cred->cap_effective, CAP_SYS_PTRACE);
	if (!same_ids && !privileged)
		return false;
	struct mm_struct *mm = task->mm;
	if (mm && get_dumpable(mm) != 1 && !privileged)
		return false;
	return true;
}

// No task is traced yet, so no tracer stands in an exec's way.
extern "C" bool ptracer_capable(struct task_struct *, struct user_namespace *)
{
	return true;
}
