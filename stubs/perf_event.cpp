// Stand-in for the parts of performance events not built yet: the
// settings at their defaults until the sysctls exist (paranoia 3, so
// nothing is observable without privilege; 100000 samples a second) and
// prctl's switches of a task's counters.
#include <ovrin/init.h>
#include <ovrin/perf_event.h>

extern "C" {
int sysctl_perf_event_paranoid = 3;
int sysctl_perf_event_sample_rate;

// No task-wide switch yet.
int perf_event_task_disable(void) { return 0; }
int perf_event_task_enable(void) { return 0; }
}
BSS_INIT_WORD(perf_sample_rate, reinterpret_cast<unsigned long *>(&sysctl_perf_event_sample_rate), 100000);
