// The out-of-memory killer as the memory code calls it: the reaper, and the
// marking of a task whose work frees memory.
#pragma once

#include <ovrin/compiler.h>

struct mm_struct;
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
__END_DECLS
