// Performance events as other subsystems meet them: the settings they
// consult, and what the scheduler feeds them (software events for context
// switches and migrations, and the switching of a task's own events, each
// guarded by a count that stays 0 until a consumer exists).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define PERF_COUNT_SW_PAGE_FAULTS 2
#define PERF_COUNT_SW_CONTEXT_SWITCHES 3
#define PERF_COUNT_SW_CPU_MIGRATIONS 4
#define PERF_COUNT_SW_MAX 12

struct bpf_prog;
struct task_struct;
struct pt_regs;

// The kinds of program event perf_event_bpf_event reports.
#define PERF_BPF_EVENT_PROG_LOAD 1
#define PERF_BPF_EVENT_PROG_UNLOAD 2

__BEGIN_DECLS
// "perf_event_paranoid": how much unprivileged users may observe (kernel
// addresses only at 1 or below).
extern int sysctl_perf_event_paranoid;

extern int perf_swevent_enabled[PERF_COUNT_SW_MAX];
extern int perf_sched_events;
void ___perf_sw_event(u32 event_id, u64 nr, struct pt_regs *regs, u64 addr);
void __perf_event_task_sched_out(struct task_struct *prev, struct task_struct *next);
void __perf_event_task_sched_in(struct task_struct *prev, struct task_struct *task);
void perf_event_task_tick(void);
// prctl: the calling task's counters off and on again.
int perf_event_task_disable(void);
int perf_event_task_enable(void);
// At exit: the task's events are detached, and freed with the task.
void perf_event_exit_task(struct task_struct *child);
void perf_event_delayed_put(struct task_struct *task);
// A program was loaded or unloaded (the kinds above).
void perf_event_bpf_event(struct bpf_prog *prog, unsigned short type, u16 flags);
// Prints the performance counters' state (SysRq).
void perf_event_print_debug(void);
__END_DECLS
