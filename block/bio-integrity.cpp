// Integrity payloads: the protection buffer a bio carries to a disk with
// an integrity profile, made and filled when the bio is submitted, checked
// on "kintegrityd" after a read, and kept in step with the bio when it is
// split, cloned or advanced.
#include <ovrin/bio.h>
#include <ovrin/blk-integrity.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/export.h>
#include <ovrin/highmem.h>
#include <ovrin/mm.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>

#include "blk.h"

constinit struct kmem_cache *bip_slab;

namespace {

constinit struct workqueue_struct *kintegrityd_wq;

bool bs_has_integrity_pool(const struct bio_set *bs)
{
	return bs && bs->bio_integrity_pool.elements;
}

void bio_integrity_verify_fn(struct work_struct *work)
{
	struct bio_integrity_payload *bip = container_of(work, struct bio_integrity_payload, bip_work);
	struct bio *bio = bip->bip_bio;
	const struct blk_integrity *bi = &bio->bi_disk->queue->integrity;
	bio->bi_status = bio_integrity_process(bio, &bip->bio_iter, bi->profile->verify_fn);
	bio_integrity_free(bio);
	bio_endio(bio);
}

} // namespace

extern "C" {

struct bio_integrity_payload *bio_integrity_alloc(struct bio *bio, gfp_t gfp, unsigned int nr_vecs)
{
	struct bio_set *bs = bio->bi_pool;
	struct bio_integrity_payload *bip;
	unsigned int inline_vecs;

	if (bs_has_integrity_pool(bs)) {
		bip = static_cast<struct bio_integrity_payload *>(mempool_alloc(&bs->bio_integrity_pool, gfp));
		inline_vecs = BIP_INLINE_VECS;
	} else {
		size_t size;
		if (__builtin_mul_overflow(size_t(nr_vecs), sizeof(struct bio_vec), &size) ||
		    __builtin_add_overflow(size, sizeof(*bip), &size))
			size = SIZE_MAX;
		bip = static_cast<struct bio_integrity_payload *>(kmalloc(size, gfp));
		inline_vecs = nr_vecs;
	}
	if (unlikely(!bip))
		return static_cast<struct bio_integrity_payload *>(ERR_PTR(-ENOMEM));

	memset(bip, 0, sizeof(*bip));
	if (nr_vecs > inline_vecs) {
		unsigned long idx = 0;
		bip->bip_vec = bvec_alloc(gfp, int(nr_vecs), &idx, &bs->bvec_integrity_pool);
		if (!bip->bip_vec) {
			mempool_free(bip, &bs->bio_integrity_pool);
			return static_cast<struct bio_integrity_payload *>(ERR_PTR(-ENOMEM));
		}
		bip->bip_max_vcnt = static_cast<unsigned short>(bvec_nr_vecs(static_cast<unsigned short>(idx)));
		bip->bip_slab = static_cast<unsigned short>(idx);
	} else {
		bip->bip_vec = bip->bip_inline_vecs;
		bip->bip_max_vcnt = static_cast<unsigned short>(inline_vecs);
	}
	bip->bip_bio = bio;
	bio->bi_integrity = bip;
	bio->bi_opf |= REQ_INTEGRITY;
	return bip;
}
EXPORT_SYMBOL(bio_integrity_alloc);

void bio_integrity_free(struct bio *bio)
{
	struct bio_integrity_payload *bip = bio->bi_integrity;
	struct bio_set *bs = bio->bi_pool;
	if (bip->bip_flags & BIP_BLOCK_INTEGRITY)
		kfree(static_cast<char *>(page_address(bip->bip_vec->bv_page)) + bip->bip_vec->bv_offset);
	if (bs_has_integrity_pool(bs)) {
		bvec_free(&bs->bvec_integrity_pool, bip->bip_vec, bip->bip_slab);
		mempool_free(bip, &bs->bio_integrity_pool);
	} else {
		kfree(bip);
	}
	bio->bi_integrity = nullptr;
	bio->bi_opf &= ~REQ_INTEGRITY;
}

int bio_integrity_add_page(struct bio *bio, struct page *page, unsigned int len, unsigned int offset)
{
	struct bio_integrity_payload *bip = bio_integrity(bio);
	if (bip->bip_vcnt >= bip->bip_max_vcnt) {
		pr_err("%s: bip_vec full\n", __func__);
		return 0;
	}
	const unsigned long mask = bio->bi_disk->queue->limits.virt_boundary_mask;
	if (bip->bip_vcnt && mask) {
		const struct bio_vec *prev = &bip->bip_vec[bip->bip_vcnt - 1];
		if ((offset & mask) || ((prev->bv_offset + prev->bv_len) & mask))
			return 0;
	}
	struct bio_vec *iv = &bip->bip_vec[bip->bip_vcnt];
	iv->bv_page = page;
	iv->bv_len = len;
	iv->bv_offset = offset;
	bip->bip_vcnt++;
	return int(len);
}
EXPORT_SYMBOL(bio_integrity_add_page);

blk_status_t bio_integrity_process(struct bio *bio, struct bvec_iter *proc_iter, integrity_processing_fn *proc_fn)
{
	const struct blk_integrity *bi = &bio->bi_disk->queue->integrity;
	struct bio_integrity_payload *bip = bio_integrity(bio);
	struct blk_integrity_iter iter;
	struct bvec_iter bviter;
	struct bio_vec bv;
	iter.disk_name = bio->bi_disk->disk_name;
	iter.interval = static_cast<unsigned short>(1U << bi->interval_exp);
	iter.seed = proc_iter->bi_sector;
	iter.prot_buf = static_cast<char *>(page_address(bip->bip_vec->bv_page)) + bip->bip_vec->bv_offset;
	__bio_for_each_segment(bv, bio, bviter, *proc_iter) {
		void *kaddr = kmap_atomic(bv.bv_page);
		iter.data_buf = static_cast<char *>(kaddr) + bv.bv_offset;
		iter.data_size = bv.bv_len;
		blk_status_t ret = proc_fn(&iter);
		kunmap_atomic(kaddr);
		if (ret)
			return ret;
	}
	return BLK_STATUS_OK;
}

bool bio_integrity_prep(struct bio *bio)
{
	struct request_queue *q = bio->bi_disk->queue;
	const struct blk_integrity *bi = &q->integrity;
	const enum req_opf op = bio_op(bio);

	if (!bi->profile || (op != REQ_OP_READ && op != REQ_OP_WRITE) || !bio_sectors(bio) || bio_integrity(bio))
		return true;
	if (op == REQ_OP_READ && (!bi->profile->verify_fn || !(bi->flags & BLK_INTEGRITY_VERIFY)))
		return true;
	if (op == REQ_OP_WRITE && (!bi->profile->generate_fn || !(bi->flags & BLK_INTEGRITY_GENERATE)))
		return true;

	unsigned int len = bio_integrity_bytes(bi, bio_sectors(bio));
	gfp_t gfp = GFP_NOIO | q->bounce_gfp;
	if (op == REQ_OP_WRITE)
		gfp |= __GFP_ZERO;
	void *buf = kmalloc(len, gfp);
	struct bio_integrity_payload *bip;
	unsigned long start, end;
	unsigned int nr_pages, bytes, offset;
	if (unlikely(!buf)) {
		pr_err("could not allocate integrity buffer\n");
		goto err_end_io;
	}
	end = (reinterpret_cast<unsigned long>(buf) + len + PAGE_SIZE - 1) >> PAGE_SHIFT;
	start = reinterpret_cast<unsigned long>(buf) >> PAGE_SHIFT;
	nr_pages = unsigned(end - start);
	bip = bio_integrity_alloc(bio, GFP_NOIO, nr_pages);
	if (IS_ERR(bip)) {
		pr_err("could not allocate data integrity bioset\n");
		kfree(buf);
		goto err_end_io;
	}
	bip->bip_flags |= BIP_BLOCK_INTEGRITY;
	bip->bip_iter.bi_size = len;
	bip->bip_iter.bi_sector = bio->bi_iter.bi_sector;
	if (bi->flags & BLK_INTEGRITY_IP_CHECKSUM)
		bip->bip_flags |= BIP_IP_CHECKSUM;

	offset = unsigned(offset_in_page(buf));
	for (unsigned int i = 0; i < nr_pages && len; i++) {
		bytes = PAGE_SIZE - offset;
		if (bytes > len)
			bytes = len;
		if (unsigned(bio_integrity_add_page(bio, virt_to_page(buf), bytes, offset)) < bytes) {
			pr_err("could not attach integrity payload\n");
			goto err_end_io;
		}
		buf = static_cast<char *>(buf) + bytes;
		len -= bytes;
		offset = 0;
	}

	if (op == REQ_OP_WRITE) {
		// A tuple that could not be made must not reach the disk as if
		// it were good: the write fails with the profile's status.
		blk_status_t status = bio_integrity_process(bio, &bio->bi_iter, bi->profile->generate_fn);
		if (unlikely(status)) {
			bio->bi_status = status;
			bio_endio(bio);
			return false;
		}
	} else {
		bip->bio_iter = bio->bi_iter;
	}
	return true;

err_end_io:
	bio->bi_status = BLK_STATUS_RESOURCE;
	bio_endio(bio);
	return false;
}
EXPORT_SYMBOL(bio_integrity_prep);

bool __bio_integrity_endio(struct bio *bio)
{
	const struct blk_integrity *bi = &bio->bi_disk->queue->integrity;
	struct bio_integrity_payload *bip = bio_integrity(bio);
	if (bio_op(bio) == REQ_OP_READ && !bio->bi_status && (bip->bip_flags & BIP_BLOCK_INTEGRITY) && bi->profile &&
	    bi->profile->verify_fn) {
		INIT_WORK(&bip->bip_work, bio_integrity_verify_fn);
		queue_work(kintegrityd_wq, &bip->bip_work);
		return false;
	}
	bio_integrity_free(bio);
	return true;
}

void bio_integrity_advance(struct bio *bio, unsigned int bytes_done)
{
	struct bio_integrity_payload *bip = bio_integrity(bio);
	const struct blk_integrity *bi = &bio->bi_disk->queue->integrity;
	const unsigned int intervals = (bytes_done >> 9) >> (bi->interval_exp - 9);
	const unsigned int bytes = intervals * bi->tuple_size;
	bip->bip_iter.bi_sector += intervals;
	if (bytes > bip->bip_iter.bi_size) {
		WARN_ONCE(1, "Attempted to advance past end of bvec iter\n");
		bip->bip_iter.bi_size = 0;
		return;
	}
	bvec_iter_advance(bip->bip_vec, &bip->bip_iter, bytes);
}
EXPORT_SYMBOL(bio_integrity_advance);

void bio_integrity_trim(struct bio *bio)
{
	struct bio_integrity_payload *bip = bio_integrity(bio);
	bip->bip_iter.bi_size = bio_integrity_bytes(&bio->bi_disk->queue->integrity, bio_sectors(bio));
}
EXPORT_SYMBOL(bio_integrity_trim);

int bio_integrity_clone(struct bio *bio, struct bio *bio_src, gfp_t gfp)
{
	struct bio_integrity_payload *bip_src = bio_integrity(bio_src);
	BUG_ON(!bip_src);
	struct bio_integrity_payload *bip = bio_integrity_alloc(bio, gfp, bip_src->bip_vcnt);
	if (IS_ERR(bip))
		return int(PTR_ERR(bip));
	memcpy(bip->bip_vec, bip_src->bip_vec, bip_src->bip_vcnt * sizeof(struct bio_vec));
	bip->bip_vcnt = bip_src->bip_vcnt;
	bip->bip_iter = bip_src->bip_iter;
	// The clone shares the source's buffer and never frees it.
	bip->bip_flags = bip_src->bip_flags & static_cast<unsigned short>(~BIP_BLOCK_INTEGRITY);
	return 0;
}
EXPORT_SYMBOL(bio_integrity_clone);

int bioset_integrity_create(struct bio_set *bs, int pool_size)
{
	if (bs_has_integrity_pool(bs))
		return 0;
	if (mempool_init_slab_pool(&bs->bio_integrity_pool, pool_size, bip_slab))
		return -1;
	if (biovec_init_pool(&bs->bvec_integrity_pool, pool_size)) {
		mempool_exit(&bs->bio_integrity_pool);
		return -1;
	}
	return 0;
}
EXPORT_SYMBOL(bioset_integrity_create);

void bioset_integrity_free(struct bio_set *bs)
{
	mempool_exit(&bs->bio_integrity_pool);
	mempool_exit(&bs->bvec_integrity_pool);
}
EXPORT_SYMBOL(bioset_integrity_free);

void blk_flush_integrity(void)
{
	if (kintegrityd_wq)
		flush_workqueue(kintegrityd_wq);
}

void bio_integrity_init(void)
{
	// One verification at a time, ahead of ordinary work, and able to
	// run while memory is being reclaimed.
	kintegrityd_wq = alloc_workqueue("kintegrityd", WQ_MEM_RECLAIM | WQ_HIGHPRI | WQ_CPU_INTENSIVE, 1);
	if (!kintegrityd_wq)
		panic("Failed to create kintegrityd\n");
	bip_slab = kmem_cache_create("bio_integrity_payload",
				     sizeof(struct bio_integrity_payload) + sizeof(struct bio_vec) * BIP_INLINE_VECS, 0,
				     SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
}

} // extern "C"
