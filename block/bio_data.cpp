// Operations on a bio's data and window: adding page ranges (merging
// contiguous memory, or under a device's hardware limits), filling from an
// I/O vector iterator, releasing and re-dirtying pages after the I/O,
// copying and zero-filling, advancing, trimming and truncating, and
// cloning and splitting.
#include <asm/cacheflush.h>
#include <ovrin/bio.h>
#include <ovrin/blk-integrity.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/export.h>
#include <ovrin/highmem.h>
#include <ovrin/irqflags.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/page-flags.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/uio.h>
#include <ovrin/writeback.h>

namespace {

u64 page_phys(const struct page *page)
{
	return u64(page_to_pfn(page)) << PAGE_SHIFT;
}

// Bios whose pages were cleaned while a direct read was in flight; they
// are dirtied again in task context.
constinit struct bio *bio_dirty_list;

void bio_dirty_fn(struct work_struct *)
{
	struct bio *bio, *next;
	{
		ovrin::irq_save_guard guard;
		next = bio_dirty_list;
		bio_dirty_list = nullptr;
	}
	while ((bio = next) != nullptr) {
		next = static_cast<struct bio *>(bio->bi_private);
		bio_release_pages(bio, true);
		bio_put(bio);
	}
}

constinit struct work_struct bio_dirty_work = __WORK_INITIALIZER(bio_dirty_work, bio_dirty_fn);

// Drops the references of pages [first, first + n).
void put_pages(struct page **pages, unsigned n)
{
	for (unsigned i = 0; i < n; i++)
		put_page(pages[i]);
}

int __bio_iov_bvec_add_pages(struct bio *bio, struct iov_iter *iter)
{
	const struct bio_vec *bv = iter->bvec;
	if (WARN_ON_ONCE(iter->iov_offset > bv->bv_len))
		return -EINVAL;
	unsigned len = unsigned(ovrin::min<size_t>(bv->bv_len - iter->iov_offset, iter->count));
	unsigned size = unsigned(bio_add_page(bio, bv->bv_page, len, unsigned(bv->bv_offset + iter->iov_offset)));
	if (unlikely(size != len))
		return -EINVAL;
	iov_iter_advance(iter, size);
	return 0;
}

// The free end of the vector table holds the page pointers while they are
// turned into vectors: a vector is three pointers wide, so the array
// starts 2 * room pointers past vector bi_vcnt and no vector written from
// the front overwrites a pointer not yet read.
struct page **free_end_pages(struct bio *bio, unsigned room)
{
	struct bio_vec *bv = bio->bi_io_vec + bio->bi_vcnt;
	static_assert(sizeof(struct bio_vec) == 3 * sizeof(struct page *));
	return reinterpret_cast<struct page **>(bv) + 2 * room;
}

int __bio_iov_iter_get_pages(struct bio *bio, struct iov_iter *iter)
{
	unsigned short room = static_cast<unsigned short>(bio->bi_max_vecs - bio->bi_vcnt);
	struct page **pages = free_end_pages(bio, room);
	size_t offset;
	ssize_t size = iov_iter_get_pages(iter, pages, 0x7FFFFFFF, room, &offset);
	if (unlikely(size <= 0))
		return size ? int(size) : -EFAULT;
	size_t left = size_t(size);
	for (unsigned i = 0; left; i++) {
		struct page *page = pages[i];
		unsigned len = unsigned(ovrin::min<size_t>(left, PAGE_SIZE - offset));
		bool same_page = false;
		if (__bio_try_merge_page(bio, page, len, unsigned(offset), &same_page)) {
			if (same_page)
				put_page(page);
		} else {
			if (WARN_ON_ONCE(bio_full(bio, len))) {
				put_pages(pages + i, unsigned(DIV_ROUND_UP(offset + left, PAGE_SIZE)));
				return -EINVAL;
			}
			__bio_add_page(bio, page, len, unsigned(offset));
		}
		offset = 0;
		left -= len;
	}
	iov_iter_advance(iter, size_t(size));
	return 0;
}

int __bio_iov_append_get_pages(struct bio *bio, struct iov_iter *iter)
{
	unsigned short room = static_cast<unsigned short>(bio->bi_max_vecs - bio->bi_vcnt);
	struct request_queue *q = bio->bi_disk->queue;
	unsigned max_append = ovrin::min<unsigned>(q->limits.max_zone_append_sectors, q->limits.max_sectors);
	struct page **pages = free_end_pages(bio, room);
	size_t offset;
	ssize_t size = iov_iter_get_pages(iter, pages, 0x7FFFFFFF, room, &offset);
	if (unlikely(size <= 0))
		return size ? int(size) : -EFAULT;
	size_t left = size_t(size);
	int ret = 0;
	for (unsigned i = 0; left; i++) {
		struct page *page = pages[i];
		unsigned len = unsigned(ovrin::min<size_t>(left, PAGE_SIZE - offset));
		bool same_page = false;
		if (bio_add_hw_page(q, bio, page, len, unsigned(offset), max_append, &same_page) != int(len)) {
			put_pages(pages + i, unsigned(DIV_ROUND_UP(offset + left, PAGE_SIZE)));
			ret = -EINVAL;
			break;
		}
		if (same_page)
			put_page(page);
		offset = 0;
		left -= len;
	}
	iov_iter_advance(iter, size_t(size) - left);
	return ret;
}

// Appends a vector; a bio without room, or a clone, is left as it is
// (callers guarantee room: a vector past the table would overwrite what
// follows it).  False when nothing was added.
bool add_page(struct bio *bio, struct page *page, unsigned int len, unsigned int off)
{
	if (WARN_ON_ONCE(bio_flagged(bio, BIO_CLONED)) | WARN_ON_ONCE(bio_full(bio, len)))
		return false;
	struct bio_vec *bv = &bio->bi_io_vec[bio->bi_vcnt];
	bv->bv_page = page;
	bv->bv_offset = off;
	bv->bv_len = len;
	bio->bi_iter.bi_size += len;
	bio->bi_vcnt++;
	if (!bio_flagged(bio, BIO_WORKINGSET) && unlikely(PageWorkingset(compound_head(page))))
		bio_set_flag(bio, BIO_WORKINGSET);
	return true;
}

} // namespace

extern "C" {

bool __bio_try_merge_page(struct bio *bio, struct page *page, unsigned int len, unsigned int off, bool *same_page)
{
	if (WARN_ON_ONCE(bio_flagged(bio, BIO_CLONED)))
		return false;
	if (bio->bi_vcnt == 0)
		return false;
	struct bio_vec *bv = bio_last_bvec(bio);
	u64 vec_end_addr = page_phys(bv->bv_page) + bv->bv_offset + bv->bv_len - 1;
	u64 page_addr = page_phys(page);
	if (vec_end_addr + 1 != page_addr + off)
		return false;
	*same_page = ((vec_end_addr & PAGE_MASK) == page_addr);
	if (!*same_page && bv->bv_page + (bv->bv_offset + bv->bv_len) / PAGE_SIZE != page + off / PAGE_SIZE)
		return false;
	if (bio->bi_iter.bi_size > 0xFFFFFFFFU - len) {
		*same_page = false;
		return false;
	}
	bv->bv_len += len;
	bio->bi_iter.bi_size += len;
	return true;
}
EXPORT_SYMBOL_GPL(__bio_try_merge_page);

void __bio_add_page(struct bio *bio, struct page *page, unsigned int len, unsigned int off)
{
	add_page(bio, page, len, off);
}
EXPORT_SYMBOL_GPL(__bio_add_page);

int bio_add_page(struct bio *bio, struct page *page, unsigned int len, unsigned int offset)
{
	bool same_page = false;
	if (__bio_try_merge_page(bio, page, len, offset, &same_page))
		return int(len);
	if (bio_full(bio, len) || !add_page(bio, page, len, offset))
		return 0;
	return int(len);
}
EXPORT_SYMBOL(bio_add_page);

int bio_add_hw_page(struct request_queue *q, struct bio *bio, struct page *page, unsigned int len, unsigned int offset,
		    unsigned int max_sectors, bool *same_page)
{
	if (WARN_ON_ONCE(bio_flagged(bio, BIO_CLONED)))
		return 0;
	if (((bio->bi_iter.bi_size + len) >> 9) > max_sectors)
		return 0;
	if (bio->bi_vcnt > 0) {
		struct bio_vec *bv = bio_last_bvec(bio);
		u64 first = page_phys(bv->bv_page) + bv->bv_offset;
		u64 last = page_phys(page) + offset + len - 1;
		unsigned long mask = q->limits.seg_boundary_mask;
		if ((first | mask) == (last | mask) && bv->bv_len + len <= q->limits.max_segment_size &&
		    __bio_try_merge_page(bio, page, len, offset, same_page))
			return int(len);
		// The device cannot take a gap between two segments.
		unsigned long vmask = q->limits.virt_boundary_mask;
		if (vmask && ((offset & vmask) || ((bv->bv_offset + bv->bv_len) & vmask)))
			return 0;
	}
	if (bio_full(bio, len))
		return 0;
	if (bio->bi_vcnt >= q->limits.max_segments)
		return 0;
	struct bio_vec *bvec = &bio->bi_io_vec[bio->bi_vcnt];
	bvec->bv_page = page;
	bvec->bv_len = len;
	bvec->bv_offset = offset;
	bio->bi_vcnt++;
	bio->bi_iter.bi_size += len;
	return int(len);
}

int bio_add_pc_page(struct request_queue *q, struct bio *bio, struct page *page, unsigned int len, unsigned int offset)
{
	bool same_page = false;
	return bio_add_hw_page(q, bio, page, len, offset, q->limits.max_hw_sectors, &same_page);
}
EXPORT_SYMBOL(bio_add_pc_page);

int bio_iov_iter_get_pages(struct bio *bio, struct iov_iter *iter)
{
	const bool is_bvec = iov_iter_is_bvec(iter);
	int ret = 0;
	if (WARN_ON_ONCE(bio->bi_vcnt))
		return -EINVAL;
	do {
		if (bio_op(bio) == REQ_OP_ZONE_APPEND) {
			if (WARN_ON_ONCE(is_bvec))
				return -EINVAL;
			ret = __bio_iov_append_get_pages(bio, iter);
		} else if (is_bvec) {
			ret = __bio_iov_bvec_add_pages(bio, iter);
		} else {
			ret = __bio_iov_iter_get_pages(bio, iter);
		}
	} while (!ret && iov_iter_count(iter) && !bio_full(bio, 0));
	if (is_bvec)
		bio_set_flag(bio, BIO_NO_PAGE_REF);
	return bio->bi_vcnt ? 0 : ret;
}
EXPORT_SYMBOL_GPL(bio_iov_iter_get_pages);

void bio_release_pages(struct bio *bio, bool mark_dirty)
{
	struct bvec_iter_all iter_all;
	struct bio_vec *bvec;
	if (bio_flagged(bio, BIO_NO_PAGE_REF))
		return;
	bio_for_each_segment_all(bvec, bio, iter_all) {
		if (mark_dirty)
			set_page_dirty_lock(bvec->bv_page);
		put_page(bvec->bv_page);
	}
}
EXPORT_SYMBOL_GPL(bio_release_pages);

void bio_set_pages_dirty(struct bio *bio)
{
	struct bvec_iter_all iter_all;
	struct bio_vec *bvec;
	bio_for_each_segment_all(bvec, bio, iter_all)
		set_page_dirty_lock(bvec->bv_page);
}
EXPORT_SYMBOL(bio_set_pages_dirty);

void bio_check_pages_dirty(struct bio *bio)
{
	struct bvec_iter_all iter_all;
	struct bio_vec *bvec;
	bio_for_each_segment_all(bvec, bio, iter_all) {
		if (!PageDirty(compound_head(bvec->bv_page)))
			goto defer;
	}
	bio_release_pages(bio, false);
	bio_put(bio);
	return;
defer : {
	ovrin::irq_save_guard guard;
	bio->bi_private = bio_dirty_list;
	bio_dirty_list = bio;
}
	schedule_work(&bio_dirty_work);
}
EXPORT_SYMBOL(bio_check_pages_dirty);

void bio_free_pages(struct bio *bio)
{
	struct bvec_iter_all iter_all;
	struct bio_vec *bvec;
	bio_for_each_segment_all(bvec, bio, iter_all)
		__free_page(bvec->bv_page);
}
EXPORT_SYMBOL(bio_free_pages);

void bio_copy_data_iter(struct bio *dst, struct bvec_iter *dst_iter, struct bio *src, struct bvec_iter *src_iter)
{
	while (src_iter->bi_size && dst_iter->bi_size) {
		struct bio_vec src_bv = bvec_iter_bvec(src->bi_io_vec, *src_iter);
		struct bio_vec dst_bv = bvec_iter_bvec(dst->bi_io_vec, *dst_iter);
		unsigned bytes = ovrin::min(src_bv.bv_len, dst_bv.bv_len);
		char *src_p = static_cast<char *>(kmap_atomic(src_bv.bv_page));
		char *dst_p = static_cast<char *>(kmap_atomic(dst_bv.bv_page));
		memcpy(dst_p + dst_bv.bv_offset, src_p + src_bv.bv_offset, bytes);
		kunmap_atomic(dst_p);
		kunmap_atomic(src_p);
		flush_dcache_page(dst_bv.bv_page);
		bio_advance_iter(src, src_iter, bytes);
		bio_advance_iter(dst, dst_iter, bytes);
	}
}
EXPORT_SYMBOL(bio_copy_data_iter);

void bio_copy_data(struct bio *dst, struct bio *src)
{
	struct bvec_iter src_iter = src->bi_iter;
	struct bvec_iter dst_iter = dst->bi_iter;
	bio_copy_data_iter(dst, &dst_iter, src, &src_iter);
}
EXPORT_SYMBOL(bio_copy_data);

void bio_list_copy_data(struct bio *dst, struct bio *src)
{
	struct bvec_iter src_iter = src->bi_iter;
	struct bvec_iter dst_iter = dst->bi_iter;
	for (;;) {
		if (!src_iter.bi_size) {
			src = src->bi_next;
			if (!src)
				break;
			src_iter = src->bi_iter;
		}
		if (!dst_iter.bi_size) {
			dst = dst->bi_next;
			if (!dst)
				break;
			dst_iter = dst->bi_iter;
		}
		bio_copy_data_iter(dst, &dst_iter, src, &src_iter);
	}
}
EXPORT_SYMBOL(bio_list_copy_data);

void zero_fill_bio_iter(struct bio *bio, struct bvec_iter start)
{
	struct bio_vec bv;
	struct bvec_iter iter;
	__bio_for_each_segment(bv, bio, iter, start) {
		ovrin::irq_save_guard guard;
		char *data = static_cast<char *>(kmap_atomic(bv.bv_page));
		memset(data + bv.bv_offset, 0, bv.bv_len);
		flush_dcache_page(bv.bv_page);
		kunmap_atomic(data);
	}
}
EXPORT_SYMBOL(zero_fill_bio_iter);

void bio_advance(struct bio *bio, unsigned int bytes)
{
	if (bio_integrity(bio))
		bio_integrity_advance(bio, bytes);
	if (!bio_no_advance_iter(bio) && bytes > bio->bi_iter.bi_size) {
		WARN_ONCE(1, "Attempted to advance past end of bvec iter\n");
		bio->bi_iter.bi_sector += bytes >> 9;
		bio->bi_iter.bi_size = 0;
		return;
	}
	bio_advance_iter(bio, &bio->bi_iter, bytes);
}
EXPORT_SYMBOL(bio_advance);

void bio_trim(struct bio *bio, int offset, int size)
{
	if (offset == 0 && unsigned(size) << 9 == bio->bi_iter.bi_size)
		return;
	bio_advance(bio, unsigned(offset) << 9);
	bio->bi_iter.bi_size = unsigned(size) << 9;
}
EXPORT_SYMBOL_GPL(bio_trim);

void bio_truncate(struct bio *bio, unsigned int new_size)
{
	if (new_size >= bio->bi_iter.bi_size)
		return;
	if (bio_op(bio) == REQ_OP_READ) {
		struct bio_vec bv;
		struct bvec_iter iter;
		unsigned int done = 0;
		bool truncated = false;
		bio_for_each_segment(bv, bio, iter) {
			if (done + bv.bv_len > new_size) {
				unsigned offset = truncated ? 0 : new_size - done;
				char *data = static_cast<char *>(kmap_atomic(bv.bv_page));
				memset(data + bv.bv_offset + offset, 0, bv.bv_len - offset);
				kunmap_atomic(data);
				flush_dcache_page(bv.bv_page);
				truncated = true;
			}
			done += bv.bv_len;
		}
	}
	bio->bi_iter.bi_size = new_size;
}

void guard_bio_eod(struct bio *bio)
{
	struct hd_struct *part = __disk_get_part(bio->bi_disk, bio->bi_partno);
	sector_t maxsector = part ? part->nr_sects : get_capacity(bio->bi_disk);
	if (!maxsector)
		return;
	// A bio that starts past the end is refused by the submission checks.
	if (unlikely(bio->bi_iter.bi_sector >= maxsector))
		return;
	maxsector -= bio->bi_iter.bi_sector;
	if (likely((bio->bi_iter.bi_size >> 9) <= maxsector))
		return;
	bio_truncate(bio, unsigned(maxsector << 9));
}

void __bio_clone_fast(struct bio *bio, struct bio *bio_src)
{
	BUG_ON(bio->bi_pool && BVEC_POOL_IDX(bio));
	bio->bi_disk = bio_src->bi_disk;
	bio->bi_partno = bio_src->bi_partno;
	bio_set_flag(bio, BIO_CLONED);
	if (bio_flagged(bio_src, BIO_THROTTLED))
		bio_set_flag(bio, BIO_THROTTLED);
	bio->bi_opf = bio_src->bi_opf;
	bio->bi_ioprio = bio_src->bi_ioprio;
	bio->bi_write_hint = bio_src->bi_write_hint;
	bio->bi_iter = bio_src->bi_iter;
	bio->bi_io_vec = bio_src->bi_io_vec;
	bio_clone_blkg_association(bio, bio_src);
	u64 now = ktime_get_ns() & ((1ULL << 51) - 1);
	bio->bi_issue.value = (bio->bi_issue.value & (1ULL << 63)) | ((u64(bio_sectors(bio)) & 0xfff) << 51) | now;
}
EXPORT_SYMBOL(__bio_clone_fast);

struct bio *bio_clone_fast(struct bio *bio, gfp_t gfp_mask, struct bio_set *bs)
{
	struct bio *b = bio_alloc_bioset(gfp_mask, 0, bs);
	if (!b)
		return nullptr;
	__bio_clone_fast(b, bio);
	if (bio_integrity(bio) && bio_integrity_clone(b, bio, gfp_mask) < 0) {
		bio_put(b);
		return nullptr;
	}
	return b;
}
EXPORT_SYMBOL(bio_clone_fast);

struct bio *bio_split(struct bio *bio, int sectors, gfp_t gfp, struct bio_set *bs)
{
	BUG_ON(sectors <= 0);
	BUG_ON(unsigned(sectors) >= bio_sectors(bio));
	if (WARN_ON_ONCE(bio_op(bio) == REQ_OP_ZONE_APPEND))
		return nullptr;
	struct bio *split = bio_clone_fast(bio, gfp, bs);
	if (!split)
		return nullptr;
	split->bi_iter.bi_size = unsigned(sectors) << 9;
	if (bio_integrity(split))
		bio_integrity_trim(split);
	bio_advance(bio, split->bi_iter.bi_size);
	if (bio_flagged(bio, BIO_TRACE_COMPLETION))
		bio_set_flag(split, BIO_TRACE_COMPLETION);
	return split;
}
EXPORT_SYMBOL(bio_split);

} // extern "C"
