// What the signal calls (signal_calls.cpp) take from the signal core
// (signal.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/signal.h>

__BEGIN_DECLS
// Whether a handler value leaves the signal unseen: SIG_IGN, or SIG_DFL
// for a signal whose default is to ignore it.
bool sig_handler_ignored(__sighandler_t handler, int sig);
// Hands the group's pending signals in which that tsk stops taking to
// threads that can take them (siglock held).
void signal_retarget_shared(struct task_struct *tsk, sigset_t *which);
__END_DECLS
