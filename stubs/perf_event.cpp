// Stand-in for performance events until they are built: the paranoia level
// at its default, 3 (nothing is observable without privilege), and no
// consumer, so every software event and task event stays switched off.
#include <ovrin/perf_event.h>

extern "C" {
int sysctl_perf_event_paranoid = 3;
constinit int perf_swevent_enabled[PERF_COUNT_SW_MAX];
constinit int perf_sched_events;

void ___perf_sw_event(u32, u64, struct pt_regs *, u64) {}
void __perf_event_task_sched_out(struct task_struct *, struct task_struct *) {}
void __perf_event_task_sched_in(struct task_struct *, struct task_struct *) {}
void perf_event_task_tick(void) {}
// No task has counters: nothing to switch.
int perf_event_task_disable(void) { return 0; }
int perf_event_task_enable(void) { return 0; }
// Nobody listens for program loads and unloads.
void perf_event_bpf_event(struct bpf_prog *, unsigned short, u16) {}
}

extern "C" {
__weak void perf_event_exit_task(struct task_struct *) {}
__weak void perf_event_delayed_put(struct task_struct *) {}
}
