// Trace points: a call site tests its event's key and calls the event's
// probes only while the event is traced, so an untraced event costs one
// load and one branch.
#pragma once

#include <ovrin/compiler.h>

struct tracepoint {
	const char *name;
	bool enabled;
};

// trace_<name>(args): the call site; __traceiter_<name> calls the probes.
#define DECLARE_TRACE_EVENT(name, proto, args)                      \
	extern "C" struct tracepoint __tracepoint_##name;           \
	extern "C" void __traceiter_##name proto;                   \
	static inline void trace_##name proto                       \
	{                                                           \
		if (unlikely(__tracepoint_##name.enabled))          \
			__traceiter_##name args;                    \
	}
