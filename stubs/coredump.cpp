// Stand-in for core dumps: a fatal signal of the dumping class dumps
// nothing (the group still dies).
#include <ovrin/signal.h>

extern "C" __weak void do_coredump(const kernel_siginfo_t *) {}
