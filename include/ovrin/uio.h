// I/O vectors and the iterator that walks them (iov_iter): user buffers
// (iovec), kernel buffers (kvec), page fragments (bio_vec), a pipe being
// filled, or nothing at all (discard).  Every copy through an iterator
// returns the bytes that moved and advances by exactly that much.
#pragma once

#include <ovrin/bug.h>
#include <ovrin/bvec.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct page;
struct pipe_inode_info;

struct iovec {
	user_ptr<void> iov_base;
	size_t iov_len;
};

struct kvec {
	void *iov_base;
	size_t iov_len;
};

// Directions: READ fills the iterator's buffers, WRITE takes data from them.
#define READ 0
#define WRITE 1

enum iter_type {
	ITER_IOVEC = 4,
	ITER_KVEC = 8,
	ITER_BVEC = 16,
	ITER_PIPE = 32,
	ITER_DISCARD = 64,
};

// Segments in one vector, and the fast array callers keep on the stack.
#define UIO_FASTIOV 8
#define UIO_MAXIOV 1024
// The most one I/O moves: the largest page-aligned value below 2^31.
#define MAX_RW_COUNT (0x7fffffffUL & ~0xfffUL)

// Running checksum over a sequence of copies: the partial sum and the
// bytes already summed (which fix the byte lane of the next one).
struct csum_state {
	u32 csum;
	size_t off;
};

struct iov_iter_state {
	size_t iov_offset;
	size_t count;
	unsigned long nr_segs;
};

struct iov_iter {
	unsigned int type;
	size_t iov_offset;
	size_t count;
	union {
		const struct iovec *iov;
		const struct kvec *kvec;
		const struct bio_vec *bvec;
		struct pipe_inode_info *pipe;
	};
	union {
		unsigned long nr_segs;
		struct {
			unsigned int head;
			unsigned int start_head;
		};
	};
};

inline enum iter_type iov_iter_type(const struct iov_iter *i)
{
	return (enum iter_type)(i->type & ~1u);
}

inline unsigned int iov_iter_rw(const struct iov_iter *i)
{
	return i->type & 1u;
}

inline bool iter_is_iovec(const struct iov_iter *i)
{
	return iov_iter_type(i) == ITER_IOVEC;
}
inline bool iov_iter_is_kvec(const struct iov_iter *i)
{
	return iov_iter_type(i) == ITER_KVEC;
}
inline bool iov_iter_is_bvec(const struct iov_iter *i)
{
	return iov_iter_type(i) == ITER_BVEC;
}
inline bool iov_iter_is_pipe(const struct iov_iter *i)
{
	return iov_iter_type(i) == ITER_PIPE;
}
inline bool iov_iter_is_discard(const struct iov_iter *i)
{
	return iov_iter_type(i) == ITER_DISCARD;
}

inline size_t iov_iter_count(const struct iov_iter *i)
{
	return i->count;
}

// Limits the iterator to count bytes (never raises it).
inline void iov_iter_truncate(struct iov_iter *i, u64 count)
{
	if (i->count > count)
		i->count = size_t(count);
}

// Undoes a truncate: count becomes the bytes left before it.
inline void iov_iter_reexpand(struct iov_iter *i, size_t count)
{
	i->count = count;
}

inline void iov_iter_save_state(const struct iov_iter *i, struct iov_iter_state *state)
{
	state->iov_offset = i->iov_offset;
	state->count = i->count;
	state->nr_segs = i->nr_segs;
}

__BEGIN_DECLS
void iov_iter_init(struct iov_iter *i, unsigned int direction, const struct iovec *iov, unsigned long nr_segs,
		   size_t count);
void iov_iter_kvec(struct iov_iter *i, unsigned int direction, const struct kvec *kvec, unsigned long nr_segs,
		   size_t count);
void iov_iter_bvec(struct iov_iter *i, unsigned int direction, const struct bio_vec *bvec, unsigned long nr_segs,
		   size_t count);
void iov_iter_pipe(struct iov_iter *i, unsigned int direction, struct pipe_inode_info *pipe, size_t count);
void iov_iter_discard(struct iov_iter *i, unsigned int direction, size_t count);
const void *dup_iter(struct iov_iter *new_iter, struct iov_iter *old, gfp_t flags);
void iov_iter_restore(struct iov_iter *i, struct iov_iter_state *state);

void iov_iter_advance(struct iov_iter *i, size_t size);
void iov_iter_revert(struct iov_iter *i, size_t unroll);
size_t iov_iter_single_seg_count(const struct iov_iter *i);
int iov_iter_npages(const struct iov_iter *i, int maxpages);
unsigned long iov_iter_alignment(const struct iov_iter *i);
unsigned long iov_iter_gap_alignment(const struct iov_iter *i);
int iov_iter_fault_in_readable(const struct iov_iter *i, size_t bytes);

size_t _copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i);
size_t _copy_from_iter(void *addr, size_t bytes, struct iov_iter *i);
bool _copy_from_iter_full(void *addr, size_t bytes, struct iov_iter *i);
size_t _copy_from_iter_nocache(void *addr, size_t bytes, struct iov_iter *i);
bool _copy_from_iter_full_nocache(void *addr, size_t bytes, struct iov_iter *i);
size_t copy_page_to_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i);
size_t copy_page_from_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i);
size_t iov_iter_copy_from_user_atomic(struct page *page, struct iov_iter *i, unsigned long offset, size_t bytes);
size_t iov_iter_zero(size_t bytes, struct iov_iter *i);
size_t csum_and_copy_to_iter(const void *addr, size_t bytes, void *csstate, struct iov_iter *i);
// As _copy_to_iter, and the bytes copied are fed to the update of the
// asynchronous hash request hashp (a struct ahash_request).
size_t hash_and_copy_to_iter(const void *addr, size_t bytes, void *hashp, struct iov_iter *i);
size_t csum_and_copy_from_iter(void *addr, size_t bytes, u32 *csum, struct iov_iter *i);
bool csum_and_copy_from_iter_full(void *addr, size_t bytes, u32 *csum, struct iov_iter *i);

ssize_t iov_iter_get_pages(struct iov_iter *i, struct page **pages, size_t maxsize, unsigned maxpages, size_t *start);
ssize_t iov_iter_get_pages_alloc(struct iov_iter *i, struct page ***pages, size_t maxsize, size_t *start);

void copy_overflow(int size, unsigned long count);

// User vectors and strings (the import side).
ssize_t import_single_range(int rw, user_ptr<void> buf, size_t len, struct iovec *iov, struct iov_iter *i);
struct iovec *iovec_from_user(user_ptr<const struct iovec> uvec, unsigned long nr_segs, unsigned long fast_segs,
			      struct iovec *fast_iov, bool compat);
ssize_t __import_iovec(int type, user_ptr<const struct iovec> uvec, unsigned nr_segs, unsigned fast_segs,
		       struct iovec **iovp, struct iov_iter *i, bool compat);
ssize_t import_iovec(int type, user_ptr<const struct iovec> uvec, unsigned nr_segs, unsigned fast_segs,
		     struct iovec **iovp, struct iov_iter *i);
__END_DECLS

#ifdef __cplusplus
namespace ovrin::uio_detail {

// The size checks in front of the copies: a kernel object of known size
// smaller than the copy is an overflow; sizes above INT_MAX are refused.
static __always_inline bool check_copy_size(const void *addr, size_t bytes, bool is_source)
{
	size_t sz = __builtin_object_size(addr, 0);
	if (unlikely(sz != size_t(-1) && sz < bytes)) {
		copy_overflow(int(sz), bytes);
		return false;
	}
	if (unlikely(bytes > 0x7fffffffUL)) {
		static bool __section(".data.once") warned;
		if (!warned) {
			warned = true;
			warn_slowpath_fmt(__FILE__, __LINE__, 9, nullptr);
		}
		return false;
	}
	return true;
}

} // namespace ovrin::uio_detail

static __always_inline size_t copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	if (unlikely(!ovrin::uio_detail::check_copy_size(addr, bytes, true)))
		return 0;
	return _copy_to_iter(addr, bytes, i);
}

static __always_inline size_t copy_from_iter(void *addr, size_t bytes, struct iov_iter *i)
{
	if (unlikely(!ovrin::uio_detail::check_copy_size(addr, bytes, false)))
		return 0;
	return _copy_from_iter(addr, bytes, i);
}

static __always_inline bool copy_from_iter_full(void *addr, size_t bytes, struct iov_iter *i)
{
	if (unlikely(!ovrin::uio_detail::check_copy_size(addr, bytes, false)))
		return false;
	return _copy_from_iter_full(addr, bytes, i);
}

static __always_inline size_t copy_from_iter_nocache(void *addr, size_t bytes, struct iov_iter *i)
{
	if (unlikely(!ovrin::uio_detail::check_copy_size(addr, bytes, false)))
		return 0;
	return _copy_from_iter_nocache(addr, bytes, i);
}
#endif
