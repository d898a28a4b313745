// Benchmarks in simulator instructions.
//
// The board simulator reports, for every write to its scratch register, the
// instructions executed since the previous write.  A benchmark brackets its
// work with ovbench_start/ovbench_stop; the runner (tests/bench/run-bench)
// pairs the simulator's report for the stop mark with the line printed here
// and divides by the units of work.  On other machines the marks do nothing.
#pragma once

#include "ovtest.h"

__BEGIN_DECLS
void ovbench_start(unsigned id);
// Prints "OVBENCH <id> <name> <units> <unit>".
void ovbench_stop(unsigned id, const char *name, unsigned long units, const char *unit);
__END_DECLS

// Keeps the compiler from dropping or hoisting a result.
template <class T> static inline void ovbench_keep(const T &v)
{
	__asm__ volatile("" : : "r"(v) : "memory");
}
