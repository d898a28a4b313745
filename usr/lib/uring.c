/* The io_uring helper of <user/uring.h>: the instance's rings as the
 * program sees them. */
#include <ovrin/errno.h>
#include <ovrin/mman.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/uring.h>

long uring_setup(unsigned int entries, struct io_uring_params *p)
{
	return syscall2(__NR_io_uring_setup, (long)entries, __SC(p));
}

long uring_enter(int fd, unsigned int to_submit, unsigned int min_complete, unsigned int flags, const void *arg,
		 unsigned long argsz)
{
	return syscall6(__NR_io_uring_enter, fd, (long)to_submit, (long)min_complete, (long)flags, __SC(arg),
			(long)argsz);
}

static unsigned int *word(void *base, unsigned int off)
{
	return (unsigned int *)((char *)base + off);
}

long uring_init(struct uring *r, unsigned int entries, struct io_uring_params *given)
{
	struct io_uring_params local;
	struct io_uring_params *p = given ? given : &local;
	if (!given)
		memset(&local, 0, sizeof(local));
	memset(r, 0, sizeof(*r));
	long fd = uring_setup(entries, p);
	if (fd < 0)
		return fd;
	r->fd = (int)fd;
	r->sq_entries = p->sq_entries;
	r->cq_entries = p->cq_entries;
	r->ring_size = p->sq_off.array + p->sq_entries * sizeof(unsigned int);
	long ring = sys_mmap2(0, r->ring_size, PROT_READ | PROT_WRITE, MAP_SHARED, r->fd, IORING_MAP_SQ_RING >> 12);
	if (sys_failed(ring)) {
		sys_close(r->fd);
		return ring;
	}
	r->sqes_size = p->sq_entries * sizeof(struct io_uring_sqe);
	long sqes = sys_mmap2(0, r->sqes_size, PROT_READ | PROT_WRITE, MAP_SHARED, r->fd, IORING_MAP_SQES >> 12);
	if (sys_failed(sqes)) {
		sys_munmap((void *)ring, r->ring_size);
		sys_close(r->fd);
		return sqes;
	}
	r->ring = (void *)ring;
	r->sqes = (struct io_uring_sqe *)sqes;
	r->sq_head = word(r->ring, p->sq_off.head);
	r->sq_tail = word(r->ring, p->sq_off.tail);
	r->sq_mask = word(r->ring, p->sq_off.ring_mask);
	r->sq_flags = word(r->ring, p->sq_off.flags);
	r->sq_dropped = word(r->ring, p->sq_off.dropped);
	r->sq_array = word(r->ring, p->sq_off.array);
	r->cq_head = word(r->ring, p->cq_off.head);
	r->cq_tail = word(r->ring, p->cq_off.tail);
	r->cq_mask = word(r->ring, p->cq_off.ring_mask);
	r->cq_flags = word(r->ring, p->cq_off.flags);
	r->cq_overflow = word(r->ring, p->cq_off.overflow);
	r->cqes = (struct io_uring_cqe *)word(r->ring, p->cq_off.cqes);
	r->sqe_tail = *r->sq_tail;
	return 0;
}

void uring_exit(struct uring *r)
{
	if (r->sqes)
		sys_munmap(r->sqes, r->sqes_size);
	if (r->ring)
		sys_munmap(r->ring, r->ring_size);
	if (r->fd > 0)
		sys_close(r->fd);
	memset(r, 0, sizeof(*r));
}

struct io_uring_sqe *uring_get_sqe(struct uring *r)
{
	unsigned int head = uring_load_acquire(r->sq_head);
	if (r->sqe_tail - head >= r->sq_entries)
		return 0;
	unsigned int index = r->sqe_tail++ & *r->sq_mask;
	struct io_uring_sqe *sqe = &r->sqes[index];
	/* Cleared a word at a time: the library's memset goes by bytes. */
	unsigned int *w = (unsigned int *)sqe;
	w[0] = w[1] = w[2] = w[3] = w[4] = w[5] = w[6] = w[7] = 0;
	w[8] = w[9] = w[10] = w[11] = w[12] = w[13] = w[14] = w[15] = 0;
	r->sq_array[index] = index;
	return sqe;
}

void uring_prep(struct io_uring_sqe *sqe, int op, int fd, const void *addr, unsigned int len, unsigned long long off,
		unsigned long long user_data)
{
	sqe->opcode = (__u8)op;
	sqe->fd = fd;
	sqe->addr = (unsigned long)addr;
	sqe->len = len;
	sqe->off = off;
	sqe->user_data = user_data;
}

long uring_submit(struct uring *r, unsigned int wait_nr)
{
	unsigned int tail = *r->sq_tail;
	unsigned int to_submit = r->sqe_tail - tail;
	uring_store_release(r->sq_tail, r->sqe_tail);
	unsigned int flags = wait_nr ? IORING_ENTER_WAIT_EVENTS : 0;
	return uring_enter(r->fd, to_submit, wait_nr, flags, 0, 0);
}

unsigned int uring_ready(const struct uring *r)
{
	return uring_load_acquire(r->cq_tail) - *r->cq_head;
}

int uring_peek(struct uring *r, struct io_uring_cqe *cqe)
{
	unsigned int head = *r->cq_head;
	if (head == uring_load_acquire(r->cq_tail))
		return 0;
	*cqe = r->cqes[head & *r->cq_mask];
	uring_store_release(r->cq_head, head + 1);
	return 1;
}
