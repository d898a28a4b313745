// Pass-through buffers as bios: a user buffer's pages are pinned and used
// as they are when the device can reach them, else the data goes through
// pages of our own (copy mode) and is copied back when the caller unmaps;
// kernel buffers are mapped directly or copied, and clean up when their
// bio ends.
#include <ovrin/blk-map.h>

#include <asm/cacheflush.h>
#include <ovrin/bio.h>
#include <ovrin/blk-mq.h>
#include <ovrin/blkdev.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/highmem.h>
#include <ovrin/limits.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>
#include <ovrin/vmalloc.h>

#include "blk.h"

namespace {

constexpr unsigned UIO_MAXIOV_COPY = 1024;

// What a copy-mode bio keeps until its unmap: the caller's vectors, so that
// a read can be copied back after the caller's own array is gone.
struct bio_map_data {
	bool is_our_pages;
	bool is_null_mapped;
	struct iov_iter iter;
	struct iovec iov[];
};

struct bio_map_data *bio_alloc_map_data(const struct iov_iter *data, gfp_t gfp)
{
	if (data->nr_segs > UIO_MAXIOV_COPY)
		return nullptr;
	auto *bmd = static_cast<struct bio_map_data *>(
		kmalloc(sizeof(struct bio_map_data) + sizeof(struct iovec) * data->nr_segs, gfp));
	if (!bmd)
		return nullptr;
	memcpy(bmd->iov, data->iov, sizeof(struct iovec) * data->nr_segs);
	bmd->iter = *data;
	bmd->iter.iov = bmd->iov;
	return bmd;
}

bool user_data_dir_write(const struct request *rq)
{
	return op_is_write(req_op(rq));
}

// Copies the bio's pages out to the iterator; -EFAULT on a short copy.
int bio_copy_to_iter(struct bio *bio, struct iov_iter iter)
{
	struct bio_vec *bv;
	struct bvec_iter_all ia;
	bio_for_each_segment_all(bv, bio, ia) {
		size_t n = copy_page_to_iter(bv->bv_page, bv->bv_offset, bv->bv_len, &iter);
		if (!iov_iter_count(&iter))
			break;
		if (n < bv->bv_len)
			return -EFAULT;
	}
	return 0;
}

int bio_copy_from_iter(struct bio *bio, struct iov_iter *iter)
{
	struct bio_vec *bv;
	struct bvec_iter_all ia;
	bio_for_each_segment_all(bv, bio, ia) {
		size_t n = copy_page_from_iter(bv->bv_page, bv->bv_offset, bv->bv_len, iter);
		if (!iov_iter_count(iter))
			break;
		if (n < bv->bv_len)
			return -EFAULT;
	}
	return 0;
}

void zero_own_pages(struct bio *bio)
{
	struct bio_vec *bv;
	struct bvec_iter_all ia;
	bio_for_each_segment_all(bv, bio, ia) {
		void *p = kmap_atomic(bv->bv_page);
		memset(static_cast<u8 *>(p) + bv->bv_offset, 0, bv->bv_len);
		kunmap_atomic(p);
		flush_dcache_page(bv->bv_page);
	}
}

int bio_copy_user_iov(struct request_queue *q, struct request *rq, struct rq_map_data *map_data, struct iov_iter *iter,
		      gfp_t gfp)
{
	struct bio_map_data *bmd = bio_alloc_map_data(iter, gfp);
	if (!bmd)
		return -ENOMEM;
	bmd->is_our_pages = !map_data;
	bmd->is_null_mapped = map_data && map_data->null_mapped;

	unsigned offset = map_data ? unsigned(map_data->offset & ~PAGE_MASK) : 0;
	unsigned long len = iov_iter_count(iter);
	unsigned nr_pages = unsigned(DIV_ROUND_UP(offset + len, PAGE_SIZE));
	if (nr_pages > BIO_MAX_PAGES)
		nr_pages = BIO_MAX_PAGES;
	int ret = -ENOMEM;
	struct bio *bio = bio_kmalloc(gfp, nr_pages);
	if (!bio)
		goto out_bmd;
	bio->bi_opf |= req_op(rq);

	{
		unsigned long i = map_data ? map_data->offset / PAGE_SIZE : 0;
		while (len) {
			unsigned bytes = unsigned(ovrin::min<unsigned long>(PAGE_SIZE - offset, len));
			struct page *page;
			if (map_data) {
				unsigned long per = 1UL << map_data->page_order;
				if (i / per >= static_cast<unsigned long>(map_data->nr_entries)) {
					ret = -ENOMEM;
					goto cleanup;
				}
				page = map_data->pages[i / per] + (i % per);
				i++;
			} else {
				page = alloc_page(q->bounce_gfp | gfp);
				if (!page) {
					ret = -ENOMEM;
					goto cleanup;
				}
			}
			if (bio_add_pc_page(q, bio, page, bytes, offset) < int(bytes)) {
				if (!map_data)
					__free_page(page);
				break;
			}
			len -= bytes;
			offset = 0;
		}
	}
	if (map_data)
		map_data->offset += bio->bi_iter.bi_size;

	if ((iov_iter_rw(iter) == WRITE && (!map_data || !map_data->null_mapped)) ||
	    (map_data && map_data->from_user)) {
		ret = bio_copy_from_iter(bio, iter);
		if (ret)
			goto cleanup;
	} else {
		if (bmd->is_our_pages)
			zero_own_pages(bio);
		iov_iter_advance(iter, bio->bi_iter.bi_size);
	}

	bio->bi_private = bmd;
	ret = blk_rq_append_bio(rq, &bio);
	if (ret)
		goto cleanup;
	bio_get(bio);
	return 0;
cleanup:
	if (!map_data)
		bio_free_pages(bio);
	bio_put(bio);
out_bmd:
	kfree(bmd);
	return ret;
}

int bio_map_user_iov(struct request *rq, struct iov_iter *iter, gfp_t gfp)
{
	if (!iov_iter_count(iter))
		return -EINVAL;
	struct request_queue *q = rq->q;
	struct bio *bio = bio_kmalloc(gfp, unsigned(iov_iter_npages(iter, BIO_MAX_PAGES)));
	if (!bio)
		return -ENOMEM;
	bio->bi_opf |= req_op(rq);

	while (iov_iter_count(iter)) {
		struct page **pages;
		size_t offs;
		ssize_t bytes = iov_iter_get_pages_alloc(iter, &pages, LONG_MAX, &offs);
		if (unlikely(bytes <= 0)) {
			int ret = bytes ? int(bytes) : -EFAULT;
			bio_release_pages(bio, false);
			bio_put(bio);
			return ret;
		}
		unsigned npages = unsigned(DIV_ROUND_UP(offs + size_t(bytes), PAGE_SIZE));
		size_t added = 0;
		unsigned j = 0;
		for (; j < npages; j++) {
			struct page *page = pages[j];
			unsigned n = unsigned(ovrin::min<size_t>(PAGE_SIZE - offs, size_t(bytes) - added));
			bool same_page = false;
			if (!bio_add_hw_page(q, bio, page, n, unsigned(offs), q->limits.max_hw_sectors, &same_page)) {
				if (same_page)
					put_page(page);
				break;
			}
			if (same_page)
				put_page(page);
			added += n;
			offs = 0;
		}
		iov_iter_advance(iter, added);
		// The pages past the first refused one were pinned for nothing.
		while (j < npages)
			put_page(pages[j++]);
		kvfree(pages);
		if (added < size_t(bytes))
			break;
	}

	// One reference for the mapping's unmap, taken before appending and
	// one more on whatever was appended.
	bio_get(bio);
	int ret = blk_rq_append_bio(rq, &bio);
	if (ret) {
		bio_put(bio);
		bio_release_pages(bio, false);
		bio_put(bio);
		return ret;
	}
	bio_get(bio);
	return 0;
}

int bio_uncopy_user(struct bio *bio)
{
	auto *bmd = static_cast<struct bio_map_data *>(bio->bi_private);
	int ret = 0;
	if (!bmd->is_null_mapped) {
		// Copying back needs the caller's address space: a worker
		// gets none.
		if (!current->mm)
			ret = -EINTR;
		else if (!op_is_write(bio_op(bio)))
			ret = bio_copy_to_iter(bio, bmd->iter);
	}
	if (bmd->is_our_pages)
		bio_free_pages(bio);
	kfree(bmd);
	bio_put(bio);
	return ret;
}

void bio_unmap_user(struct bio *bio)
{
	bio_release_pages(bio, !op_is_write(bio_op(bio)));
	bio_put(bio);
	bio_put(bio);
}

void bio_map_kern_endio(struct bio *bio)
{
	if (bio->bi_private && !op_is_write(bio_op(bio))) {
		unsigned len = 0;
		struct bio_vec *bv;
		struct bvec_iter_all ia;
		bio_for_each_segment_all(bv, bio, ia)
			len += bv->bv_len;
		// The device wrote memory the processor sees through another
		// address: drop what the cache holds of the range.
		cpu_cache.flush_kern_dcache_area(bio->bi_private, len);
	}
	bio_put(bio);
}

struct bio *bio_map_kern(struct request_queue *q, void *data, unsigned len, gfp_t gfp)
{
	unsigned long kaddr = reinterpret_cast<unsigned long>(data);
	unsigned long end = (kaddr + len + PAGE_SIZE - 1) >> PAGE_SHIFT;
	unsigned long start = kaddr >> PAGE_SHIFT;
	const int nr_pages = int(end - start);
	bool in_vmalloc = is_vmalloc_addr(data);
	struct bio *bio = bio_kmalloc(gfp, unsigned(nr_pages));
	if (!bio)
		return static_cast<struct bio *>(ERR_PTR(-ENOMEM));
	if (in_vmalloc) {
		cpu_cache.flush_kern_dcache_area(data, len);
		bio->bi_private = data;
	}
	unsigned offset = unsigned(offset_in_page(kaddr));
	u8 *p = static_cast<u8 *>(data);
	for (int i = 0; i < nr_pages && len; i++) {
		unsigned bytes = ovrin::min<unsigned>(unsigned(PAGE_SIZE) - offset, len);
		struct page *page = in_vmalloc ? vmalloc_to_page(p) : virt_to_page(p);
		if (bio_add_pc_page(q, bio, page, bytes, offset) < int(bytes)) {
			bio_put(bio);
			return static_cast<struct bio *>(ERR_PTR(-EINVAL));
		}
		p += bytes;
		len -= bytes;
		offset = 0;
	}
	bio->bi_end_io = bio_map_kern_endio;
	return bio;
}

void bio_copy_kern_endio(struct bio *bio)
{
	bio_free_pages(bio);
	bio_put(bio);
}

void bio_copy_kern_endio_read(struct bio *bio)
{
	u8 *p = static_cast<u8 *>(bio->bi_private);
	struct bio_vec *bv;
	struct bvec_iter_all ia;
	bio_for_each_segment_all(bv, bio, ia) {
		memcpy(p, page_address(bv->bv_page), bv->bv_len);
		p += bv->bv_len;
	}
	bio_copy_kern_endio(bio);
}

struct bio *bio_copy_kern(struct request_queue *q, void *data, unsigned len, gfp_t gfp, bool reading)
{
	unsigned long kaddr = reinterpret_cast<unsigned long>(data);
	unsigned long end = (kaddr + len + PAGE_SIZE - 1) >> PAGE_SHIFT;
	unsigned long start = kaddr >> PAGE_SHIFT;
	if (end < start)
		return static_cast<struct bio *>(ERR_PTR(-EINVAL));
	struct bio *bio = bio_kmalloc(gfp, unsigned(end - start));
	if (!bio)
		return static_cast<struct bio *>(ERR_PTR(-ENOMEM));
	const u8 *p = static_cast<const u8 *>(data);
	while (len) {
		unsigned bytes = ovrin::min<unsigned>(unsigned(PAGE_SIZE), len);
		struct page *page = alloc_page(q->bounce_gfp | __GFP_ZERO | gfp);
		if (!page) {
			bio_free_pages(bio);
			bio_put(bio);
			return static_cast<struct bio *>(ERR_PTR(-ENOMEM));
		}
		if (!reading)
			memcpy(page_address(page), p, bytes);
		if (bio_add_pc_page(q, bio, page, bytes, 0) < int(bytes)) {
			__free_page(page);
			break;
		}
		len -= bytes;
		p += bytes;
	}
	if (reading) {
		bio->bi_end_io = bio_copy_kern_endio_read;
		bio->bi_private = data;
	} else {
		bio->bi_end_io = bio_copy_kern_endio;
	}
	return bio;
}

bool on_current_stack(const void *p)
{
	const u8 *stack = static_cast<const u8 *>(task_stack_page(current));
	return static_cast<const u8 *>(p) >= stack && static_cast<const u8 *>(p) < stack + THREAD_SIZE;
}

} // namespace

extern "C" {

int blk_rq_append_bio(struct request *rq, struct bio **bio)
{
	struct bio *orig_bio = *bio;
	// The bio's vectors as built here: each one a segment.
	unsigned nr_segs = (*bio)->bi_vcnt;
	if (!rq->bio) {
		rq->nr_phys_segments = static_cast<unsigned short>(nr_segs);
		rq->__data_len = (*bio)->bi_iter.bi_size;
		rq->bio = rq->biotail = *bio;
		rq->ioprio = (*bio)->bi_ioprio;
		if ((*bio)->bi_disk)
			rq->rq_disk = (*bio)->bi_disk;
		return 0;
	}
	if (!ll_back_merge_fn(rq, *bio, nr_segs)) {
		*bio = orig_bio;
		return -EINVAL;
	}
	rq->biotail->bi_next = *bio;
	rq->biotail = *bio;
	rq->__data_len += (*bio)->bi_iter.bi_size;
	return 0;
}
EXPORT_SYMBOL(blk_rq_append_bio);

int blk_rq_map_user_iov(struct request_queue *q, struct request *rq, struct rq_map_data *map_data,
			const struct iov_iter *iter, gfp_t gfp_mask)
{
	if (!iter_is_iovec(iter)) {
		rq->bio = nullptr;
		return -EINVAL;
	}
	unsigned long align = q->dma_pad_mask | q->dma_alignment;
	bool copy = map_data || (iov_iter_alignment(iter) & align) ||
		    (q->limits.virt_boundary_mask && (iov_iter_gap_alignment(iter) & q->limits.virt_boundary_mask));
	struct iov_iter i = *iter;
	struct bio *bio = nullptr;
	int ret;
	do {
		ret = copy ? bio_copy_user_iov(q, rq, map_data, &i, gfp_mask) : bio_map_user_iov(rq, &i, gfp_mask);
		if (ret)
			goto unmap_rq;
		if (!bio)
			bio = rq->bio;
	} while (iov_iter_count(&i));
	return 0;

unmap_rq:
	if (bio)
		blk_rq_unmap_user(bio);
	rq->bio = nullptr;
	return ret;
}
EXPORT_SYMBOL(blk_rq_map_user_iov);

int blk_rq_map_user(struct request_queue *q, struct request *rq, struct rq_map_data *map_data, user_ptr<void> ubuf,
		    unsigned long len, gfp_t gfp_mask)
{
	struct iovec iov;
	struct iov_iter i;
	ssize_t ret = import_single_range(user_data_dir_write(rq) ? WRITE : READ, ubuf, len, &iov, &i);
	if (unlikely(ret < 0))
		return int(ret);
	return blk_rq_map_user_iov(q, rq, map_data, &i, gfp_mask);
}
EXPORT_SYMBOL(blk_rq_map_user);

int blk_rq_unmap_user(struct bio *bio)
{
	int ret = 0;
	while (bio) {
		struct bio *mapped = bio;
		if (bio_flagged(bio, BIO_BOUNCED))
			mapped = static_cast<struct bio *>(bio->bi_private);
		if (mapped->bi_private) {
			int r = bio_uncopy_user(mapped);
			if (r && !ret)
				ret = r;
		} else {
			bio_unmap_user(mapped);
		}
		struct bio *next = bio->bi_next;
		bio_put(bio);
		bio = next;
	}
	return ret;
}
EXPORT_SYMBOL(blk_rq_unmap_user);

int blk_rq_map_kern(struct request_queue *q, struct request *rq, void *kbuf, unsigned int len, gfp_t gfp_mask)
{
	if (len > (u64(q->limits.max_hw_sectors) << 9) || !len || !kbuf)
		return -EINVAL;
	const bool reading = !op_is_write(req_op(rq));
	unsigned long align = q->dma_pad_mask | q->dma_alignment;
	bool copy = ((reinterpret_cast<unsigned long>(kbuf) | len) & align) || on_current_stack(kbuf);
	struct bio *bio = copy ? bio_copy_kern(q, kbuf, len, gfp_mask, reading) : bio_map_kern(q, kbuf, len, gfp_mask);
	if (IS_ERR(bio))
		return int(PTR_ERR(bio));
	bio->bi_opf &= ~REQ_OP_MASK;
	bio->bi_opf |= req_op(rq);
	struct bio *orig = bio;
	int ret = blk_rq_append_bio(rq, &bio);
	if (unlikely(ret)) {
		if (copy)
			bio_free_pages(orig);
		bio_put(orig);
		return ret;
	}
	return 0;
}
EXPORT_SYMBOL(blk_rq_map_kern);

} // extern "C"
