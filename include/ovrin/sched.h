// The scheduler's interface to the rest of the kernel, and the task record.
//
// For now only the sleeping and waking calls that library code needs (a
// task sets its state, calls schedule() and stays off the processor until
// another context calls wake_up_process() on it) and the fields of
// task_struct that the processor's thread and signal code uses.
#pragma once

#include <asm/processor.h>
#include <asm/thread_info.h>
#include <ovrin/compiler.h>
#include <uapi/asm/signal.h>

#define TASK_RUNNING 0x0000
#define TASK_INTERRUPTIBLE 0x0001
#define TASK_UNINTERRUPTIBLE 0x0002

// Task flags.
#define PF_IO_WORKER 0x00000010
#define PF_KTHREAD 0x00200000

struct mm_struct;

struct restart_block {
	long (*fn)(struct restart_block *);
};

struct task_struct {
	volatile long state;
	// The kernel stack; its base holds the thread_info.
	void *stack;
	unsigned int flags;
	// The ABI in the low byte (0 here), flags above.
	unsigned int personality;
	struct mm_struct *mm;
	sigset_t blocked;
	sigset_t saved_sigmask;
	// The alternate signal stack.
	unsigned long sas_ss_sp;
	unsigned long sas_ss_size;
	unsigned int sas_ss_flags;
	struct restart_block restart_block;
	struct thread_struct thread;
};

static inline struct thread_info *task_thread_info(struct task_struct *t)
{
	return static_cast<struct thread_info *>(t->stack);
}
static inline void *task_stack_page(const struct task_struct *t) { return t->stack; }

__BEGIN_DECLS
// The task running on this processor.
struct task_struct *get_current(void);

// Sets the current task's state; set_current_state also orders the store
// before the caller's following check of its wake-up condition.
void set_current_state(unsigned int state);
void __set_current_state(unsigned int state);

// Gives up the processor until the current task is woken; returns at once
// when its state is TASK_RUNNING.  Process context only.
void schedule(void);

// Wakes a task sleeping in any normal sleep state; returns 1 when it was
// asleep, 0 when it was already running.
int wake_up_process(struct task_struct *p);

// The boot thread, later the idle task.
extern struct task_struct init_task;

// Whether addr lies in the scheduler's own code (skipped by get_wchan).
int in_sched_functions(unsigned long addr);
__END_DECLS

#define current get_current()
