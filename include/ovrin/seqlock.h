// Sequence counts: readers that never block and retry when a writer was
// busy meanwhile, for data that interrupt handlers change (time, jiffies).
//
// A writer makes the count odd for the length of its update; a reader
// waits while it is odd, reads, and retries when it changed.  The latch
// form keeps two copies of the data: its writer updates them in turn and
// the lowest bit of the count names the copy a reader may use, so a
// reader that interrupted the writer still finds a consistent copy.
//
// On one CPU writers run with interrupts masked, so no reader runs beside
// a writer except an interrupt handler that interrupted it; the barriers
// only keep the compiler from moving accesses across the count.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

typedef struct seqcount {
	unsigned int sequence;
} seqcount_t;

// A latch count: the readers' copy is (sequence & 1).
typedef struct {
	seqcount_t seqcount;
} seqcount_latch_t;

#define SEQCNT_ZERO(name) \
	{                 \
		0         \
	}
#define SEQCNT_LATCH_ZERO(name) \
	{                       \
		{               \
			0       \
		}               \
	}

static __always_inline unsigned int raw_read_seqcount(const seqcount_t *s)
{
	unsigned int seq = READ_ONCE(s->sequence);
	barrier();
	return seq;
}

// Waits until no writer is inside, then starts a read section.
static __always_inline unsigned int read_seqcount_begin(const seqcount_t *s)
{
	unsigned int seq;
	while ((seq = READ_ONCE(s->sequence)) & 1)
		barrier();
	barrier();
	return seq;
}

// True when a writer ran since read_seqcount_begin returned start.
static __always_inline bool read_seqcount_retry(const seqcount_t *s, unsigned int start)
{
	barrier();
	return READ_ONCE(s->sequence) != start;
}

static __always_inline void write_seqcount_begin(seqcount_t *s)
{
	s->sequence++;
	barrier();
}

static __always_inline void write_seqcount_end(seqcount_t *s)
{
	barrier();
	s->sequence++;
}

static __always_inline unsigned int raw_read_seqcount_latch(const seqcount_latch_t *s)
{
	unsigned int seq = READ_ONCE(s->seqcount.sequence);
	barrier();
	return seq;
}

static __always_inline bool read_seqcount_latch_retry(const seqcount_latch_t *s, unsigned int start)
{
	barrier();
	return READ_ONCE(s->seqcount.sequence) != start;
}

// Moves the readers to the other copy.
static __always_inline void raw_write_seqcount_latch(seqcount_latch_t *s)
{
	barrier();
	s->seqcount.sequence++;
	barrier();
}
