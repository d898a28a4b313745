// Stand-in for the scheduler until it is built: one task, the boot code.
//
// There is nothing else to run, so schedule() returns at once and a
// sleeper's wait loop keeps polling its condition; only an interrupt
// handler can change the condition meanwhile.
#include <ovrin/compiler.h>
#include <ovrin/sched.h>
#include <asm/thread_info.h>

struct task_struct {
	volatile unsigned int state;
};

namespace {
constinit task_struct boot_task = {TASK_RUNNING};
}

extern "C" struct task_struct *get_current(void)
{
	return &boot_task;
}

extern "C" void __set_current_state(unsigned int state)
{
	boot_task.state = state;
}

extern "C" void set_current_state(unsigned int state)
{
	boot_task.state = state;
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
