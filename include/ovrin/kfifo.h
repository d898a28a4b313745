// FIFOs: a single-producer, single-consumer ring of fixed-size elements
// (a power of two of them) with free-running in and out counts, and its
// record form, each record after a 1- or 2-byte length.  One producer and
// one consumer need no lock; more of either lock around the calls.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct scatterlist;

struct __kfifo {
	unsigned int in;   // elements ever written
	unsigned int out;  // elements ever read
	unsigned int mask; // slots - 1
	unsigned int esize;
	void *data;
};

__BEGIN_DECLS
// size elements rounded up to a power of two: 0, -EINVAL under 2, -ENOMEM.
int __kfifo_alloc(struct __kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp_mask);
void __kfifo_free(struct __kfifo *fifo);
// The caller's buffer of size bytes, slots rounded down to a power of two.
int __kfifo_init(struct __kfifo *fifo, void *buffer, unsigned int size, size_t esize);
// Each answers the elements moved.
unsigned int __kfifo_in(struct __kfifo *fifo, const void *buf, unsigned int len);
unsigned int __kfifo_out(struct __kfifo *fifo, void *buf, unsigned int len);
unsigned int __kfifo_out_peek(struct __kfifo *fifo, void *buf, unsigned int len);
// 0 or -EFAULT; copied: the bytes moved.
int __kfifo_from_user(struct __kfifo *fifo, user_ptr<const void> from, unsigned long len, unsigned int *copied);
int __kfifo_to_user(struct __kfifo *fifo, user_ptr<void> to, unsigned long len, unsigned int *copied);
// Scatter-list entries (at most nents) describing where len elements can
// be written, or read; the entries used.
unsigned int __kfifo_dma_in_prepare(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len);
unsigned int __kfifo_dma_out_prepare(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len);

// Records (recsize 1 or 2: the header bytes; 255 or 65535 the longest).
unsigned int __kfifo_max_r(unsigned int len, size_t recsize);
unsigned int __kfifo_len_r(struct __kfifo *fifo, size_t recsize);
// Stores the whole record or nothing (0); a record longer than the header
// can say is refused.
unsigned int __kfifo_in_r(struct __kfifo *fifo, const void *buf, unsigned int len, size_t recsize);
// The record's first len bytes; out_r consumes the whole record.
unsigned int __kfifo_out_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize);
unsigned int __kfifo_out_peek_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize);
void __kfifo_skip_r(struct __kfifo *fifo, size_t recsize);
int __kfifo_from_user_r(struct __kfifo *fifo, user_ptr<const void> from, unsigned long len, unsigned int *copied,
			size_t recsize);
int __kfifo_to_user_r(struct __kfifo *fifo, user_ptr<void> to, unsigned long len, unsigned int *copied, size_t recsize);
unsigned int __kfifo_dma_in_prepare_r(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len,
				      size_t recsize);
void __kfifo_dma_in_finish_r(struct __kfifo *fifo, unsigned int len, size_t recsize);
unsigned int __kfifo_dma_out_prepare_r(struct __kfifo *fifo, struct scatterlist *sgl, int nents, unsigned int len,
				       size_t recsize);
void __kfifo_dma_out_finish_r(struct __kfifo *fifo, size_t recsize);
__END_DECLS

// Typed FIFOs: bytes (struct kfifo) and records with a 1- or 2-byte header.
struct kfifo {
	struct __kfifo kfifo;
};
struct kfifo_rec_ptr_1 {
	struct __kfifo kfifo;
};
struct kfifo_rec_ptr_2 {
	struct __kfifo kfifo;
};

namespace ovrin {
template <class F>
constexpr size_t kfifo_recsize = 0;
template <>
inline constexpr size_t kfifo_recsize<struct kfifo_rec_ptr_1> = 1;
template <>
inline constexpr size_t kfifo_recsize<struct kfifo_rec_ptr_2> = 2;
} // namespace ovrin

template <class F>
static inline int kfifo_alloc(F *fifo, unsigned int size, gfp_t gfp)
{
	return __kfifo_alloc(&fifo->kfifo, size, 1, gfp);
}
template <class F>
static inline int kfifo_init(F *fifo, void *buffer, unsigned int size)
{
	return __kfifo_init(&fifo->kfifo, buffer, size, 1);
}
template <class F>
static inline void kfifo_free(F *fifo)
{
	__kfifo_free(&fifo->kfifo);
}
template <class F>
static inline unsigned int kfifo_size(const F *fifo)
{
	return fifo->kfifo.mask + 1;
}
template <class F>
static inline void kfifo_reset(F *fifo)
{
	fifo->kfifo.in = fifo->kfifo.out = 0;
}
template <class F>
static inline bool kfifo_is_empty(const F *fifo)
{
	return fifo->kfifo.in == fifo->kfifo.out;
}
// Elements held (bytes, headers included, for a record FIFO).
inline unsigned int kfifo_len(const struct kfifo *fifo)
{
	return fifo->kfifo.in - fifo->kfifo.out;
}
inline unsigned int kfifo_avail(const struct kfifo *fifo)
{
	return kfifo_size(fifo) - kfifo_len(fifo);
}
inline bool kfifo_is_full(const struct kfifo *fifo)
{
	return kfifo_len(fifo) > fifo->kfifo.mask;
}
inline unsigned int kfifo_in(struct kfifo *fifo, const void *buf, unsigned int n)
{
	return __kfifo_in(&fifo->kfifo, buf, n);
}
inline unsigned int kfifo_out(struct kfifo *fifo, void *buf, unsigned int n)
{
	return __kfifo_out(&fifo->kfifo, buf, n);
}
inline unsigned int kfifo_out_peek(struct kfifo *fifo, void *buf, unsigned int n)
{
	return __kfifo_out_peek(&fifo->kfifo, buf, n);
}
inline int kfifo_from_user(struct kfifo *fifo, user_ptr<const void> from, unsigned long len, unsigned int *copied)
{
	return __kfifo_from_user(&fifo->kfifo, from, len, copied);
}
inline int kfifo_to_user(struct kfifo *fifo, user_ptr<void> to, unsigned long len, unsigned int *copied)
{
	return __kfifo_to_user(&fifo->kfifo, to, len, copied);
}
template <class F>
static inline unsigned int kfifo_in(F *fifo, const void *buf, unsigned int n)
{
	return __kfifo_in_r(&fifo->kfifo, buf, n, ovrin::kfifo_recsize<F>);
}
template <class F>
static inline unsigned int kfifo_out(F *fifo, void *buf, unsigned int n)
{
	return __kfifo_out_r(&fifo->kfifo, buf, n, ovrin::kfifo_recsize<F>);
}
template <class F>
static inline unsigned int kfifo_out_peek(F *fifo, void *buf, unsigned int n)
{
	return __kfifo_out_peek_r(&fifo->kfifo, buf, n, ovrin::kfifo_recsize<F>);
}
// The length of the next record.
template <class F>
static inline unsigned int kfifo_peek_len(F *fifo)
{
	return __kfifo_len_r(&fifo->kfifo, ovrin::kfifo_recsize<F>);
}
template <class F>
static inline void kfifo_skip(F *fifo)
{
	__kfifo_skip_r(&fifo->kfifo, ovrin::kfifo_recsize<F>);
}
template <class F>
inline int kfifo_from_user(F *fifo, user_ptr<const void> from, unsigned long len, unsigned int *copied)
{
	return __kfifo_from_user_r(&fifo->kfifo, from, len, copied, ovrin::kfifo_recsize<F>);
}
template <class F>
static inline int kfifo_to_user(F *fifo, user_ptr<void> to, unsigned long len, unsigned int *copied)
{
	return __kfifo_to_user_r(&fifo->kfifo, to, len, copied, ovrin::kfifo_recsize<F>);
}
