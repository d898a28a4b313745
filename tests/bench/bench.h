// Benchmarks in simulator instructions.
//
// The board simulator reports, for every write to its scratch register, the
// value written and the instructions executed since the previous write.  A
// benchmark brackets its work with ovbench_start/ovbench_stop (not nested);
// each bracket gets the next number, written as the stop mark and printed
// with the figure's name, so the runner (tests/bench/run-bench) can pair the
// simulator's report with the line printed here and divide by the units of
// work.  On other machines the marks do nothing.
#pragma once

#include "ovtest.h"

__BEGIN_DECLS
void ovbench_start(void);
// Prints "OVBENCH <number> <name> <units> <unit> 0".
void ovbench_stop(const char *name, unsigned long units, const char *unit);
// The same, for a bracket that also ran `excluded` instructions of other
// work the benchmark counted itself (a user loop waiting for interrupts):
// the runner takes them off before dividing.
void ovbench_stop_excluding(const char *name, unsigned long units, const char *unit, unsigned long excluded);
__END_DECLS

// Keeps the compiler from dropping or hoisting a result.
template <class T>
static inline void ovbench_keep(const T &v)
{
	__asm__ volatile("" : : "r"(v) : "memory");
}

// Brings the driver model up once for the benchmarks that need it.
void ovbench_driver_model(void);
