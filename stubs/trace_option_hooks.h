// The tracing option hooks' stand-in test hook (see trace_option_hooks.cpp):
// what the option code last asked of the subsystems not built yet.
#pragma once

#include <ovrin/compiler.h>

struct trace_array;

struct stub_trace_option_hooks {
	int cmd_record;	 // events recording command names: +1 on, -1 off
	int tgid_record; // events recording thread-group ids
	// The next tgid map allocation fails.
	bool fail_tgid_map;
};

__BEGIN_DECLS
extern struct stub_trace_option_hooks stub_trace_option_hooks;
__END_DECLS
