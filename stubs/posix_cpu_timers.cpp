// Stand-in for POSIX CPU-time timers until they are built: there are none
// to check.
#include <ovrin/posix-timers.h>

extern "C" void run_posix_cpu_timers(void) {}
