// Reader/writer semaphores: many readers or one writer; contenders sleep.
#pragma once

#include <ovrin/compiler.h>

struct rw_semaphore {
	long count; // readers holding it, or -1 for a writer
};

#define __RWSEM_INITIALIZER(name) {0}
#define DECLARE_RWSEM(name) struct rw_semaphore name = __RWSEM_INITIALIZER(name)

__BEGIN_DECLS
void init_rwsem(struct rw_semaphore *sem);
void down_read(struct rw_semaphore *sem);
void up_read(struct rw_semaphore *sem);
void down_write(struct rw_semaphore *sem);
void up_write(struct rw_semaphore *sem);
bool rwsem_is_locked(struct rw_semaphore *sem);
__END_DECLS
