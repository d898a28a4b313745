// Error sequences: one word per object recording its latest write-back
// error, whether a reader has seen it, and a counter of errors recorded
// after one was seen, so that every reader that sampled the word reports
// each new error once.  Lock-free: every update is a compare-and-exchange.
#include <asm/cmpxchg.h>
#include <ovrin/bug.h>
#include <ovrin/compiler.h>
#include <ovrin/errno.h>
#include <ovrin/errseq.h>

namespace {
constexpr errseq_t ERRNO_MASK = ERRSEQ_SEEN - 1;
constexpr int MAX_ERRNO_VALUE = 4095;
} // namespace

extern "C" errseq_t errseq_set(errseq_t *eseq, int err)
{
	errseq_t old = READ_ONCE(*eseq);
	if (WARN(unlikely(err == 0 || err > 0 || -err > MAX_ERRNO_VALUE), "err = %d\n", err))
		return old;
	for (;;) {
		errseq_t next = (old & ~(ERRNO_MASK | ERRSEQ_SEEN)) | errseq_t(-err);
		// A new error after the last one was seen is a new event.
		if (old & ERRSEQ_SEEN)
			next += ERRSEQ_CTR_INC;
		if (next == old)
			return old;
		errseq_t cur = cmpxchg(eseq, old, next);
		// Stored (cur is the previous value), or someone stored the same.
		if (likely(cur == old || cur == next))
			return cur;
		old = cur;
	}
}

extern "C" errseq_t errseq_sample(errseq_t *eseq)
{
	errseq_t old = READ_ONCE(*eseq);
	// An error nobody has seen yet is one the sampler must still report.
	return (old & ERRSEQ_SEEN) ? old : 0;
}

extern "C" int errseq_check(errseq_t *eseq, errseq_t since)
{
	errseq_t cur = READ_ONCE(*eseq);
	if (likely(cur == since))
		return 0;
	return -int(cur & ERRNO_MASK);
}

extern "C" int errseq_check_and_advance(errseq_t *eseq, errseq_t *since)
{
	errseq_t old = READ_ONCE(*eseq);
	if (old == *since)
		return 0;
	errseq_t next = old | ERRSEQ_SEEN;
	if (old != next)
		cmpxchg(eseq, old, next);
	*since = next;
	return -int(next & ERRNO_MASK);
}
