// The idle loop's interface: one pass of it, polling control, the idle
// state record and the idle-text test.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct cpuidle_state;

__BEGIN_DECLS
void do_idle(void);
void default_idle_call(void);
// true: poll instead of entering idle states (counted).
void cpu_idle_poll_ctrl(bool enable);
void sched_idle_set_state(struct cpuidle_state *idle_state);
bool cpu_in_idle(unsigned long pc);
// Runs the idle loop from a kernel thread for a fixed time.
void play_idle_precise(u64 duration_ns, u64 latency_ns);
__END_DECLS
