// The tickless stand-in's test hook (see tick_nohz.cpp): the answer of the
// next check whether one-shot mode may be entered.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
extern int stub_tick_oneshot_change;
__END_DECLS
