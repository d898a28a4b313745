// What the task records (fork_task.cpp) and process creation (fork.cpp)
// share: the first copy of a new task's record, the signal records'
// cache and the release of a signal record after its last thread.
#pragma once

#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>

extern "C" {
extern struct kmem_cache *signal_cachep;
}

// A copy of orig with a new stack and the fields a new task starts
// without; nullptr when either allocation fails.
struct task_struct *dup_task_struct(struct task_struct *orig);
void put_signal_struct(struct signal_struct *sig);
