// The I/O vector iterator: set-up, walking the segments of every kind,
// copying, zeroing, advancing and reverting, alignment and page counting,
// and pinning the pages under the next bytes.
//
// Every operation walks the remaining data chunk by chunk with the same
// rule (walk() below) and advances by exactly the bytes that moved: a user
// chunk that faults ends the walk there.  Pipe iterators are served by
// iov_iter_pipe.cpp.
#include "iov_iter_internal.h"

#include <asm/uaccess.h>
#include <ovrin/bug.h>
#include <ovrin/checksum.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/highmem.h>
#include <ovrin/limits.h>
#include <ovrin/mm.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>

using namespace ovrin::iov_iter_detail;

namespace {

inline size_t min_sz(size_t a, size_t b)
{
	return a < b ? a : b;
}

// The chunks of a vector of segments (iovec: user memory, kvec: the
// kernel's) from skip into the first, n bytes at most: chunk(seg, off,
// len, done) handles one and returns the bytes it could not do (a fault),
// which ends the walk.  v and skip are left where the walk stopped.
template <class Vec, class Chunk>
size_t walk_vector(const Vec *&v, unsigned long &segs, size_t &skip, size_t n, Chunk chunk)
{
	size_t done = 0;
	while (n && segs) {
		size_t len = min_sz(n, v->iov_len - skip);
		if (len) {
			size_t left = chunk(v, skip, len, done);
			size_t moved = len - left;
			done += moved;
			skip += moved;
			n -= moved;
			if (left)
				break;
		}
		if (skip == v->iov_len) {
			v++;
			segs--;
			skip = 0;
		}
	}
	return done;
}

// Walks n bytes (at most count) from the iterator's position and, unless
// peek, advances it by the bytes that moved.  user(base, len, off) and
// kernel(base, len, off) handle one chunk, off being the bytes done before
// it; user returns the bytes it could not do (a fault), kernel does all.
template <class User, class Kernel>
size_t walk(struct iov_iter *i, size_t n, User user, Kernel kernel, bool peek = false)
{
	n = min_sz(n, i->count);
	if (!n)
		return 0;
	size_t done = 0;
	size_t skip = i->iov_offset;
	unsigned long segs = i->nr_segs;
	switch (iov_iter_type(i)) {
	case ITER_IOVEC: {
		const struct iovec *v = i->iov;
		done = walk_vector(v, segs, skip, n,
				   [&](const struct iovec *seg, size_t off, size_t len, size_t before) {
					   return user(seg->iov_base.cast<char>() + long(off), len, before);
				   });
		if (!peek) {
			i->nr_segs -= v - i->iov;
			i->iov = v;
		}
		break;
	}
	case ITER_KVEC: {
		const struct kvec *v = i->kvec;
		done = walk_vector(v, segs, skip, n,
				   [&](const struct kvec *seg, size_t off, size_t len, size_t before) {
					   kernel(static_cast<char *>(seg->iov_base) + off, len, before);
					   return size_t(0);
				   });
		if (!peek) {
			i->nr_segs -= v - i->kvec;
			i->kvec = v;
		}
		break;
	}
	case ITER_BVEC: {
		const struct bio_vec *bv = i->bvec;
		while (n && segs) {
			size_t pos = bv->bv_offset + skip;
			size_t len = min_sz(min_sz(n, bv->bv_len - skip), PAGE_SIZE - pos % PAGE_SIZE);
			if (len) {
				struct page *pg = nth_page(bv->bv_page, pos / PAGE_SIZE);
				char *base = static_cast<char *>(kmap_atomic(pg));
				kernel(base + pos % PAGE_SIZE, len, done);
				kunmap_atomic(base);
				done += len;
				skip += len;
				n -= len;
			}
			if (skip == bv->bv_len) {
				bv++;
				segs--;
				skip = 0;
			}
		}
		if (n)
			WARN_ONCE(1, "Attempted to advance past end of bvec iter\n");
		if (!peek) {
			i->nr_segs -= bv - i->bvec;
			i->bvec = bv;
		}
		break;
	}
	case ITER_DISCARD:
		done = n;
		skip += n;
		break;
	default:
		return 0;
	}
	if (!peek) {
		i->iov_offset = skip;
		i->count -= done;
	}
	return done;
}

// User copies check the address limit per chunk: a chunk outside it copies
// nothing.  Each returns the bytes not copied, and a short copy in leaves
// the rest of the kernel buffer as it was.
size_t copyout(user_ptr<void> to, const void *from, size_t n)
{
	return copy_to_user(to, from, n);
}

size_t copyin(void *to, user_ptr<const void> from, size_t n)
{
	return __copy_from_user_inatomic(to, from, n);
}

bool user_or_kernel(const struct iov_iter *i)
{
	return iter_is_iovec(i) || iov_iter_is_kvec(i);
}

} // namespace

extern "C" void iov_iter_init(struct iov_iter *i, unsigned int direction, const struct iovec *iov,
			      unsigned long nr_segs, size_t count)
{
	WARN_ON(direction & ~(READ | WRITE));
	direction &= READ | WRITE;
	// With the kernel address limit the "user" addresses are kernel ones.
	i->type = (uaccess_kernel() ? ITER_KVEC : ITER_IOVEC) | direction;
	i->iov = iov;
	i->nr_segs = nr_segs;
	i->iov_offset = 0;
	i->count = count;
}

extern "C" void iov_iter_kvec(struct iov_iter *i, unsigned int direction, const struct kvec *kvec,
			      unsigned long nr_segs, size_t count)
{
	WARN_ON(direction & ~(READ | WRITE));
	i->type = ITER_KVEC | (direction & (READ | WRITE));
	i->kvec = kvec;
	i->nr_segs = nr_segs;
	i->iov_offset = 0;
	i->count = count;
}

extern "C" void iov_iter_bvec(struct iov_iter *i, unsigned int direction, const struct bio_vec *bvec,
			      unsigned long nr_segs, size_t count)
{
	WARN_ON(direction & ~(READ | WRITE));
	i->type = ITER_BVEC | (direction & (READ | WRITE));
	i->bvec = bvec;
	i->nr_segs = nr_segs;
	i->iov_offset = 0;
	i->count = count;
}

extern "C" void iov_iter_discard(struct iov_iter *i, unsigned int direction, size_t count)
{
	BUG_ON(direction != READ);
	i->type = ITER_DISCARD | READ;
	i->count = count;
	i->iov_offset = 0;
	i->nr_segs = 0;
	i->kvec = nullptr;
}

extern "C" const void *dup_iter(struct iov_iter *new_iter, struct iov_iter *old, gfp_t flags)
{
	*new_iter = *old;
	if (unlikely(iov_iter_is_pipe(new_iter))) {
		WARN_ON(1);
		return nullptr;
	}
	if (unlikely(iov_iter_is_discard(new_iter)))
		return nullptr;
	size_t elem = iov_iter_is_bvec(new_iter) ? sizeof(struct bio_vec) : sizeof(struct iovec);
	size_t bytes;
	if (__builtin_mul_overflow(new_iter->nr_segs, elem, &bytes))
		return nullptr;
	void *copy = kmalloc(bytes, flags);
	if (iov_iter_is_bvec(new_iter)) {
		if (copy)
			memcpy(copy, old->bvec, bytes);
		new_iter->bvec = static_cast<const struct bio_vec *>(copy);
	} else if (iter_is_iovec(new_iter)) {
		if (copy)
			memcpy(copy, old->iov, bytes);
		new_iter->iov = static_cast<const struct iovec *>(copy);
	} else {
		if (copy)
			memcpy(copy, old->kvec, bytes);
		new_iter->kvec = static_cast<const struct kvec *>(copy);
	}
	return copy;
}

extern "C" void iov_iter_advance(struct iov_iter *i, size_t size)
{
	if (unlikely(iov_iter_is_pipe(i))) {
		pipe_advance(i, size);
		return;
	}
	if (unlikely(iov_iter_is_discard(i))) {
		i->count -= size;
		return;
	}
	walk(
		i, size, [](user_ptr<void>, size_t, size_t) { return size_t(0); }, [](void *, size_t, size_t) {});
}

namespace {

// Steps a vector iterator back over unroll bytes before its current
// segment.
template <class Vec>
void revert_vector(struct iov_iter *i, const Vec *v, size_t unroll)
{
	for (;;) {
		size_t n = (--v)->iov_len;
		i->nr_segs++;
		if (unroll <= n) {
			if constexpr (__is_same(Vec, struct iovec))
				i->iov = v;
			else
				i->kvec = v;
			i->iov_offset = n - unroll;
			return;
		}
		unroll -= n;
	}
}

} // namespace

extern "C" void iov_iter_revert(struct iov_iter *i, size_t unroll)
{
	if (!unroll)
		return;
	if (WARN_ON(unroll > MAX_RW_COUNT))
		return;
	i->count += unroll;
	if (unlikely(iov_iter_is_pipe(i))) {
		pipe_revert(i, unroll);
		return;
	}
	if (unlikely(iov_iter_is_discard(i)))
		return;
	if (unroll <= i->iov_offset) {
		i->iov_offset -= unroll;
		return;
	}
	unroll -= i->iov_offset;
	if (iov_iter_is_bvec(i)) {
		const struct bio_vec *bv = i->bvec;
		for (;;) {
			size_t n = (--bv)->bv_len;
			i->nr_segs++;
			if (unroll <= n) {
				i->bvec = bv;
				i->iov_offset = n - unroll;
				return;
			}
			unroll -= n;
		}
	}
	if (iter_is_iovec(i))
		revert_vector(i, i->iov, unroll);
	else
		revert_vector(i, i->kvec, unroll);
}

extern "C" size_t iov_iter_single_seg_count(const struct iov_iter *i)
{
	if (i->nr_segs > 1 && iter_is_iovec(i))
		return min_sz(i->count, i->iov->iov_len - i->iov_offset);
	if (i->nr_segs > 1 && iov_iter_is_kvec(i))
		return min_sz(i->count, i->kvec->iov_len - i->iov_offset);
	if (i->nr_segs > 1 && iov_iter_is_bvec(i))
		return min_sz(i->count, i->bvec->bv_len - i->iov_offset);
	return i->count;
}

extern "C" void iov_iter_restore(struct iov_iter *i, struct iov_iter_state *state)
{
	if (WARN_ON_ONCE(!iov_iter_is_bvec(i) && !user_or_kernel(i)))
		return;
	i->iov_offset = state->iov_offset;
	i->count = state->count;
	// The segment pointer moves back by the segments consumed since.
	if (iov_iter_is_bvec(i))
		i->bvec -= state->nr_segs - i->nr_segs;
	else if (iter_is_iovec(i))
		i->iov -= state->nr_segs - i->nr_segs;
	else
		i->kvec -= state->nr_segs - i->nr_segs;
	i->nr_segs = state->nr_segs;
}

extern "C" size_t _copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	if (unlikely(iov_iter_is_pipe(i)))
		return copy_pipe_to_iter(addr, bytes, i);
	const char *from = static_cast<const char *>(addr);
	return walk(
		i, bytes,
		[from](user_ptr<void> base, size_t len, size_t off) { return copyout(base, from + off, len); },
		[from](void *base, size_t len, size_t off) { memcpy(base, from + off, len); });
}

extern "C" size_t _copy_from_iter(void *addr, size_t bytes, struct iov_iter *i)
{
	if (unlikely(iov_iter_is_pipe(i))) {
		WARN_ON(1);
		return 0;
	}
	char *to = static_cast<char *>(addr);
	return walk(
		i, bytes, [to](user_ptr<void> base, size_t len, size_t off) { return copyin(to + off, base, len); },
		[to](void *base, size_t len, size_t off) { memcpy(to + off, base, len); });
}

extern "C" bool _copy_from_iter_full(void *addr, size_t bytes, struct iov_iter *i)
{
	if (unlikely(iov_iter_is_pipe(i))) {
		WARN_ON(1);
		return false;
	}
	if (unlikely(i->count < bytes))
		return false;
	// Copy on a private cursor; only a complete copy moves the caller's.
	struct iov_iter tmp = *i;
	if (_copy_from_iter(addr, bytes, &tmp) != bytes)
		return false;
	iov_iter_advance(i, bytes);
	return true;
}
EXPORT_SYMBOL_GPL(_copy_from_iter_full);

// The processor has no non-temporal stores: the uncached forms are the
// ordinary copies.
extern "C" size_t _copy_from_iter_nocache(void *addr, size_t bytes, struct iov_iter *i)
{
	return _copy_from_iter(addr, bytes, i);
}

extern "C" bool _copy_from_iter_full_nocache(void *addr, size_t bytes, struct iov_iter *i)
{
	return _copy_from_iter_full(addr, bytes, i);
}

extern "C" size_t iov_iter_zero(size_t bytes, struct iov_iter *i)
{
	if (unlikely(iov_iter_is_pipe(i)))
		return pipe_zero(bytes, i);
	return walk(
		i, bytes, [](user_ptr<void> base, size_t len, size_t) { return size_t(clear_user(base, len)); },
		[](void *base, size_t len, size_t) { memset(base, 0, len); });
}

// Checksumming copies: each chunk's sum joins the running one in the byte
// lane of the chunk's offset within the call.  A user chunk whose copy
// faults (a zero sum) ends the walk there.
extern "C" size_t csum_and_copy_from_iter(void *addr, size_t bytes, u32 *csum, struct iov_iter *i)
{
	if (unlikely(iov_iter_is_pipe(i) || iov_iter_is_discard(i))) {
		WARN_ON(1);
		return 0;
	}
	char *to = static_cast<char *>(addr);
	__wsum sum = *csum;
	size_t n = walk(
		i, bytes,
		[to, &sum](user_ptr<void> base, size_t len, size_t off) {
			__wsum next = csum_and_copy_from_user(base, to + off, int(len));
			if (!next)
				return len;
			sum = csum_block_add(sum, next, int(off));
			return size_t(0);
		},
		[to, &sum](void *base, size_t len, size_t off) {
			sum = csum_block_add(sum, csum_partial_copy_nocheck(base, to + off, int(len)), int(off));
		});
	*csum = sum;
	return n;
}

extern "C" bool csum_and_copy_from_iter_full(void *addr, size_t bytes, u32 *csum, struct iov_iter *i)
{
	if (unlikely(iov_iter_is_pipe(i) || iov_iter_is_discard(i))) {
		WARN_ON(1);
		return false;
	}
	if (unlikely(i->count < bytes))
		return false;
	struct iov_iter tmp = *i;
	u32 sum = *csum;
	if (csum_and_copy_from_iter(addr, bytes, &sum, &tmp) != bytes)
		return false;
	*csum = sum;
	iov_iter_advance(i, bytes);
	return true;
}

extern "C" size_t csum_and_copy_to_iter(const void *addr, size_t bytes, void *_csstate, struct iov_iter *i)
{
	struct csum_state *csstate = static_cast<struct csum_state *>(_csstate);
	if (unlikely(iov_iter_is_discard(i))) {
		WARN_ON(1);
		return 0;
	}
	if (unlikely(iov_iter_is_pipe(i)))
		return csum_and_copy_to_pipe_iter(addr, bytes, csstate, i);
	const char *from = static_cast<const char *>(addr);
	// This call's chunks count their offsets from the call's start; an odd
	// running offset puts the whole call in the other lanes.
	__wsum sum = csum_shift(csstate->csum, int(csstate->off));
	size_t n = walk(
		i, bytes,
		[from, &sum](user_ptr<void> base, size_t len, size_t off) {
			__wsum next = csum_and_copy_to_user(from + off, base, int(len));
			if (!next)
				return len;
			sum = csum_block_add(sum, next, int(off));
			return size_t(0);
		},
		[from, &sum](void *base, size_t len, size_t off) {
			sum = csum_block_add(sum, csum_partial_copy_nocheck(from + off, base, int(len)), int(off));
		});
	csstate->csum = csum_shift(sum, int(csstate->off));
	csstate->off += n;
	return n;
}

namespace {

// The range must lie inside the page, or inside the compound page the
// page is part of (counted from the page itself): a block a socket's
// fragments are carved from is one.
bool page_copy_sane(struct page *page, size_t offset, size_t n)
{
	if (likely(n <= PAGE_SIZE && offset <= PAGE_SIZE - n))
		return true;
	struct page *head = compound_head(page);
	size_t before = size_t(page - head) << PAGE_SHIFT;
	size_t size = size_t(compound_nr(head)) << PAGE_SHIFT;
	if (likely(offset <= size && n <= size - offset && before <= size - offset - n))
		return true;
	WARN_ON(1);
	return false;
}

} // namespace

extern "C" size_t copy_page_to_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	if (unlikely(!page_copy_sane(page, offset, bytes)))
		return 0;
	if (unlikely(iov_iter_is_pipe(i)))
		return copy_page_to_iter_pipe(page, offset, bytes, i);
	if (unlikely(iov_iter_is_discard(i))) {
		size_t n = min_sz(bytes, i->count);
		i->count -= n;
		return n;
	}
	char *kaddr = static_cast<char *>(kmap(page));
	size_t wanted = _copy_to_iter(kaddr + offset, bytes, i);
	kunmap(page);
	return wanted;
}

extern "C" size_t copy_page_from_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	if (unlikely(!page_copy_sane(page, offset, bytes)))
		return 0;
	if (unlikely(iov_iter_is_pipe(i) || iov_iter_is_discard(i))) {
		WARN_ON(1);
		return 0;
	}
	char *kaddr = static_cast<char *>(kmap(page));
	size_t wanted = _copy_from_iter(kaddr + offset, bytes, i);
	kunmap(page);
	return wanted;
}

extern "C" size_t iov_iter_copy_from_user_atomic(struct page *page, struct iov_iter *i, unsigned long offset,
						 size_t bytes)
{
	if (unlikely(!page_copy_sane(page, offset, bytes)))
		return 0;
	if (unlikely(iov_iter_is_pipe(i) || iov_iter_is_discard(i))) {
		WARN_ON(1);
		return 0;
	}
	char *kaddr = static_cast<char *>(kmap_atomic(page)) + offset;
	// Copied on a private cursor: the caller's does not move.
	struct iov_iter tmp = *i;
	size_t n = _copy_from_iter(kaddr, bytes, &tmp);
	kunmap_atomic(kaddr - offset);
	return n;
}

extern "C" unsigned long iov_iter_alignment(const struct iov_iter *i)
{
	if (unlikely(iov_iter_is_pipe(i)))
		return pipe_alignment(i);
	unsigned long res = 0;
	struct iov_iter tmp = *i;
	walk(
		&tmp, i->count,
		[&res](user_ptr<void> base, size_t len, size_t) {
			res |= base.addr() | len;
			return size_t(0);
		},
		[&res, bvec = iov_iter_is_bvec(i)](void *base, size_t len, size_t) {
			// A page fragment's chunk counts by its offset in the page.
			unsigned long start = reinterpret_cast<unsigned long>(base);
			res |= (bvec ? start & ~PAGE_MASK : start) | len;
		},
		true);
	if (iov_iter_is_discard(i))
		res = i->count;
	return res;
}

extern "C" unsigned long iov_iter_gap_alignment(const struct iov_iter *i)
{
	if (unlikely(iov_iter_is_pipe(i) || iov_iter_is_discard(i))) {
		WARN_ON(1);
		return ~0UL;
	}
	unsigned long res = 0;
	size_t size = i->count;
	bool first = true;
	auto chunk = [&](unsigned long start, size_t len) {
		if (!first)
			res |= start;
		first = false;
		if (size != len) // not the last chunk
			res |= size;
		size -= len;
	};
	size_t skip = i->iov_offset;
	for (unsigned long k = 0; size && k < i->nr_segs; k++, skip = 0) {
		unsigned long start;
		size_t seg;
		if (iov_iter_is_bvec(i)) {
			start = i->bvec[k].bv_offset + skip;
			seg = i->bvec[k].bv_len - skip;
		} else if (iter_is_iovec(i)) {
			start = i->iov[k].iov_base.addr() + skip;
			seg = i->iov[k].iov_len - skip;
		} else {
			start = reinterpret_cast<unsigned long>(i->kvec[k].iov_base) + skip;
			seg = i->kvec[k].iov_len - skip;
		}
		if (seg)
			chunk(start, min_sz(size, seg));
	}
	return res;
}

extern "C" int iov_iter_npages(const struct iov_iter *i, int maxpages)
{
	if (!i->count || maxpages <= 0)
		return 0;
	if (unlikely(iov_iter_is_discard(i)))
		return 0;
	if (unlikely(iov_iter_is_pipe(i)))
		return pipe_npages(i, maxpages);
	int npages = 0;
	struct iov_iter tmp = *i;
	if (iov_iter_is_bvec(i)) {
		walk(
			&tmp, i->count, [](user_ptr<void>, size_t, size_t) { return size_t(0); },
			[&npages](void *, size_t, size_t) { npages++; }, true);
	} else {
		auto count = [&npages](unsigned long p, size_t len) {
			npages += int(((p + len + PAGE_SIZE - 1) >> PAGE_SHIFT) - (p >> PAGE_SHIFT));
		};
		walk(
			&tmp, i->count,
			[&count](user_ptr<void> base, size_t len, size_t) {
				count(base.addr(), len);
				return size_t(0);
			},
			[&count](void *base, size_t len, size_t) { count(reinterpret_cast<unsigned long>(base), len); },
			true);
	}
	return npages < maxpages ? npages : maxpages;
}

// Touches one byte in every page of the next bytes of a user iterator.
extern "C" int iov_iter_fault_in_readable(const struct iov_iter *i, size_t bytes)
{
	if (!iter_is_iovec(i))
		return 0;
	size_t skip = i->iov_offset;
	bytes = min_sz(bytes, i->count);
	for (unsigned long k = 0; bytes && k < i->nr_segs; k++, skip = 0) {
		size_t len = min_sz(bytes, i->iov[k].iov_len - skip);
		if (!len)
			continue;
		unsigned long a = i->iov[k].iov_base.addr() + skip;
		const unsigned long last_page = (a + len - 1) & PAGE_MASK;
		for (;;) {
			__maybe_unused u8 c;
			if (get_user(c, user_ptr<const u8>(a)))
				return -EFAULT;
			if ((a & PAGE_MASK) == last_page)
				break;
			a = (a & PAGE_MASK) + PAGE_SIZE;
		}
		bytes -= len;
	}
	return 0;
}

namespace {

inline size_t seg_len(const struct iovec *v)
{
	return v->iov_len;
}

inline size_t seg_len(const struct bio_vec *v)
{
	return v->bv_len;
}

// The first non-empty chunk: its segment, length (at most n) and offset.
template <class V>
const V *first_chunk(const struct iov_iter *i, const V *v, size_t n, size_t *len, size_t *skip)
{
	size_t s = i->iov_offset;
	for (unsigned long k = 0; k < i->nr_segs; k++, v++, s = 0) {
		size_t seg = seg_len(v) - s;
		if (seg) {
			*len = min_sz(n, seg);
			*skip = s;
			return v;
		}
	}
	return nullptr;
}

} // namespace

extern "C" ssize_t iov_iter_get_pages(struct iov_iter *i, struct page **pages, size_t maxsize, unsigned maxpages,
				      size_t *start)
{
	if (maxsize > i->count)
		maxsize = i->count;
	if (unlikely(iov_iter_is_pipe(i)))
		return pipe_get_pages(i, pages, maxsize, maxpages, start);
	if (!maxsize)
		return 0;
	if (iter_is_iovec(i)) {
		size_t len, skip;
		const struct iovec *v = first_chunk(i, i->iov, maxsize, &len, &skip);
		if (!v)
			return 0;
		unsigned long addr = v->iov_base.addr() + skip;
		*start = addr % PAGE_SIZE;
		len += *start;
		if (len > size_t(maxpages) * PAGE_SIZE)
			len = size_t(maxpages) * PAGE_SIZE;
		int n = int((len + PAGE_SIZE - 1) / PAGE_SIZE);
		int res = get_user_pages_fast(addr & PAGE_MASK, n, iov_iter_rw(i) == READ ? GUP_WRITE : 0, pages);
		if (unlikely(res < 0))
			return res;
		return (res == n ? len : size_t(res) * PAGE_SIZE) - *start;
	}
	if (iov_iter_is_bvec(i)) {
		size_t len, skip;
		const struct bio_vec *bv = first_chunk(i, i->bvec, maxsize, &len, &skip);
		if (!bv)
			return 0;
		size_t pos = bv->bv_offset + skip;
		// The chunk never crosses a page end.
		len = min_sz(len, PAGE_SIZE - pos % PAGE_SIZE);
		pages[0] = nth_page(bv->bv_page, pos / PAGE_SIZE);
		get_page(pages[0]);
		*start = pos % PAGE_SIZE;
		return len;
	}
	return -EFAULT;
}

extern "C" ssize_t iov_iter_get_pages_alloc(struct iov_iter *i, struct page ***pages, size_t maxsize, size_t *start)
{
	if (maxsize > i->count)
		maxsize = i->count;
	if (!maxsize)
		return 0;
	unsigned n;
	if (iter_is_iovec(i)) {
		size_t len, skip;
		const struct iovec *v = first_chunk(i, i->iov, maxsize, &len, &skip);
		if (!v)
			return 0;
		unsigned long addr = v->iov_base.addr() + skip;
		n = unsigned((addr % PAGE_SIZE + len + PAGE_SIZE - 1) / PAGE_SIZE);
	} else if (iov_iter_is_pipe(i)) {
		n = unsigned(iov_iter_npages(i, INT_MAX));
		if (!n)
			return -EFAULT;
	} else if (iov_iter_is_bvec(i)) {
		n = 1;
	} else {
		return -EFAULT;
	}
	struct page **p = static_cast<struct page **>(kmalloc_array(n, sizeof(*p), GFP_KERNEL));
	if (!p)
		return -ENOMEM;
	ssize_t res = iov_iter_get_pages(i, p, maxsize, n, start);
	if (res <= 0) {
		kfree(p);
		*pages = nullptr;
		return res;
	}
	*pages = p;
	return res;
}

extern "C" void copy_overflow(int size, unsigned long count)
{
	WARN(1, "Buffer overflow detected (%d < %lu)!\n", size, count);
}
