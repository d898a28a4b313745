// Timer file descriptors as the time core tells them about clock changes.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// The wall clock was set: cancel-on-set timers are told.
void timerfd_clock_was_set(void);
__END_DECLS
