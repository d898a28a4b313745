/* The builders' byte buffers (fuzz.h, struct fz_buf): little-endian
 * words as the board stores them. */
#include <user/string.h>

#include "fuzz.h"

void fz_buf_put(struct fz_buf *b, const void *p, __u32 n)
{
	if (b->len + n > sizeof b->b)
		n = (__u32)sizeof b->b - b->len;
	memcpy(b->b + b->len, p, n);
	b->len += n;
}

void fz_buf_put8(struct fz_buf *b, __u32 v)
{
	__u8 x = (__u8)v;
	fz_buf_put(b, &x, 1);
}

void fz_buf_put16(struct fz_buf *b, __u32 v)
{
	fz_buf_put8(b, v);
	fz_buf_put8(b, v >> 8);
}

void fz_buf_put32(struct fz_buf *b, __u32 v)
{
	fz_buf_put16(b, v & 0xffff);
	fz_buf_put16(b, v >> 16);
}

void fz_buf_put64(struct fz_buf *b, __u64 v)
{
	fz_buf_put32(b, (__u32)v);
	fz_buf_put32(b, (__u32)(v >> 32));
}

void fz_buf_align(struct fz_buf *b, __u32 to)
{
	static const __u8 zero[8];
	/* A full buffer stays as it is. */
	while (b->len % to && b->len < sizeof b->b)
		fz_buf_put(b, zero, 1);
}
