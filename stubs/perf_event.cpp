// Stand-in for the performance events' settings until they are built: the
// paranoia level at its default, 3 (nothing is observable without
// privilege).
#include <ovrin/perf_event.h>

extern "C" {
int sysctl_perf_event_paranoid = 3;
}
