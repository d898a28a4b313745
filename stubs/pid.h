// The process-identity stand-in's test hooks (see pid.cpp).
#pragma once

#include <ovrin/compiler.h>

struct task_struct;

__BEGIN_DECLS
// Tasks found by number besides the current one.
extern struct task_struct *stub_pid_tasks[4];
__END_DECLS
