// Stand-in for the scheduler until it is built: one task, the boot code.
//
// There is nothing else to run, so schedule() returns at once and a
// sleeper's wait loop keeps polling its condition; only an interrupt
// handler can change the condition meanwhile.
#include <ovrin/compiler.h>
#include <ovrin/sched.h>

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

extern "C" void schedule(void)
{
	barrier();
}

extern "C" int wake_up_process(struct task_struct *p)
{
	if (p->state == TASK_RUNNING)
		return 0;
	p->state = TASK_RUNNING;
	return 1;
}

// Voluntary preemption points and timed sleeps: nothing else runs, so
// they return at once.
extern "C" int _cond_resched(void)
{
	return 0;
}

extern "C" long schedule_timeout_uninterruptible(long)
{
	return 0;
}

// Memory-stall accounting: nothing is accounted.
extern "C" void psi_memstall_enter(unsigned long *)
{
}

extern "C" void psi_memstall_leave(unsigned long *)
{
}
