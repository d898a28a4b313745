// Trace sequences: the one-page text buffer every trace output routine
// writes into before the text goes to a reader.  A write that does not fit
// leaves the buffer as it was and marks it full; later writes are ignored
// until it is initialised again, so a renderer tests once at its end.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/seq_buf.h>
#include <ovrin/stdarg.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct path;
struct seq_file;

#define TRACE_SEQ_BUFFER_SIZE 4096

struct trace_seq {
	char buffer[TRACE_SEQ_BUFFER_SIZE];
	struct seq_buf seq;
	int full;
};

inline void trace_seq_init(struct trace_seq *s)
{
	seq_buf_init(&s->seq, s->buffer, TRACE_SEQ_BUFFER_SIZE);
	s->full = 0;
}

inline int trace_seq_used(const struct trace_seq *s)
{
	return int(seq_buf_used(&s->seq));
}

inline bool trace_seq_has_overflowed(const struct trace_seq *s)
{
	return s->full || seq_buf_has_overflowed(&s->seq);
}

__BEGIN_DECLS
__printf(2, 3) void trace_seq_printf(struct trace_seq *s, const char *fmt, ...);
void trace_seq_vprintf(struct trace_seq *s, const char *fmt, va_list args);
void trace_seq_bprintf(struct trace_seq *s, const char *fmt, const u32 *binary);
void trace_seq_bitmask(struct trace_seq *s, const unsigned long *maskp, int nmaskbits);
void trace_seq_puts(struct trace_seq *s, const char *str);
void trace_seq_putc(struct trace_seq *s, unsigned char c);
void trace_seq_putmem(struct trace_seq *s, const void *mem, unsigned int len);
void trace_seq_putmem_hex(struct trace_seq *s, const void *mem, unsigned int len);
int trace_seq_path(struct trace_seq *s, const struct path *path);
int trace_seq_hex_dump(struct trace_seq *s, const char *prefix_str, int prefix_type, int rowsize, int groupsize,
		       const void *buf, size_t len, bool ascii);
int trace_seq_to_user(struct trace_seq *s, user_ptr<char> ubuf, int cnt);
int trace_print_seq(struct seq_file *m, struct trace_seq *s);
__END_DECLS
