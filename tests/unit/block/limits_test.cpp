// Queue limits: what each setter makes of values below the hardware
// minimums or above the soft cap, and what stacking member devices gives
// a device built on them.
#include "block_fixture.h"

using namespace blocktest;

namespace {

struct clamp_row {
	const char *what;
	void (*set)(struct request_queue *q);
	unsigned long (*read)(const struct request_queue *q);
	unsigned long expected;
	const char *logged; // or null
};

constexpr clamp_row clamp_rows[] = {
	{"max_hw_sectors 1", [](struct request_queue *q) { blk_queue_max_hw_sectors(q, 1); },
	 [](const struct request_queue *q) -> unsigned long {
		 return q->limits.max_hw_sectors * 1000 + q->limits.max_sectors;
	 },
	 8 * 1000 + 8, "blk_queue_max_hw_sectors: set to minimum 8"},
	{"max_hw_sectors 4096 caps the soft limit", [](struct request_queue *q) { blk_queue_max_hw_sectors(q, 4096); },
	 [](const struct request_queue *q) -> unsigned long {
		 return q->limits.max_hw_sectors * 10000 + q->limits.max_sectors;
	 },
	 4096 * 10000 + 2560, nullptr},
	{"max_hw_sectors under a device limit",
	 [](struct request_queue *q) {
		 q->limits.max_dev_sectors = 1024;
		 blk_queue_max_hw_sectors(q, 2048);
	 },
	 [](const struct request_queue *q) -> unsigned long { return q->limits.max_sectors; }, 1024, nullptr},
	{"max_segments 0", [](struct request_queue *q) { blk_queue_max_segments(q, 0); },
	 [](const struct request_queue *q) -> unsigned long { return q->limits.max_segments; }, 1,
	 "blk_queue_max_segments: set to minimum 1"},
	{"max_segment_size 512", [](struct request_queue *q) { blk_queue_max_segment_size(q, 512); },
	 [](const struct request_queue *q) -> unsigned long { return q->limits.max_segment_size; }, 4096,
	 "blk_queue_max_segment_size: set to minimum 4096"},
	{"segment_boundary 0x7ff", [](struct request_queue *q) { blk_queue_segment_boundary(q, 0x7ff); },
	 [](const struct request_queue *q) -> unsigned long { return q->limits.seg_boundary_mask; }, 0xfff,
	 "blk_queue_segment_boundary: set to minimum fff"},
	{"logical block 4096 raises the others", [](struct request_queue *q) { blk_queue_logical_block_size(q, 4096); },
	 [](const struct request_queue *q) -> unsigned long {
		 return q->limits.physical_block_size * 10000 + q->limits.io_min;
	 },
	 4096 * 10000 + 4096, nullptr},
	{"physical block below the logical one",
	 [](struct request_queue *q) {
		 blk_queue_logical_block_size(q, 1024);
		 blk_queue_physical_block_size(q, 512);
	 },
	 [](const struct request_queue *q) -> unsigned long { return q->limits.physical_block_size; }, 1024, nullptr},
	{"alignment offset 7680 on 4096",
	 [](struct request_queue *q) {
		 blk_queue_physical_block_size(q, 4096);
		 blk_queue_alignment_offset(q, 7680);
	 },
	 [](const struct request_queue *q) -> unsigned long { return q->limits.alignment_offset; }, 3584, nullptr},
	{"io_min below the physical block",
	 [](struct request_queue *q) {
		 blk_queue_physical_block_size(q, 2048);
		 blk_queue_io_min(q, 512);
	 },
	 [](const struct request_queue *q) -> unsigned long { return q->limits.io_min; }, 2048, nullptr},
	{"virtual boundary lifts the segment size", [](struct request_queue *q) { blk_queue_virt_boundary(q, 4095); },
	 [](const struct request_queue *q) -> unsigned long { return q->limits.max_segment_size; }, 0xFFFFFFFFul,
	 nullptr},
	{"write cache without FUA", [](struct request_queue *q) { blk_queue_write_cache(q, true, false); },
	 [](const struct request_queue *q) -> unsigned long {
		 return blk_queue_flag(q, QUEUE_FLAG_WC) * 10 + blk_queue_flag(q, QUEUE_FLAG_FUA);
	 },
	 10, nullptr},
};

} // namespace

OVTEST(blk_limits, setters_clamp_and_log)
{
	memdisk_block_init();
	for (const clamp_row &r : clamp_rows) {
		struct request_queue *q = blk_alloc_queue(-1);
		ASSERT_TRUE(q != nullptr);
		ovtest_capture_start();
		r.set(q);
		if (r.read(q) != r.expected)
			ovtest_fail(t, __FILE__, __LINE__, r.what, "wrong value");
		EXPECT_EQ(r.read(q), r.expected);
		if (r.logged)
			EXPECT_LOGGED(r.logged);
		blk_cleanup_queue(q);
	}
}

namespace {

// A member: physical blocks and minimum I/O of 4096, aligned.
struct queue_limits member_4k()
{
	struct queue_limits b;
	blk_set_default_limits(&b);
	b.physical_block_size = 4096;
	b.io_min = 4096;
	return b;
}

} // namespace

// A member whose data starts one sector in lies 3584 bytes past its 4 KiB
// alignment: alone it sets the top's offset, after an aligned member it
// cannot line up.
OVTEST(blk_limits, stacking_alignment)
{
	struct queue_limits top, b = member_4k();
	blk_set_stacking_limits(&top);
	EXPECT_EQ(blk_stack_limits(&top, &b, 0), 0);
	EXPECT_EQ(top.alignment_offset, 0u);
	EXPECT_EQ(blk_stack_limits(&top, &b, 1), -1);
	EXPECT_EQ(top.misaligned, 1);
	EXPECT_EQ(top.alignment_offset, 3584u);

	blk_set_stacking_limits(&top);
	EXPECT_EQ(blk_stack_limits(&top, &b, 1), 0);
	EXPECT_EQ(top.misaligned, 0);
	EXPECT_EQ(top.alignment_offset, 3584u);
	// The transfer limits come from the member, rounded to its blocks.
	EXPECT_EQ(top.max_sectors, 255u);
	EXPECT_EQ(top.physical_block_size, 4096u);
}

OVTEST(blk_limits, stacking_sizes_and_support)
{
	struct queue_limits top, a, b;
	blk_set_stacking_limits(&top);
	blk_set_default_limits(&a);
	blk_set_default_limits(&b);
	a.io_opt = 65536;
	b.io_opt = 98304;
	a.chunk_sectors = 128;
	b.chunk_sectors = 192;
	a.max_write_zeroes_sectors = 0;
	// A member with discard sets the top's; one without leaves it alone.
	a.max_discard_sectors = a.max_hw_discard_sectors = 1024;
	a.discard_granularity = 4096;
	EXPECT_EQ(blk_stack_limits(&top, &a, 0), 0);
	EXPECT_EQ(top.max_discard_sectors, 1024u);
	EXPECT_EQ(top.discard_granularity, 4096u);
	EXPECT_EQ(blk_stack_limits(&top, &b, 0), 0);
	EXPECT_EQ(top.io_opt, 196608u);
	EXPECT_EQ(top.chunk_sectors, 64u);
	EXPECT_EQ(top.max_discard_sectors, 1024u);
	EXPECT_EQ(top.discard_granularity, 4096u);
	EXPECT_EQ(top.max_write_zeroes_sectors, 0u);
	EXPECT_EQ(top.max_write_same_sectors, 0u);
	EXPECT_EQ(top.max_zone_append_sectors, 0u);
	EXPECT_EQ(unsigned(top.max_segments), 128u);
	EXPECT_EQ(top.max_segment_size, 65536u);
}

// A misaligned member is reported by name; the stacked disk stays usable.
OVTEST(blk_limits, disk_stacking_reports_a_misaligned_member)
{
	struct memdisk *top = disk({.name = "memdisk3"});
	struct memdisk *member = disk({.name = "memdisk4", .physical_block_size = 4096, .nr_parts = 1});
	ASSERT_TRUE(!IS_ERR(top) && !IS_ERR(member));
	struct hd_struct *part = __disk_get_part(member->disk, 1);
	part->start_sect = 1;
	part->nr_sects = 64;
	blk_set_stacking_limits(&top->disk->queue->limits);
	struct queue_limits aligned = member_4k();
	blk_stack_limits(&top->disk->queue->limits, &aligned, 0);
	struct block_device bdev = {.bd_dev = 0, .bd_partno = 1, .bd_disk = member->disk};
	ovtest_capture_start();
	disk_stack_limits(top->disk, &bdev, 0);
	EXPECT_LOGGED("memdisk3: Warning: Device memdisk4p1 is misaligned");
	EXPECT_EQ(top->disk->queue->limits.misaligned, 1);
	memdisk_destroy(member);
	memdisk_destroy(top);
}
