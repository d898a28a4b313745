// Completions: a count of "done" events that waiters consume, one each;
// complete_all lets every present and future waiter pass until the
// completion is initialised again.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/swait.h>

struct completion {
	// UINT_MAX: completed for all.
	unsigned int done;
	struct swait_queue_head wait;
};

#define COMPLETION_INITIALIZER(work)                           \
	{                                                      \
		0, __SWAIT_QUEUE_HEAD_INITIALIZER((work).wait) \
	}
#define DECLARE_COMPLETION(work) struct completion work = COMPLETION_INITIALIZER(work)

inline void init_completion(struct completion *x)
{
	x->done = 0;
	init_swait_queue_head(&x->wait);
}

inline void reinit_completion(struct completion *x)
{
	x->done = 0;
}

__BEGIN_DECLS
void complete(struct completion *x);
void complete_all(struct completion *x);
bool try_wait_for_completion(struct completion *x);
bool completion_done(struct completion *x);

void wait_for_completion(struct completion *x);
void wait_for_completion_io(struct completion *x);
// 0 when the time ran out, else the jiffies left (at least 1).
unsigned long wait_for_completion_timeout(struct completion *x, unsigned long timeout);
unsigned long wait_for_completion_io_timeout(struct completion *x, unsigned long timeout);
// -ERESTARTSYS when a signal (a fatal one for the killable forms) ended the
// wait.
int wait_for_completion_interruptible(struct completion *x);
long wait_for_completion_interruptible_timeout(struct completion *x, unsigned long timeout);
int wait_for_completion_killable(struct completion *x);
long wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout);
__END_DECLS
