/* The records a worker has made, in the page the monitor shares with its
 * workers: a generation's stream, as the monitor reports it, and a guided
 * program's, as its worker reports it to the host.  The monitor opens each
 * generation's record before it forks the process, and the guided worker
 * each program's before it forks the program's; each is read once its
 * process has ended, which only adds to it.  Built for the host too, where
 * the tests hold the lines it makes against the host's own generator. */
#include <user/format.h>

#include "monitor.h"

static void record_open(struct fz_stream_record *r)
{
	r->hs[0].hash = FZ_HASH_START;
	r->hs[0].hashed = 0;
	r->at = 0;
}

static __u64 record_add(struct fz_stream_record *r, const struct fz_call *c)
{
	__u32 at = r->at & 1, next = at ^ 1;
	__u64 hash = fz_hash(r->hs[at].hash, c);
	r->hs[next].hash = hash;
	r->hs[next].hashed = r->hs[at].hashed + 1;
	__asm__ __volatile__("" ::: "memory");
	r->at = next;
	return hash;
}

void fz_stream_begin(struct fz_worker_stats *st, unsigned int generation)
{
	st->generation = generation;
	st->cur = 0;
	/* No description's number: a worker still in its set-up is not in
	 * a call, and its reports say "?". */
	st->desc = 0xffffffffu;
	record_open(&st->stream);
}

__u64 fz_stream_add(struct fz_worker_stats *st, const struct fz_call *c)
{
	return record_add(&st->stream, c);
}

void fz_program_begin(struct fz_worker_stats *st)
{
	record_open(&st->prog);
	st->prog_begun = 0;
}

__u64 fz_program_add(struct fz_worker_stats *st, const struct fz_call *c)
{
	__u64 hash = record_add(&st->prog, c);
	st->prog_begun = st->prog.hs[st->prog.at & 1].hashed;
	return hash;
}

__u64 fz_program_hashed(const struct fz_worker_stats *st, __u32 *begun)
{
	__u32 at = st->prog.at & 1;
	*begun = st->prog.hs[at].hashed;
	return st->prog.hs[at].hash;
}

int fz_stream_line(const struct fz_worker_stats *st, unsigned int worker, char *out, unsigned int size)
{
	const struct fz_stream_record *r = &st->stream;
	__u32 at = r->at & 1;
	return user_snprintf(out, size, "fuzz: stream worker=%u phase=%s generation=%u records=%u hash=%llx\n", worker,
			     fz_phase_names[st->phase % FZ_PHASES], (unsigned int)st->generation,
			     (unsigned int)r->hs[at].hashed, (unsigned long long)r->hs[at].hash);
}
