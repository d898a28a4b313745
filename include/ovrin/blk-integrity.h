// Data integrity: the protection information a disk stores beside its
// data, the profile that computes and checks it, and the payload a bio
// carries it in.
#pragma once

#include <ovrin/bio.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/workqueue.h>

struct gendisk;
struct request;
struct request_queue;
struct scatterlist;

enum blk_integrity_flags {
	BLK_INTEGRITY_VERIFY = 1 << 0,
	BLK_INTEGRITY_GENERATE = 1 << 1,
	BLK_INTEGRITY_DEVICE_CAPABLE = 1 << 2,
	BLK_INTEGRITY_IP_CHECKSUM = 1 << 3,
};

// What the profile's generate and verify functions see: one mapped piece
// of data at a time.  prot_buf and seed stay where the walk set them; a
// profile that consumes intervals moves them itself.
struct blk_integrity_iter {
	void *prot_buf;
	void *data_buf;
	sector_t seed;
	unsigned int data_size;
	unsigned short interval;
	const char *disk_name;
};

typedef blk_status_t(integrity_processing_fn)(struct blk_integrity_iter *iter);
typedef void(integrity_prepare_fn)(struct request *rq);
typedef void(integrity_complete_fn)(struct request *rq, unsigned int nr_bytes);

struct blk_integrity_profile {
	integrity_processing_fn *generate_fn;
	integrity_processing_fn *verify_fn;
	integrity_prepare_fn *prepare_fn;
	integrity_complete_fn *complete_fn;
	const char *name;
};

// A queue's integrity settings (no profile: none); also the template a
// driver registers.
struct blk_integrity {
	const struct blk_integrity_profile *profile;
	unsigned char flags;
	unsigned char tuple_size;
	unsigned char interval_exp;
	unsigned char tag_size;
};

enum bip_flags {
	BIP_BLOCK_INTEGRITY = 1 << 0, // the block layer owns the buffer
	BIP_MAPPED_INTEGRITY = 1 << 1,
	BIP_CTRL_NOCHECK = 1 << 2,
	BIP_DISK_NOCHECK = 1 << 3,
	BIP_IP_CHECKSUM = 1 << 4,
};

struct bio_integrity_payload {
	struct bio *bip_bio;
	struct bvec_iter bip_iter; // bi_sector: the seed
	unsigned short bip_slab;   // vector class of bip_vec (0: inline)
	unsigned short bip_vcnt;
	unsigned short bip_max_vcnt;
	unsigned short bip_flags;
	struct bvec_iter bio_iter; // a read's data, for verification
	struct work_struct bip_work;
	struct bio_vec *bip_vec;
	struct bio_vec bip_inline_vecs[];
};

#define BIP_INLINE_VECS 4

__BEGIN_DECLS
extern const struct blk_integrity_profile nop_profile;
extern struct kmem_cache *bip_slab;

void blk_integrity_register(struct gendisk *disk, const struct blk_integrity *template_);
void blk_integrity_unregister(struct gendisk *disk);
int blk_integrity_compare(struct gendisk *gd1, struct gendisk *gd2);
int blk_rq_count_integrity_sg(struct request_queue *q, struct bio *bio);
int blk_rq_map_integrity_sg(struct request_queue *q, struct bio *bio, struct scatterlist *sglist);
bool blk_integrity_merge_rq(struct request_queue *q, struct request *req, struct request *next);
bool blk_integrity_merge_bio(struct request_queue *q, struct request *req, struct bio *bio);

// Payloads: allocation (an error pointer on failure), pages, the
// submission step (false: the bio was completed with an error), and how
// they follow the bio.
struct bio_integrity_payload *bio_integrity_alloc(struct bio *bio, gfp_t gfp, unsigned int nr_vecs);
int bio_integrity_add_page(struct bio *bio, struct page *page, unsigned int len, unsigned int offset);
bool bio_integrity_prep(struct bio *bio);
void bio_integrity_trim(struct bio *bio);
int bio_integrity_clone(struct bio *bio, struct bio *bio_src, gfp_t gfp);
int bioset_integrity_create(struct bio_set *bs, int pool_size);
void bioset_integrity_free(struct bio_set *bs);
// A bio with a payload ends: true when it may complete now, false when
// its verification was queued.
bool __bio_integrity_endio(struct bio *bio);
void bio_integrity_advance(struct bio *bio, unsigned int bytes_done);
void bio_integrity_free(struct bio *bio);
// Waits until every queued verification has run.
void blk_flush_integrity(void);
void bio_integrity_init(void);
blk_status_t bio_integrity_process(struct bio *bio, struct bvec_iter *proc_iter, integrity_processing_fn *proc_fn);
__END_DECLS

inline struct bio_integrity_payload *bio_integrity(const struct bio *bio)
{
	return (bio->bi_opf & REQ_INTEGRITY) ? bio->bi_integrity : nullptr;
}

// Protection bytes of a number of sectors.
inline unsigned int bio_integrity_bytes(const struct blk_integrity *bi, unsigned int sectors)
{
	return (sectors >> (bi->interval_exp - 9)) * bi->tuple_size;
}
