// Deferred work run by kernel threads.
#pragma once

#include <ovrin/compiler.h>

struct work_struct;
typedef void (*work_func_t)(struct work_struct *work);

struct work_struct {
	work_func_t func;
};

#define __WORK_INITIALIZER(n, f) {.func = (f)}
#define DECLARE_WORK(n, f) struct work_struct n = __WORK_INITIALIZER(n, f)
#define INIT_WORK(w, f) ((w)->func = (f))

__BEGIN_DECLS
// Queues the work on the system work queue; false when already queued.
bool schedule_work(struct work_struct *work);
__END_DECLS
