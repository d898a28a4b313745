// The periodic tick around idle: stopped while the CPU is expected to stay
// idle, retained or restarted otherwise.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
void tick_nohz_idle_enter(void);
void tick_nohz_idle_exit(void);
void tick_nohz_idle_stop_tick(void);
void tick_nohz_idle_retain_tick(void);
void tick_nohz_idle_restart_tick(void);
bool tick_nohz_tick_stopped(void);
__END_DECLS
