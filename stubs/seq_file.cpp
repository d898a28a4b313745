// Stand-in for sequential record files until the file layer builds them:
// the text helpers that show functions call, and the least of the file
// side that /proc and kernfs files read through.
//
// A record that does not fit marks the buffer overflowed (count == size);
// the reader then starts the record again in a buffer twice as large.  A
// read produces records from the file position on into one buffer (never
// across a seek or a short copy: every read restarts the iterator at its
// position), so a reader sees whole records in order.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/list.h>
#include <ovrin/mm.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>

#include <asm/memory.h>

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

extern "C" __weak int seq_open(struct file *file, const struct seq_operations *op)
{
	auto *p = static_cast<struct seq_file *>(kzalloc(sizeof(struct seq_file), GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	__mutex_init(&p->lock, "seq_file", nullptr);
	p->op = op;
	p->file = file;
	file->private_data = p;
	return 0;
}

extern "C" __weak int seq_release(struct inode *, struct file *file)
{
	auto *m = static_cast<struct seq_file *>(file->private_data);
	kvfree(m->buf);
	kfree(m);
	return 0;
}

namespace {

// Produces the records from index on into m->buf until it holds at least
// want bytes or the records end: 0, or the iterator's error.
int fill(struct seq_file *m, size_t want)
{
	for (;;) {
		if (!m->buf) {
			m->size = PAGE_SIZE;
			m->buf = static_cast<char *>(kvmalloc(m->size, GFP_KERNEL));
			if (!m->buf)
				return -ENOMEM;
		}
		m->count = 0;
		loff_t pos = m->index;
		void *p = m->op->start(m, &pos);
		int err = 0;
		while (p && !IS_ERR(p)) {
			size_t before = m->count;
			err = m->op->show(m, p);
			if (err < 0)
				break;
			if (err > 0) // SEQ_SKIP: drop the record
				m->count = before;
			if (seq_has_overflowed(m)) {
				m->count = before;
				break;
			}
			p = m->op->next(m, p, &pos);
			m->index = pos;
			if (m->count >= want)
				break;
		}
		m->op->stop(m, p);
		if (IS_ERR(p))
			return int(PTR_ERR(p));
		if (err < 0)
			return err;
		// A record that did not fit an empty buffer: retry it in a
		// larger one.
		if (p && m->count == 0) {
			kvfree(m->buf);
			m->size <<= 1;
			m->buf = static_cast<char *>(kvmalloc(m->size, GFP_KERNEL));
			if (!m->buf)
				return -ENOMEM;
			continue;
		}
		return 0;
	}
}

} // namespace

extern "C" __weak ssize_t seq_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	auto *m = static_cast<struct seq_file *>(iocb->ki_filp->private_data);
	if (!iov_iter_count(iter))
		return 0;
	mutex_lock(&m->lock);
	// Text is produced afresh from the first record on and the part
	// before the position skipped.
	loff_t want_pos = iocb->ki_pos;
	m->index = 0;
	m->from = 0;
	size_t copied = 0;
	ssize_t ret = 0;
	loff_t text_pos = 0;
	for (;;) {
		int err = fill(m, iov_iter_count(iter) + size_t(want_pos - text_pos));
		if (err) {
			ret = err;
			break;
		}
		if (m->count == 0)
			break;
		size_t skip = want_pos > text_pos ? size_t(want_pos - text_pos) : 0;
		if (skip >= m->count) {
			text_pos += loff_t(m->count);
			continue;
		}
		size_t n = m->count - skip;
		if (n > iov_iter_count(iter))
			n = iov_iter_count(iter);
		size_t done = copy_to_iter(m->buf + skip, n, iter);
		copied += done;
		text_pos += loff_t(skip + done);
		want_pos = text_pos;
		if (done < n || !iov_iter_count(iter))
			break;
	}
	if (copied) {
		iocb->ki_pos += loff_t(copied);
		ret = ssize_t(copied);
	} else if (ret == 0 && m->count == 0) {
		ret = 0;
	} else if (ret == 0) {
		ret = -EFAULT;
	}
	mutex_unlock(&m->lock);
	return ret;
}

extern "C" __weak loff_t seq_lseek(struct file *file, loff_t offset, int whence)
{
	if (whence == SEEK_CUR)
		offset += file->f_pos;
	else if (whence != SEEK_SET)
		return -EINVAL;
	if (offset < 0)
		return -EINVAL;
	file->f_pos = offset;
	return offset;
}

extern "C" __weak void *__seq_open_private(struct file *f, const struct seq_operations *ops, int psize)
{
	void *priv = kzalloc(size_t(psize), GFP_KERNEL);
	if (!priv)
		return nullptr;
	if (seq_open(f, ops)) {
		kfree(priv);
		return nullptr;
	}
	static_cast<struct seq_file *>(f->private_data)->private_ = priv;
	return priv;
}

extern "C" __weak int seq_release_private(struct inode *inode, struct file *file)
{
	kfree(static_cast<struct seq_file *>(file->private_data)->private_);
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

void single_stop(struct seq_file *, void *) {}

} // namespace

extern "C" __weak int single_open(struct file *file, int (*show)(struct seq_file *, void *), void *data)
{
	auto *op = static_cast<struct seq_operations *>(kmalloc(sizeof(struct seq_operations), GFP_KERNEL));
	if (!op)
		return -ENOMEM;
	*op = {single_start, single_stop, single_next, show};
	int res = seq_open(file, op);
	if (res) {
		kfree(op);
		return res;
	}
	static_cast<struct seq_file *>(file->private_data)->private_ = data;
	return 0;
}

extern "C" __weak int single_release(struct inode *inode, struct file *file)
{
	const struct seq_operations *op = static_cast<struct seq_file *>(file->private_data)->op;
	int res = seq_release(inode, file);
	kfree(op);
	return res;
}

extern "C" __weak int seq_dentry(struct seq_file *m, struct dentry *dentry, const char *esc)
{
	// The names from the root down, each after a slash.
	struct dentry *path[32];
	int depth = 0;
	for (struct dentry *d = dentry; !IS_ROOT(d) && depth < 32; d = d->d_parent)
		path[depth++] = d;
	if (!depth)
		seq_putc(m, '/');
	size_t start = m->count;
	while (depth-- > 0) {
		seq_putc(m, '/');
		for (u32 i = 0; i < path[depth]->d_name.len; i++) {
			char c = char(path[depth]->d_name.name[i]);
			if (strchr(esc, c))
				seq_printf(m, "\\%03o", unsigned(c));
			else
				seq_putc(m, c);
		}
	}
	return int(m->count - start);
}
