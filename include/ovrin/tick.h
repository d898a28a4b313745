// The tick's hooks on the interrupt road: catching jiffies up when an
// interrupt ends an idle period with the tick stopped, and deciding again
// whether to stop it when the interrupt leaves the idle task.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
void tick_irq_enter(void);
void tick_nohz_irq_exit(void);
// Whether this CPU's tick is stopped now.
bool tick_nohz_tick_stopped(void);
__END_DECLS
