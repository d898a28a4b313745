// Sequential record files: text files built record by record by a show
// function into the reader's buffer.
#pragma once

#include <ovrin/bug.h>
#include <ovrin/compiler.h>
#include <ovrin/mutex.h>
#include <ovrin/percpu.h>
#include <ovrin/stdarg.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct dentry;
struct file;
struct inode;
struct iov_iter;
struct kiocb;
struct hlist_head;
struct hlist_node;
struct list_head;
struct path;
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
	// Where the bytes not yet handed to the reader start in buf.
	size_t from;
	// While a record is produced: bytes written so far; between reads:
	// bytes at buf + from not yet read.  == size once a record overflowed.
	size_t count;
	// The column seq_pad pads up to.
	size_t pad_until;
	loff_t index;
	// The stream offset the buffered state stands for.
	loff_t read_pos;
	struct mutex lock;
	const struct seq_operations *op;
	// A producer's snapshot for poll; never touched by the reader.
	int poll_event;
	struct file *file; // the open file, with its opener's credentials
	void *private_;
};

#define SEQ_START_TOKEN ((void *)1)
// A show function's result that drops the record it wrote.
#define SEQ_SKIP 1

inline bool seq_has_overflowed(struct seq_file *m)
{
	return m->count == m->size;
}

// The free room of the buffer for a show that writes directly; 0 when it
// is full.
inline size_t seq_get_buf(struct seq_file *m, char **bufp)
{
	BUG_ON(m->count > m->size);
	if (m->count < m->size)
		*bufp = m->buf + m->count;
	else
		*bufp = nullptr;
	return m->size - m->count;
}

// Accounts num bytes written into the room seq_get_buf gave; a negative
// num marks the buffer overflowed.
inline void seq_commit(struct seq_file *m, int num)
{
	if (num < 0) {
		m->count = m->size;
	} else {
		BUG_ON(m->count + size_t(num) > m->size);
		m->count += size_t(num);
	}
}

__BEGIN_DECLS
__printf(2, 3) void seq_printf(struct seq_file *m, const char *fmt, ...);
__printf(2, 0) void seq_vprintf(struct seq_file *m, const char *fmt, va_list args);
void seq_puts(struct seq_file *m, const char *s);
void seq_putc(struct seq_file *m, char c);
// 0, or -1 when the bytes did not fit (the buffer is marked overflowed).
int seq_write(struct seq_file *m, const void *data, size_t len);
// Spaces up to pad_until, then c unless it is 0.
void seq_pad(struct seq_file *m, char c);
// Numbers after an optional delimiter; decimal zero-padded to width,
// signed decimal, and lowercase hex zero-padded to width.
void seq_put_decimal_ull(struct seq_file *m, const char *delimiter, unsigned long long num);
void seq_put_decimal_ull_width(struct seq_file *m, const char *delimiter, unsigned long long num, unsigned int width);
void seq_put_decimal_ll(struct seq_file *m, const char *delimiter, long long num);
void seq_put_hex_ll(struct seq_file *m, const char *delimiter, unsigned long long v, unsigned int width);
// s with the characters of esc written as backslash and three octal digits.
void seq_escape(struct seq_file *m, const char *s, const char *esc);
// isz bytes, each one that is not printable ASCII, a double quote or a
// backslash written as a backslash, "x" and two hex digits.
void seq_escape_mem_ascii(struct seq_file *m, const char *src, size_t isz);
// Rows of a hex dump (<ovrin/hexdump.h>), each after the prefix its type
// asks for (DUMP_PREFIX_*) and ending in a newline; stops once the buffer
// has overflowed.
void seq_hex_dump(struct seq_file *m, const char *prefix_str, int prefix_type, int rowsize, int groupsize,
		  const void *buf, size_t len, bool ascii);
// Copies p forward to s (s <= p, one buffer) escaping the characters of
// esc in octal; one past the last byte written, or NULL without room.
char *mangle_path(char *s, const char *p, const char *esc);
// The list entry at position pos, or NULL past the end.
struct list_head *seq_list_start(struct list_head *head, loff_t pos);
// The head itself at position 0, else the entry at pos - 1.
struct list_head *seq_list_start_head(struct list_head *head, loff_t pos);
// The entry after v, advancing pos; NULL past the end.
struct list_head *seq_list_next(void *v, struct list_head *head, loff_t *ppos);
// The same walks over a hash list; the _head form gives SEQ_START_TOKEN at 0.
struct hlist_node *seq_hlist_start(struct hlist_head *head, loff_t pos);
struct hlist_node *seq_hlist_start_head(struct hlist_head *head, loff_t pos);
struct hlist_node *seq_hlist_next(void *v, struct hlist_head *head, loff_t *ppos);
// The same with the links read as RCU readers do (the caller holds the
// read side).
struct hlist_node *seq_hlist_start_rcu(struct hlist_head *head, loff_t pos);
struct hlist_node *seq_hlist_start_head_rcu(struct hlist_head *head, loff_t pos);
struct hlist_node *seq_hlist_next_rcu(void *v, struct hlist_head *head, loff_t *ppos);
// Over a per-CPU array of heads, the possible CPUs in order: the node at
// pos and the CPU whose list holds it; the next node, moving *cpu on to
// the next CPU with a non-empty list.  NULL past the end.
struct hlist_node *seq_hlist_start_percpu(struct hlist_head __percpu *head, int *cpu, loff_t pos);
struct hlist_node *seq_hlist_next_percpu(void *v, struct hlist_head __percpu *head, int *cpu, loff_t *pos);

// The file side: a seq_file for an open file (its private_data), reads
// that run the iterator, seeks, release.
int seq_open(struct file *file, const struct seq_operations *op);
int seq_release(struct inode *inode, struct file *file);
ssize_t seq_read_iter(struct kiocb *iocb, struct iov_iter *iter);
ssize_t seq_read(struct file *file, user_ptr<char> buf, size_t size, loff_t *ppos);
// Offsets from the start or the current position only: -EINVAL otherwise.
loff_t seq_lseek(struct file *file, loff_t offset, int whence);
// seq_open with a zeroed private state of psize bytes (the seq_file's
// private_); NULL without memory.
void *__seq_open_private(struct file *f, const struct seq_operations *ops, int psize);
// The same as 0 or -ENOMEM.
int seq_open_private(struct file *f, const struct seq_operations *ops, int psize);
int seq_release_private(struct inode *inode, struct file *file);
// One record: show(m, data) produces the whole file.
int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data);
// single_open with a buffer of size bytes from the start.
int single_open_size(struct file *file, int (*show)(struct seq_file *, void *), void *data, size_t size);
int single_release(struct inode *inode, struct file *file);
// A single-show file: name##_open opens name##_show with the inode's
// private data, name##_fops reads through it.
#define SEQ_SHOW_FOPS(name)                                              \
	int name##_open(struct inode *inode, struct file *file)          \
	{                                                                \
		return single_open(file, name##_show, inode->i_private); \
	}                                                                \
	constexpr struct file_operations name##_fops = {                 \
		.llseek = seq_lseek,                                     \
		.read_iter = seq_read_iter,                              \
		.open = name##_open,                                     \
		.release = single_release,                               \
	}
// Paths with the characters of esc written as octal escapes: the length,
// or -1 when it did not fit (the buffer is then marked overflowed).  From
// the caller's root; the file's path; from the superblock's root.
int seq_path(struct seq_file *m, const struct path *path, const char *esc);
int seq_file_path(struct seq_file *m, struct file *file, const char *esc);
int seq_dentry(struct seq_file *m, struct dentry *dentry, const char *esc);
// From root: SEQ_SKIP when the path is not below it (nothing written),
// else 0 or the renderer's error; a path too long reads as an overflow.
int seq_path_root(struct seq_file *m, const struct path *path, const struct path *root, const char *esc);
__END_DECLS
