// Delay accounting: per-task totals of the time spent waiting (for the
// CPU, block I/O, swap-in, reclaim); with it on, the scheduler also keeps
// each task's run-delay statistics.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

// Flags of a task's delay record.
#define DELAYACCT_PF_SWAPIN 0x1
#define DELAYACCT_PF_BLKIO 0x2

struct task_delay_info {
	u32 flags;
};

struct task_struct;

__BEGIN_DECLS
extern int delayacct_on;
void __delayacct_blkio_start(void);
void __delayacct_blkio_end(struct task_struct *p);
// Task statistics: the record sent to listeners when a task (and with the
// last thread, its group) exits.
void taskstats_exit(struct task_struct *tsk, int group_dead);
// Bracket the current task's wait for a page it was using when reclaim
// evicted it (thrashing), and its wait for a swap-in.
void __delayacct_thrashing_start(void);
void __delayacct_thrashing_end(void);
void delayacct_set_flag(int flag);
void delayacct_clear_flag(int flag);
__END_DECLS
