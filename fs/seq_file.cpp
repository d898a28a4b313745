// Sequential record files: the seq_file behind an open text file, the
// reads and seeks that run its producer's iterator, and the output helpers
// a show function writes one record with.
//
// Every record is produced whole into the buffer before any of it is
// handed out; a record that does not fit marks the buffer overflowed
// (count == size), and the buffer is replaced by one twice as large and the
// record produced again.  read_pos remembers which stream offset the
// buffered state stands for, so sequential reads never walk the iterator
// again and only a seek or a read elsewhere costs a re-walk.
#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/export.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/hexdump.h>
#include <ovrin/list.h>
#include <ovrin/mm.h>
#include <ovrin/percpu.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/string_helpers.h>
#include <ovrin/uio.h>

#include <asm/memory.h>

namespace {

struct kmem_cache *seq_file_cache;

// The largest buffer a record may ask for.
constexpr size_t SEQ_BUF_MAX = 0x7ffff000;

int ptr_error(const void *p)
{
	return IS_ERR(p) ? int(PTR_ERR(p)) : 0;
}

void seq_set_overflow(struct seq_file *m)
{
	m->count = m->size;
}

void *seq_buf_alloc(size_t size)
{
	if (size > SEQ_BUF_MAX)
		return nullptr;
	return kvmalloc(size, GFP_KERNEL_ACCOUNT);
}

// Frees the buffer and takes one twice as large: false without memory
// (the buffer is then absent, and the next read starts over at a page).
bool seq_buf_grow(struct seq_file *m)
{
	kvfree(m->buf);
	m->count = 0;
	m->size <<= 1;
	m->buf = static_cast<char *>(seq_buf_alloc(m->size));
	return m->buf != nullptr;
}

// Produces the records again from the first up to the one holding offset,
// and leaves its remainder buffered.  -EAGAIN: the buffer grew, call again.
int traverse(struct seq_file *m, loff_t offset)
{
	loff_t pos = 0;
	int error = 0;
	m->index = 0;
	m->count = m->from = 0;
	if (!offset)
		return 0;
	if (!m->buf) {
		m->size = PAGE_SIZE;
		m->buf = static_cast<char *>(seq_buf_alloc(m->size));
		if (!m->buf)
			return -ENOMEM;
	}
	void *p = m->op->start(m, &m->index);
	while (p) {
		error = ptr_error(p);
		if (error)
			break;
		error = m->op->show(m, p);
		if (error < 0)
			break;
		if (error) {
			error = 0;
			m->count = 0;
		}
		if (seq_has_overflowed(m)) {
			m->op->stop(m, p);
			return seq_buf_grow(m) ? -EAGAIN : -ENOMEM;
		}
		p = m->op->next(m, p, &m->index);
		if (pos + loff_t(m->count) > offset) {
			m->from = size_t(offset - pos);
			m->count -= m->from;
			break;
		}
		pos += loff_t(m->count);
		m->count = 0;
		if (pos == offset)
			break;
	}
	m->op->stop(m, p);
	return error;
}

DEFINE_RATELIMIT_STATE(seq_next_ratelimit, 5 * HZ, 10);

} // namespace

extern "C" void seq_file_init(void)
{
	seq_file_cache = kmem_cache_create("seq_file", sizeof(struct seq_file), 8, SLAB_PANIC, nullptr);
}

extern "C" int seq_open(struct file *file, const struct seq_operations *op)
{
	WARN_ON(file->private_data);
	auto *p = static_cast<struct seq_file *>(kmem_cache_zalloc(seq_file_cache, GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	file->private_data = p;
	__mutex_init(&p->lock, "seq_file", nullptr);
	p->op = op;
	p->file = file;
	// A producer's text depends on how far its iterator went: writing
	// at a position means nothing here.
	file->f_mode &= ~FM_PWRITE;
	return 0;
}

extern "C" ssize_t seq_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	auto *m = static_cast<struct seq_file *>(iocb->ki_filp->private_data);
	size_t copied = 0;
	size_t n;
	void *p;
	int err = 0;

	if (!iov_iter_count(iter))
		return 0;
	ovrin::mutex_guard lock(m->lock);

	// A read from the start always begins with the first record again.
	if (iocb->ki_pos == 0) {
		m->index = 0;
		m->count = 0;
	}
	if (unlikely(iocb->ki_pos != m->read_pos)) {
		while ((err = traverse(m, iocb->ki_pos)) == -EAGAIN)
			;
		if (err) {
			m->read_pos = 0;
			m->index = 0;
			m->count = 0;
			goto done;
		}
		m->read_pos = iocb->ki_pos;
	}
	if (!m->buf) {
		m->size = PAGE_SIZE;
		m->buf = static_cast<char *>(seq_buf_alloc(m->size));
		if (!m->buf) {
			err = -ENOMEM;
			goto done;
		}
	}
	// The tail of a record an earlier read could not take whole.
	if (m->count) {
		n = copy_to_iter(m->buf + m->from, m->count, iter);
		m->count -= n;
		m->from += n;
		copied += n;
		if (m->count)
			goto done;
	}
	// The first record, in a buffer large enough for it.
	m->from = 0;
	p = m->op->start(m, &m->index);
	for (;;) {
		err = ptr_error(p);
		if (!p || err)
			break;
		err = m->op->show(m, p);
		if (err < 0)
			break;
		if (unlikely(err))
			m->count = 0;
		if (unlikely(!m->count)) {
			p = m->op->next(m, p, &m->index);
			continue;
		}
		if (!seq_has_overflowed(m))
			goto fill;
		m->op->stop(m, p);
		if (!seq_buf_grow(m)) {
			err = -ENOMEM;
			goto done;
		}
		p = m->op->start(m, &m->index);
	}
	m->op->stop(m, p);
	m->count = 0;
	goto done;
fill:
	// Whole records after it while they fit and the reader has room; a
	// record that overflows is produced again by the next read.
	while (true) {
		size_t offs = m->count;
		loff_t pos = m->index;
		p = m->op->next(m, p, &m->index);
		if (pos == m->index) {
			if (__ratelimit(&seq_next_ratelimit))
				pr_info("seq_file: buggy .next function %ps did not update position index\n",
					(void *)m->op->next);
			m->index++;
		}
		if (!p || IS_ERR(p))
			break;
		if (m->count >= iov_iter_count(iter))
			break;
		err = m->op->show(m, p);
		if (err > 0) {
			m->count = offs;
		} else if (err || seq_has_overflowed(m)) {
			m->count = offs;
			break;
		}
	}
	m->op->stop(m, p);
	n = copy_to_iter(m->buf, m->count, iter);
	copied += n;
	m->count -= n;
	m->from = n;
	// Errors met while filling are not reported: what was produced is.
	err = 0;
done:
	if (unlikely(!copied))
		return m->count ? -EFAULT : err;
	iocb->ki_pos += loff_t(copied);
	m->read_pos += loff_t(copied);
	return ssize_t(copied);
}

extern "C" ssize_t seq_read(struct file *file, user_ptr<char> buf, size_t size, loff_t *ppos)
{
	struct iovec iov;
	struct kiocb kiocb;
	struct iov_iter iter;
	ssize_t ret = import_single_range(READ, buf.cast<void>(), size, &iov, &iter);
	if (ret)
		return ret;
	init_sync_kiocb(&kiocb, file);
	kiocb.ki_pos = *ppos;
	ret = seq_read_iter(&kiocb, &iter);
	*ppos = kiocb.ki_pos;
	return ret;
}

extern "C" __cold loff_t seq_lseek(struct file *file, loff_t offset, int whence)
{
	auto *m = static_cast<struct seq_file *>(file->private_data);
	ovrin::mutex_guard lock(m->lock);
	switch (whence) {
	case SEEK_CUR:
		offset += file->f_pos;
		[[fallthrough]];
	case SEEK_SET:
		if (offset < 0)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	if (offset != m->read_pos) {
		int err;
		while ((err = traverse(m, offset)) == -EAGAIN)
			;
		if (err) {
			file->f_pos = 0;
			m->read_pos = 0;
			m->index = 0;
			m->count = 0;
			return err;
		}
		m->read_pos = offset;
	}
	file->f_pos = offset;
	return offset;
}

extern "C" int seq_release(struct inode *, struct file *file)
{
	auto *m = static_cast<struct seq_file *>(file->private_data);
	kvfree(m->buf);
	kmem_cache_free(seq_file_cache, m);
	return 0;
}

extern "C" void *__seq_open_private(struct file *f, const struct seq_operations *ops, int psize)
{
	void *priv = kzalloc(size_t(psize), GFP_KERNEL_ACCOUNT);
	if (!priv)
		return nullptr;
	if (seq_open(f, ops)) {
		kfree(priv);
		return nullptr;
	}
	static_cast<struct seq_file *>(f->private_data)->private_ = priv;
	return priv;
}

extern "C" int seq_open_private(struct file *f, const struct seq_operations *ops, int psize)
{
	return __seq_open_private(f, ops, psize) ? 0 : -ENOMEM;
}

extern "C" int seq_release_private(struct inode *inode, struct file *file)
{
	auto *m = static_cast<struct seq_file *>(file->private_data);
	kfree(m->private_);
	m->private_ = nullptr;
	return seq_release(inode, file);
}

namespace {

void *single_start(struct seq_file *, loff_t *pos)
{
	return *pos ? nullptr : SEQ_START_TOKEN;
}

void *single_next(struct seq_file *, void *, loff_t *pos)
{
	++*pos;
	return nullptr;
}

void single_stop(struct seq_file *, void *)
{
}

} // namespace

extern "C" int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data)
{
	auto *op = static_cast<struct seq_operations *>(kmalloc(sizeof(struct seq_operations), GFP_KERNEL_ACCOUNT));
	if (!op)
		return -ENOMEM;
	*op = {.start = single_start, .stop = single_stop, .next = single_next, .show = show};
	int res = seq_open(file, op);
	if (res) {
		kfree(op);
		return res;
	}
	static_cast<struct seq_file *>(file->private_data)->private_ = data;
	return 0;
}

extern "C" int single_open_size(struct file *file, int (*show)(struct seq_file *, void *), void *data, size_t size)
{
	char *buf = static_cast<char *>(seq_buf_alloc(size));
	if (!buf)
		return -ENOMEM;
	int ret = single_open(file, show, data);
	if (ret) {
		kvfree(buf);
		return ret;
	}
	auto *m = static_cast<struct seq_file *>(file->private_data);
	m->buf = buf;
	m->size = size;
	return 0;
}

extern "C" int single_release(struct inode *inode, struct file *file)
{
	const struct seq_operations *op = static_cast<struct seq_file *>(file->private_data)->op;
	int res = seq_release(inode, file);
	kfree(op);
	return res;
}

// Output helpers: each appends to the record or marks the buffer
// overflowed; none reports an error but seq_write.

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
EXPORT_SYMBOL(seq_printf);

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

extern "C" __cold int seq_write(struct seq_file *m, const void *data, size_t len)
{
	if (m->count + len < m->size) {
		memcpy(m->buf + m->count, data, len);
		m->count += len;
		return 0;
	}
	seq_set_overflow(m);
	return -1;
}

extern "C" __cold void seq_pad(struct seq_file *m, char c)
{
	int size = int(m->pad_until - m->count);
	if (size > 0) {
		if (m->pad_until > m->size) {
			seq_set_overflow(m);
			return;
		}
		memset(m->buf + m->count, ' ', size_t(size));
		m->count += size_t(size);
	}
	if (c)
		seq_putc(m, c);
}

namespace {

void seq_put_delimiter(struct seq_file *m, const char *delimiter)
{
	if (!delimiter || !delimiter[0])
		return;
	if (!delimiter[1])
		seq_putc(m, delimiter[0]);
	else
		seq_puts(m, delimiter);
}

} // namespace

extern "C" void seq_put_decimal_ull_width(struct seq_file *m, const char *delimiter, unsigned long long num,
					  unsigned int width)
{
	if (m->count + 2 >= m->size)
		goto overflow;
	seq_put_delimiter(m, delimiter);
	if (!width)
		width = 1;
	if (m->count + width >= m->size)
		goto overflow;
	{
		int len = num_to_str(m->buf + m->count, int(m->size - m->count), num, width);
		if (!len)
			goto overflow;
		m->count += size_t(len);
	}
	return;
overflow:
	seq_set_overflow(m);
}

extern "C" void seq_put_decimal_ull(struct seq_file *m, const char *delimiter, unsigned long long num)
{
	seq_put_decimal_ull_width(m, delimiter, num, 0);
}

extern "C" void seq_put_decimal_ll(struct seq_file *m, const char *delimiter, long long num)
{
	unsigned long long mag = (unsigned long long)num;
	if (m->count + 3 >= m->size)
		goto overflow;
	seq_put_delimiter(m, delimiter);
	if (m->count + 2 >= m->size)
		goto overflow;
	if (num < 0) {
		m->buf[m->count++] = '-';
		mag = 0ULL - mag;
	}
	if (mag < 10) {
		m->buf[m->count++] = char('0' + mag);
		return;
	}
	{
		int len = num_to_str(m->buf + m->count, int(m->size - m->count), mag, 0);
		if (!len)
			goto overflow;
		m->count += size_t(len);
	}
	return;
overflow:
	seq_set_overflow(m);
}

extern "C" __cold void seq_put_hex_ll(struct seq_file *m, const char *delimiter, unsigned long long v,
				      unsigned int width)
{
	if (delimiter && delimiter[0]) {
		if (!delimiter[1])
			seq_putc(m, delimiter[0]);
		else
			seq_puts(m, delimiter);
	}
	unsigned int len = v ? unsigned(67 - __builtin_clzll(v)) / 4 : 1;
	if (len < width)
		len = width;
	if (m->count + len > m->size) {
		seq_set_overflow(m);
		return;
	}
	for (int i = int(len) - 1; i >= 0; i--) {
		m->buf[m->count + size_t(i)] = "0123456789abcdef"[v & 0xf];
		v >>= 4;
	}
	m->count += len;
}

extern "C" void seq_escape(struct seq_file *m, const char *s, const char *esc)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);
	int ret = string_escape_mem(s, strlen(s), buf, size, ESCAPE_OCTAL, esc);
	seq_commit(m, size_t(ret) < size ? ret : -1);
}

extern "C" __cold void seq_escape_mem_ascii(struct seq_file *m, const char *src, size_t isz)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);
	int ret = string_escape_mem_ascii(src, isz, buf, size);
	seq_commit(m, size_t(ret) < size ? ret : -1);
}

extern "C" char *mangle_path(char *s, const char *p, const char *esc)
{
	while (s <= p) {
		char c = *p++;
		if (!c)
			return s;
		if (!strchr(esc, c)) {
			*s++ = c;
		} else if (s + 4 > p) {
			break;
		} else {
			*s++ = '\\';
			*s++ = char('0' + ((c & 0300) >> 6));
			*s++ = char('0' + ((c & 070) >> 3));
			*s++ = char('0' + (c & 07));
		}
	}
	return nullptr;
}

namespace {

// Commits a path rendered at the end of the free room, escaped forward to
// its start: the length, or -1 (overflow) when it did not fit.
__cold int seq_commit_path(struct seq_file *m, char *buf, char *p, const char *esc)
{
	int res = -1;
	if (!IS_ERR(p)) {
		char *end = mangle_path(buf, p, esc);
		if (end)
			res = int(end - buf);
	}
	seq_commit(m, res);
	return res;
}

} // namespace

extern "C" __cold int seq_path(struct seq_file *m, const struct path *path, const char *esc)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);
	if (!size) {
		seq_commit(m, -1);
		return -1;
	}
	return seq_commit_path(m, buf, d_path(path, buf, int(size)), esc);
}

extern "C" __cold int seq_file_path(struct seq_file *m, struct file *file, const char *esc)
{
	return seq_path(m, &file->f_path, esc);
}

extern "C" int seq_path_root(struct seq_file *m, const struct path *path, const struct path *root, const char *esc)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);
	int res = -ENAMETOOLONG;
	if (size) {
		char *p = __d_path(path, root, buf, int(size));
		if (!p)
			return SEQ_SKIP;
		res = int(PTR_ERR(p));
		if (!IS_ERR(p)) {
			char *end = mangle_path(buf, p, esc);
			res = end ? int(end - buf) : -ENAMETOOLONG;
		}
	}
	seq_commit(m, res);
	return res < 0 && res != -ENAMETOOLONG ? res : 0;
}

extern "C" __cold int seq_dentry(struct seq_file *m, struct dentry *dentry, const char *esc)
{
	char *buf;
	size_t size = seq_get_buf(m, &buf);
	if (!size) {
		seq_commit(m, -1);
		return -1;
	}
	return seq_commit_path(m, buf, dentry_path(dentry, buf, int(size)), esc);
}

// List walks for producers' start and next.

extern "C" __cold struct list_head *seq_list_start(struct list_head *head, loff_t pos)
{
	struct list_head *lh;
	list_for_each(lh, head)
		if (pos-- == 0)
			return lh;
	return nullptr;
}

extern "C" __cold struct list_head *seq_list_start_head(struct list_head *head, loff_t pos)
{
	if (!pos)
		return head;
	return seq_list_start(head, pos - 1);
}

extern "C" __cold struct list_head *seq_list_next(void *v, struct list_head *head, loff_t *ppos)
{
	struct list_head *lh = static_cast<struct list_head *>(v)->next;
	++*ppos;
	return lh == head ? nullptr : lh;
}

extern "C" __cold struct hlist_node *seq_hlist_start(struct hlist_head *head, loff_t pos)
{
	struct hlist_node *node;
	for (node = head->first; node; node = node->next)
		if (pos-- == 0)
			return node;
	return nullptr;
}

extern "C" __cold struct hlist_node *seq_hlist_start_head(struct hlist_head *head, loff_t pos)
{
	if (!pos)
		return static_cast<struct hlist_node *>(SEQ_START_TOKEN);
	return seq_hlist_start(head, pos - 1);
}

extern "C" __cold struct hlist_node *seq_hlist_next(void *v, struct hlist_head *head, loff_t *ppos)
{
	auto *node = static_cast<struct hlist_node *>(v);
	++*ppos;
	if (v == SEQ_START_TOKEN)
		return head->first;
	return node->next;
}

extern "C" __cold struct hlist_node *seq_hlist_start_rcu(struct hlist_head *head, loff_t pos)
{
	for (struct hlist_node *node = READ_ONCE(head->first); node; node = READ_ONCE(node->next))
		if (pos-- == 0)
			return node;
	return nullptr;
}

extern "C" __cold struct hlist_node *seq_hlist_start_head_rcu(struct hlist_head *head, loff_t pos)
{
	if (!pos)
		return static_cast<struct hlist_node *>(SEQ_START_TOKEN);
	return seq_hlist_start_rcu(head, pos - 1);
}

extern "C" __cold struct hlist_node *seq_hlist_next_rcu(void *v, struct hlist_head *head, loff_t *ppos)
{
	++*ppos;
	if (v == SEQ_START_TOKEN)
		return READ_ONCE(head->first);
	return READ_ONCE(static_cast<struct hlist_node *>(v)->next);
}

extern "C" __cold struct hlist_node *seq_hlist_start_percpu(struct hlist_head __percpu *head, int *cpu, loff_t pos)
{
	struct hlist_node *node;
	for_each_possible_cpu(*cpu) {
		hlist_for_each(node, per_cpu_ptr(head, *cpu)) {
			if (pos-- == 0)
				return node;
		}
	}
	return nullptr;
}

extern "C" __cold struct hlist_node *seq_hlist_next_percpu(void *v, struct hlist_head __percpu *head, int *cpu,
							   loff_t *pos)
{
	auto *node = static_cast<struct hlist_node *>(v);
	++*pos;
	if (node->next)
		return node->next;
	for (*cpu = *cpu + 1; *cpu < NR_CPUS; ++*cpu) {
		struct hlist_head *bucket = per_cpu_ptr(head, *cpu);
		if (!hlist_empty(bucket))
			return bucket->first;
	}
	return nullptr;
}

extern "C" __cold void seq_hex_dump(struct seq_file *m, const char *prefix_str, int prefix_type, int rowsize,
				    int groupsize, const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = static_cast<const u8 *>(buf);
	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	for (size_t i = 0; i < len && !seq_has_overflowed(m); i += size_t(rowsize)) {
		size_t linelen = len - i < size_t(rowsize) ? len - i : size_t(rowsize);
		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			seq_printf(m, "%s%p: ", prefix_str, ptr + i);
			break;
		case DUMP_PREFIX_OFFSET:
			seq_printf(m, "%s%.8x: ", prefix_str, unsigned(i));
			break;
		default:
			seq_printf(m, "%s", prefix_str);
			break;
		}
		char *room;
		size_t size = seq_get_buf(m, &room);
		int ret = size ? hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, room, size, ascii) : 0;
		seq_commit(m, size && size_t(ret) < size ? ret : -1);
		seq_putc(m, '\n');
	}
}
