// Test hooks of the scheduler-clock stand-in (stubs/sched_clock.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
// What sched_clock() reads: 0 unless a test moves it.
extern u64 stub_sched_clock_ns;
__END_DECLS
