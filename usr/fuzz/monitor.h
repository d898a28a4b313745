/* The monitor's shared record of its workers (at FZ_STATS, shared with
 * them) and the kernel log's scanner. */
#pragma once

#include "fuzz.h"

#define FZ_MAX_WORKERS 16
#define FZ_DESC_WORDS 32 /* room for 1024 descriptions' bits */
/* A worker's programs the monitor can name: the kernel's log wakes it a
 * tick or so after a warning, in which a worker runs a dozen programs of
 * a few calls. */
#define FZ_RAN_KEPT 64u

/* What a worker's records have made so far (a generation's stream, a
 * guided program's): the hash over the first `hashed` records, written
 * into the pair `at` does not name, then named by one store, so that a
 * process killed between the writes leaves the last whole pair named (a
 * 64-bit store is two). */
struct fz_stream_record {
	struct {
		__u64 hash;
		__u32 hashed;
	} hs[2];
	volatile __u32 at;
};

struct fz_worker_stats {
	volatile __u32 pid;
	volatile __u32 generation;
	volatile __u32 done; /* calls completed, over all generations */
	volatile __u32 cur;  /* the call being made, in this generation */
	volatile __u32 desc; /* its description (none before the first) */
	volatile __u32 phase;
	struct fz_stream_record stream; /* this generation's (stream.c) */
	/* With a host deciding (guided.c): the program being run, and the
	 * process running it (the worker's child, the leader of its own
	 * group; 0 between programs). */
	volatile __u32 program;
	volatile __u32 prog_pid;
	/* The hash over the records it has begun, and how many those are:
	 * written before each record runs (stream.c), as one pair, since
	 * the process may be killed between any two instructions (the
	 * monitor kills a dead worker's program wherever it stands, and
	 * other workers' calls kill processes): a hash written word by
	 * word beside its count was once read half new. */
	struct fz_stream_record prog;
	/* The records begun, for the monitor's reports, written after the
	 * record above. */
	volatile __u32 prog_begun;
	/* The worker's last programs, the newest at (ran_next - 1) %
	 * FZ_RAN_KEPT: a fault the monitor reads after the program's
	 * process ended (a warning of a program of a few calls) is still
	 * put down to the program whose process it names.  The entry is
	 * written before the process runs a call; begun and desc once it
	 * has ended (ended set last). */
	struct fz_program_ran {
		volatile __u32 pid, id, generation;
		volatile __u32 begun, desc, ended;
	} ran[FZ_RAN_KEPT];
	volatile __u32 ran_next;
	/* Calls that reached kernel code no call had before, and the words
	 * of code they reached first (the fuzzer's port). */
	__u32 new_calls;
	__u32 new_words;
	__u32 calls[FZ_FAMILIES];
	__u32 ok[FZ_FAMILIES];
	__u32 reached[FZ_DESC_WORDS]; /* descriptions that succeeded once */
};

struct fz_stats {
	struct fz_worker_stats w[FZ_MAX_WORKERS];
};

/* A worker's generation, as the monitor starts it before the process
 * exists: the number, where it is (call 0) and an empty stream.  Whatever
 * the process does not live to write is then this generation's, never
 * what its predecessor left. */
void fz_stream_begin(struct fz_worker_stats *st, unsigned int generation);
/* The worker hashes the record it is about to run into its stream: the
 * hash so far. */
__u64 fz_stream_add(struct fz_worker_stats *st, const struct fz_call *c);
/* A guided worker's program, as its worker opens it before the process
 * exists, and as the process hashes each record it is about to run into
 * it: the hash so far.  The worker reads it once the process has ended:
 * the hash over the records begun, and their count. */
void fz_program_begin(struct fz_worker_stats *st);
__u64 fz_program_add(struct fz_worker_stats *st, const struct fz_call *c);
__u64 fz_program_hashed(const struct fz_worker_stats *st, __u32 *begun);
/* The line the host checks the stream by, once its worker has ended:
 * "fuzz: stream worker=W phase=P generation=G records=N hash=H". */
int fz_stream_line(const struct fz_worker_stats *st, unsigned int worker, char *out, unsigned int size);

/* The kernel log: opened at its end, then its new records looked at. */
int fz_kmsg_open(void);
/* The next record's text into buf, or 0 when there is none now. */
int fz_kmsg_next(int fd, char *buf, unsigned int size);
/* Whether a log line reports a fault: the kind ("Oops", "WARNING", ...)
 * or 0. */
const char *fz_fault_kind(const char *line);
/* The process id a fault line names ("PID: N", "[name:N]", "task name:N"),
 * or -1. */
long fz_fault_pid(const char *line);

/* A process's state, the letter /proc/PID/stat shows ('?' when there is
 * none to read). */
char fz_proc_state(unsigned int pid);
/* A process's group (its zombie's as well, until it is reaped), or -1
 * when it has none to read. */
long fz_proc_group(unsigned int pid);
/* Whether a worker (and, with a host deciding, the process running its
 * program, or 0) is only stopped, by itself or by what its calls did,
 * and so goes on once continued. */
int fz_worker_stopped(unsigned int worker, unsigned int program);
