// Stand-in for timer file descriptors until they are built: there are none
// to tell that the clock was set.
#include <ovrin/timerfd.h>

extern "C" void timerfd_clock_was_set(void) {}
