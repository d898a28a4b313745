// The resource-limits stand-in's test hooks (see rlimit.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/resource.h>

__BEGIN_DECLS
// The soft limits of every task, by RLIMIT_ number.
extern unsigned long stub_rlimits[RLIM_NLIMITS];
__END_DECLS
