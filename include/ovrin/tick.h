// The periodic tick around idle and on the interrupt road: stopped while
// the CPU is expected to stay idle (retained or restarted otherwise),
// jiffies caught up when an interrupt ends an idle period with the tick
// stopped, and the decision taken again when the interrupt leaves the idle
// task.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
void tick_nohz_idle_enter(void);
void tick_nohz_idle_exit(void);
void tick_nohz_idle_stop_tick(void);
void tick_nohz_idle_retain_tick(void);
void tick_nohz_idle_restart_tick(void);
void tick_irq_enter(void);
void tick_nohz_irq_exit(void);
// Whether this CPU's tick is stopped now.
bool tick_nohz_tick_stopped(void);
__END_DECLS
