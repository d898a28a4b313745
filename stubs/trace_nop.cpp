// Stand-in for the nop tracer until it is built: the registry's default
// tracer, allowed on instances, with no operations and no options.
#include <ovrin/init.h>
#include <ovrin/trace.h>

extern "C" {
constinit struct tracer nop_trace;
BSS_INIT_FIELD(nop_trace_name, nop_trace.name, "nop");
// print_max, allow_instances, use_max_tr and noboot share one word: only
// allow_instances (its second byte) is set.
static_assert(__builtin_offsetof(struct tracer, allow_instances) == __builtin_offsetof(struct tracer, print_max) + 1,
	      "flag bytes in order");
BSS_INIT_WORD(nop_trace_flags, reinterpret_cast<unsigned long *>(&nop_trace.print_max), 0x100);
}
