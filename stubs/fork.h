// Test hook of the process-creation stand-in (see fork.cpp): a kernel
// thread made without a process to belong to.
#pragma once

#include <ovrin/compiler.h>

struct task_struct;

__BEGIN_DECLS
// A new runnable thread that runs fn(arg) and exits when it returns (the
// task, or an error pointer).
struct task_struct *stub_thread_create(int (*fn)(void *), void *arg, unsigned long clone_flags);
__END_DECLS
