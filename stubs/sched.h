// The task-record stand-in's test hook (see sched.cpp): the pending
// signals a sleep sees.
#pragma once

#include <ovrin/compiler.h>

struct task_struct;

__BEGIN_DECLS
void stub_set_signal(struct task_struct *p, bool pending, bool kill);
__END_DECLS
