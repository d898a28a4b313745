// The kernel-thread stand-in's test hooks (see kthread.cpp).
#pragma once

#include <ovrin/compiler.h>

struct task_struct;

__BEGIN_DECLS
// The next creation fails with this error (then it is cleared).
extern int stub_kthread_fail;
// How many thread functions started, and the last thread's name.
extern unsigned int stub_kthread_runs;
extern char stub_kthread_last_name[16];
// Threads made by the idle task run their function at once in it.
extern bool stub_kthread_inline;
// The name a thread was made with (null for one not made here).
const char *stub_kthread_name(struct task_struct *k);
__END_DECLS
