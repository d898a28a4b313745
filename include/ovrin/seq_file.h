// Sequential record files: text files built record by record by a show
// function into the reader's buffer.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/mutex.h>
#include <ovrin/stdarg.h>
#include <ovrin/types.h>

struct dentry;
struct file;
struct inode;
struct iov_iter;
struct kiocb;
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
	// Where the next read starts in buf, and the file position after the
	// text produced so far.
	size_t from;
	loff_t read_pos;
	struct mutex lock;
};

#define SEQ_START_TOKEN ((void *)1)
// A show function's result that drops the record it wrote.
#define SEQ_SKIP 1

static inline bool seq_has_overflowed(struct seq_file *m)
{
	return m->count == m->size;
}

// The free room of the buffer for a show that writes directly; 0 when it
// is full.
static inline size_t seq_get_buf(struct seq_file *m, char **bufp)
{
	if (m->count < m->size)
		*bufp = m->buf + m->count;
	else
		*bufp = nullptr;
	return m->size - m->count;
}

// Accounts num bytes written into the room seq_get_buf gave; a negative
// num marks the buffer overflowed.
static inline void seq_commit(struct seq_file *m, int num)
{
	if (num < 0)
		m->count = m->size;
	else
		m->count += size_t(num);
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

// The file side: a seq_file for an open file (its private_data), reads
// that run the iterator, seeks, release.
int seq_open(struct file *file, const struct seq_operations *op);
int seq_release(struct inode *inode, struct file *file);
ssize_t seq_read_iter(struct kiocb *iocb, struct iov_iter *iter);
loff_t seq_lseek(struct file *file, loff_t offset, int whence);
// seq_open with a zeroed private state of psize bytes (the seq_file's
// private_); NULL without memory.
void *__seq_open_private(struct file *f, const struct seq_operations *ops, int psize);
int seq_release_private(struct inode *inode, struct file *file);
// One record: show(m, data) produces the whole file.
int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data);
int single_release(struct inode *inode, struct file *file);
// The dentry's path from its superblock's root, with the characters of
// esc written as octal escapes.
int seq_dentry(struct seq_file *m, struct dentry *dentry, const char *esc);
__END_DECLS
