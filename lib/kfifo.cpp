// FIFOs: copies in two parts around the ring's end, the record headers,
// user copies that count what faulted, and scatter lists over the free or
// filled part of the ring for DMA engines.
#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/compiler.h>
#include <ovrin/errno.h>
#include <ovrin/kfifo.h>
#include <ovrin/log2.h>
#include <ovrin/mm.h>
#include <ovrin/scatterlist.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

namespace {

unsigned int unused(const struct __kfifo *fifo)
{
	return (fifo->mask + 1) - (fifo->in - fifo->out);
}

unsigned int min_u(unsigned int a, unsigned int b)
{
	return a < b ? a : b;
}

u8 *bytes(const struct __kfifo *fifo)
{
	return static_cast<u8 *>(fifo->data);
}

// Where n elements at position off lie, in bytes: len in all, from off
// to the buffer's end (first bytes), then the rest from its start.
struct ring_span {
	unsigned int off;
	unsigned int len;
	unsigned int first;
};

ring_span span_of(const struct __kfifo *fifo, unsigned int n, unsigned int off)
{
	unsigned int size = fifo->mask + 1;
	unsigned int esize = fifo->esize;
	unsigned int len = n;
	off &= fifo->mask;
	if (esize != 1) {
		off *= esize;
		size *= esize;
		len *= esize;
	}
	return {off, len, min_u(len, size - off)};
}

// Copies n elements at position off: to the buffer's end, then from its start.
void copy_in(struct __kfifo *fifo, const void *src, unsigned int len, unsigned int off)
{
	const ring_span sp = span_of(fifo, len, off);
	memcpy(bytes(fifo) + sp.off, src, sp.first);
	memcpy(bytes(fifo), static_cast<const u8 *>(src) + sp.first, sp.len - sp.first);
	// The data before the index that publishes it.
	barrier(); // one processor: ordering against the compiler suffices
}

void copy_out(struct __kfifo *fifo, void *dst, unsigned int len, unsigned int off)
{
	const ring_span sp = span_of(fifo, len, off);
	memcpy(dst, bytes(fifo) + sp.off, sp.first);
	memcpy(static_cast<u8 *>(dst) + sp.first, bytes(fifo), sp.len - sp.first);
	barrier(); // one processor: ordering against the compiler suffices
}

// The elements not copied (a part that faults counts whole, and so does
// everything after it); copied: the bytes that were.  copy(ring, at, n)
// moves n bytes between ring and the user buffer's byte at, returning
// the bytes it could not.
template <class Copy>
unsigned long copy_user_parts(struct __kfifo *fifo, unsigned int len, unsigned int off, unsigned int *copied, Copy copy)
{
	const ring_span sp = span_of(fifo, len, off);
	unsigned int esize = fifo->esize;
	unsigned long ret = copy(bytes(fifo) + sp.off, 0, sp.first);
	if (unlikely(ret)) {
		ret = DIV_ROUND_UP(ret + sp.len - sp.first, esize);
	} else {
		ret = copy(bytes(fifo), sp.first, sp.len - sp.first);
		if (unlikely(ret))
			ret = DIV_ROUND_UP(ret, esize);
	}
	barrier(); // one processor: ordering against the compiler suffices
	*copied = sp.len - unsigned(ret) * esize;
	return ret;
}

unsigned long copy_from_user_parts(struct __kfifo *fifo, user_ptr<const void> from, unsigned int len, unsigned int off,
				   unsigned int *copied)
{
	return copy_user_parts(fifo, len, off, copied, [from](u8 *ring, unsigned int at, unsigned int n) {
		return copy_from_user(ring, from.cast<const u8>() + at, n);
	});
}

unsigned long copy_to_user_parts(struct __kfifo *fifo, user_ptr<void> to, unsigned int len, unsigned int off,
				 unsigned int *copied)
{
	return copy_user_parts(fifo, len, off, copied, [to](u8 *ring, unsigned int at, unsigned int n) {
		return copy_to_user(to.cast<u8>() + at, ring, n);
	});
}

// Entries for len bytes at buf, one per run of physically contiguous pages.
unsigned int setup_sgl_buf(struct scatterlist *sgl, u8 *buf, int nents, unsigned int len)
{
	if (!nents || !len)
		return 0;
	int n = 0;
	struct page *page = virt_to_page(buf);
	unsigned int off = unsigned(offset_in_page(buf));
	unsigned int l = 0;
	while (len >= l + PAGE_SIZE - off) {
		l += PAGE_SIZE;
		buf += PAGE_SIZE;
		struct page *npage = virt_to_page(buf);
		if (page_to_pfn(page) + (l >> PAGE_SHIFT) != page_to_pfn(npage)) {
			sg_set_page(sgl, page, l - off, off);
			sgl = sg_next(sgl);
			if (++n == nents || !sgl)
				return unsigned(n);
			page = npage;
			len -= l - off;
			l = off = 0;
		}
	}
	sg_set_page(sgl, page, len, off);
	return unsigned(n + 1);
}

unsigned int setup_sgl(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len, unsigned int off)
{
	const ring_span sp = span_of(fifo, len, off);
	unsigned int n = setup_sgl_buf(sgl, bytes(fifo) + sp.off, nents, sp.first);
	n += setup_sgl_buf(sgl + n, bytes(fifo), nents - int(n), sp.len - sp.first);
	return n;
}

unsigned int peek_n(struct __kfifo *fifo, size_t recsize)
{
	unsigned int l = bytes(fifo)[fifo->out & fifo->mask];
	if (recsize > 1)
		l |= unsigned(bytes(fifo)[(fifo->out + 1) & fifo->mask]) << 8;
	return l;
}

void poke_n(struct __kfifo *fifo, unsigned int n, size_t recsize)
{
	bytes(fifo)[fifo->in & fifo->mask] = u8(n);
	if (recsize > 1)
		bytes(fifo)[(fifo->in + 1) & fifo->mask] = u8(n >> 8);
}

unsigned int out_copy_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize, unsigned int *n)
{
	*n = peek_n(fifo, recsize);
	if (len > *n)
		len = *n;
	copy_out(fifo, buf, len, fifo->out + unsigned(recsize));
	return len;
}

} // namespace

extern "C" {

int __kfifo_alloc(struct __kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp_mask)
{
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = unsigned(esize);
	if (size < 2) {
		fifo->data = nullptr;
		fifo->mask = 0;
		return -EINVAL;
	}
	size = unsigned(roundup_pow_of_two(size));
	fifo->data = kmalloc_array(esize, size, gfp_mask);
	if (!fifo->data) {
		fifo->mask = 0;
		return -ENOMEM;
	}
	fifo->mask = size - 1;
	return 0;
}

void __kfifo_free(struct __kfifo *fifo)
{
	kfree(fifo->data);
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = 0;
	fifo->data = nullptr;
	fifo->mask = 0;
}

int __kfifo_init(struct __kfifo *fifo, void *buffer, unsigned int size, size_t esize)
{
	size /= unsigned(esize);
	if (size && !is_power_of_2(size))
		size = unsigned(rounddown_pow_of_two(size));
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = unsigned(esize);
	fifo->data = buffer;
	if (size < 2) {
		fifo->mask = 0;
		return -EINVAL;
	}
	fifo->mask = size - 1;
	return 0;
}

unsigned int __kfifo_in(struct __kfifo *fifo, const void *buf, unsigned int len)
{
	len = min_u(len, unused(fifo));
	copy_in(fifo, buf, len, fifo->in);
	fifo->in += len;
	return len;
}

unsigned int __kfifo_out_peek(struct __kfifo *fifo, void *buf, unsigned int len)
{
	len = min_u(len, fifo->in - fifo->out);
	copy_out(fifo, buf, len, fifo->out);
	return len;
}

unsigned int __kfifo_out(struct __kfifo *fifo, void *buf, unsigned int len)
{
	len = __kfifo_out_peek(fifo, buf, len);
	fifo->out += len;
	return len;
}

int __kfifo_from_user(struct __kfifo *fifo, user_ptr<const void> from, unsigned long len, unsigned int *copied)
{
	unsigned int n = len < unused(fifo) ? unsigned(len) : unused(fifo);
	unsigned long ret = copy_from_user_parts(fifo, from, n, fifo->in, copied);
	int err = 0;
	if (unlikely(ret)) {
		n -= unsigned(ret);
		err = -EFAULT;
	}
	fifo->in += n;
	return err;
}

int __kfifo_to_user(struct __kfifo *fifo, user_ptr<void> to, unsigned long len, unsigned int *copied)
{
	unsigned int used = fifo->in - fifo->out;
	unsigned int n = len < used ? unsigned(len) : used;
	unsigned long ret = copy_to_user_parts(fifo, to, n, fifo->out, copied);
	int err = 0;
	if (unlikely(ret)) {
		n -= unsigned(ret);
		err = -EFAULT;
	}
	fifo->out += n;
	return err;
}

unsigned int __kfifo_dma_in_prepare(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len)
{
	len = min_u(len, unused(fifo));
	return setup_sgl(fifo, sgl, nents, len, fifo->in);
}

unsigned int __kfifo_dma_out_prepare(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len)
{
	len = min_u(len, fifo->in - fifo->out);
	return setup_sgl(fifo, sgl, nents, len, fifo->out);
}

unsigned int __kfifo_max_r(unsigned int len, size_t recsize)
{
	unsigned int max = (1u << (recsize << 3)) - 1;
	return len > max ? max : len;
}

unsigned int __kfifo_len_r(struct __kfifo *fifo, size_t recsize)
{
	return peek_n(fifo, recsize);
}

unsigned int __kfifo_in_r(struct __kfifo *fifo, const void *buf, unsigned int len, size_t recsize)
{
	// A length the header cannot hold would corrupt the ring: refused.
	if (len != __kfifo_max_r(len, recsize))
		return 0;
	if (len + recsize > unused(fifo))
		return 0;
	poke_n(fifo, len, recsize);
	copy_in(fifo, buf, len, fifo->in + unsigned(recsize));
	fifo->in += len + unsigned(recsize);
	return len;
}

unsigned int __kfifo_out_peek_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize)
{
	if (fifo->in == fifo->out)
		return 0;
	unsigned int n;
	return out_copy_r(fifo, buf, len, recsize, &n);
}

unsigned int __kfifo_out_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize)
{
	if (fifo->in == fifo->out)
		return 0;
	unsigned int n;
	len = out_copy_r(fifo, buf, len, recsize, &n);
	// The whole record goes, even when the buffer took less.
	fifo->out += n + unsigned(recsize);
	return len;
}

void __kfifo_skip_r(struct __kfifo *fifo, size_t recsize)
{
	unsigned int n = peek_n(fifo, recsize);
	fifo->out += n + unsigned(recsize);
}

int __kfifo_from_user_r(struct __kfifo *fifo, user_ptr<const void> from, unsigned long len, unsigned int *copied,
			size_t recsize)
{
	unsigned int n = __kfifo_max_r(len > 0xffffffffUL ? 0xffffffffu : unsigned(len), recsize);
	if (n + recsize > unused(fifo)) {
		*copied = 0;
		return 0;
	}
	poke_n(fifo, n, recsize);
	if (unlikely(copy_from_user_parts(fifo, from, n, fifo->in + unsigned(recsize), copied))) {
		// Nothing is committed.
		*copied = 0;
		return -EFAULT;
	}
	fifo->in += n + unsigned(recsize);
	return 0;
}

int __kfifo_to_user_r(struct __kfifo *fifo, user_ptr<void> to, unsigned long len, unsigned int *copied, size_t recsize)
{
	if (fifo->in == fifo->out) {
		*copied = 0;
		return 0;
	}
	unsigned int n = peek_n(fifo, recsize);
	unsigned int want = len > n ? n : unsigned(len);
	if (unlikely(copy_to_user_parts(fifo, to, want, fifo->out + unsigned(recsize), copied))) {
		*copied = 0;
		return -EFAULT;
	}
	fifo->out += n + unsigned(recsize);
	return 0;
}

unsigned int __kfifo_dma_in_prepare_r(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len,
				      size_t recsize)
{
	BUG_ON(!nents);
	len = __kfifo_max_r(len, recsize);
	if (len + recsize > unused(fifo))
		return 0;
	return setup_sgl(fifo, sgl, nents, len, fifo->in + unsigned(recsize));
}

void __kfifo_dma_in_finish_r(struct __kfifo *fifo, unsigned int len, size_t recsize)
{
	len = __kfifo_max_r(len, recsize);
	poke_n(fifo, len, recsize);
	fifo->in += len + unsigned(recsize);
}

unsigned int __kfifo_dma_out_prepare_r(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len,
				       size_t recsize)
{
	BUG_ON(!nents);
	len = __kfifo_max_r(len, recsize);
	if (len + recsize > fifo->in - fifo->out)
		return 0;
	return setup_sgl(fifo, sgl, nents, len, fifo->out + unsigned(recsize));
}

void __kfifo_dma_out_finish_r(struct __kfifo *fifo, size_t recsize)
{
	unsigned int len = peek_n(fifo, recsize);
	fifo->out += len + unsigned(recsize);
}

} // extern "C"
