// Stand-in for the parts of performance events not built yet: the
// settings at their defaults until the sysctls exist (paranoia 3, so
// nothing is observable without privilege; 100000 samples a second; call
// chains of 127 frames), and the scheduler's hooks with no scheduling of
// events on sources behind them.
#include <ovrin/init.h>
#include <ovrin/perf_event.h>

extern "C" {
int sysctl_perf_event_paranoid = 3;
int sysctl_perf_event_sample_rate;
int sysctl_perf_event_max_stack;
constinit int perf_swevent_enabled[PERF_COUNT_SW_MAX];
constinit int perf_sched_events;

void ___perf_sw_event(u32, u64, struct pt_regs *, u64) {}
void __perf_event_task_sched_out(struct task_struct *, struct task_struct *) {}
void __perf_event_task_sched_in(struct task_struct *, struct task_struct *) {}
void perf_event_task_tick(void) {}
// No event is ever on a source: nothing to switch.
int perf_event_task_disable(void) { return 0; }
int perf_event_task_enable(void) { return 0; }
// Nobody listens for program loads and unloads.
void perf_event_bpf_event(struct bpf_prog *, unsigned short, u16) {}
}
BSS_INIT_WORD(perf_sample_rate, reinterpret_cast<unsigned long *>(&sysctl_perf_event_sample_rate), 100000);
BSS_INIT_WORD(perf_max_stack, reinterpret_cast<unsigned long *>(&sysctl_perf_event_max_stack), PERF_DEFAULT_MAX_STACK);
