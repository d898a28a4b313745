// Sleeping mutual exclusion: one owner at a time; a contender sleeps.
#pragma once

#include <ovrin/compiler.h>

struct mutex {
	int locked;
};

#define __MUTEX_INITIALIZER(name) {0}
#define DEFINE_MUTEX(name) struct mutex name = __MUTEX_INITIALIZER(name)

__BEGIN_DECLS
void mutex_init(struct mutex *lock);
void mutex_lock(struct mutex *lock);
int mutex_trylock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
bool mutex_is_locked(struct mutex *lock);
__END_DECLS
