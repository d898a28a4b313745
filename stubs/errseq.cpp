// Stand-in for the library's error sequences (errseq_t) until the small
// helpers of the core library land: the word format and the four calls
// as the page cache uses them.
#include <asm/cmpxchg.h>
#include <ovrin/compiler.h>
#include <ovrin/errseq.h>

namespace {
constexpr errseq_t ERRNO_MASK = ERRSEQ_SEEN - 1;
}

extern "C" errseq_t errseq_set(errseq_t *eseq, int err)
{
	if (err >= 0 || -err > int(ERRNO_MASK))
		return READ_ONCE(*eseq);
	errseq_t old = READ_ONCE(*eseq);
	for (;;) {
		errseq_t next = (old & ~(ERRNO_MASK | ERRSEQ_SEEN)) | errseq_t(-err);
		// A new error after the last one was seen is a new event.
		if (old & ERRSEQ_SEEN)
			next += ERRSEQ_CTR_INC;
		if (next == old)
			return old;
		errseq_t cur = cmpxchg(eseq, old, next);
		if (cur == old)
			return next;
		old = cur;
	}
}

extern "C" errseq_t errseq_sample(errseq_t *eseq)
{
	errseq_t old = READ_ONCE(*eseq);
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
