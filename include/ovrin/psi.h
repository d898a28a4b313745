// Pressure-stall information: the scheduler reports every task state
// change (runnable, on the CPU, waiting for I/O, stalled on memory) so that
// the time tasks lose can be measured.  Skipped while psi_disabled.
#pragma once

#include <ovrin/compiler.h>

// A task's pressure states.
#define TSK_IOWAIT 0x1
#define TSK_MEMSTALL 0x2
#define TSK_RUNNING 0x4
#define TSK_ONCPU 0x8

struct task_struct;

__BEGIN_DECLS
extern bool psi_disabled;
void psi_init(void);
void psi_task_change(struct task_struct *task, int clear, int set);
void psi_task_switch(struct task_struct *prev, struct task_struct *next, bool sleep);
void psi_memstall_tick(struct task_struct *task, int cpu);
__END_DECLS
