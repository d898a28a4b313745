// The tracing stand-in's test hooks (see ptrace.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
struct stub_ptrace_record {
	unsigned enter_calls, exit_calls;
	int entered_scno;
	bool replace_scno; // if set, syscall_trace_enter returns new_scno
	int new_scno;
	// What mm_access answers instead of the task's space (0: the space).
	int access_error;
};
extern struct stub_ptrace_record stub_ptrace;
__END_DECLS
