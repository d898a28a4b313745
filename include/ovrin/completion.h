// Completions: a count of "done" events that a waiter consumes.
#pragma once

#include <ovrin/compiler.h>

struct completion {
	unsigned int done;
};

#define COMPLETION_INITIALIZER(work) {0}
#define DECLARE_COMPLETION(work) struct completion work = COMPLETION_INITIALIZER(work)

__BEGIN_DECLS
// Counts one "done" event and wakes a waiter.
void complete(struct completion *x);
// Waits for, and consumes, one "done" event.
void wait_for_completion(struct completion *x);
__END_DECLS
