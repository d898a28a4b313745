/* A worker's stream as the monitor reports it: the record of what the
 * generation being run has made, in the page the monitor shares with its
 * workers.  The monitor opens each generation's record before it forks
 * the process and reads it once the process has ended; the worker only
 * adds to it.  Built for the host too, where the tests hold the lines it
 * makes against the host's own generator. */
#include <user/format.h>

#include "monitor.h"

void fz_stream_begin(struct fz_worker_stats *st, unsigned int generation)
{
	st->generation = generation;
	st->cur = 0;
	/* No description's number: a worker still in its set-up is not in
	 * a call, and its reports say "?". */
	st->desc = 0xffffffffu;
	st->stream.hs[0].hash = FZ_HASH_START;
	st->stream.hs[0].hashed = 0;
	st->stream.at = 0;
}

__u64 fz_stream_add(struct fz_worker_stats *st, const struct fz_call *c)
{
	struct fz_stream_record *r = &st->stream;
	__u32 at = r->at & 1, next = at ^ 1;
	__u64 hash = fz_hash(r->hs[at].hash, c);
	r->hs[next].hash = hash;
	r->hs[next].hashed = r->hs[at].hashed + 1;
	__asm__ __volatile__("" ::: "memory");
	r->at = next;
	return hash;
}

int fz_stream_line(const struct fz_worker_stats *st, unsigned int worker, char *out, unsigned int size)
{
	const struct fz_stream_record *r = &st->stream;
	__u32 at = r->at & 1;
	return user_snprintf(out, size, "fuzz: stream worker=%u phase=%s generation=%u records=%u hash=%llx\n", worker,
			     fz_phase_names[st->phase % FZ_PHASES], (unsigned int)st->generation,
			     (unsigned int)r->hs[at].hashed, (unsigned long long)r->hs[at].hash);
}
