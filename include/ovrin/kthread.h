// Kernel threads as other code controls them.
#pragma once

#include <ovrin/compiler.h>

struct task_struct;

__BEGIN_DECLS
// Asks the thread to stop, wakes it and waits until it has ended: its
// result.
int kthread_stop(struct task_struct *k);
__END_DECLS
