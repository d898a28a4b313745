// The out-of-memory killer as the memory code calls it: the reaper, and the
// marking of a task whose work frees memory.
#pragma once

#include <ovrin/compiler.h>

struct mm_struct;
struct notifier_block;
struct task_struct;

__BEGIN_DECLS
// Unmaps what can be freed of a victim's space; whether it got through.
bool __oom_reap_task_mm(struct mm_struct *mm);
// The current task's work frees memory (swapoff): the killer picks it first.
void set_current_oom_origin(void);
void clear_current_oom_origin(void);
// The pages killing the process would free, moved by its oom_score_adj
// in thousandths of totalpages; LONG_MIN for one that must not be chosen.
long oom_badness(struct task_struct *p, unsigned long totalpages);
// Keeps the killer from choosing anyone while tasks are frozen: whether
// it could within timeout jiffies; lets it choose again.
bool oom_killer_disable(long timeout);
void oom_killer_enable(void);
// Notifiers that may free memory instead of a kill: each adds the pages
// it freed to the unsigned long its data points at.
int register_oom_notifier(struct notifier_block *nb);
int unregister_oom_notifier(struct notifier_block *nb);
// An exiting victim lets go of the reserves.
void exit_oom_victim(void);
// The init process and kernel threads are never chosen.
bool oom_unkillable_task(struct task_struct *p);
// The first thread of p's group that still has a space, its alloc_lock
// held; null when none has.
struct task_struct *find_lock_task_mm(struct task_struct *p);
// Whether p's space (its first thread that has one) is mm.
bool process_shares_mm(struct task_struct *p, struct mm_struct *mm);

extern int sysctl_panic_on_oom;
extern int sysctl_oom_kill_allocating_task;
extern int sysctl_oom_dump_tasks;
extern bool oom_killer_disabled;
extern struct task_struct *oom_reaper_th;
__END_DECLS
