// The test hooks of the stand-ins for the calls the table's architecture
// wrappers pass on to (see syscall_targets.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
struct stub_syscall_record {
	const char *name;
	unsigned long long args[6];
	unsigned calls;
	// Work bits to raise on the calling thread during the next call (a
	// signal arriving while it runs); cleared once raised.
	unsigned long raise_flags;
	// What the next call returns instead of -ENOSYS (0: -ENOSYS); used once.
	long result;
};
extern struct stub_syscall_record stub_syscall;
__END_DECLS
