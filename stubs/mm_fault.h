// The stack-growth and out-of-memory stand-in's test hooks (see
// mm_fault.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
struct stub_expand_record {
	int result; // what expand_stack answers (0: grows)
	unsigned calls, oom_calls;
};
extern struct stub_expand_record stub_expand;
__END_DECLS
