// The out-of-memory fault stand-in's test hooks (see mm_fault.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
struct stub_expand_record {
	unsigned oom_calls;
};
extern struct stub_expand_record stub_expand;
__END_DECLS
