// The board's persistent clock hook.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/time64.h>

typedef void (*clock_access_fn)(struct timespec64 *);

__BEGIN_DECLS
// Installs the board's reader; -EINVAL when one is already installed or
// none is given.
int register_persistent_clock(clock_access_fn read_persistent);
void read_persistent_clock64(struct timespec64 *ts);
__END_DECLS
