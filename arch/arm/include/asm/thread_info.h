// Per-thread low-level state.  For now only what the user-access routines
// read: the thread's address limit.
#pragma once

#include <ovrin/compiler.h>

struct thread_info {
	// User accesses must end at or below this address; 0 (KERNEL_DS)
	// lifts the limit for a thread that runs kernel buffers through the
	// user-copy interfaces.
	unsigned long addr_limit;
};

__BEGIN_DECLS
struct thread_info *current_thread_info(void);
__END_DECLS
