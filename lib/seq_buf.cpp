// Sequence buffers: every write either fits whole or marks the buffer
// overflowed, so a reader never sees a cut message.
#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/hexdump.h>
#include <ovrin/seq_buf.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

namespace {

bool can_fit(const struct seq_buf *s, size_t len)
{
	return s->len + len <= s->size;
}

constexpr unsigned int MAX_MEMHEX_BYTES = 8;

} // namespace

extern "C" {

int seq_buf_vprintf(struct seq_buf *s, const char *fmt, va_list args)
{
	WARN_ON(s->size == 0);
	if (s->len < s->size) {
		int len = vsnprintf(s->buffer + s->len, s->size - s->len, fmt, args);
		if (s->len + size_t(len) < s->size) {
			s->len += size_t(len);
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_printf(struct seq_buf *s, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int ret = seq_buf_vprintf(s, fmt, ap);
	va_end(ap);
	return ret;
}

int seq_buf_bprintf(struct seq_buf *s, const char *fmt, const u32 *binary)
{
	WARN_ON(s->size == 0);
	if (s->len < s->size) {
		int ret = bstr_printf(s->buffer + s->len, s->size - s->len, fmt, binary);
		if (s->len + size_t(ret) < s->size) {
			s->len += size_t(ret);
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_puts(struct seq_buf *s, const char *str)
{
	size_t len = strlen(str);
	WARN_ON(s->size == 0);
	// With its terminator.
	len += 1;
	if (can_fit(s, len)) {
		memcpy(s->buffer + s->len, str, len);
		s->len += len - 1;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putc(struct seq_buf *s, unsigned char c)
{
	WARN_ON(s->size == 0);
	if (can_fit(s, 1)) {
		s->buffer[s->len++] = char(c);
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putmem(struct seq_buf *s, const void *mem, unsigned int len)
{
	WARN_ON(s->size == 0);
	if (can_fit(s, len)) {
		memcpy(s->buffer + s->len, mem, len);
		s->len += len;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putmem_hex(struct seq_buf *s, const void *mem, unsigned int len)
{
	char hex[MAX_MEMHEX_BYTES * 2 + 1];
	const u8 *data = static_cast<const u8 *>(mem);
	WARN_ON(s->size == 0);
	while (len) {
		unsigned int chunk = len < MAX_MEMHEX_BYTES ? len : MAX_MEMHEX_BYTES;
		unsigned int j = 0;
		for (int i = int(chunk) - 1; i >= 0; i--) {
			hex[j++] = hex_asc[data[i] >> 4];
			hex[j++] = hex_asc[data[i] & 15];
		}
		hex[j++] = ' ';
		seq_buf_putmem(s, hex, j);
		if (seq_buf_has_overflowed(s))
			return -1;
		data += chunk;
		len -= chunk;
	}
	return 0;
}

void seq_buf_commit(struct seq_buf *s, int num)
{
	if (num < 0) {
		seq_buf_set_overflow(s);
	} else {
		BUG_ON(s->len + size_t(num) > s->size);
		s->len += size_t(num);
	}
}

int seq_buf_path(struct seq_buf *s, const struct path *path, const char *esc)
{
	char *buf;
	size_t size = seq_buf_get_buf(s, &buf);
	int res = -1;
	WARN_ON(s->size == 0);
	if (size) {
		char *p = d_path(path, buf, int(size));
		if (!IS_ERR(p)) {
			char *end = mangle_path(buf, p, esc);
			if (end)
				res = int(end - buf);
		}
	}
	seq_buf_commit(s, res);
	return res;
}

int seq_buf_to_user(struct seq_buf *s, user_ptr<char> ubuf, int cnt)
{
	if (!cnt)
		return 0;
	unsigned int len = seq_buf_used(s);
	if (len <= s->readpos)
		return -EBUSY;
	len -= unsigned(s->readpos);
	if (unsigned(cnt) > len)
		cnt = int(len);
	unsigned long ret = copy_to_user(ubuf, s->buffer + s->readpos, unsigned(cnt));
	if (ret == unsigned(cnt))
		return -EFAULT;
	cnt -= int(ret);
	s->readpos += cnt;
	return cnt;
}

int seq_buf_hex_dump(struct seq_buf *s, const char *prefix_str, int prefix_type, int rowsize, int groupsize,
		     const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = static_cast<const u8 *>(buf);
	unsigned char linebuf[32 * 3 + 2 + 32 + 1];
	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	size_t remaining = len;
	for (size_t i = 0; i < len; i += size_t(rowsize)) {
		size_t linelen = remaining < size_t(rowsize) ? remaining : size_t(rowsize);
		remaining -= linelen;
		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, reinterpret_cast<char *>(linebuf),
				   sizeof linebuf, ascii);
		int ret;
		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			ret = seq_buf_printf(s, "%s%p: %s\n", prefix_str, ptr + i, linebuf);
			break;
		case DUMP_PREFIX_OFFSET:
			ret = seq_buf_printf(s, "%s%.8x: %s\n", prefix_str, unsigned(i), linebuf);
			break;
		default:
			ret = seq_buf_printf(s, "%s%s\n", prefix_str, linebuf);
			break;
		}
		if (ret)
			return ret;
	}
	return 0;
}

int seq_buf_print_seq(struct seq_file *m, struct seq_buf *s)
{
	return seq_write(m, s->buffer, seq_buf_used(s));
}

} // extern "C"
