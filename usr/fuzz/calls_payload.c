/* What a write call puts into a descriptor, kept from naming the monitor.
 * Any slot may be a group's cgroup.procs or cgroup.threads (opened for
 * it, or another slot's number that dup2 reused for one), which takes
 * the text as a process to move: process 1, the monitor, moved into a
 * worker's group, is frozen with the group, and its watch over the run
 * with it; process 2 would bear every kernel thread under the group's
 * limits.  So a write whose bytes the kernel would read as 1 or 2, or
 * whose bytes the generator does not all know (what an earlier call left
 * in the data area, a slot's value, memory it does not lay out) and so
 * might, is given a null buffer instead, which faults. */
#include "calls.h"

/* What the kernel reads at addr as the call runs: the call's blobs over
 * the span it clears, the read-only page's pattern (runtime.c); else
 * not known, or a fault. */
#define B_UNKNOWN (-1)
#define B_FAULT (-2)
#define B_END (-3)

static int byte_at(const struct fz_call *c, __u32 a)
{
	for (unsigned int i = 0; i < c->nfix; i++) {
		__u32 n = c->fix[i].how == FZ_FIX_IN ? 4 : c->fix[i].how == FZ_FIX_IN16 ? 2 : 0;
		if (a - c->fix[i].addr < n)
			return B_UNKNOWN;
	}
	for (unsigned int i = c->nblobs; i-- > 0;) {
		const struct fz_blob *b = &c->blob[i];
		__u32 rep = b->rep ? b->rep : 1;
		if (a >= b->addr && (__u64)(a - b->addr) < (__u64)b->len * rep)
			return c->bytes[b->off + (a - b->addr) % b->len];
	}
	if (a >= FZ_DATA && a - FZ_DATA < 8u * c->used8)
		return 0;
	if (a >= FZ_RO && a < FZ_RO + 4096)
		return (int)(((0x5a5a0000u | ((a - FZ_RO) & ~3u)) >> (8 * (a & 3))) & 0xff);
	/* The null page, the two guard pages, and what no user access reaches. */
	if (a < 0x1000 || (a >= FZ_GUARD && a < FZ_RO) || (a >= FZ_RO_GUARD && a < FZ_RO_GUARD + 4096) ||
	    a >= 0xbf000000u)
		return B_FAULT;
	return B_UNKNOWN;
}

/* The bytes the kernel copies for a write: one span, or an I/O vector's
 * spans in turn, up to the page a control file's write takes. */
struct copy_walk {
	const struct fz_call *c;
	__u32 iov, count, next; /* the vector, its entries, the next one */
	__u32 at, left;		/* the span being copied */
	__u32 budget;		/* what is left of the page */
};

static void walk_start(struct copy_walk *w, const struct fz_call *c, __u32 addr, __u32 len, int vector)
{
	w->c = c;
	w->budget = 4096;
	w->next = 0;
	if (vector) {
		w->iov = addr;
		w->count = len;
		w->left = 0;
	} else {
		w->count = 0;
		w->at = addr;
		w->left = len;
	}
}

static int walk_next(struct copy_walk *w)
{
	while (!w->left) {
		if (!w->budget || w->next >= w->count)
			return B_END;
		__u32 e[2] = {0, 0};
		for (unsigned int k = 0; k < 8; k++) {
			int b = byte_at(w->c, w->iov + 8 * w->next + k);
			if (b < 0)
				return b;
			e[k / 4] |= (__u32)b << (8 * (k % 4));
		}
		w->next++;
		w->at = e[0];
		w->left = e[1];
	}
	if (!w->budget)
		return B_END;
	w->budget--;
	w->left--;
	return byte_at(w->c, w->at++);
}

/* The reading of a process list: white space, an optional "+", then 1 or
 * 2 in base 0 (decimal, "0" octal, "0x" hexadecimal, zeros before it),
 * then white space; DEAD once no ending can make it one. */
enum { LEAD, SIGN, ZERO, ZEROS, HEX, DIGIT, TRAIL, DEAD };

static int is_space(int ch)
{
	return (ch >= 9 && ch <= 13) || ch == ' ' || ch == 0xa0;
}

static int read_on(int s, int ch)
{
	switch (s) {
	case LEAD:
		if (is_space(ch))
			return LEAD;
		if (ch == '+')
			return SIGN;
		/* fall through */
	case SIGN:
		return ch == '0' ? ZERO : ch == '1' || ch == '2' ? DIGIT : DEAD;
	case ZERO:
		if (ch == 'x' || ch == 'X')
			return HEX;
		/* fall through */
	case ZEROS:
	case HEX:
		return ch == '0' ? (s == HEX ? HEX : ZEROS) : ch == '1' || ch == '2' ? DIGIT : DEAD;
	case DIGIT:
	case TRAIL:
		return is_space(ch) ? TRAIL : DEAD;
	}
	return DEAD;
}

int fz_write_may_name_monitor(const struct fz_call *c, __u32 addr, __u32 len, int vector)
{
	/* More entries than a vector may have: refused, nothing written. */
	if (vector && len > 1024)
		return 0;
	struct copy_walk w;
	/* The copy is all or nothing: a fault anywhere writes nothing. */
	walk_start(&w, c, addr, len, vector);
	int b;
	while ((b = walk_next(&w)) >= 0)
		;
	if (b == B_FAULT)
		return 0;
	walk_start(&w, c, addr, len, vector);
	int s = LEAD;
	for (;;) {
		b = walk_next(&w);
		if (b == B_END || b == 0)
			return s == DIGIT || s == TRAIL;
		if (b == B_UNKNOWN)
			return s != DEAD;
		s = read_on(s, b);
		if (s == DEAD)
			return 0;
	}
}

void fz_keep_write_from_monitor(struct fz_call *c)
{
	static const char *const writers[] = {"write", "pwrite64", "write$tty", "writev", "pwritev", "pwritev2"};
	const char *name = fz_desc_at(c->desc)->name;
	for (unsigned int i = 0; i < sizeof writers / sizeof writers[0]; i++)
		if (!strcmp(name, writers[i])) {
			/* The buffer or vector is argument 1, its length or
			 * count argument 2. */
			if (!(c->refs & 6) && fz_write_may_name_monitor(c, c->arg[1], c->arg[2], i >= 3))
				c->arg[1] = 0;
			return;
		}
}
