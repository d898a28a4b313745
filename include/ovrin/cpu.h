// The idle loop's interface: one pass of it, polling control, the idle
// state record and the idle-text test; the mitigations mode.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct cpuidle_state;

// What the "mitigations" option chose for the processor's speculation
// weaknesses.
enum cpu_mitigations {
	CPU_MITIGATIONS_OFF,
	CPU_MITIGATIONS_AUTO,
	CPU_MITIGATIONS_AUTO_NOSMT,
};

__BEGIN_DECLS
extern enum cpu_mitigations cpu_mitigations;
bool cpu_mitigations_off(void);
bool cpu_mitigations_auto_nosmt(void);
void do_idle(void);
void default_idle_call(void);
// true: poll instead of entering idle states (counted).
void cpu_idle_poll_ctrl(bool enable);
void sched_idle_set_state(struct cpuidle_state *idle_state);
bool cpu_in_idle(unsigned long pc);
// Runs the idle loop from a kernel thread for a fixed time.
void play_idle_precise(u64 duration_ns, u64 latency_ns);
__END_DECLS
