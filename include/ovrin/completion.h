// Completions: a count of "done" events that a waiter consumes.
#pragma once

#include <ovrin/compiler.h>

struct completion {
	unsigned int done;
};

#define COMPLETION_INITIALIZER(work) {0}
#define DECLARE_COMPLETION(work) struct completion work = COMPLETION_INITIALIZER(work)

static inline void init_completion(struct completion *x)
{
	x->done = 0;
}

static inline void reinit_completion(struct completion *x)
{
	x->done = 0;
}

__BEGIN_DECLS
void complete(struct completion *x);
// Lets every present and future waiter through.
void complete_all(struct completion *x);
void wait_for_completion(struct completion *x);
// 0 once completed, -ERESTARTSYS when a fatal signal arrives first.
int wait_for_completion_killable(struct completion *x);
// The ticks left (at least 1) once completed, 0 when the time ran out, or
// -ERESTARTSYS when a fatal signal arrives first.
long wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout);
__END_DECLS
