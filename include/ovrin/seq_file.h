// Sequence files: text files produced record by record by a set of
// iterator operations, into a buffer the reader drains.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/stdarg.h>
#include <ovrin/types.h>

struct file;
struct seq_file;

struct seq_operations {
	void *(*start)(struct seq_file *m, loff_t *pos);
	void (*stop)(struct seq_file *m, void *v);
	void *(*next)(struct seq_file *m, void *v, loff_t *pos);
	int (*show)(struct seq_file *m, void *v);
};

struct seq_file {
	char *buf;
	size_t size;
	size_t from;
	size_t count; // == size once a record did not fit
	loff_t index;
	const struct seq_operations *op;
	struct file *file;
	// The file's own state ("private" is a C++ keyword).
	void *private_;
};

__BEGIN_DECLS
__printf(2, 3) void seq_printf(struct seq_file *m, const char *fmt, ...);
void seq_vprintf(struct seq_file *m, const char *fmt, va_list args);
void seq_puts(struct seq_file *m, const char *s);
void seq_putc(struct seq_file *m, char c);
__END_DECLS

// A record that did not fit marks the buffer full; the reader then retries
// it with a larger buffer.
static inline bool seq_has_overflowed(const struct seq_file *m)
{
	return m->count == m->size;
}
