// Stopping the system.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// Prints "Kernel panic - not syncing: " and the message, and stops the system.
__noreturn __printf(1, 2) void panic(const char *fmt, ...);
__END_DECLS
