// Performance events: the settings other subsystems consult.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// "perf_event_paranoid": how much unprivileged users may observe (kernel
// addresses only at 1 or below).
extern int sysctl_perf_event_paranoid;
__END_DECLS
