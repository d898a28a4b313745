// POSIX CPU-time timers as the tick drives them.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// Checks the current task's CPU-time timers and limits, once a tick.
void run_posix_cpu_timers(void);
__END_DECLS
