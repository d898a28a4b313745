// Kernel threads as other code asks about them.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// True once kthread_stop was called on the current thread.
bool kthread_should_stop(void);
__END_DECLS
