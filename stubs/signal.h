// The signal stand-in's test hooks (see signal.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// The signal make_task_dead was given, 0 if never called.
extern int stub_task_dead_signr;
// make_task_dead returns instead of panicking.
extern bool stub_task_dead_returns;
__END_DECLS
