// The load average, sampled from the tick.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// Once per jiffies update, from the tick.
void calc_global_load(void);
__END_DECLS
