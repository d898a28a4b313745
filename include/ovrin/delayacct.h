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
	u64 blkio_start;
	u64 blkio_delay;
	u64 swapin_delay;
	u32 blkio_count;
	u32 swapin_count;
	u64 freepages_start;
	u64 freepages_delay;
	u64 thrashing_start;
	u64 thrashing_delay;
	u32 freepages_count;
	u32 thrashing_count;
};

struct task_struct;
struct taskstats;

__BEGIN_DECLS
// On by default; the boot option "nodelayacct" switches it off.
extern int delayacct_on;
void delayacct_init(void);
// Fork: the new task's record (none while accounting is off); and its
// release with the task.
void __delayacct_tsk_init(struct task_struct *tsk);
void delayacct_tsk_free(struct task_struct *tsk);
// Around direct reclaim.
void __delayacct_freepages_start(void);
void __delayacct_freepages_end(void);
// Adds the task's CPU and delay figures to a record (nothing without a
// delay record); and its block-I/O and swap-in delays in clock ticks.
void delayacct_add_tsk(struct taskstats *d, struct task_struct *tsk);
u64 __delayacct_blkio_ticks(struct task_struct *tsk);
void __delayacct_blkio_start(void);
void __delayacct_blkio_end(struct task_struct *p);
// Bracket the current task's wait for a page it was using when reclaim
// evicted it (thrashing), and its wait for a swap-in.
void __delayacct_thrashing_start(void);
void __delayacct_thrashing_end(void);
void delayacct_set_flag(int flag);
void delayacct_clear_flag(int flag);
__END_DECLS
