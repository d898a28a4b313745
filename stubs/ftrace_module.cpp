// Stand-in for the function tracer's module hooks until tracing is built:
// no tracer is ever active, so a module's profiling call sites are neither
// recorded nor patched (they keep calling the profiling hook, which
// returns at once), and there is nothing to drop.
#include <ovrin/ftrace.h>

extern "C" {
void ftrace_module_init(struct module *) {}
void ftrace_module_enable(struct module *) {}
void ftrace_release_mod(struct module *) {}
void ftrace_free_mem(struct module *, void *, void *) {}
}
