// Pressure-stall information: the scheduler reports every task state
// change (runnable, on the CPU, waiting for I/O, stalled on memory) so that
// the time tasks lose can be measured, for the system and for each cgroup
// of the default hierarchy, as totals, running averages and triggers that
// wake a poller.  Skipped while psi_disabled.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>

// A task's pressure states (bit t for count t).
#define TSK_IOWAIT 0x1
#define TSK_MEMSTALL 0x2
#define TSK_RUNNING 0x4
#define TSK_ONCPU 0x8

enum psi_task_count { NR_IOWAIT, NR_MEMSTALL, NR_RUNNING, NR_ONCPU, NR_PSI_TASK_COUNTS };
enum psi_res { PSI_IO, PSI_MEM, PSI_CPU, NR_PSI_RESOURCES };
// The state of resource r, kind k (0 some, 1 full) is 2r + k.
enum psi_states { PSI_IO_SOME, PSI_IO_FULL, PSI_MEM_SOME, PSI_MEM_FULL, PSI_CPU_SOME, PSI_NONIDLE, NR_PSI_STATES };
enum psi_aggregators { PSI_AVGS, PSI_POLL, NR_PSI_AGGREGATORS };

#define NR_PSI_STALLS (NR_PSI_STATES - 1)

// The one CPU's counts and time buckets; writers hold the run-queue lock
// with interrupts off, readers copy them with interrupts off.
struct psi_group_cpu {
	unsigned int tasks[NR_PSI_TASK_COUNTS];
	u32 state_mask;
	// Nanoseconds per state, 64 bits wide: one stall may outlast 2^32 ns
	// between two looks of an aggregator.
	u64 times[NR_PSI_STATES];
	u64 state_start;
	u64 times_prev[NR_PSI_AGGREGATORS][NR_PSI_STATES];
};

struct psi_group {
	// Serialises averaging and reading.
	struct mutex avgs_lock;
	struct psi_group_cpu pcpu;
	u64 avg_total[NR_PSI_STALLS];
	u64 avg_last_update;
	u64 avg_next_update;
	struct delayed_work avgs_work;
	u64 total[NR_PSI_AGGREGATORS][NR_PSI_STALLS];
	// Percentages with 11 fractional bits, per state: 10 s, 60 s, 300 s.
	unsigned long avg[NR_PSI_STALLS][3];

	// The "psimon" thread while a trigger exists (RCU-published).
	struct task_struct *poll_task;
	struct timer_list poll_timer;
	wait_queue_head_t poll_wait;
	atomic_t poll_wakeup;
	// Guards the rest.
	struct mutex trigger_lock;
	struct list_head triggers;
	u32 nr_triggers[NR_PSI_STALLS];
	u32 poll_states;
	u64 poll_min_period;
	u64 polling_total[NR_PSI_STALLS];
	u64 polling_next_update;
	u64 polling_until;
};

struct psi_window {
	u64 size;
	u64 start_time;
	u64 start_value;
	u64 prev_growth;
};

struct psi_trigger {
	enum psi_states state;
	u64 threshold;
	struct list_head node;
	struct psi_group *group;
	wait_queue_head_t event_wait;
	int event;
	struct psi_window win;
	u64 last_event_time;
};

struct task_struct;
struct cgroup;
struct css_set;
struct seq_file;
struct file;
struct poll_table_struct;

__BEGIN_DECLS
// Whether accounting runs: "psi=" sets it before psi_init reads it.
extern bool psi_enable;
// On when accounting is off: psi_init sets it from psi_enable.
extern bool psi_disabled;
extern struct psi_group psi_system;
extern u64 psi_period;
extern int psi_bug;
void psi_init(void);
void psi_task_change(struct task_struct *task, int clear, int set);
void psi_task_switch(struct task_struct *prev, struct task_struct *next, bool sleep);
void psi_memstall_tick(struct task_struct *task, int cpu);
// Replaces the task's css set, carrying its pressure counts along.
void cgroup_move_task(struct task_struct *task, struct css_set *to);
int psi_cgroup_alloc(struct cgroup *cgrp);
void psi_cgroup_free(struct cgroup *cgrp);
int psi_show(struct seq_file *m, struct psi_group *group, enum psi_res res);
struct psi_trigger *psi_trigger_create(struct psi_group *group, char *buf, size_t nbytes, enum psi_res res);
void psi_trigger_destroy(struct psi_trigger *t);
unsigned int psi_trigger_poll(struct psi_trigger **trigger_ptr, struct file *file, struct poll_table_struct *wait);
__END_DECLS
