// Trace sequences: all-or-nothing writes into one page of text.  A
// structure whose size is still 0 was never initialised and is set up on
// its first use, so owners may keep it zeroed.
#include <ovrin/seq_buf.h>
#include <ovrin/string.h>
#include <ovrin/trace_seq.h>

namespace {

inline void ensure_init(struct trace_seq *s)
{
	if (unlikely(!s->seq.size))
		trace_seq_init(s);
}

inline unsigned int bytes_left(const struct trace_seq *s)
{
	return s->seq.len < s->seq.size ? unsigned(s->seq.size - s->seq.len) : 0;
}

// Common head of every writer: nothing once full.
inline bool writable(struct trace_seq *s)
{
	if (s->full)
		return false;
	ensure_init(s);
	return true;
}

// A formatted write that failed puts len back and marks the sequence full.
inline void settle(struct trace_seq *s, size_t save_len)
{
	if (unlikely(seq_buf_has_overflowed(&s->seq))) {
		s->seq.len = save_len;
		s->full = 1;
	}
}

} // namespace

extern "C" {

void trace_seq_vprintf(struct trace_seq *s, const char *fmt, va_list args)
{
	if (!writable(s))
		return;
	size_t save_len = s->seq.len;
	seq_buf_vprintf(&s->seq, fmt, args);
	settle(s, save_len);
}

void trace_seq_printf(struct trace_seq *s, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	trace_seq_vprintf(s, fmt, ap);
	va_end(ap);
}

void trace_seq_bprintf(struct trace_seq *s, const char *fmt, const u32 *binary)
{
	if (!writable(s))
		return;
	size_t save_len = s->seq.len;
	seq_buf_bprintf(&s->seq, fmt, binary);
	settle(s, save_len);
}

void trace_seq_bitmask(struct trace_seq *s, const unsigned long *maskp, int nmaskbits)
{
	if (!writable(s))
		return;
	size_t save_len = s->seq.len;
	seq_buf_printf(&s->seq, "%*pb", nmaskbits, maskp);
	settle(s, save_len);
}

void trace_seq_puts(struct trace_seq *s, const char *str)
{
	if (!writable(s))
		return;
	unsigned int len = unsigned(strlen(str));
	if (len > bytes_left(s)) {
		s->full = 1;
		return;
	}
	seq_buf_putmem(&s->seq, str, len);
}

void trace_seq_putc(struct trace_seq *s, unsigned char c)
{
	if (!writable(s))
		return;
	if (bytes_left(s) < 1) {
		s->full = 1;
		return;
	}
	seq_buf_putc(&s->seq, c);
}

void trace_seq_putmem(struct trace_seq *s, const void *mem, unsigned int len)
{
	if (!writable(s))
		return;
	if (len > bytes_left(s)) {
		s->full = 1;
		return;
	}
	seq_buf_putmem(&s->seq, mem, len);
}

void trace_seq_putmem_hex(struct trace_seq *s, const void *mem, unsigned int len)
{
	if (!writable(s))
		return;
	// Two digits a byte, before the spaces the chunks add.
	if (len > bytes_left(s) / 2) {
		s->full = 1;
		return;
	}
	size_t save_len = s->seq.len;
	seq_buf_putmem_hex(&s->seq, mem, len);
	settle(s, save_len);
}

int trace_seq_path(struct trace_seq *s, const struct path *path)
{
	if (!writable(s))
		return 0;
	if (bytes_left(s) < 1) {
		s->full = 1;
		return 0;
	}
	size_t save_len = s->seq.len;
	seq_buf_path(&s->seq, path, "\n");
	if (unlikely(seq_buf_has_overflowed(&s->seq))) {
		settle(s, save_len);
		return 0;
	}
	return 1;
}

int trace_seq_hex_dump(struct trace_seq *s, const char *prefix_str, int prefix_type, int rowsize, int groupsize,
		       const void *buf, size_t len, bool ascii)
{
	if (!writable(s))
		return 0;
	if (bytes_left(s) < 1) {
		s->full = 1;
		return 0;
	}
	size_t save_len = s->seq.len;
	seq_buf_hex_dump(&s->seq, prefix_str, prefix_type, rowsize, groupsize, buf, len, ascii);
	if (unlikely(seq_buf_has_overflowed(&s->seq))) {
		settle(s, save_len);
		return 0;
	}
	return 1;
}

int trace_seq_to_user(struct trace_seq *s, user_ptr<char> ubuf, int cnt)
{
	ensure_init(s);
	return seq_buf_to_user(&s->seq, ubuf, cnt);
}

int trace_print_seq(struct seq_file *m, struct trace_seq *s)
{
	ensure_init(s);
	int ret = seq_buf_print_seq(m, &s->seq);
	if (!ret)
		trace_seq_init(s);
	return ret;
}

} // extern "C"
