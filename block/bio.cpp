// The life of a bio: allocation from bio sets whose pools guarantee
// progress (with the rescuer that breaks the deadlock of stacked
// submission), the vector classes, references, chaining, completion and
// waiting; the shared bio caches and fs_bio_set.
#include <ovrin/bio.h>
#include <ovrin/blk-integrity.h>
#include <ovrin/blk-rq-qos.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/completion.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/mutex.h>
#include <ovrin/nmi.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/trace_block.h>

namespace {

struct bio_slab {
	struct kmem_cache *slab;
	unsigned int slab_ref;
	unsigned int slab_size;
	char name[12];
};

DEFINE_MUTEX(bio_slab_lock);
constinit struct bio_slab *bio_slabs;
constinit unsigned int bio_slab_nr;
constinit unsigned int bio_slab_max;

constexpr unsigned BIO_INLINE_BYTES = sizeof(struct bio) + BIO_INLINE_VECS * sizeof(struct bio_vec);

// The class of a table of nr vectors, or -1.
int bvec_class(unsigned nr)
{
	if (nr == 0)
		return -1;
	if (nr == 1)
		return 0;
	if (nr <= 4)
		return 1;
	if (nr <= 16)
		return 2;
	if (nr <= 64)
		return 3;
	if (nr <= 128)
		return 4;
	if (nr <= BIO_MAX_PAGES)
		return 5;
	return -1;
}

struct kmem_cache *bio_find_or_create_slab(unsigned int extra_size)
{
	// A multiple of 16: the allocator clears such objects with a run of
	// block stores instead of a memset call.
	unsigned int sz = (extra_size + BIO_INLINE_BYTES + 15) & ~15U;
	struct kmem_cache *slab = nullptr;
	struct bio_slab *bslab = nullptr;
	unsigned int i, entry = ~0U;
	ovrin::mutex_guard guard(bio_slab_lock);
	for (i = 0; i < bio_slab_nr; i++) {
		struct bio_slab *b = &bio_slabs[i];
		if (!b->slab && entry == ~0U)
			entry = i;
		else if (b->slab && b->slab_size == sz) {
			b->slab_ref++;
			return b->slab;
		}
	}
	if (entry == ~0U && bio_slab_nr == bio_slab_max) {
		unsigned int new_max = bio_slab_max << 1;
		auto *grown = static_cast<struct bio_slab *>(
			krealloc(bio_slabs, new_max * sizeof(struct bio_slab), GFP_KERNEL));
		if (!grown)
			return nullptr;
		memset(grown + bio_slab_max, 0, (new_max - bio_slab_max) * sizeof(struct bio_slab));
		bio_slab_max = new_max;
		bio_slabs = grown;
	}
	if (entry == ~0U)
		entry = bio_slab_nr++;
	bslab = &bio_slabs[entry];
	snprintf(bslab->name, sizeof(bslab->name), "bio-%d", entry);
	slab = kmem_cache_create(bslab->name, sz, 32, SLAB_HWCACHE_ALIGN, nullptr);
	if (!slab)
		return nullptr;
	bslab->slab = slab;
	bslab->slab_ref = 1;
	bslab->slab_size = sz;
	return slab;
}

void bio_put_slab(struct bio_set *bs)
{
	unsigned int i;
	ovrin::mutex_guard guard(bio_slab_lock);
	for (i = 0; i < bio_slab_nr; i++) {
		if (bs->bio_slab == bio_slabs[i].slab)
			break;
	}
	if (i == bio_slab_nr) {
		pr_err("bio: unable to find slab!\n");
		return;
	}
	struct bio_slab *bslab = &bio_slabs[i];
	if (WARN_ON_ONCE(!bslab->slab_ref))
		return;
	if (--bslab->slab_ref)
		return;
	kmem_cache_destroy(bslab->slab);
	bslab->slab = nullptr;
}

__always_inline void bio_free(struct bio *bio)
{
	struct bio_set *bs = bio->bi_pool;
	bio_uninit(bio);
	if (bs) {
		if (BVEC_POOL_IDX(bio))
			bvec_free(&bs->bvec_pool, bio->bi_io_vec, BVEC_POOL_IDX(bio));
		mempool_free(reinterpret_cast<char *>(bio) - bs->front_pad, &bs->bio_pool);
	} else {
		kfree(bio);
	}
}

// Takes one completion off a chain parent; true when it is the last.
bool bio_remaining_done(struct bio *bio)
{
	if (!bio_flagged(bio, BIO_CHAIN))
		return true;
	BUG_ON(atomic_read(&bio->__bi_remaining) <= 0);
	if (atomic_dec_and_test(&bio->__bi_remaining)) {
		bio_clear_flag(bio, BIO_CHAIN);
		return true;
	}
	return false;
}

void bio_chain_endio(struct bio *bio);

// A chained bio's end: its error goes to the parent unless the parent
// already has one; the next bio to complete is the parent.
struct bio *__bio_chain_endio(struct bio *bio)
{
	struct bio *parent = static_cast<struct bio *>(bio->bi_private);
	if (bio->bi_status && !parent->bi_status)
		parent->bi_status = bio->bi_status;
	bio_put(bio);
	return parent;
}

void bio_chain_endio(struct bio *bio)
{
	bio_endio(__bio_chain_endio(bio));
}

void submit_bio_wait_endio(struct bio *bio)
{
	complete(static_cast<struct completion *>(bio->bi_private));
}

void bio_alloc_rescue(struct work_struct *work)
{
	struct bio_set *bs = container_of(work, struct bio_set, rescue_work);
	for (;;) {
		struct bio *bio;
		{
			ovrin::spin_lock_irqsave_guard guard(bs->rescue_lock);
			bio = bio_list_pop(&bs->rescue_list);
		}
		if (!bio)
			break;
		submit_bio_noacct(bio);
	}
}

// The bios of this set that the blocked task would only submit after its
// current driver call go to the set's rescuer instead, whose submissions
// complete and refill the pool the task waits on.
void punt_bios_to_rescuer(struct bio_set *bs)
{
	if (WARN_ON_ONCE(!bs->rescue_workqueue))
		return;
	struct bio_list punt, nopunt;
	bio_list_init(&punt);
	for (int i = 0; i < 2; i++) {
		bio_list_init(&nopunt);
		struct bio *bio;
		while ((bio = bio_list_pop(&current->bio_list[i])))
			bio_list_add(bio->bi_pool == bs ? &punt : &nopunt, bio);
		current->bio_list[i] = nopunt;
	}
	{
		ovrin::spin_lock_irqsave_guard guard(bs->rescue_lock);
		bio_list_merge(&bs->rescue_list, &punt);
	}
	queue_work(bs->rescue_workqueue, &bs->rescue_work);
}

} // namespace

extern "C" {

constinit struct bio_set fs_bio_set;
EXPORT_SYMBOL(fs_bio_set);

constinit struct biovec_slab bvec_slabs[BVEC_POOL_NR] = {
	{1, "biovec-1", nullptr},   {4, "biovec-4", nullptr},	  {16, "biovec-16", nullptr},
	{64, "biovec-64", nullptr}, {128, "biovec-128", nullptr}, {BIO_MAX_PAGES, "biovec-max", nullptr},
};

unsigned int bvec_nr_vecs(unsigned short idx)
{
	return bvec_slabs[--idx].nr_vecs;
}

void bvec_free(mempool_t *pool, struct bio_vec *bv, unsigned int idx)
{
	if (!idx)
		return;
	idx--;
	BUG_ON(idx >= BVEC_POOL_NR);
	if (idx == BVEC_POOL_NR - 1)
		mempool_free(bv, pool);
	else
		kmem_cache_free(bvec_slabs[idx].slab, bv);
}

struct bio_vec *bvec_alloc(gfp_t gfp, int nr, unsigned long *idx, mempool_t *pool)
{
	int cls = bvec_class(unsigned(nr));
	struct bio_vec *bvl = nullptr;
	if (cls < 0)
		return nullptr;
	if (cls == BVEC_POOL_NR - 1) {
fallback:
		bvl = static_cast<struct bio_vec *>(mempool_alloc(pool, gfp));
	} else {
		gfp_t quick =
			(gfp & ~(__GFP_DIRECT_RECLAIM | __GFP_IO)) | __GFP_NOMEMALLOC | __GFP_NORETRY | __GFP_NOWARN;
		bvl = static_cast<struct bio_vec *>(kmem_cache_alloc(bvec_slabs[cls].slab, quick));
		if (unlikely(!bvl && (gfp & __GFP_DIRECT_RECLAIM))) {
			cls = BVEC_POOL_NR - 1;
			goto fallback;
		}
	}
	*idx = unsigned(cls) + 1;
	return bvl;
}

void bio_uninit(struct bio *bio)
{
	bio_disassociate_blkg(bio);
	if (bio_integrity(bio))
		bio_integrity_free(bio);
}
EXPORT_SYMBOL(bio_uninit);

void bio_init(struct bio *bio, struct bio_vec *table, unsigned short max_vecs)
{
	// Word stores the compiler unrolls: cheaper than a call to memset
	// for a record this small, on the path of every bio.
	static_assert(sizeof(*bio) % sizeof(u64) == 0 && alignof(struct bio) == sizeof(u64));
	u64 *w = reinterpret_cast<u64 *>(bio);
#pragma GCC unroll 16
	for (unsigned i = 0; i < sizeof(*bio) / sizeof(u64); i++)
		w[i] = 0;
	atomic_set(&bio->__bi_remaining, 1);
	atomic_set(&bio->__bi_cnt, 1);
	bio->bi_io_vec = table;
	bio->bi_max_vecs = max_vecs;
}
EXPORT_SYMBOL(bio_init);

void bio_reset(struct bio *bio)
{
	unsigned short keep = bio->bi_flags & static_cast<unsigned short>(~0U << BVEC_POOL_OFFSET);
	bio_uninit(bio);
	memset(bio, 0, BIO_RESET_BYTES);
	bio->bi_flags = keep;
	atomic_set(&bio->__bi_remaining, 1);
}
EXPORT_SYMBOL(bio_reset);

void bio_put(struct bio *bio)
{
	if (!bio_flagged(bio, BIO_REFFED)) {
		bio_free(bio);
		return;
	}
	BUG_ON(!atomic_read(&bio->__bi_cnt));
	if (atomic_dec_and_test(&bio->__bi_cnt))
		bio_free(bio);
}
EXPORT_SYMBOL(bio_put);

void bio_chain(struct bio *bio, struct bio *parent)
{
	BUG_ON(bio->bi_private || bio->bi_end_io);
	bio->bi_private = parent;
	bio->bi_end_io = bio_chain_endio;
	bio_set_flag(parent, BIO_CHAIN);
	atomic_inc(&parent->__bi_remaining);
}
EXPORT_SYMBOL(bio_chain);

void bio_endio(struct bio *bio)
{
again:
	if (!bio_remaining_done(bio))
		return;
	// A read with a payload waits for its verification, which ends it
	// again.
	if (bio_integrity(bio) && !__bio_integrity_endio(bio))
		return;
	// Chains end parent after parent in this loop, not by recursion, so
	// that a long chain does not deepen the stack.
	if (bio->bi_disk && bio->bi_disk->queue->rq_qos)
		__rq_qos_done_bio(bio->bi_disk->queue->rq_qos, bio);
	if (bio->bi_end_io == bio_chain_endio) {
		bio = __bio_chain_endio(bio);
		goto again;
	}
	if (bio->bi_disk && bio_flagged(bio, BIO_TRACE_COMPLETION)) {
		trace_block_bio_complete(bio->bi_disk->queue, bio);
		bio_clear_flag(bio, BIO_TRACE_COMPLETION);
	}
	bio_uninit(bio);
	if (bio->bi_end_io)
		bio->bi_end_io(bio);
}
EXPORT_SYMBOL(bio_endio);

const char *bio_devname(struct bio *bio, char *buf)
{
	return disk_name(bio->bi_disk, bio->bi_partno, buf);
}
EXPORT_SYMBOL(bio_devname);

int submit_bio_wait(struct bio *bio)
{
	DECLARE_COMPLETION(done);
	bio->bi_private = &done;
	bio->bi_end_io = submit_bio_wait_endio;
	bio->bi_opf |= REQ_SYNC;
	submit_bio(bio);
	// A slow device must not make the waiter look hung: it wakes every
	// half detector period.
	unsigned long hang_check = sysctl_hung_task_timeout_secs;
	if (hang_check)
		while (!wait_for_completion_io_timeout(&done, hang_check * (HZ / 2)))
			;
	else
		wait_for_completion_io(&done);
	return blk_status_to_errno(bio->bi_status);
}
EXPORT_SYMBOL(submit_bio_wait);

struct bio *bio_alloc_bioset(gfp_t gfp_mask, unsigned int nr_iovecs, struct bio_set *bs)
{
	gfp_t saved_gfp = gfp_mask;
	struct bio_vec *bvl = nullptr;
	struct bio *bio;
	void *p;

	if (!bs) {
		if (nr_iovecs > 1024)
			return nullptr;
		p = kmalloc(sizeof(struct bio) + nr_iovecs * sizeof(struct bio_vec), gfp_mask);
		if (unlikely(!p))
			return nullptr;
		bio = static_cast<struct bio *>(p);
		bio_init(bio, nr_iovecs ? bio->bi_inline_vecs : nullptr, static_cast<unsigned short>(nr_iovecs));
		return bio;
	}
	if (WARN_ON_ONCE(!bs->bvec_pool.min_nr && nr_iovecs > 0))
		return nullptr;
	if (nr_iovecs > BIO_MAX_PAGES)
		return nullptr;
	// Inside a stacked submission with bios waiting, sleeping on the pool
	// could wait for bios only this task would submit: try without
	// sleeping first, and hand those bios to the rescuer before sleeping.
	if (current->bio_list && (!bio_list_empty(&current->bio_list[0]) || !bio_list_empty(&current->bio_list[1])) &&
	    bs->rescue_workqueue)
		gfp_mask &= ~__GFP_DIRECT_RECLAIM;

	p = mempool_alloc(&bs->bio_pool, gfp_mask);
	if (!p && gfp_mask != saved_gfp) {
		punt_bios_to_rescuer(bs);
		gfp_mask = saved_gfp;
		p = mempool_alloc(&bs->bio_pool, gfp_mask);
	}
	if (unlikely(!p))
		return nullptr;

	bio = reinterpret_cast<struct bio *>(static_cast<char *>(p) + bs->front_pad);
	bio_init(bio, nullptr, 0);
	if (nr_iovecs > BIO_INLINE_VECS) {
		unsigned long idx = 0;
		bvl = bvec_alloc(gfp_mask, int(nr_iovecs), &idx, &bs->bvec_pool);
		if (!bvl && gfp_mask != saved_gfp) {
			punt_bios_to_rescuer(bs);
			gfp_mask = saved_gfp;
			bvl = bvec_alloc(gfp_mask, int(nr_iovecs), &idx, &bs->bvec_pool);
		}
		if (unlikely(!bvl)) {
			mempool_free(p, &bs->bio_pool);
			return nullptr;
		}
		bio->bi_flags |= static_cast<unsigned short>(idx << BVEC_POOL_OFFSET);
	} else if (nr_iovecs) {
		bvl = bio->bi_inline_vecs;
	}
	bio->bi_pool = bs;
	bio->bi_max_vecs = static_cast<unsigned short>(nr_iovecs);
	bio->bi_io_vec = bvl;
	return bio;
}
EXPORT_SYMBOL(bio_alloc_bioset);

int biovec_init_pool(mempool_t *pool, int pool_entries)
{
	return mempool_init_slab_pool(pool, pool_entries, bvec_slabs[BVEC_POOL_NR - 1].slab);
}

void bioset_exit(struct bio_set *bs)
{
	if (bs->rescue_workqueue)
		destroy_workqueue(bs->rescue_workqueue);
	bs->rescue_workqueue = nullptr;
	mempool_exit(&bs->bio_pool);
	mempool_exit(&bs->bvec_pool);
	bioset_integrity_free(bs);
	if (bs->bio_slab)
		bio_put_slab(bs);
	bs->bio_slab = nullptr;
}
EXPORT_SYMBOL(bioset_exit);

int bioset_init(struct bio_set *bs, unsigned int pool_size, unsigned int front_pad, int flags)
{
	bs->front_pad = front_pad;
	spin_lock_init(&bs->rescue_lock);
	bio_list_init(&bs->rescue_list);
	INIT_WORK(&bs->rescue_work, bio_alloc_rescue);

	bs->bio_slab = bio_find_or_create_slab(front_pad);
	if (!bs->bio_slab)
		return -ENOMEM;
	if (mempool_init_slab_pool(&bs->bio_pool, int(pool_size), bs->bio_slab))
		goto bad;
	if ((flags & BIOSET_NEED_BVECS) && biovec_init_pool(&bs->bvec_pool, int(pool_size)))
		goto bad;
	if (!(flags & BIOSET_NEED_RESCUER))
		return 0;
	bs->rescue_workqueue = alloc_workqueue("bioset", WQ_MEM_RECLAIM, 0);
	if (!bs->rescue_workqueue)
		goto bad;
	return 0;
bad:
	bioset_exit(bs);
	return -ENOMEM;
}
EXPORT_SYMBOL(bioset_init);

__cold int bioset_init_from_src(struct bio_set *bs, struct bio_set *src)
{
	int flags = 0;
	if (src->bvec_pool.min_nr)
		flags |= BIOSET_NEED_BVECS;
	if (src->rescue_workqueue)
		flags |= BIOSET_NEED_RESCUER;
	return bioset_init(bs, unsigned(src->bio_pool.min_nr), src->front_pad, flags);
}
EXPORT_SYMBOL(bioset_init_from_src);

int init_bio(void)
{
	bio_slab_max = 2;
	bio_slab_nr = 0;
	bio_slabs = static_cast<struct bio_slab *>(kcalloc(bio_slab_max, sizeof(struct bio_slab), GFP_KERNEL));
	if (!bio_slabs)
		panic("bio: can't allocate bios\n");
	for (auto &bvs : bvec_slabs) {
		if (bvs.nr_vecs <= BIO_INLINE_VECS)
			continue;
		bvs.slab = kmem_cache_create(bvs.name, unsigned(bvs.nr_vecs) * sizeof(struct bio_vec), 0,
					     SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	}
	bio_integrity_init();
	if (bioset_init(&fs_bio_set, 2, 0, BIOSET_NEED_BVECS))
		panic("bio: can't allocate bios\n");
	if (bioset_integrity_create(&fs_bio_set, 2))
		panic("bio: can't create integrity pool\n");
	return 0;
}
subsys_initcall(init_bio);

} // extern "C"
