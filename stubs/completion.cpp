// Stand-in for completions until the scheduler's wait queues exist: a
// count of "done" events.  With one context nothing could complete a
// completion someone waits on, so such a wait stops at a BUG.
#include <ovrin/bug.h>
#include <ovrin/compiler.h>
#include <ovrin/completion.h>

extern "C" __weak void complete(struct completion *x)
{
	if (x->done != ~0u)
		x->done++;
}

extern "C" __weak void wait_for_completion(struct completion *x)
{
	BUG_ON(!x->done);
	if (x->done != ~0u)
		x->done--;
}
