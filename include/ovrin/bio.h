// Bios: one block I/O operation in flight (target, operation, position and
// the page segments its data lives in), the sets they come from, and the
// operations on their data and window.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/bvec.h>
#include <ovrin/compiler.h>
#include <ovrin/gfp.h>
#include <ovrin/mempool.h>
#include <ovrin/mm_types.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/workqueue.h>

struct bio;
struct gendisk;
struct page;
struct iov_iter;
struct request_queue;
struct blkcg_gq;
struct bio_integrity_payload;
struct kmem_cache;

typedef u64 sector_t;

// Completion status of a bio or request: 0 is success.
typedef u8 blk_status_t;

enum : blk_status_t {
	BLK_STATUS_OK = 0,
	BLK_STATUS_NOTSUPP = 1,
	BLK_STATUS_TIMEOUT = 2,
	BLK_STATUS_NOSPC = 3,
	BLK_STATUS_TRANSPORT = 4,
	BLK_STATUS_TARGET = 5,
	BLK_STATUS_NEXUS = 6,
	BLK_STATUS_MEDIUM = 7,
	BLK_STATUS_PROTECTION = 8,
	BLK_STATUS_RESOURCE = 9,
	BLK_STATUS_IOERR = 10,
	BLK_STATUS_DM_REQUEUE = 11,
	BLK_STATUS_AGAIN = 12,
	BLK_STATUS_DEV_RESOURCE = 13,
	BLK_STATUS_ZONE_RESOURCE = 14,
	BLK_STATUS_ZONE_OPEN_RESOURCE = 15,
	BLK_STATUS_ZONE_ACTIVE_RESOURCE = 16,
};

// The operation, in the low 8 bits of an operation word; odd ones write.
enum req_opf {
	REQ_OP_READ = 0,
	REQ_OP_WRITE = 1,
	REQ_OP_FLUSH = 2,
	REQ_OP_DISCARD = 3,
	REQ_OP_SECURE_ERASE = 5,
	REQ_OP_WRITE_SAME = 7,
	REQ_OP_WRITE_ZEROES = 9,
	REQ_OP_ZONE_OPEN = 10,
	REQ_OP_ZONE_CLOSE = 11,
	REQ_OP_ZONE_FINISH = 12,
	REQ_OP_ZONE_APPEND = 13,
	REQ_OP_ZONE_RESET = 15,
	REQ_OP_ZONE_RESET_ALL = 17,
	REQ_OP_SCSI_IN = 32,
	REQ_OP_SCSI_OUT = 33,
	REQ_OP_DRV_IN = 34,
	REQ_OP_DRV_OUT = 35,
	REQ_OP_LAST = 36,
};

#define REQ_OP_BITS 8
#define REQ_OP_MASK ((1U << REQ_OP_BITS) - 1)

// Request flags, by bit number in the operation word.
enum req_flag_bits {
	__REQ_FAILFAST_DEV = REQ_OP_BITS,
	__REQ_FAILFAST_TRANSPORT,
	__REQ_FAILFAST_DRIVER,
	__REQ_SYNC,
	__REQ_META,
	__REQ_PRIO,
	__REQ_NOMERGE,
	__REQ_IDLE,
	__REQ_INTEGRITY,
	__REQ_FUA,
	__REQ_PREFLUSH,
	__REQ_RAHEAD,
	__REQ_BACKGROUND,
	__REQ_NOWAIT,
	__REQ_CGROUP_PUNT,
	__REQ_NOUNMAP,
	__REQ_HIPRI,
	__REQ_DRV,
	__REQ_SWAP,
	__REQ_NR_BITS,
};

#define REQ_FAILFAST_DEV (1U << __REQ_FAILFAST_DEV)
#define REQ_FAILFAST_TRANSPORT (1U << __REQ_FAILFAST_TRANSPORT)
#define REQ_FAILFAST_DRIVER (1U << __REQ_FAILFAST_DRIVER)
#define REQ_FAILFAST_MASK (REQ_FAILFAST_DEV | REQ_FAILFAST_TRANSPORT | REQ_FAILFAST_DRIVER)
#define REQ_SYNC (1U << __REQ_SYNC)
#define REQ_META (1U << __REQ_META)
#define REQ_PRIO (1U << __REQ_PRIO)
#define REQ_NOMERGE (1U << __REQ_NOMERGE)
#define REQ_IDLE (1U << __REQ_IDLE)
#define REQ_INTEGRITY (1U << __REQ_INTEGRITY)
#define REQ_FUA (1U << __REQ_FUA)
#define REQ_PREFLUSH (1U << __REQ_PREFLUSH)
#define REQ_RAHEAD (1U << __REQ_RAHEAD)
#define REQ_BACKGROUND (1U << __REQ_BACKGROUND)
#define REQ_NOWAIT (1U << __REQ_NOWAIT)
#define REQ_CGROUP_PUNT (1U << __REQ_CGROUP_PUNT)
#define REQ_NOUNMAP (1U << __REQ_NOUNMAP)
#define REQ_HIPRI (1U << __REQ_HIPRI)
#define REQ_DRV (1U << __REQ_DRV)
#define REQ_SWAP (1U << __REQ_SWAP)

// State bits of bi_flags.
enum {
	BIO_NO_PAGE_REF,
	BIO_CLONED,
	BIO_BOUNCED,
	BIO_WORKINGSET,
	BIO_QUIET,
	BIO_CHAIN,
	BIO_REFFED,
	BIO_THROTTLED,
	BIO_TRACE_COMPLETION,
	BIO_CGROUP_ACCT,
	BIO_TRACKED,
};

// Bits 13-15 of bi_flags: which vector class the table came from.
#define BVEC_POOL_BITS 3
#define BVEC_POOL_OFFSET (16 - BVEC_POOL_BITS)
#define BVEC_POOL_IDX(bio) (static_cast<unsigned>((bio)->bi_flags) >> BVEC_POOL_OFFSET)
#define BVEC_POOL_NR 6
#define BIO_MAX_PAGES 256
#define BIO_INLINE_VECS 4

struct bvec_iter {
	sector_t bi_sector;
	unsigned int bi_size;
	unsigned int bi_idx;
	unsigned int bi_bvec_done;
};

struct bvec_iter_all {
	struct bio_vec bv;
	int idx;
	unsigned done;
};

struct bio_issue {
	u64 value;
};

typedef void(bio_end_io_t)(struct bio *);

struct bio {
	struct bio *bi_next;
	struct gendisk *bi_disk;
	unsigned int bi_opf;
	unsigned short bi_flags;
	unsigned short bi_ioprio;
	unsigned short bi_write_hint;
	blk_status_t bi_status;
	u8 bi_partno;
	atomic_t __bi_remaining;
	struct bvec_iter bi_iter;
	bio_end_io_t *bi_end_io;
	void *bi_private;
	struct blkcg_gq *bi_blkg;
	struct bio_issue bi_issue;
	u64 bi_iocost_cost;
	struct bio_integrity_payload *bi_integrity;
	unsigned short bi_vcnt;
	// Members from here on survive bio_reset.
	unsigned short bi_max_vecs;
	atomic_t __bi_cnt;
	struct bio_vec *bi_io_vec;
	struct bio_set *bi_pool;
	struct bio_vec bi_inline_vecs[];
};

#define BIO_RESET_BYTES offsetof(struct bio, bi_max_vecs)

struct bio_list {
	struct bio *head;
	struct bio *tail;
};

struct biovec_slab {
	int nr_vecs;
	const char *name;
	struct kmem_cache *slab;
};

struct bio_set {
	struct kmem_cache *bio_slab;
	unsigned int front_pad;
	mempool_t bio_pool;
	mempool_t bvec_pool;
	// Integrity payload records and their vector arrays (unused
	// unless made by bioset_integrity_create).
	mempool_t bio_integrity_pool;
	mempool_t bvec_integrity_pool;
	spinlock_t rescue_lock;
	struct bio_list rescue_list;
	struct work_struct rescue_work;
	struct workqueue_struct *rescue_workqueue;
};

enum {
	BIOSET_NEED_BVECS = 1 << 0,
	BIOSET_NEED_RESCUER = 1 << 1,
};

struct cgroup_subsys_state;

__BEGIN_DECLS
// Control groups: a bio is tagged with the blkg of the submitter's
// cgroup (or the css given, or the source's) on its queue; the tag is
// dropped when the bio ends its life.
void bio_associate_blkg(struct bio *bio);
void bio_associate_blkg_from_css(struct bio *bio, struct cgroup_subsys_state *css);
void bio_clone_blkg_association(struct bio *dst, struct bio *src);
void bio_disassociate_blkg(struct bio *bio);
extern struct bio_set fs_bio_set;
extern struct biovec_slab bvec_slabs[BVEC_POOL_NR];

// Allocation: from a set (with guaranteed progress when gfp may sleep) or,
// set NULL, one block of bio and vectors.  NULL on failure.
struct bio *bio_alloc_bioset(gfp_t gfp, unsigned int nr_iovecs, struct bio_set *bs);
void bio_init(struct bio *bio, struct bio_vec *table, unsigned short max_vecs);
void bio_uninit(struct bio *bio);
void bio_reset(struct bio *bio);
void bio_put(struct bio *bio);
void bio_chain(struct bio *bio, struct bio *parent);
void bio_endio(struct bio *bio);
const char *bio_devname(struct bio *bio, char *buffer);
int submit_bio_wait(struct bio *bio);

int bioset_init(struct bio_set *bs, unsigned int pool_size, unsigned int front_pad, int flags);
void bioset_exit(struct bio_set *bs);
int bioset_init_from_src(struct bio_set *bs, struct bio_set *src);
int biovec_init_pool(mempool_t *pool, int pool_entries);
struct bio_vec *bvec_alloc(gfp_t gfp, int nr, unsigned long *idx, mempool_t *pool);
void bvec_free(mempool_t *pool, struct bio_vec *bv, unsigned int idx);
unsigned int bvec_nr_vecs(unsigned short idx);
// Boot ("subsys"): the vector caches and fs_bio_set.
int init_bio(void);

// Data operations.
bool __bio_try_merge_page(struct bio *bio, struct page *page, unsigned int len, unsigned int off, bool *same_page);
void __bio_add_page(struct bio *bio, struct page *page, unsigned int len, unsigned int off);
int bio_add_page(struct bio *bio, struct page *page, unsigned int len, unsigned int offset);
int bio_add_hw_page(struct request_queue *q, struct bio *bio, struct page *page, unsigned int len, unsigned int offset,
		    unsigned int max_sectors, bool *same_page);
int bio_add_pc_page(struct request_queue *q, struct bio *bio, struct page *page, unsigned int len, unsigned int offset);
int bio_iov_iter_get_pages(struct bio *bio, struct iov_iter *iter);
void bio_release_pages(struct bio *bio, bool mark_dirty);
void bio_set_pages_dirty(struct bio *bio);
void bio_check_pages_dirty(struct bio *bio);
void bio_free_pages(struct bio *bio);
void bio_copy_data_iter(struct bio *dst, struct bvec_iter *dst_iter, struct bio *src, struct bvec_iter *src_iter);
void bio_copy_data(struct bio *dst, struct bio *src);
void bio_list_copy_data(struct bio *dst, struct bio *src);
void zero_fill_bio_iter(struct bio *bio, struct bvec_iter iter);
void bio_advance(struct bio *bio, unsigned int bytes);
void bio_trim(struct bio *bio, int offset, int size);
void bio_truncate(struct bio *bio, unsigned int new_size);
void guard_bio_eod(struct bio *bio);
void __bio_clone_fast(struct bio *bio, struct bio *bio_src);
struct bio *bio_clone_fast(struct bio *bio, gfp_t gfp_mask, struct bio_set *bs);
struct bio *bio_split(struct bio *bio, int sectors, gfp_t gfp, struct bio_set *bs);
__END_DECLS

inline struct bio *bio_alloc(gfp_t gfp, unsigned int nr_iovecs)
{
	return bio_alloc_bioset(gfp, nr_iovecs, &fs_bio_set);
}

inline struct bio *bio_kmalloc(gfp_t gfp, unsigned int nr_iovecs)
{
	return bio_alloc_bioset(gfp, nr_iovecs, nullptr);
}

inline bool bio_flagged(const struct bio *bio, unsigned int bit)
{
	return (bio->bi_flags & (1U << bit)) != 0;
}

inline void bio_set_flag(struct bio *bio, unsigned int bit)
{
	bio->bi_flags |= static_cast<unsigned short>(1U << bit);
}

inline void bio_clear_flag(struct bio *bio, unsigned int bit)
{
	bio->bi_flags &= static_cast<unsigned short>(~(1U << bit));
}

inline enum req_opf bio_op(const struct bio *bio)
{
	return static_cast<enum req_opf>(bio->bi_opf & REQ_OP_MASK);
}

inline void bio_set_op_attrs(struct bio *bio, unsigned op, unsigned flags)
{
	bio->bi_opf = op | flags;
}

inline bool op_is_write(unsigned int op)
{
	return op & 1;
}

// Reads, and writes someone waits for.
inline bool op_is_sync(unsigned int op)
{
	return (op & REQ_OP_MASK) == REQ_OP_READ || (op & (REQ_SYNC | REQ_FUA | REQ_PREFLUSH));
}

inline bool op_is_flush(unsigned int op)
{
	return op & (REQ_FUA | REQ_PREFLUSH);
}

inline bool bio_data_dir_write(const struct bio *bio)
{
	return op_is_write(bio_op(bio));
}

inline void bio_get(struct bio *bio)
{
	bio->bi_flags |= (1U << BIO_REFFED);
	atomic_inc(&bio->__bi_cnt);
}

inline unsigned int bio_sectors(const struct bio *bio)
{
	return bio->bi_iter.bi_size >> 9;
}

inline sector_t bio_end_sector(const struct bio *bio)
{
	return bio->bi_iter.bi_sector + bio_sectors(bio);
}

// Size-only operations: the size is not tied to the vector table.
inline bool bio_no_advance_iter(const struct bio *bio)
{
	enum req_opf op = bio_op(bio);
	return op == REQ_OP_DISCARD || op == REQ_OP_SECURE_ERASE || op == REQ_OP_WRITE_SAME ||
	       op == REQ_OP_WRITE_ZEROES;
}

inline bool bio_has_data(const struct bio *bio)
{
	if (!bio || !bio->bi_iter.bi_size)
		return false;
	enum req_opf op = bio_op(bio);
	return op != REQ_OP_DISCARD && op != REQ_OP_SECURE_ERASE && op != REQ_OP_WRITE_ZEROES;
}

inline bool bio_full(const struct bio *bio, unsigned len)
{
	if (bio->bi_vcnt >= bio->bi_max_vecs)
		return true;
	return bio->bi_iter.bi_size > 0xFFFFFFFFU - len;
}

inline struct bio_vec *bio_last_bvec(struct bio *bio)
{
	return &bio->bi_io_vec[bio->bi_vcnt - 1];
}

inline void zero_fill_bio(struct bio *bio)
{
	zero_fill_bio_iter(bio, bio->bi_iter);
}

// The single-page segment at an iterator position.
inline struct bio_vec bvec_iter_bvec(const struct bio_vec *bv, struct bvec_iter iter)
{
	const struct bio_vec *v = &bv[iter.bi_idx];
	unsigned long off = v->bv_offset + iter.bi_bvec_done;
	unsigned len = v->bv_len - iter.bi_bvec_done;
	if (len > iter.bi_size)
		len = iter.bi_size;
	unsigned in_page = unsigned(off & 4095);
	if (len > 4096 - in_page)
		len = 4096 - in_page;
	return {v->bv_page + (off >> 12), len, in_page};
}

// Moves an iterator over bytes of a vector table (the caller knows they
// are there).
inline void bvec_iter_advance(const struct bio_vec *bv, struct bvec_iter *iter, unsigned bytes)
{
	unsigned idx = iter->bi_idx;
	iter->bi_size -= bytes;
	bytes += iter->bi_bvec_done;
	while (bytes && bytes >= bv[idx].bv_len) {
		bytes -= bv[idx].bv_len;
		idx++;
	}
	iter->bi_idx = idx;
	iter->bi_bvec_done = bytes;
}

inline void bio_advance_iter(const struct bio *bio, struct bvec_iter *iter, unsigned bytes)
{
	iter->bi_sector += bytes >> 9;
	if (bio_no_advance_iter(bio))
		iter->bi_size -= bytes;
	else
		bvec_iter_advance(bio->bi_io_vec, iter, bytes);
}

// Each single-page segment from iter to its end.
#define __bio_for_each_segment(bvl, bio, iter, start)                                                 \
	for (iter = (start); (iter).bi_size && ((bvl = bvec_iter_bvec((bio)->bi_io_vec, (iter))), 1); \
	     bio_advance_iter((bio), &(iter), (bvl).bv_len))

#define bio_for_each_segment(bvl, bio, iter) __bio_for_each_segment(bvl, bio, iter, (bio)->bi_iter)

// Each page of each vector, ignoring bi_iter.
inline bool bio_next_segment(const struct bio *bio, struct bvec_iter_all *iter)
{
	if (iter->idx >= bio->bi_vcnt)
		return false;
	const struct bio_vec *v = &bio->bi_io_vec[iter->idx];
	if (!iter->done) {
		iter->bv.bv_page = v->bv_page + (v->bv_offset >> 12);
		iter->bv.bv_offset = v->bv_offset & 4095;
	} else {
		iter->bv.bv_page++;
		iter->bv.bv_offset = 0;
	}
	unsigned len = v->bv_len - iter->done;
	if (len > 4096 - iter->bv.bv_offset)
		len = 4096 - iter->bv.bv_offset;
	iter->bv.bv_len = len;
	iter->done += len;
	if (iter->done == v->bv_len) {
		iter->idx++;
		iter->done = 0;
	}
	return true;
}

#define bio_for_each_segment_all(bvl, bio, iter) \
	for (bvl = &(iter).bv, (iter).idx = 0, (iter).done = 0; bio_next_segment((bio), &(iter));)

// FIFO lists of bios linked through bi_next.
inline void bio_list_init(struct bio_list *bl)
{
	bl->head = bl->tail = nullptr;
}

inline bool bio_list_empty(const struct bio_list *bl)
{
	return bl->head == nullptr;
}

inline void bio_list_add(struct bio_list *bl, struct bio *bio)
{
	bio->bi_next = nullptr;
	if (bl->tail)
		bl->tail->bi_next = bio;
	else
		bl->head = bio;
	bl->tail = bio;
}

inline void bio_list_merge(struct bio_list *bl, struct bio_list *bl2)
{
	if (!bl2->head)
		return;
	if (bl->tail)
		bl->tail->bi_next = bl2->head;
	else
		bl->head = bl2->head;
	bl->tail = bl2->tail;
}

inline struct bio *bio_list_pop(struct bio_list *bl)
{
	struct bio *bio = bl->head;
	if (bio) {
		bl->head = bl->head->bi_next;
		if (!bl->head)
			bl->tail = nullptr;
		bio->bi_next = nullptr;
	}
	return bio;
}

inline struct bio *bio_list_get(struct bio_list *bl)
{
	struct bio *bio = bl->head;
	bl->head = bl->tail = nullptr;
	return bio;
}
