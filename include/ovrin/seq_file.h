// Sequential record files: text files built record by record by a show
// function into the reader's buffer.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/stdarg.h>
#include <ovrin/types.h>

struct file;
struct list_head;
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
	size_t count; // == size once a record overflowed the buffer
	loff_t index;
	const struct seq_operations *op;
	struct file *file; // the open file, with its opener's credentials
	void *private_;
};

#define SEQ_START_TOKEN ((void *)1)

static inline bool seq_has_overflowed(struct seq_file *m)
{
	return m->count == m->size;
}

__BEGIN_DECLS
__printf(2, 3) void seq_printf(struct seq_file *m, const char *fmt, ...);
__printf(2, 0) void seq_vprintf(struct seq_file *m, const char *fmt, va_list args);
void seq_puts(struct seq_file *m, const char *s);
void seq_putc(struct seq_file *m, char c);
// The list entry at position pos, or NULL past the end.
struct list_head *seq_list_start(struct list_head *head, loff_t pos);
// The entry after v, advancing pos; NULL past the end.
struct list_head *seq_list_next(void *v, struct list_head *head, loff_t *ppos);
__END_DECLS
