// The tracing stand-in's test hooks (see ptrace.cpp).
#pragma once

#include <ovrin/compiler.h>

struct pt_regs;

__BEGIN_DECLS
struct stub_ptrace_record {
	unsigned enter_calls, exit_calls;
	int entered_scno;
	bool replace_scno; // if set, syscall_trace_enter returns new_scno
	int new_scno;
	// What mm_access answers instead of the task's space (0: the space).
	int access_error;
	// Called first by the entry hook when set (a test that watches a
	// program's calls, its exit among them).
	void (*on_enter)(struct pt_regs *regs, int scno);
};
extern struct stub_ptrace_record stub_ptrace;
__END_DECLS
