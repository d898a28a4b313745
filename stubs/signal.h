// The signal stand-in's test hooks (see signal.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/signal.h>

struct pt_regs;

__BEGIN_DECLS
struct stub_signal_record {
	int sig, code;
	unsigned long addr;
	unsigned count;
	int dead_signr; // the signal make_task_dead was given, 0 if never called
	// Stands in for the end of a task whose pending signal has no handler
	// (the default action): get_signal calls it with the user frame.
	void (*deliver)(struct pt_regs *regs);
};
// The last signal forced or sent, and the count.
extern struct stub_signal_record stub_signal;
// make_task_dead returns instead of panicking.
extern bool stub_task_dead_returns;
// The signal the next get_signal reports, when a test armed it.
extern struct ksignal stub_signal_next;
extern bool stub_signal_armed;
__END_DECLS
