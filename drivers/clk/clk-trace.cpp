// The clock trace events ("clk" system): their tracepoints, the calls the
// framework makes, and the events' records and lines.  The tracepoints are
// zero-initialised data with their three non-zero words (name, static
// call, iterator) stored at start-up, and each event is tested at one
// place only (clkcore::note_<event>), so that the events add one
// patch-site record each and nothing more to the image's initialised
// data.  Every record holds the clock's name ("(null)" for none).
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include "clk.h"

#include <ovrin/clk-provider.h>
#include <ovrin/init.h>
#include <ovrin/trace_clk.h>
#include <ovrin/trace_event_define.h>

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

#define CLK_FIELDS(F) F(string, name, core->name)
TRACE_CLASS(clk, "clk", (struct clk_core * core), CLK_FIELDS, "%s", __get_str(name));
TRACE_EVENT_OF(clk, clk_enable);
TRACE_EVENT_OF(clk, clk_enable_complete);
TRACE_EVENT_OF(clk, clk_disable);
TRACE_EVENT_OF(clk, clk_disable_complete);
TRACE_EVENT_OF(clk, clk_prepare);
TRACE_EVENT_OF(clk, clk_prepare_complete);
TRACE_EVENT_OF(clk, clk_unprepare);
TRACE_EVENT_OF(clk, clk_unprepare_complete);

#define CLK_RATE_FIELDS(F)                                                                                 \
	F(string, name, core->name)                                                                       \
	F(field, "unsigned long", unsigned long, rate, rate)
TRACE_CLASS(clk_rate, "clk", (struct clk_core * core, unsigned long rate), CLK_RATE_FIELDS, "%s %lu",
	    __get_str(name), (unsigned long)REC->rate);
TRACE_EVENT_OF(clk_rate, clk_set_rate);
TRACE_EVENT_OF(clk_rate, clk_set_rate_complete);

// A switch to no parent shows "none".
#define CLK_PARENT_FIELDS(F)                                                                               \
	F(string, name, core->name)                                                                       \
	F(string, pname, parent ? parent->name : "none")
TRACE_CLASS(clk_parent, "clk", (struct clk_core * core, struct clk_core *parent), CLK_PARENT_FIELDS, "%s %s",
	    __get_str(name), __get_str(pname));
TRACE_EVENT_OF(clk_parent, clk_set_parent);
TRACE_EVENT_OF(clk_parent, clk_set_parent_complete);

#define CLK_PHASE_FIELDS(F)                                                                                \
	F(string, name, core->name)                                                                       \
	F(field, "int", int, phase, phase)
TRACE_CLASS(clk_phase, "clk", (struct clk_core * core, int phase), CLK_PHASE_FIELDS, "%s %d", __get_str(name),
	    (int)REC->phase);
TRACE_EVENT_OF(clk_phase, clk_set_phase);
TRACE_EVENT_OF(clk_phase, clk_set_phase_complete);

#define CLK_DUTY_CYCLE_FIELDS(F)                                                                           \
	F(string, name, core->name)                                                                       \
	F(field, "unsigned int", unsigned int, num, duty->num)                                            \
	F(field, "unsigned int", unsigned int, den, duty->den)
TRACE_CLASS(clk_duty_cycle, "clk", (struct clk_core * core, struct clk_duty *duty), CLK_DUTY_CYCLE_FIELDS,
	    "%s %u/%u", __get_str(name), (unsigned int)REC->num, (unsigned int)REC->den);
TRACE_EVENT_OF(clk_duty_cycle, clk_set_duty_cycle);
TRACE_EVENT_OF(clk_duty_cycle, clk_set_duty_cycle_complete);
// clang-format on
