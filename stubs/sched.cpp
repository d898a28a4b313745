// Stand-in for the scheduler until it is built: one task, the boot code.
//
// There is nothing else to run, so schedule() returns at once and a
// sleeper's wait loop keeps polling its condition; only an interrupt
// handler can change the condition meanwhile.
//
// So that sleeping locks can be exercised before there are threads, the
// stand-in also keeps a few spare task records that test code may make
// current, a hook that schedule() calls while the caller is asleep (the
// place where "other tasks" act), per-task pending signals, and a log of
// the tasks woken.  None of this is the scheduler's interface.
#include <asm/head.h>
#include <asm/thread_info.h>
#include <ovrin/compiler.h>
#include <ovrin/sched.h>

#include "sched.h"

// The boot stack exists only in the kernel image; the test images run on
// a stack of their own.
#pragma weak init_thread_union

extern "C" {
// The boot thread: its stack's thread_info names it.
constinit struct task_struct init_task = {
	.state = TASK_RUNNING,
	.stack = &init_thread_union,
	.flags = PF_KTHREAD,
	.sas_ss_flags = SS_DISABLE,
};
}

namespace {
constexpr int STUB_TASKS = 8;
constexpr int WAKE_LOG = 16;

constinit task_struct tasks[STUB_TASKS] = {};
constinit task_struct *running = &tasks[0];
constinit task_struct *wake_log[WAKE_LOG] = {};
constinit int wake_log_len = 0;
} // namespace

extern "C" {
constinit void (*stub_schedule_hook)(void) = nullptr;
constinit unsigned int stub_schedule_calls = 0;
}

// The task named by the running stack's thread_info; a stack that names
// none (the test images' own) runs the stand-in's current task record.
extern "C" struct task_struct *get_current(void)
{
	struct task_struct *t = current_thread_info()->task;
	return t ? t : running;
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
extern "C" void schedule(void)
{
	current_thread_info()->flags &= ~_TIF_NEED_RESCHED;
	barrier();
	stub_schedule_calls++;
	if (get_current()->state != TASK_RUNNING && stub_schedule_hook) {
		task_struct *self = running;
		stub_schedule_hook();
		running = self;
	}
	get_current()->state = TASK_RUNNING;
}

extern "C" void cond_resched(void)
{
	if (current_thread_info()->flags & _TIF_NEED_RESCHED)
		schedule();
}

extern "C" void schedule_tail(struct task_struct *) {}

extern "C" int wake_up_process(struct task_struct *p)
{
	if (wake_log_len < WAKE_LOG)
		wake_log[wake_log_len++] = p;
	if (p->state == TASK_RUNNING)
		return 0;
	p->state = TASK_RUNNING;
	return 1;
}

// Stepping aside lets the test's other tasks act.
extern "C" void yield(void)
{
	stub_schedule_calls++;
	if (stub_schedule_hook) {
		task_struct *self = running;
		stub_schedule_hook();
		running = self;
	}
}

// Idle while the current task is the idle task: nothing else is queued.
extern "C" int idle_cpu(int)
{
	return (get_current()->flags & PF_IDLE) != 0;
}

extern "C" void schedule_preempt_disabled(void)
{
	schedule();
}

extern "C" long schedule_timeout(long timeout)
{
	// Nobody advances time here: a finite sleep runs out at once.
	schedule();
	return timeout == MAX_SCHEDULE_TIMEOUT ? timeout : 0;
}

extern "C" int _cond_resched(void)
{
	return 0;
}

extern "C" int io_schedule_prepare(void)
{
	int old = get_current()->in_iowait;
	get_current()->in_iowait = 1;
	return old;
}

extern "C" void io_schedule_finish(int token)
{
	get_current()->in_iowait = token;
}

extern "C" int signal_pending(struct task_struct *p)
{
	return p->sigpending || p->sigkill;
}

extern "C" int fatal_signal_pending(struct task_struct *p)
{
	return p->sigkill;
}

extern "C" int signal_pending_state(unsigned int state, struct task_struct *p)
{
	if (!(state & (TASK_INTERRUPTIBLE | TASK_WAKEKILL)))
		return 0;
	if (!signal_pending(p))
		return 0;
	return (state & TASK_INTERRUPTIBLE) || fatal_signal_pending(p);
}

extern "C" int rt_task(struct task_struct *p)
{
	return p->prio < MAX_RT_PRIO;
}

extern "C" struct task_struct *get_task_struct(struct task_struct *p)
{
	p->usage++;
	return p;
}

extern "C" void put_task_struct(struct task_struct *p)
{
	p->usage--;
}

namespace {
bool wake_q_link(struct wake_q_head *head, struct task_struct *task)
{
	if (task->wake_q.next)
		return false;
	task->wake_q.next = WAKE_Q_TAIL;
	*head->lastp = &task->wake_q;
	head->lastp = &task->wake_q.next;
	return true;
}
} // namespace

extern "C" void wake_q_add(struct wake_q_head *head, struct task_struct *task)
{
	if (wake_q_link(head, task))
		get_task_struct(task);
}

extern "C" void wake_q_add_safe(struct wake_q_head *head, struct task_struct *task)
{
	if (!wake_q_link(head, task))
		put_task_struct(task);
}

extern "C" void wake_up_q(struct wake_q_head *head)
{
	struct wake_q_node *node = head->first;
	while (node != WAKE_Q_TAIL) {
		task_struct *task = container_of(node, task_struct, wake_q);
		node = node->next;
		task->wake_q.next = nullptr;
		wake_up_process(task);
		put_task_struct(task);
	}
	wake_q_init(head);
}

// Test-side controls of the stand-in.
extern "C" struct task_struct *stub_task(int i)
{
	return &tasks[i];
}

extern "C" void stub_set_current(struct task_struct *p)
{
	running = p;
}

extern "C" void stub_reset_tasks(void)
{
	for (task_struct &t : tasks)
		t = task_struct{};
	running = &tasks[0];
	wake_log_len = 0;
	stub_schedule_hook = nullptr;
	stub_schedule_calls = 0;
}

extern "C" void stub_set_signal(struct task_struct *p, bool pending, bool kill)
{
	p->sigpending = pending;
	p->sigkill = kill;
}

extern "C" void stub_set_prio(struct task_struct *p, int prio)
{
	p->prio = prio;
}

extern "C" unsigned int stub_task_state(struct task_struct *p)
{
	return p->state;
}

extern "C" int stub_task_usage(struct task_struct *p)
{
	return p->usage;
}

extern "C" int stub_task_iowait(struct task_struct *p)
{
	return p->in_iowait;
}

extern "C" int stub_wake_log(struct task_struct **out, int max)
{
	int n = wake_log_len < max ? wake_log_len : max;
	for (int i = 0; i < n; i++)
		out[i] = wake_log[i];
	return wake_log_len;
}

extern "C" void stub_clear_wake_log(void)
{
	wake_log_len = 0;
}

// An uninterruptible timed sleep: nobody advances time, so it runs out at once.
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

// Only schedule() itself counts as the scheduler's code here.
extern "C" int in_sched_functions(unsigned long addr)
{
	unsigned long s = reinterpret_cast<unsigned long>(&schedule);
	return addr >= s && addr < s + 64;
}

// The task's fault record; no task means the current one.
extern "C" struct thread_struct *task_thread(struct task_struct *t)
{
	return &(t ? t : get_current())->thread;
}

extern "C" unsigned int current_personality(void)
{
	return get_current()->personality;
}
