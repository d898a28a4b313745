/* A worker's calls, as the monitor's program (fuzz.c) and the guided
 * worker (guided.c) both run them. */
#pragma once

#include "monitor.h"

/* One record run as worker w's call number i: traced when asked, marked at
 * the fuzzer's port so that the kernel code it runs is recorded, counted
 * in st; hash is the stream's so far (for the trace).  The call's result. */
long fz_worker_call(unsigned int w, struct fz_worker_stats *st, const struct fz_call *c, __u32 i, __u64 hash);

/* The worker's loop when a host decides what it runs (fzguided=1): it asks
 * the port for a program, runs it in a child of its own (fresh slots, its
 * own process group) and says how it ended, until its calls reach quota or
 * the host gives none. */
__attribute__((noreturn)) void fz_guided_worker(unsigned int phase, unsigned int w, __u32 quota,
						struct fz_worker_stats *st);
