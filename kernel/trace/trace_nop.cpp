// The "nop" tracer: every array's tracer while no other is chosen, so that
// only events and explicit writes reach the buffer.  Its two test options
// show the option interface at work: one is accepted, one refused.
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/printk.h>
#include <ovrin/trace.h>

namespace {

enum { TRACE_NOP_OPT_ACCEPT = 0x1, TRACE_NOP_OPT_REFUSE = 0x2 };

constinit struct tracer_opt nop_opts[3];
BSS_INIT_FIELD(nop_opt_accept, nop_opts[0].name, "test_nop_accept");
BSS_INIT_FIELD(nop_opt_accept_bit, nop_opts[0].bit, TRACE_NOP_OPT_ACCEPT);
BSS_INIT_FIELD(nop_opt_refuse, nop_opts[1].name, "test_nop_refuse");
BSS_INIT_FIELD(nop_opt_refuse_bit, nop_opts[1].bit, TRACE_NOP_OPT_REFUSE);

constinit struct tracer_flags nop_flags;
BSS_INIT_FIELD(nop_flags_opts, nop_flags.opts, nop_opts);

// The last array that chose "nop"; nothing reads it.
constinit struct trace_array *ctx_trace;

int nop_trace_init(struct trace_array *tr)
{
	ctx_trace = tr;
	return 0;
}

void nop_trace_reset(struct trace_array *)
{
}

int nop_set_flag(struct trace_array *, u32, u32 bit, int set)
{
	if (bit == TRACE_NOP_OPT_ACCEPT) {
		pr_debug("nop_test_accept flag set to %d: we accept. Now cat trace_options to see the result\n", set);
		return 0;
	}
	if (bit == TRACE_NOP_OPT_REFUSE) {
		pr_debug("nop_test_refuse flag set to %d: we refuse. Now cat trace_options to see the result\n", set);
		return -EINVAL;
	}
	return 0;
}

} // namespace

extern "C" {
constinit struct tracer nop_trace;
BSS_INIT_FIELD(nop_trace_name, nop_trace.name, "nop");
BSS_INIT_FIELD(nop_trace_init_fn, nop_trace.init, nop_trace_init);
BSS_INIT_FIELD(nop_trace_reset_fn, nop_trace.reset, nop_trace_reset);
BSS_INIT_FIELD(nop_trace_set_flag, nop_trace.set_flag, nop_set_flag);
BSS_INIT_FIELD(nop_trace_flags_ptr, nop_trace.flags, &nop_flags);
// print_max, allow_instances, use_max_tr and noboot share one word: only
// allow_instances (its second byte) is set.
static_assert(__builtin_offsetof(struct tracer, allow_instances) == __builtin_offsetof(struct tracer, print_max) + 1,
	      "flag bytes in order");
BSS_INIT_WORD(nop_trace_flags, reinterpret_cast<unsigned long *>(&nop_trace.print_max), 0x100);
}
