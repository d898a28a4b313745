// Stand-in for core dumps: a fatal signal of the dumping class dumps
// nothing (the group still dies); the dump name pattern keeps its default.
#include <ovrin/coredump.h>
#include <ovrin/signal.h>

extern "C" {
__weak void do_coredump(const kernel_siginfo_t *) {}
constinit char core_pattern[CORENAME_MAX_SIZE] = "core";
}
