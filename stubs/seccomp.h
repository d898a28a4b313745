// The secure-computing stand-in's test hook (see seccomp.cpp).
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// What the filter check answers (0: run the call, -1: skip it).
extern int stub_seccomp_verdict;
__END_DECLS
