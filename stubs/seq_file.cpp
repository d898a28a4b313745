// Stand-in for sequential record files until the file layer reads them:
// the text helpers that show functions call, writing into the buffer of a
// seq_file the caller set up.  A record that does not fit marks the buffer
// overflowed (count == size), as the real reader expects before it retries
// with a larger one.
#include <ovrin/list.h>
#include <ovrin/seq_file.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

extern "C" __weak void seq_vprintf(struct seq_file *m, const char *fmt, va_list args)
{
	if (m->count < m->size) {
		int len = vsnprintf(m->buf + m->count, m->size - m->count, fmt, args);
		if (m->count + len < m->size) {
			m->count += len;
			return;
		}
	}
	m->count = m->size;
}

extern "C" __weak void seq_printf(struct seq_file *m, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	seq_vprintf(m, fmt, args);
	va_end(args);
}

extern "C" __weak void seq_puts(struct seq_file *m, const char *s)
{
	size_t len = strlen(s);
	if (m->count + len >= m->size) {
		m->count = m->size;
		return;
	}
	memcpy(m->buf + m->count, s, len);
	m->count += len;
}

extern "C" __weak void seq_putc(struct seq_file *m, char c)
{
	if (m->count < m->size)
		m->buf[m->count++] = c;
}

extern "C" __weak struct list_head *seq_list_start(struct list_head *head, loff_t pos)
{
	struct list_head *lh;
	list_for_each(lh, head)
		if (pos-- == 0)
			return lh;
	return nullptr;
}

extern "C" __weak struct list_head *seq_list_next(void *v, struct list_head *head, loff_t *ppos)
{
	struct list_head *lh = ((struct list_head *)v)->next;
	++*ppos;
	return lh == head ? nullptr : lh;
}
