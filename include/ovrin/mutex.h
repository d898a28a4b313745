// Sleeping locks for process context.
#pragma once

#include <ovrin/compiler.h>

struct mutex {
	unsigned int locked;
};

#define __MUTEX_INITIALIZER(name) {.locked = 0}
#define DEFINE_MUTEX(name) struct mutex name = __MUTEX_INITIALIZER(name)

__BEGIN_DECLS
void mutex_lock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
__END_DECLS
