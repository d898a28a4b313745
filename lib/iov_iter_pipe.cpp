// Pipe iterators: filling a pipe for splice through an iov_iter.
//
// Data goes into the current buffer while it is one of ours (its pages
// belong to the pipe) and has room; otherwise into new buffers, one page
// each, as long as the pipe has free slots.  Advancing past or reverting
// before data already in the pipe truncates the pipe at the new position.
// Each operation first checks that the iterator and the pipe agree.
#include "iov_iter_internal.h"

#include <ovrin/bug.h>
#include <ovrin/checksum.h>
#include <ovrin/errno.h>
#include <ovrin/highmem.h>
#include <ovrin/mm.h>
#include <ovrin/pipe_fs_i.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>

namespace ovrin::iov_iter_detail {

namespace {

inline size_t min_sz(size_t a, size_t b)
{
	return a < b ? a : b;
}

inline struct pipe_buffer *slot(struct pipe_inode_info *pipe, unsigned int k)
{
	return &pipe->bufs[k & (pipe->ring_size - 1)];
}

inline bool allocated(const struct pipe_buffer *buf)
{
	return buf->ops == &default_pipe_buf_ops;
}

bool sanity(const struct iov_iter *i)
{
	struct pipe_inode_info *pipe = i->pipe;
	unsigned int p_head = pipe->head, p_tail = pipe->tail;
	unsigned int i_head = i->head;
	if (i->iov_offset) {
		if (pipe_empty(p_head, p_tail) || i_head != p_head - 1)
			goto bad;
		const struct pipe_buffer *p = slot(pipe, i_head);
		if (p->offset + p->len != i->iov_offset)
			goto bad;
	} else if (i_head != p_head) {
		goto bad;
	}
	return true;
bad:
	printk(KERN_ERR "idx = %d, offset = %zd\n", i_head, i->iov_offset);
	printk(KERN_ERR "head = %d, tail = %d, buffers = %d\n", p_head, p_tail, pipe->ring_size);
	for (unsigned int idx = 0; idx < pipe->ring_size; idx++)
		printk(KERN_ERR "[%p %p %d %d]\n", pipe->bufs[idx].ops, pipe->bufs[idx].page, pipe->bufs[idx].offset,
		       pipe->bufs[idx].len);
	WARN_ON(1);
	return false;
}

// Where the next byte goes: the current buffer when it can take more,
// else the start of the next slot.
void data_start(const struct iov_iter *i, unsigned int *iter_headp, size_t *offp)
{
	unsigned int iter_head = i->head;
	size_t off = i->iov_offset;
	if (off && (!allocated(slot(i->pipe, iter_head)) || off == PAGE_SIZE)) {
		iter_head++;
		off = 0;
	}
	*iter_headp = iter_head;
	*offp = off;
}

// Makes room for up to size bytes: extends the current buffer to the end
// of its page, then adds pages while the pipe has free slots.  Returns the
// bytes for which there is room.
size_t push_pipe(struct iov_iter *i, size_t size, unsigned int *iter_headp, size_t *offp)
{
	struct pipe_inode_info *pipe = i->pipe;
	unsigned int p_head;
	size_t off;
	if (unlikely(size > i->count))
		size = i->count;
	if (unlikely(!size))
		return 0;
	ssize_t left = ssize_t(size);
	data_start(i, &p_head, &off);
	*iter_headp = p_head;
	*offp = off;
	if (off) {
		left -= ssize_t(PAGE_SIZE - off);
		if (left <= 0) {
			slot(pipe, p_head)->len += unsigned(size);
			return size;
		}
		slot(pipe, p_head)->len = PAGE_SIZE;
		p_head++;
	}
	while (!pipe_full(p_head, pipe->tail, pipe->max_usage)) {
		struct page *page = alloc_page(GFP_USER);
		if (!page)
			break;
		struct pipe_buffer *buf = slot(pipe, p_head);
		buf->ops = &default_pipe_buf_ops;
		buf->page = page;
		buf->offset = 0;
		buf->len = unsigned(min_sz(size_t(left), PAGE_SIZE));
		buf->flags = 0;
		buf->private_ = 0;
		left -= ssize_t(PAGE_SIZE);
		p_head++;
		pipe->head = p_head;
		if (left <= 0)
			return size;
	}
	return size - size_t(left);
}

// Releases every buffer after the iterator's position and cuts the current
// one there.
void pipe_truncate(struct iov_iter *i)
{
	struct pipe_inode_info *pipe = i->pipe;
	unsigned int p_head = pipe->head;
	if (pipe_empty(p_head, pipe->tail))
		return;
	unsigned int i_head = i->head;
	size_t off = i->iov_offset;
	if (off) {
		struct pipe_buffer *buf = slot(pipe, i_head);
		buf->len = unsigned(off - buf->offset);
		i_head++;
	}
	while (p_head != i_head) {
		p_head--;
		pipe_buf_release(pipe, slot(pipe, p_head));
	}
	pipe->head = p_head;
}

// Free slots counted from head: at most max_usage, none when full.
unsigned int space_from(const struct pipe_inode_info *pipe, unsigned int head)
{
	unsigned int used = pipe_occupancy(head, pipe->tail);
	if (used >= pipe->max_usage)
		return 0;
	unsigned int space = pipe->ring_size - used;
	return space < pipe->max_usage ? space : pipe->max_usage;
}

// Fills the buffers of a push_pipe with fill(dst, len, done).
template <class Fill>
size_t fill_pipe(size_t bytes, struct iov_iter *i, Fill fill)
{
	if (!sanity(i))
		return 0;
	unsigned int i_head;
	size_t off;
	size_t n = push_pipe(i, bytes, &i_head, &off);
	if (unlikely(!n))
		return 0;
	bytes = n;
	size_t done = 0;
	do {
		size_t chunk = min_sz(n, PAGE_SIZE - off);
		struct page *page = slot(i->pipe, i_head)->page;
		char *p = static_cast<char *>(kmap_atomic(page));
		fill(p + off, chunk, done);
		kunmap_atomic(p);
		i->head = i_head;
		i->iov_offset = off + chunk;
		n -= chunk;
		done += chunk;
		off = 0;
		i_head++;
	} while (n);
	i->count -= bytes;
	return bytes;
}

} // namespace

size_t copy_pipe_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	const char *from = static_cast<const char *>(addr);
	return fill_pipe(bytes, i, [from](char *dst, size_t len, size_t done) { memcpy(dst, from + done, len); });
}

size_t pipe_zero(size_t bytes, struct iov_iter *i)
{
	return fill_pipe(bytes, i, [](char *dst, size_t len, size_t) { memset(dst, 0, len); });
}

// The running sum continues from the state's offset directly.
size_t csum_and_copy_to_pipe_iter(const void *addr, size_t bytes, struct csum_state *csstate, struct iov_iter *i)
{
	const char *from = static_cast<const char *>(addr);
	__wsum sum = csstate->csum;
	size_t off = csstate->off;
	size_t n = fill_pipe(bytes, i, [&](char *dst, size_t len, size_t done) {
		sum = csum_block_add(sum, csum_partial_copy_nocheck(from + done, dst, int(len)), int(off));
		off += len;
	});
	csstate->csum = sum;
	csstate->off = off;
	return n;
}

// The pipe takes a reference on the page itself instead of a copy.
size_t copy_page_to_iter_pipe(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	struct pipe_inode_info *pipe = i->pipe;
	if (unlikely(bytes > i->count))
		bytes = i->count;
	if (unlikely(!bytes))
		return 0;
	if (!sanity(i))
		return 0;
	unsigned int i_head = i->head;
	size_t off = i->iov_offset;
	struct pipe_buffer *buf = slot(pipe, i_head);
	if (off) {
		if (offset == off && buf->page == page) {
			// Continues the same page where the last buffer ends.
			buf->len += unsigned(bytes);
			i->iov_offset += bytes;
			i->count -= bytes;
			return bytes;
		}
		i_head++;
		buf = slot(pipe, i_head);
	}
	if (pipe_full(i_head, pipe->tail, pipe->max_usage))
		return 0;
	buf->ops = &page_cache_pipe_buf_ops;
	buf->flags = 0;
	buf->private_ = 0;
	get_page(page);
	buf->page = page;
	buf->offset = unsigned(offset);
	buf->len = unsigned(bytes);
	pipe->head = i_head + 1;
	i->iov_offset = offset + bytes;
	i->head = i_head;
	i->count -= bytes;
	return bytes;
}

void pipe_advance(struct iov_iter *i, size_t size)
{
	struct pipe_inode_info *pipe = i->pipe;
	if (size > i->count)
		size = i->count;
	if (size) {
		unsigned int i_head = i->head;
		size_t off = i->iov_offset, left = size;
		struct pipe_buffer *buf;
		if (off) // relative to the start of the buffer
			left += off - slot(pipe, i_head)->offset;
		for (;;) {
			buf = slot(pipe, i_head);
			if (left <= buf->len)
				break;
			left -= buf->len;
			i_head++;
		}
		i->head = i_head;
		i->iov_offset = buf->offset + left;
	}
	i->count -= size;
	pipe_truncate(i);
}

// count has already grown by unroll.
void pipe_revert(struct iov_iter *i, size_t unroll)
{
	struct pipe_inode_info *pipe = i->pipe;
	unsigned int i_head = i->head;
	size_t off = i->iov_offset;
	for (;;) {
		struct pipe_buffer *b = slot(pipe, i_head);
		if (off) {
			size_t n = off - b->offset;
			if (unroll < n) {
				off -= unroll;
				break;
			}
			unroll -= n;
		}
		if (!unroll && i_head == i->start_head) {
			off = 0;
			break;
		}
		i_head--;
		b = slot(pipe, i_head);
		off = b->offset + b->len;
	}
	i->iov_offset = off;
	i->head = i_head;
	pipe_truncate(i);
}

unsigned long pipe_alignment(const struct iov_iter *i)
{
	size_t size = i->count;
	size_t off = i->iov_offset;
	if (off && allocated(slot(i->pipe, i->head)))
		return size | off;
	return size;
}

int pipe_npages(const struct iov_iter *i, int maxpages)
{
	if (!sanity(i))
		return 0;
	unsigned int iter_head;
	size_t off;
	data_start(i, &iter_head, &off);
	int npages = int(space_from(i->pipe, iter_head));
	return npages < maxpages ? npages : maxpages;
}

ssize_t pipe_get_pages(struct iov_iter *i, struct page **pages, size_t maxsize, unsigned maxpages, size_t *start)
{
	if (!maxsize)
		return 0;
	if (!sanity(i))
		return -EFAULT;
	unsigned int iter_head;
	data_start(i, &iter_head, start);
	unsigned int npages = space_from(i->pipe, iter_head);
	if (!npages)
		return -EFAULT;
	if (npages > maxpages)
		npages = maxpages;
	size_t capacity = size_t(npages) * PAGE_SIZE - *start;
	size_t n = push_pipe(i, min_sz(maxsize, capacity), &iter_head, start);
	if (!n)
		return -EFAULT;
	ssize_t covered = ssize_t(n + *start);
	while (covered > 0) {
		struct page *page = slot(i->pipe, iter_head)->page;
		get_page(page);
		*pages++ = page;
		iter_head++;
		covered -= ssize_t(PAGE_SIZE);
	}
	return ssize_t(n);
}

} // namespace ovrin::iov_iter_detail

extern "C" void iov_iter_pipe(struct iov_iter *i, unsigned int direction, struct pipe_inode_info *pipe, size_t count)
{
	BUG_ON(direction != READ);
	WARN_ON(pipe_full(pipe->head, pipe->tail, pipe->max_usage));
	i->type = ITER_PIPE | READ;
	i->pipe = pipe;
	i->head = pipe->head;
	i->iov_offset = 0;
	i->count = count;
	i->start_head = i->head;
}
