// The resource-limit stand-in's test hook (see rlimit.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// The soft limits every task has, by RLIMIT_* index.
extern unsigned long stub_rlimit[16];
__END_DECLS
