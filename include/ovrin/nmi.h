// Lock-up detectors: what long-running kernel paths tell them.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// Tells the soft-lockup watchdog that this processor is making progress.
void touch_softlockup_watchdog(void);
// The same from the tick, which a stopped tick may have kept silent.
void touch_softlockup_watchdog_sched(void);
__END_DECLS
