/* A small io_uring helper for test programs: set an instance up and map
 * its rings, fill and submit SQEs, and reap CQEs.  One program thread
 * drives a ring; the kernel is the other side. */
#pragma once

#include <ovrin/io_uring.h>
#include <ovrin/types.h>

#ifdef __cplusplus
extern "C" {
#endif

struct uring {
	int fd;
	unsigned int sq_entries, cq_entries;
	void *ring;
	unsigned long ring_size;
	struct io_uring_sqe *sqes;
	unsigned long sqes_size;
	/* The ring words, where the offsets put them. */
	unsigned int *sq_head, *sq_tail, *sq_mask, *sq_flags, *sq_dropped, *sq_array;
	unsigned int *cq_head, *cq_tail, *cq_mask, *cq_flags, *cq_overflow;
	struct io_uring_cqe *cqes;
	/* SQEs handed out but not yet published. */
	unsigned int sqe_tail;
};

/* The ring words the kernel shares: one processor, so ordering them
 * against the entries only needs the compiler kept in line. */
static inline unsigned int uring_load_acquire(const unsigned int *p)
{
	unsigned int v = *(const volatile unsigned int *)p;
	__asm__ __volatile__("" ::: "memory");
	return v;
}

static inline void uring_store_release(unsigned int *p, unsigned int v)
{
	__asm__ __volatile__("" ::: "memory");
	*(volatile unsigned int *)p = v;
}

long uring_setup(unsigned int entries, struct io_uring_params *p);
long uring_enter(int fd, unsigned int to_submit, unsigned int min_complete, unsigned int flags, const void *arg,
		 unsigned long argsz);

/* Sets up an instance of entries (p: flags and sizes in, the kernel's
 * answer out; may be null) and maps it: 0 or -errno. */
long uring_init(struct uring *r, unsigned int entries, struct io_uring_params *p);
void uring_exit(struct uring *r);

/* The next free SQE, zeroed, or null when the SQ ring is full. */
struct io_uring_sqe *uring_get_sqe(struct uring *r);
void uring_prep(struct io_uring_sqe *sqe, int op, int fd, const void *addr, unsigned int len, unsigned long long off,
		unsigned long long user_data);

/* Publishes the SQEs handed out and enters the kernel, waiting for
 * wait_nr completions: io_uring_enter's result. */
long uring_submit(struct uring *r, unsigned int wait_nr);

/* Takes the oldest CQE into *cqe: 1, or 0 when the ring is empty. */
int uring_peek(struct uring *r, struct io_uring_cqe *cqe);
/* Completions in the ring and not yet taken. */
unsigned int uring_ready(const struct uring *r);

#ifdef __cplusplus
}
#endif
