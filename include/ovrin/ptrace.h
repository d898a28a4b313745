// Process tracing: the tracer-tracee link, the ptrace system call and its
// generic requests (kernel/ptrace.cpp), the requests of this processor and
// the system-call stops (arch/arm/kernel/ptrace.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/syscalls.h>
#include <ovrin/types.h>
#include <uapi/ovrin/ptrace.h>

struct cred;
struct list_head;
struct pid;
struct pt_regs;
struct task_struct;

// The task's ptrace word: traced, seized, and the tracer's options shifted
// up by PT_OPT_SHIFT.
#define PT_TRACED 0x1u
#define PT_SEIZED 0x10000u
#define PT_OPT_SHIFT 3
#define PT_EVENT_FLAG(event) (1u << (PT_OPT_SHIFT + (event)))
#define PT_TRACESYSGOOD (unsigned(PTOPT_TRACESYSGOOD) << PT_OPT_SHIFT)
#define PT_EXITKILL (unsigned(PTOPT_EXITKILL) << PT_OPT_SHIFT)
#define PT_OPT_BITS (unsigned(PTOPT_MASK) << PT_OPT_SHIFT)

__BEGIN_DECLS
// The processor's requests first; every other goes on to ptrace_request.
long arch_ptrace(struct task_struct *child, long request, unsigned long addr, unsigned long data);
long ptrace_request(struct task_struct *child, long request, unsigned long addr, unsigned long data);
// Undoes what the processor set up for a tracee being detached.
void ptrace_disable(struct task_struct *child);

// 0 or -EPERM: the rule behind ptrace_may_access.
int __ptrace_may_access(struct task_struct *task, unsigned int mode);

// A word of the tracee's memory at addr, stored at the tracer's data
// (0, -EIO, -EFAULT); and one written there (0 or -EIO).
int generic_ptrace_peekdata(struct task_struct *child, unsigned long addr, unsigned long data);
int generic_ptrace_pokedata(struct task_struct *child, unsigned long addr, unsigned long data);
// Bytes moved between the tracee's memory and buf (0 when the caller is
// not the tracer or may not see that memory).
int ptrace_access_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len, unsigned int gup_flags);
// Copies between the tracee's memory and the tracer's user memory: the
// bytes moved, -EIO when none could be, -EFAULT on the tracer's side.
int ptrace_readdata(struct task_struct *tsk, unsigned long src, user_ptr<void> dst, int len);
int ptrace_writedata(struct task_struct *tsk, user_ptr<const void> src, unsigned long dst, int len);

// The link (task-list lock held, interrupts off).
void __ptrace_link(struct task_struct *child, struct task_struct *new_parent, const struct cred *ptracer_cred);
void __ptrace_unlink(struct task_struct *child);
// An exiting tracer lets go of its tracees; those it releases as dead go
// on the list (task-list lock held).
void exit_ptrace(struct task_struct *tracer, struct list_head *dead);
// Whether a traced zombie just detached is now dead (task-list lock held).
bool __ptrace_detach_zombie(struct task_struct *tracer, struct task_struct *p);

// Event stops of the current task: the stop when the tracer asked for the
// event, with message as the event message.
void ptrace_event(int event, unsigned long message);
// A fork-type event carrying the pid as the tracer sees it.
void ptrace_event_pid(int event, struct pid *pid);
// Whether the tracer asked for the event.
bool ptrace_event_enabled(struct task_struct *task, int event);
// Fork: the new task's tracing, copied from its creator when it is to be
// traced too (task-list lock held).
void ptrace_init_task(struct task_struct *child, bool ptrace);

// The system-call stop of the current task (message 1 at entry, 2 at
// exit): true when a fatal signal is pending afterwards.
bool ptrace_report_syscall(struct pt_regs *regs, unsigned long message);
__END_DECLS
