// Tracing: the CPU hot-plug events around every callback call ("cpuhp"
// system: cpuhp_enter, cpuhp_multi_enter, cpuhp_exit).  Tracing is not
// built: nothing is traced.
#pragma once

static inline void trace_cpuhp_enter(unsigned int, int, int, void *) {}
static inline void trace_cpuhp_multi_enter(unsigned int, int, int, void *) {}
static inline void trace_cpuhp_exit(unsigned int, int, int, int) {}
