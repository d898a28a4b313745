// The clock trace events' descriptors and iterators, and the calls the
// framework makes.  The descriptors are zero-initialised data with their
// three non-zero words (name, static call, iterator) stored at start-up,
// and each event is tested at one place only (clkcore::note_<event>), so
// that the events add one patch-site record each and nothing more to the
// image's initialised data.
#include "clk.h"

#include <ovrin/trace_clk.h>

#include <ovrin/init.h>

#define CLK_TRACEPOINT(tp, proto, args)                                                       \
	DEFINE_TRACEPOINT_ITER(tp, proto, args)                                               \
	extern "C" {                                                                          \
	struct static_call_key __tp_call_##tp;                                                \
	struct tracepoint __tracepoint_##tp;                                                  \
	}                                                                                     \
	BSS_INIT_FIELD(tp##_name, __tracepoint_##tp.name, #tp);                               \
	BSS_INIT_FIELD(tp##_call, __tracepoint_##tp.static_call_key, &__tp_call_##tp);        \
	BSS_INIT_FIELD(tp##_iter, __tracepoint_##tp.iterator, &__traceiter_##tp);             \
	[[gnu::used, gnu::section("__tracepoints_ptrs")]] static struct tracepoint *const     \
		__tracepoint_ptr_##tp = &__tracepoint_##tp;                                   \
	void clkcore::note_##tp proto                                                         \
	{                                                                                     \
		trace_##tp args;                                                              \
	}

CLK_TRACEPOINT(clk_enable, (struct clk_core * core), (core))
CLK_TRACEPOINT(clk_enable_complete, (struct clk_core * core), (core))
CLK_TRACEPOINT(clk_disable, (struct clk_core * core), (core))
CLK_TRACEPOINT(clk_disable_complete, (struct clk_core * core), (core))
CLK_TRACEPOINT(clk_prepare, (struct clk_core * core), (core))
CLK_TRACEPOINT(clk_prepare_complete, (struct clk_core * core), (core))
CLK_TRACEPOINT(clk_unprepare, (struct clk_core * core), (core))
CLK_TRACEPOINT(clk_unprepare_complete, (struct clk_core * core), (core))
CLK_TRACEPOINT(clk_set_rate, (struct clk_core * core, unsigned long rate), (core, rate))
CLK_TRACEPOINT(clk_set_rate_complete, (struct clk_core * core, unsigned long rate), (core, rate))
CLK_TRACEPOINT(clk_set_parent, (struct clk_core * core, struct clk_core *parent), (core, parent))
CLK_TRACEPOINT(clk_set_parent_complete, (struct clk_core * core, struct clk_core *parent), (core, parent))
CLK_TRACEPOINT(clk_set_phase, (struct clk_core * core, int phase), (core, phase))
CLK_TRACEPOINT(clk_set_phase_complete, (struct clk_core * core, int phase), (core, phase))
CLK_TRACEPOINT(clk_set_duty_cycle, (struct clk_core * core, struct clk_duty *duty), (core, duty))
CLK_TRACEPOINT(clk_set_duty_cycle_complete, (struct clk_core * core, struct clk_duty *duty), (core, duty))
