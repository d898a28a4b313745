// The function tracer: what the panic path asks of it.
#pragma once

#include <ovrin/compiler.h>

// ftrace_dump's modes.
enum ftrace_dump_mode {
	DUMP_NONE,
	DUMP_ALL,
	DUMP_ORIG,
};

__BEGIN_DECLS
// Prints the trace buffers to the console.
void ftrace_dump(enum ftrace_dump_mode oops_dump_mode);
// Stops recording, so the trace ends where the trouble began.
void tracing_off(void);
__END_DECLS
