// Lock-up detectors: what long-running kernel paths tell them.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// Tells the soft-lockup watchdog that this processor is making progress.
void touch_softlockup_watchdog(void);
__END_DECLS
