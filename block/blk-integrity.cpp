// A disk's integrity settings: registration of its profile (the built-in
// "nop" one when the driver names none), comparison of two disks, the
// scatter lists and merge rules of payloads, and the "integrity"
// directory under the disk.
#include <ovrin/bio.h>
#include <ovrin/blk-integrity.h>
#include <ovrin/blk-mq.h>
#include <ovrin/blkdev.h>
#include <ovrin/export.h>
#include <ovrin/kobject.h>
#include <ovrin/log2.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/scatterlist.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

#include "blk.h"

namespace {

blk_status_t blk_integrity_nop_fn(struct blk_integrity_iter *)
{
	return BLK_STATUS_OK;
}
void blk_integrity_nop_prepare(struct request *)
{
}
void blk_integrity_nop_complete(struct request *, unsigned int)
{
}

phys_addr_t iv_phys(const struct bio_vec *bv)
{
	return (phys_addr_t(page_to_pfn(bv->bv_page)) << PAGE_SHIFT) + bv->bv_offset;
}

// Whether the piece b may join the segment that ended with a.
bool iv_mergeable(const struct request_queue *q, const struct bio_vec *a, const struct bio_vec *b, unsigned seg_size)
{
	const phys_addr_t a1 = iv_phys(a), b1 = iv_phys(b);
	const unsigned long mask = q->limits.seg_boundary_mask;
	if (a1 + a->bv_len != b1)
		return false;
	if ((a1 | mask) != ((b1 + b->bv_len - 1) | mask))
		return false;
	return seg_size + b->bv_len <= q->limits.max_segment_size;
}

// Walks the payloads of a bio chain in single-page pieces, opening a
// segment where a piece cannot join the one before; each piece goes to
// fn(piece, joined).
template <typename Fn>
int walk_integrity_segments(struct request_queue *q, struct bio *bio, Fn fn)
{
	struct bio_vec prev = {};
	unsigned seg_size = 0;
	int segments = 0;
	for (; bio; bio = bio->bi_next) {
		struct bio_integrity_payload *bip = bio_integrity(bio);
		if (!bip)
			continue;
		struct bvec_iter iter = bip->bip_iter;
		while (iter.bi_size) {
			struct bio_vec iv = bvec_iter_bvec(bip->bip_vec, iter);
			const bool join = segments && iv_mergeable(q, &prev, &iv, seg_size);
			if (join) {
				seg_size += iv.bv_len;
			} else {
				segments++;
				seg_size = iv.bv_len;
			}
			fn(iv, join);
			prev = iv;
			bvec_iter_advance(bip->bip_vec, &iter, iv.bv_len);
		}
	}
	return segments;
}

bool iv_gap(const struct request_queue *q, const struct bio_vec *prev, unsigned int offset)
{
	const unsigned long mask = q->limits.virt_boundary_mask;
	return mask && ((offset & mask) || ((prev->bv_offset + prev->bv_len) & mask));
}

// The "integrity" directory's files.
struct integrity_sysfs_entry {
	struct attribute attr;
	ssize_t (*show)(struct blk_integrity *bi, char *page);
	ssize_t (*store)(struct blk_integrity *bi, const char *page, size_t count);
};

struct blk_integrity *disk_integrity(struct kobject *kobj)
{
	struct gendisk *disk = container_of(kobj, struct gendisk, integrity_kobj);
	return &disk->queue->integrity;
}

ssize_t integrity_attr_show(struct kobject *kobj, struct attribute *attr, char *page)
{
	auto *entry = container_of(attr, struct integrity_sysfs_entry, attr);
	return entry->show(disk_integrity(kobj), page);
}

ssize_t integrity_attr_store(struct kobject *kobj, struct attribute *attr, const char *page, size_t count)
{
	auto *entry = container_of(attr, struct integrity_sysfs_entry, attr);
	return entry->store ? entry->store(disk_integrity(kobj), page, count) : 0;
}

ssize_t integrity_format_show(struct blk_integrity *bi, char *page)
{
	if (bi->profile && bi->profile->name)
		return sprintf(page, "%s\n", bi->profile->name);
	return sprintf(page, "none\n");
}

ssize_t integrity_tag_size_show(struct blk_integrity *bi, char *page)
{
	return sprintf(page, "%u\n", bi->tag_size);
}

ssize_t integrity_interval_show(struct blk_integrity *bi, char *page)
{
	return sprintf(page, "%u\n", bi->interval_exp ? 1U << bi->interval_exp : 0);
}

template <unsigned char Flag>
ssize_t integrity_flag_store(struct blk_integrity *bi, const char *page, size_t count)
{
	char *p = const_cast<char *>(page);
	if (simple_strtoul(p, &p, 10))
		bi->flags |= Flag;
	else
		bi->flags &= static_cast<unsigned char>(~Flag);
	return ssize_t(count);
}

template <unsigned char Flag>
ssize_t integrity_flag_show(struct blk_integrity *bi, char *page)
{
	return sprintf(page, Flag == BLK_INTEGRITY_DEVICE_CAPABLE ? "%u\n" : "%d\n", (bi->flags & Flag) != 0);
}

constexpr integrity_sysfs_entry integrity_format_entry = {{"format", 0444}, integrity_format_show, nullptr};
constexpr integrity_sysfs_entry integrity_tag_size_entry = {{"tag_size", 0444}, integrity_tag_size_show, nullptr};
constexpr integrity_sysfs_entry integrity_interval_entry = {
	{"protection_interval_bytes", 0444}, integrity_interval_show, nullptr};
constexpr integrity_sysfs_entry integrity_verify_entry = {
	{"read_verify", 0644}, integrity_flag_show<BLK_INTEGRITY_VERIFY>, integrity_flag_store<BLK_INTEGRITY_VERIFY>};
constexpr integrity_sysfs_entry integrity_generate_entry = {{"write_generate", 0644},
							    integrity_flag_show<BLK_INTEGRITY_GENERATE>,
							    integrity_flag_store<BLK_INTEGRITY_GENERATE>};
constexpr integrity_sysfs_entry integrity_device_entry = {
	{"device_is_integrity_capable", 0444}, integrity_flag_show<BLK_INTEGRITY_DEVICE_CAPABLE>, nullptr};

struct attribute *const integrity_attrs[] = {
	const_cast<struct attribute *>(&integrity_format_entry.attr),
	const_cast<struct attribute *>(&integrity_tag_size_entry.attr),
	const_cast<struct attribute *>(&integrity_interval_entry.attr),
	const_cast<struct attribute *>(&integrity_verify_entry.attr),
	const_cast<struct attribute *>(&integrity_generate_entry.attr),
	const_cast<struct attribute *>(&integrity_device_entry.attr),
	nullptr,
};

constexpr struct attribute_group integrity_group = {
	.attrs = const_cast<struct attribute **>(integrity_attrs),
};
constexpr const struct attribute_group *integrity_groups[] = {&integrity_group, nullptr};

constexpr struct sysfs_ops integrity_ops = {
	.show = integrity_attr_show,
	.store = integrity_attr_store,
};

// No release: the directory lives and dies with its disk.
constexpr struct kobj_type integrity_ktype = {
	.sysfs_ops = &integrity_ops,
	.default_groups = const_cast<const struct attribute_group **>(integrity_groups),
};

} // namespace

extern "C" {

constinit const struct blk_integrity_profile nop_profile = {
	.generate_fn = blk_integrity_nop_fn,
	.verify_fn = blk_integrity_nop_fn,
	.prepare_fn = blk_integrity_nop_prepare,
	.complete_fn = blk_integrity_nop_complete,
	.name = "nop",
};

void blk_integrity_register(struct gendisk *disk, const struct blk_integrity *template_)
{
	struct request_queue *q = disk->queue;
	struct blk_integrity *bi = &q->integrity;
	bi->flags = static_cast<unsigned char>(template_->flags | BLK_INTEGRITY_VERIFY | BLK_INTEGRITY_GENERATE);
	unsigned lbs = q->limits.logical_block_size ? q->limits.logical_block_size : 512;
	bi->interval_exp = template_->interval_exp ? template_->interval_exp : static_cast<unsigned char>(ilog2(lbs));
	bi->profile = template_->profile ? template_->profile : &nop_profile;
	bi->tuple_size = template_->tuple_size;
	bi->tag_size = template_->tag_size;
	blk_queue_flag_set(QUEUE_FLAG_STABLE_WRITES, q);
}
EXPORT_SYMBOL(blk_integrity_register);

void blk_integrity_unregister(struct gendisk *disk)
{
	struct request_queue *q = disk->queue;
	if (!q->integrity.profile)
		return;
	blk_queue_flag_clear(QUEUE_FLAG_STABLE_WRITES, q);
	memset(&q->integrity, 0, sizeof(q->integrity));
}
EXPORT_SYMBOL(blk_integrity_unregister);

int blk_integrity_compare(struct gendisk *gd1, struct gendisk *gd2)
{
	const struct blk_integrity *b1 = &gd1->queue->integrity, *b2 = &gd2->queue->integrity;
	if (!b1->profile && !b2->profile)
		return 0;
	if (!b1->profile || !b2->profile)
		return -1;
	if (b1->interval_exp != b2->interval_exp) {
		pr_err("%s: %s/%s protection interval %u != %u\n", __func__, gd1->disk_name, gd2->disk_name,
		       1U << b1->interval_exp, 1U << b2->interval_exp);
		return -1;
	}
	if (b1->tuple_size != b2->tuple_size) {
		pr_err("%s: %s/%s tuple sz %u != %u\n", __func__, gd1->disk_name, gd2->disk_name, b1->tuple_size,
		       b2->tuple_size);
		return -1;
	}
	if (b1->tag_size && b2->tag_size && b1->tag_size != b2->tag_size) {
		pr_err("%s: %s/%s tag sz %u != %u\n", __func__, gd1->disk_name, gd2->disk_name, b1->tag_size,
		       b2->tag_size);
		return -1;
	}
	if (b1->profile != b2->profile) {
		pr_err("%s: %s/%s type %s != %s\n", __func__, gd1->disk_name, gd2->disk_name, b1->profile->name,
		       b2->profile->name);
		return -1;
	}
	return 0;
}
EXPORT_SYMBOL(blk_integrity_compare);

int blk_rq_count_integrity_sg(struct request_queue *q, struct bio *bio)
{
	return walk_integrity_segments(q, bio, [](const struct bio_vec &, bool) {});
}
EXPORT_SYMBOL(blk_rq_count_integrity_sg);

int blk_rq_map_integrity_sg(struct request_queue *q, struct bio *bio, struct scatterlist *sglist)
{
	struct scatterlist *sg = nullptr;
	int segments = walk_integrity_segments(q, bio, [&](const struct bio_vec &iv, bool join) {
		if (join) {
			sg->length += iv.bv_len;
			return;
		}
		sg = sg ? sg_next(sg) : sglist;
		sg_set_page(sg, iv.bv_page, iv.bv_len, iv.bv_offset);
	});
	if (sg)
		sg_mark_end(sg);
	return segments;
}
EXPORT_SYMBOL(blk_rq_map_integrity_sg);

bool blk_integrity_merge_rq(struct request_queue *q, struct request *req, struct request *next)
{
	const bool a = req->cmd_flags & REQ_INTEGRITY, b = next->cmd_flags & REQ_INTEGRITY;
	if (!a && !b)
		return true;
	if (a != b)
		return false;
	const struct bio_integrity_payload *p1 = bio_integrity(req->bio), *p2 = bio_integrity(next->bio);
	if (p1->bip_flags != p2->bip_flags)
		return false;
	if (unsigned(req->nr_integrity_segments) + next->nr_integrity_segments > q->limits.max_integrity_segments)
		return false;
	if (iv_gap(q, &p1->bip_vec[p1->bip_vcnt - 1], p2->bip_vec[0].bv_offset))
		return false;
	return true;
}

bool blk_integrity_merge_bio(struct request_queue *q, struct request *req, struct bio *bio)
{
	const bool a = req->cmd_flags & REQ_INTEGRITY, b = bio_integrity(bio) != nullptr;
	if (!a && !b)
		return true;
	if (a != b)
		return false;
	if (bio_integrity(req->bio)->bip_flags != bio->bi_integrity->bip_flags)
		return false;
	struct bio *next = bio->bi_next;
	bio->bi_next = nullptr;
	const int nr = blk_rq_count_integrity_sg(q, bio);
	bio->bi_next = next;
	if (req->nr_integrity_segments + unsigned(nr) > q->limits.max_integrity_segments)
		return false;
	req->nr_integrity_segments = static_cast<unsigned short>(req->nr_integrity_segments + nr);
	return true;
}

void blk_integrity_add(struct gendisk *disk)
{
	// A disk kept out of sysfs has no directory to put it in.
	if (!disk_to_dev(disk)->kobj.sd)
		return;
	if (kobject_init_and_add(&disk->integrity_kobj, &integrity_ktype, &disk_to_dev(disk)->kobj, "%s", "integrity"))
		return;
	kobject_uevent(&disk->integrity_kobj, KOBJ_ADD);
}

void blk_integrity_del(struct gendisk *disk)
{
	if (!disk->integrity_kobj.state_initialized)
		return;
	if (disk->integrity_kobj.state_in_sysfs) {
		kobject_uevent(&disk->integrity_kobj, KOBJ_REMOVE);
		kobject_del(&disk->integrity_kobj);
	}
	kobject_put(&disk->integrity_kobj);
}

} // extern "C"
