// Stand-in for the scheduler until it is built: one task, the boot code.
//
// There is nothing else to run, so schedule() returns at once and a
// sleeper's wait loop keeps polling its condition; only an interrupt
// handler can change the condition meanwhile.
#include <ovrin/compiler.h>
#include <ovrin/sched.h>
#include <asm/thread_info.h>

// The boot stack exists only in the kernel image; the test images run on
// a stack of their own.
extern "C" union thread_union init_thread_union __attribute__((weak));

extern "C" {
constinit struct task_struct init_task = {
	.state = TASK_RUNNING,
	.stack = &init_thread_union,
	.flags = PF_KTHREAD,
	.personality = 0,
	.mm = nullptr,
	.blocked = {},
	.saved_sigmask = {},
	.sas_ss_sp = 0,
	.sas_ss_size = 0,
	.sas_ss_flags = SS_DISABLE,
	.restart_block = {},
	.thread = {},
};
}

// The running thread's task; a stack whose thread_info names no task (the
// test images' own) belongs to the boot task.
extern "C" struct task_struct *get_current(void)
{
	struct task_struct *t = current_thread_info()->task;
	return t ? t : &init_task;
}

extern "C" void __set_current_state(unsigned int state)
{
	get_current()->state = state;
}

extern "C" void set_current_state(unsigned int state)
{
	get_current()->state = state;
	barrier();
}

// Nothing else to run: a reschedule request is satisfied at once.
extern "C" {
constinit unsigned stub_schedule_calls = 0;
}

extern "C" void schedule(void)
{
	stub_schedule_calls++;
	current_thread_info()->flags &= ~_TIF_NEED_RESCHED;
	barrier();
}

extern "C" void cond_resched(void)
{
	if (current_thread_info()->flags & _TIF_NEED_RESCHED)
		schedule();
}

extern "C" void schedule_tail(struct task_struct *) {}

extern "C" int wake_up_process(struct task_struct *p)
{
	if (p->state == TASK_RUNNING)
		return 0;
	p->state = TASK_RUNNING;
	return 1;
}

// Only schedule() itself counts as the scheduler's code here.
extern "C" int in_sched_functions(unsigned long addr)
{
	unsigned long s = reinterpret_cast<unsigned long>(&schedule);
	return addr >= s && addr < s + 64;
}

extern "C" struct thread_struct *task_thread(struct task_struct *t)
{
	return &t->thread;
}

extern "C" unsigned int current_personality(void)
{
	return get_current()->personality;
}
