// Sequence buffers: a bounded text buffer filled in pieces, with an
// overflow mark instead of partial writes.  len never exceeds size while
// all is well; an operation that does not fit sets len to size + 1 and
// fails with -1.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/stdarg.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct path;
struct seq_file;

struct seq_buf {
	char *buffer;
	size_t size;
	size_t len;
	loff_t readpos;
};

inline void seq_buf_clear(struct seq_buf *s)
{
	s->len = 0;
	s->readpos = 0;
}

inline void seq_buf_init(struct seq_buf *s, char *buf, unsigned int size)
{
	s->buffer = buf;
	s->size = size;
	seq_buf_clear(s);
}

inline bool seq_buf_has_overflowed(const struct seq_buf *s)
{
	return s->len > s->size;
}

inline void seq_buf_set_overflow(struct seq_buf *s)
{
	s->len = s->size + 1;
}

// What was written (the overflow mark aside).
inline unsigned int seq_buf_used(const struct seq_buf *s)
{
	return s->len < s->size ? unsigned(s->len) : unsigned(s->size);
}

// The free room for writing in place, committed with seq_buf_commit.
inline size_t seq_buf_get_buf(struct seq_buf *s, char **bufp)
{
	if (s->len < s->size) {
		*bufp = s->buffer + s->len;
		return s->size - s->len;
	}
	*bufp = nullptr;
	return 0;
}

__BEGIN_DECLS
// The formatted text must leave one byte free (for a terminator).
__printf(2, 3) int seq_buf_printf(struct seq_buf *s, const char *fmt, ...);
int seq_buf_vprintf(struct seq_buf *s, const char *fmt, va_list args);
int seq_buf_bprintf(struct seq_buf *s, const char *fmt, const u32 *binary);
// The string and its terminator must fit; only the characters count.
int seq_buf_puts(struct seq_buf *s, const char *str);
int seq_buf_putc(struct seq_buf *s, unsigned char c);
int seq_buf_putmem(struct seq_buf *s, const void *mem, unsigned int len);
// Chunks of up to 8 bytes as hex, last byte first, each with a blank.
int seq_buf_putmem_hex(struct seq_buf *s, const void *mem, unsigned int len);
// The path, the characters in esc escaped; its length, or -1.
int seq_buf_path(struct seq_buf *s, const struct path *path, const char *esc);
// Copies from readpos on: the count copied, -EBUSY with nothing left,
// -EFAULT when nothing could be copied.
int seq_buf_to_user(struct seq_buf *s, user_ptr<char> ubuf, int cnt);
int seq_buf_hex_dump(struct seq_buf *s, const char *prefix_str, int prefix_type, int rowsize, int groupsize,
		     const void *buf, size_t len, bool ascii);
int seq_buf_print_seq(struct seq_file *m, struct seq_buf *s);
// Accounts num bytes written into the room seq_buf_get_buf gave (negative: overflow).
void seq_buf_commit(struct seq_buf *s, int num);
__END_DECLS
