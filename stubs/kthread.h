// The kernel-thread stand-in's test hooks (see kthread.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// The next creation fails with this error (then it is cleared).
extern int stub_kthread_fail;
// How many thread functions ran, and the last thread's name.
extern unsigned int stub_kthread_runs;
extern char stub_kthread_last_name[16];
__END_DECLS
