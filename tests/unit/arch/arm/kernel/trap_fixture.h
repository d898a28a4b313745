// Shared by the trap, system-call and fault tests: a register frame to
// hand to the handlers, a scope that resets the stand-ins' records and
// makes the boot task take signals as a user task does (with their
// information), a look at the signals queued on it, and a child task to
// run a step that oopses (an oops ends the task that took it).
#pragma once

#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <asm/uaccess.h>
#include <ovrin/mm_fault.h>
#include <ovrin/panic.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/string.h>
#include <stubs/sched.h>

#include "../../../kernel/child_fixture.h"

// A frame of the given mode with recognisable register values: rN = N * 0x11111111 (r0 = 0x0).
inline struct svc_pt_regs make_frame(unsigned long mode, unsigned long pc)
{
	struct svc_pt_regs f;
	for (int i = 0; i < 18; i++)
		f.regs.uregs[i] = 0x11111111ul * unsigned(i);
	f.regs.ARM_pc = pc;
	f.regs.ARM_cpsr = mode;
	f.regs.ARM_ORIG_r0 = ~0ul;
	f.dacr = 0x51;
	f.addr_limit = 0xbf000000;
	return f;
}

// What the current task's private queue holds: the newest entry and the
// number of entries (or the lowest signal of the set when nothing is
// queued with information).
struct queued_record {
	int sig, code;
	unsigned long addr;
	unsigned count;
};

inline queued_record queued_signal()
{
	queued_record r = {};
	struct sigqueue *q;
	list_for_each_entry(q, &get_current()->pending.list, list) {
		r.sig = q->info.si_signo;
		r.code = q->info.si_code;
		r.addr = q->info.si_addr.addr();
		r.count++;
	}
	// SIGKILL is never queued with information: only its bit says so.
	const sigset_t &set = get_current()->pending.signal;
	if (!r.count && (set.sig[0] | set.sig[1])) {
		r.sig = set.sig[0] ? __builtin_ctzl(set.sig[0]) + 1 : __builtin_ctzl(set.sig[1]) + 33;
		r.count = 1;
	}
	return r;
}

class trap_scope {
public:
	trap_scope()
	    : fs_(get_fs()), oops_(panic_on_oops), flags_(current_thread_info()->flags),
	      task_flags_(get_current()->flags), group_flags_(get_current()->signal->flags),
	      blocked_(get_current()->blocked)
	{
		memcpy(actions_, get_current()->sighand->action, sizeof actions_);
		flush_signals(get_current());
		// A kernel thread's signals carry no information.
		get_current()->flags &= ~PF_KTHREAD;
		stub_set_signal(get_current(), false, false);
		panic_on_oops = 0;
		memset(task_thread(nullptr), 0, sizeof(struct thread_struct));
	}
	~trap_scope()
	{
		stub_set_signal(get_current(), false, false);
		struct task_struct *t = get_current();
		flush_signals(t);
		t->flags = task_flags_;
		t->signal->flags = group_flags_;
		t->blocked = blocked_;
		memcpy(t->sighand->action, actions_, sizeof actions_);
		panic_on_oops = oops_;
		set_fs(fs_);
		current_thread_info()->flags = flags_;
	}
	trap_scope(const trap_scope &) = delete;
	trap_scope &operator=(const trap_scope &) = delete;

private:
	mm_segment_t fs_;
	int oops_;
	unsigned long flags_;
	unsigned int task_flags_;
	unsigned int group_flags_;
	sigset_t blocked_;
	struct k_sigaction actions_[_NSIG];
};
