// Queue limits: the defaults, the setters drivers call while they build a
// queue (they clamp, log or warn; none fails), and the stacking of a
// member device's limits onto a device built on it.
#include <ovrin/backing-dev.h>
#include <ovrin/blk-wbt.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/export.h>
#include <ovrin/gcd.h>
#include <ovrin/init.h>
#include <ovrin/math64.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>

#include "blk.h"

namespace {

template <typename T>
T min_not_zero(T a, T b)
{
	if (!a)
		return b;
	if (!b)
		return a;
	return a < b ? a : b;
}

template <typename T>
T max_of(T a, T b)
{
	return a > b ? a : b;
}

template <typename T>
T min_of(T a, T b)
{
	return a < b ? a : b;
}

unsigned int queue_limit_alignment_offset(const struct queue_limits *lim, sector_t sector)
{
	unsigned int granularity = max_of(lim->physical_block_size, lim->io_min);
	u32 rem;
	div_u64_rem(sector, granularity >> 9, &rem);
	rem <<= 9;
	return (granularity + lim->alignment_offset - rem) & (granularity - 1);
}

unsigned int queue_limit_discard_alignment(const struct queue_limits *lim, sector_t sector)
{
	if (!lim->max_discard_sectors)
		return 0;
	unsigned int granularity = lim->discard_granularity >> 9;
	if (!granularity)
		return 0;
	unsigned int alignment = lim->discard_alignment >> 9;
	u32 offset;
	div_u64_rem(sector, granularity, &offset);
	return ((granularity + alignment - offset) % granularity) << 9;
}

} // namespace

extern "C" {

constinit unsigned long blk_max_low_pfn;
EXPORT_SYMBOL(blk_max_low_pfn);
constinit unsigned long blk_max_pfn;

void blk_set_default_limits(struct queue_limits *lim)
{
	lim->max_segments = 128;
	lim->max_discard_segments = 1;
	lim->max_integrity_segments = 0;
	lim->seg_boundary_mask = 0xFFFFFFFFUL;
	lim->virt_boundary_mask = 0;
	lim->max_segment_size = 65536;
	lim->max_sectors = lim->max_hw_sectors = 255;
	lim->max_dev_sectors = 0;
	lim->chunk_sectors = 0;
	lim->max_write_same_sectors = 0;
	lim->max_write_zeroes_sectors = 0;
	lim->max_zone_append_sectors = 0;
	lim->max_discard_sectors = 0;
	lim->max_hw_discard_sectors = 0;
	lim->discard_granularity = 0;
	lim->discard_alignment = 0;
	lim->discard_misaligned = 0;
	lim->logical_block_size = lim->physical_block_size = lim->io_min = 512;
	lim->io_opt = 0;
	lim->bounce_pfn = 0xFFFFFFFFUL;
	lim->alignment_offset = 0;
	lim->misaligned = 0;
	lim->zoned = BLK_ZONED_NONE;
	lim->zone_write_granularity = 0;
}
EXPORT_SYMBOL(blk_set_default_limits);

void blk_set_stacking_limits(struct queue_limits *lim)
{
	blk_set_default_limits(lim);
	lim->max_segments = 65535;
	lim->max_discard_segments = 65535;
	lim->max_hw_sectors = 0xFFFFFFFFU;
	lim->max_segment_size = 0xFFFFFFFFU;
	lim->max_sectors = 0xFFFFFFFFU;
	lim->max_dev_sectors = 0xFFFFFFFFU;
	lim->max_write_same_sectors = 0xFFFFFFFFU;
	lim->max_write_zeroes_sectors = 0xFFFFFFFFU;
	lim->max_zone_append_sectors = 0xFFFFFFFFU;
}
EXPORT_SYMBOL(blk_set_stacking_limits);

void blk_queue_rq_timeout(struct request_queue *q, unsigned int timeout)
{
	q->rq_timeout = timeout;
}
EXPORT_SYMBOL_GPL(blk_queue_rq_timeout);

void blk_queue_bounce_limit(struct request_queue *q, u64 max_addr)
{
	unsigned long b_pfn = static_cast<unsigned long>(max_addr >> PAGE_SHIFT);
	q->bounce_gfp = GFP_NOIO;
	q->limits.bounce_pfn = b_pfn;
	// The device cannot reach all of low memory: its bounce pages come
	// from the DMA zone, with an emergency pool behind them.
	if (b_pfn < blk_max_low_pfn) {
		init_emergency_isa_pool();
		q->bounce_gfp = GFP_NOIO | GFP_DMA;
	}
}
EXPORT_SYMBOL(blk_queue_bounce_limit);

void blk_queue_max_hw_sectors(struct request_queue *q, unsigned int max_hw_sectors)
{
	struct queue_limits *limits = &q->limits;
	if ((max_hw_sectors << 9) < PAGE_SIZE) {
		max_hw_sectors = 1 << (PAGE_SHIFT - 9);
		pr_info("%s: set to minimum %d\n", __func__, max_hw_sectors);
	}
	limits->max_hw_sectors = max_hw_sectors;
	unsigned int max_sectors = min_not_zero(max_hw_sectors, limits->max_dev_sectors);
	max_sectors = min_of(max_sectors, 2560U);
	limits->max_sectors = max_sectors;
	q->backing_dev_info->io_pages = max_sectors >> (PAGE_SHIFT - 9);
}
EXPORT_SYMBOL(blk_queue_max_hw_sectors);

void blk_queue_chunk_sectors(struct request_queue *q, unsigned int chunk_sectors)
{
	q->limits.chunk_sectors = chunk_sectors;
}
EXPORT_SYMBOL(blk_queue_chunk_sectors);

void blk_queue_max_discard_sectors(struct request_queue *q, unsigned int max_discard_sectors)
{
	q->limits.max_hw_discard_sectors = max_discard_sectors;
	q->limits.max_discard_sectors = max_discard_sectors;
}
EXPORT_SYMBOL(blk_queue_max_discard_sectors);

void blk_queue_max_write_same_sectors(struct request_queue *q, unsigned int max_write_same_sectors)
{
	q->limits.max_write_same_sectors = max_write_same_sectors;
}
EXPORT_SYMBOL(blk_queue_max_write_same_sectors);

void blk_queue_max_write_zeroes_sectors(struct request_queue *q, unsigned int max_write_zeroes_sectors)
{
	q->limits.max_write_zeroes_sectors = max_write_zeroes_sectors;
}
EXPORT_SYMBOL(blk_queue_max_write_zeroes_sectors);

// No zoned devices: asking for zone appends is a driver fault each time.
void blk_queue_max_zone_append_sectors(struct request_queue *q, unsigned int)
{
	WARN_ON(1);
}
EXPORT_SYMBOL_GPL(blk_queue_max_zone_append_sectors);

void blk_queue_max_segments(struct request_queue *q, unsigned short max_segments)
{
	if (!max_segments) {
		max_segments = 1;
		pr_info("%s: set to minimum %d\n", __func__, max_segments);
	}
	q->limits.max_segments = max_segments;
}
EXPORT_SYMBOL(blk_queue_max_segments);

void blk_queue_max_discard_segments(struct request_queue *q, unsigned short max_segments)
{
	q->limits.max_discard_segments = max_segments;
}
EXPORT_SYMBOL_GPL(blk_queue_max_discard_segments);

void blk_queue_max_segment_size(struct request_queue *q, unsigned int max_size)
{
	if (max_size < PAGE_SIZE) {
		max_size = PAGE_SIZE;
		pr_info("%s: set to minimum %d\n", __func__, max_size);
	}
	// With a virtual boundary the boundary alone shapes the segments.
	WARN_ON_ONCE(q->limits.virt_boundary_mask);
	q->limits.max_segment_size = max_size;
}
EXPORT_SYMBOL(blk_queue_max_segment_size);

void blk_queue_logical_block_size(struct request_queue *q, unsigned int size)
{
	q->limits.logical_block_size = size;
	if (q->limits.physical_block_size < size)
		q->limits.physical_block_size = size;
	if (q->limits.io_min < q->limits.physical_block_size)
		q->limits.io_min = q->limits.physical_block_size;
}
EXPORT_SYMBOL(blk_queue_logical_block_size);

void blk_queue_physical_block_size(struct request_queue *q, unsigned int size)
{
	q->limits.physical_block_size = size;
	if (q->limits.physical_block_size < q->limits.logical_block_size)
		q->limits.physical_block_size = q->limits.logical_block_size;
	if (q->limits.io_min < q->limits.physical_block_size)
		q->limits.io_min = q->limits.physical_block_size;
}
EXPORT_SYMBOL(blk_queue_physical_block_size);

void blk_queue_alignment_offset(struct request_queue *q, unsigned int offset)
{
	q->limits.alignment_offset = offset & (q->limits.physical_block_size - 1);
	q->limits.misaligned = 0;
}
EXPORT_SYMBOL(blk_queue_alignment_offset);

void blk_limits_io_min(struct queue_limits *limits, unsigned int min)
{
	limits->io_min = min;
	if (limits->io_min < limits->logical_block_size)
		limits->io_min = limits->logical_block_size;
	if (limits->io_min < limits->physical_block_size)
		limits->io_min = limits->physical_block_size;
}
EXPORT_SYMBOL(blk_limits_io_min);

void blk_queue_io_min(struct request_queue *q, unsigned int min)
{
	blk_limits_io_min(&q->limits, min);
}
EXPORT_SYMBOL(blk_queue_io_min);

void blk_limits_io_opt(struct queue_limits *limits, unsigned int opt)
{
	limits->io_opt = opt;
}
EXPORT_SYMBOL(blk_limits_io_opt);

void blk_queue_io_opt(struct request_queue *q, unsigned int opt)
{
	blk_limits_io_opt(&q->limits, opt);
	q->backing_dev_info->ra_pages = max_of<unsigned long>(opt * 2 / PAGE_SIZE, 32UL);
}
EXPORT_SYMBOL(blk_queue_io_opt);

void blk_queue_update_readahead(struct request_queue *q)
{
	q->backing_dev_info->ra_pages = max_of<unsigned long>(q->limits.io_opt * 2 / PAGE_SIZE, 32UL);
	q->backing_dev_info->io_pages = q->limits.max_sectors >> (PAGE_SHIFT - 9);
}
EXPORT_SYMBOL_GPL(blk_queue_update_readahead);

void blk_queue_segment_boundary(struct request_queue *q, unsigned long mask)
{
	if (mask < PAGE_SIZE - 1) {
		mask = PAGE_SIZE - 1;
		pr_info("%s: set to minimum %lx\n", __func__, mask);
	}
	q->limits.seg_boundary_mask = mask;
}
EXPORT_SYMBOL(blk_queue_segment_boundary);

void blk_queue_virt_boundary(struct request_queue *q, unsigned long mask)
{
	q->limits.virt_boundary_mask = mask;
	if (mask)
		q->limits.max_segment_size = 0xFFFFFFFFU;
}
EXPORT_SYMBOL(blk_queue_virt_boundary);

void blk_queue_dma_alignment(struct request_queue *q, int mask)
{
	q->dma_alignment = unsigned(mask);
}
EXPORT_SYMBOL(blk_queue_dma_alignment);

void blk_queue_update_dma_alignment(struct request_queue *q, int mask)
{
	BUG_ON(mask > int(PAGE_SIZE));
	if (unsigned(mask) > q->dma_alignment)
		q->dma_alignment = unsigned(mask);
}
EXPORT_SYMBOL(blk_queue_update_dma_alignment);

void blk_queue_update_dma_pad(struct request_queue *q, unsigned int mask)
{
	if (mask > q->dma_pad_mask)
		q->dma_pad_mask = mask;
}
EXPORT_SYMBOL(blk_queue_update_dma_pad);

void blk_queue_required_elevator_features(struct request_queue *q, unsigned int features)
{
	q->required_elevator_features = features;
}
EXPORT_SYMBOL_GPL(blk_queue_required_elevator_features);

void blk_set_queue_depth(struct request_queue *q, unsigned int depth)
{
	q->queue_depth = depth;
	rq_qos_queue_depth_changed(q);
}
EXPORT_SYMBOL(blk_set_queue_depth);

void blk_queue_write_cache(struct request_queue *q, bool wc, bool fua)
{
	if (wc)
		blk_queue_flag_set(QUEUE_FLAG_WC, q);
	else
		blk_queue_flag_clear(QUEUE_FLAG_WC, q);
	if (fua)
		blk_queue_flag_set(QUEUE_FLAG_FUA, q);
	else
		blk_queue_flag_clear(QUEUE_FLAG_FUA, q);
	wbt_set_write_cache(q, blk_queue_flag(q, QUEUE_FLAG_WC));
}
EXPORT_SYMBOL_GPL(blk_queue_write_cache);

// No zoned devices: a driver that sets a zone granularity is at fault.
void blk_queue_zone_write_granularity(struct request_queue *q, unsigned int)
{
	WARN_ON_ONCE(1);
}
EXPORT_SYMBOL_GPL(blk_queue_zone_write_granularity);

void blk_queue_set_zoned(struct gendisk *disk, enum blk_zoned_model model)
{
	struct request_queue *q = disk->queue;
	switch (model) {
	case BLK_ZONED_HA:
		model = BLK_ZONED_NONE;
		break;
	case BLK_ZONED_HM:
		WARN_ON_ONCE(1);
		break;
	case BLK_ZONED_NONE:
		break;
	default:
		WARN_ON_ONCE(1);
		model = BLK_ZONED_NONE;
	}
	q->limits.zoned = model;
	if (model != BLK_ZONED_NONE) {
		unsigned lbs = q->limits.logical_block_size;
		blk_queue_zone_write_granularity(q, lbs ? lbs : 512);
	}
}
EXPORT_SYMBOL_GPL(blk_queue_set_zoned);

int blk_stack_limits(struct queue_limits *t, struct queue_limits *b, sector_t start)
{
	unsigned int top, bottom, alignment;
	int ret = 0;

	t->max_sectors = min_not_zero(t->max_sectors, b->max_sectors);
	t->max_hw_sectors = min_not_zero(t->max_hw_sectors, b->max_hw_sectors);
	t->max_dev_sectors = min_not_zero(t->max_dev_sectors, b->max_dev_sectors);
	t->max_write_same_sectors = min_of(t->max_write_same_sectors, b->max_write_same_sectors);
	t->max_write_zeroes_sectors = min_of(t->max_write_zeroes_sectors, b->max_write_zeroes_sectors);
	t->max_zone_append_sectors = min_of(t->max_zone_append_sectors, b->max_zone_append_sectors);
	t->bounce_pfn = min_not_zero(t->bounce_pfn, b->bounce_pfn);
	t->seg_boundary_mask = min_not_zero(t->seg_boundary_mask, b->seg_boundary_mask);
	t->virt_boundary_mask = min_not_zero(t->virt_boundary_mask, b->virt_boundary_mask);
	t->max_segments = min_not_zero(t->max_segments, b->max_segments);
	t->max_discard_segments = min_not_zero(t->max_discard_segments, b->max_discard_segments);
	t->max_integrity_segments = min_not_zero(t->max_integrity_segments, b->max_integrity_segments);
	t->max_segment_size = min_not_zero(t->max_segment_size, b->max_segment_size);
	t->misaligned |= b->misaligned;

	alignment = queue_limit_alignment_offset(b, start);
	// The top device's alignment is not the bottom's: the two must still
	// line up at the larger granularity.
	if (t->alignment_offset != alignment) {
		top = max_of(t->physical_block_size, t->io_min) + t->alignment_offset;
		bottom = max_of(b->physical_block_size, b->io_min) + alignment;
		if (max_of(top, bottom) % min_of(top, bottom)) {
			t->misaligned = 1;
			ret = -1;
		}
	}

	t->logical_block_size = max_of(t->logical_block_size, b->logical_block_size);
	t->physical_block_size = max_of(t->physical_block_size, b->physical_block_size);
	t->io_min = max_of(t->io_min, b->io_min);
	t->io_opt = unsigned(lcm_not_zero(t->io_opt, b->io_opt));
	if (b->chunk_sectors)
		t->chunk_sectors = unsigned(gcd(t->chunk_sectors, b->chunk_sectors));

	if (t->physical_block_size & (t->logical_block_size - 1)) {
		t->physical_block_size = t->logical_block_size;
		t->misaligned = 1;
		ret = -1;
	}
	if (t->io_min & (t->physical_block_size - 1)) {
		t->io_min = t->physical_block_size;
		t->misaligned = 1;
		ret = -1;
	}
	if (t->io_opt & (t->physical_block_size - 1)) {
		t->io_opt = 0;
		t->misaligned = 1;
		ret = -1;
	}
	if ((t->chunk_sectors << 9) & (t->physical_block_size - 1)) {
		t->chunk_sectors = 0;
		t->misaligned = 1;
		ret = -1;
	}

	t->raid_partial_stripes_expensive =
		max_of(t->raid_partial_stripes_expensive, b->raid_partial_stripes_expensive);
	t->alignment_offset =
		unsigned(lcm_not_zero(t->alignment_offset, alignment)) % max_of(t->physical_block_size, t->io_min);
	if (t->alignment_offset & (t->logical_block_size - 1)) {
		t->misaligned = 1;
		ret = -1;
	}
	unsigned lbs_sectors = t->logical_block_size >> 9;
	t->max_sectors = max_of(t->max_sectors / lbs_sectors * lbs_sectors, 8U);
	t->max_hw_sectors = max_of(t->max_hw_sectors / lbs_sectors * lbs_sectors, 8U);
	t->max_dev_sectors = max_of(t->max_dev_sectors / lbs_sectors * lbs_sectors, 8U);

	if (b->discard_granularity) {
		alignment = queue_limit_discard_alignment(b, start);
		if (t->discard_granularity != 0 && t->discard_alignment != alignment) {
			top = t->discard_granularity + t->discard_alignment;
			bottom = b->discard_granularity + alignment;
			if ((max_of(top, bottom) % min_of(top, bottom)) != 0)
				t->discard_misaligned = 1;
		}
		t->max_discard_sectors = min_not_zero(t->max_discard_sectors, b->max_discard_sectors);
		t->max_hw_discard_sectors = min_not_zero(t->max_hw_discard_sectors, b->max_hw_discard_sectors);
		t->discard_granularity = max_of(t->discard_granularity, b->discard_granularity);
		t->discard_alignment = unsigned(lcm_not_zero(t->discard_alignment, alignment)) % t->discard_granularity;
	}

	t->zone_write_granularity = max_of(t->zone_write_granularity, b->zone_write_granularity);
	t->zoned = max_of(t->zoned, b->zoned);
	if (t->zoned == BLK_ZONED_NONE) {
		t->zone_write_granularity = 0;
		t->max_zone_append_sectors = 0;
	}
	return ret;
}
EXPORT_SYMBOL(blk_stack_limits);

void disk_stack_limits(struct gendisk *disk, struct block_device *bdev, sector_t offset)
{
	struct request_queue *t = disk->queue;
	struct hd_struct *part = __disk_get_part(bdev->bd_disk, bdev->bd_partno);
	sector_t start = (part ? part->start_sect : 0) + (offset >> 9);
	if (blk_stack_limits(&t->limits, &bdev_get_queue(bdev)->limits, start) < 0) {
		char top[DISK_NAME_LEN], bottom[DISK_NAME_LEN];
		disk_name(disk, 0, top);
		bdevname(bdev, bottom);
		pr_notice("%s: Warning: Device %s is misaligned\n", top, bottom);
	}
	blk_queue_update_readahead(disk->queue);
}
EXPORT_SYMBOL(disk_stack_limits);

int blk_settings_init(void)
{
	blk_max_low_pfn = max_low_pfn - 1;
	blk_max_pfn = max_pfn - 1;
	return 0;
}
subsys_initcall(blk_settings_init);

} // extern "C"
