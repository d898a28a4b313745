// Stand-in for the sequence files of the pseudo file systems until they are
// built: only the output side, formatting records into the buffer a caller
// set up in its seq_file.  Opening, reading and seeking come with the files.
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

void seq_set_overflow(struct seq_file *m)
{
	m->count = m->size;
}

} // namespace

extern "C" void seq_vprintf(struct seq_file *m, const char *fmt, va_list args)
{
	if (m->count < m->size) {
		int len = vsnprintf(m->buf + m->count, m->size - m->count, fmt, args);
		if (m->count + size_t(len) < m->size) {
			m->count += size_t(len);
			return;
		}
	}
	seq_set_overflow(m);
}

extern "C" void seq_printf(struct seq_file *m, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	seq_vprintf(m, fmt, args);
	va_end(args);
}

extern "C" void seq_puts(struct seq_file *m, const char *s)
{
	size_t len = strlen(s);
	if (m->count + len >= m->size) {
		seq_set_overflow(m);
		return;
	}
	memcpy(m->buf + m->count, s, len);
	m->count += len;
}

extern "C" void seq_putc(struct seq_file *m, char c)
{
	if (m->count >= m->size)
		return;
	m->buf[m->count++] = c;
}
