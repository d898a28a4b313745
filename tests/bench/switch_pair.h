// Two kernel threads handing the processor to each other: each waits for
// `go`, then calls schedule() `rounds` times; the first to start opens the
// bracket, the second to end closes it under `switch_name`, counted in
// context switches.  Benchmarks run one at a time, so the state is shared.
#pragma once

#include "bench.h"

#include <ovrin/sched.h>

namespace switch_pair {

constexpr unsigned rounds = 500;
inline unsigned long go, done, started;
inline unsigned long long switches;
inline const char *switch_name;

inline void wait_for_go()
{
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (READ_ONCE(go))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

// Gives the processor to the other yielder, rounds times.
inline int yielder(void *)
{
	wait_for_go();
	if (started++ == 0) {
		switches = nr_context_switches();
		ovbench_start();
	}
	for (unsigned i = 0; i < rounds; i++)
		schedule();
	if (++done == 2)
		ovbench_stop(switch_name, static_cast<unsigned long>(nr_context_switches() - switches), "hand-over");
	return 0;
}

} // namespace switch_pair
