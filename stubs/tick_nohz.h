// The tickless stand-in's test hook (see tick_nohz.cpp): the answer of the
// next check whether one-shot mode may be entered.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
extern int stub_tick_oneshot_change;
// When non-zero, the sleep length (and the time to the next event) the
// idle governors are told, in ns; whether the tick ended the last stay.
extern s64 stub_tick_sleep_length;
extern bool stub_tick_got_tick;
__END_DECLS
