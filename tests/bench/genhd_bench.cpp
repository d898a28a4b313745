// The disk registry's hot look-ups: the partition of a sector when it is
// the one looked up last (every request's accounting does this), and a
// bad-block check against a full list of 512 extents.
#include "bench.h"

#include <ovrin/badblocks.h>
#include <ovrin/genhd.h>
#include <ovrin/gfp.h>
#include <ovrin/slab.h>
#include <tests/fixtures/block/memdisk.h>

OVTEST(bench, disk_map_sector_rcu)
{
	constexpr unsigned rounds = 1000;
	memdisk_block_init();
	struct memdisk_config cfg = {
		.name = "mapdisk", .capacity = 64, .parts = {{8, 8, false}, {32, 16, false}}, .nr_parts = 2};
	struct memdisk *md = memdisk_create(&cfg);
	ASSERT_TRUE(!IS_ERR(md));
	struct gendisk *gd = md->disk;
	struct hd_struct *p2 = disk_map_sector_rcu(gd, 40);
	ASSERT_EQ(p2->partno, 2);
	hd_struct_put(p2);
	ASSERT_TRUE(gd->part_tbl->last_lookup == p2);

	// Each look-up takes a reference; they are dropped after the
	// bracket, as the requests holding them would end.
	rcu_read_lock();
	ovbench_start();
	for (unsigned r = 0; r < rounds; r++)
		ovbench_keep(disk_map_sector_rcu(gd, 32 + (r & 15)));
	ovbench_stop("genhd.disk_map_sector_rcu", rounds, "look-up");
	rcu_read_unlock();
	for (unsigned r = 0; r < rounds; r++)
		hd_struct_put(p2);
	memdisk_destroy(md);
}

OVTEST(bench, badblocks_check)
{
	constexpr unsigned rounds = 512;
	auto *bb = static_cast<struct badblocks *>(kzalloc(sizeof(struct badblocks), GFP_KERNEL));
	ASSERT_TRUE(bb != nullptr);
	ASSERT_EQ(badblocks_init(bb, 1), 0);
	// 512 extents of 8 sectors, 8 apart: a full table.
	for (unsigned i = 0; i < 512; i++)
		ASSERT_EQ(badblocks_set(bb, sector_t(i) * 16, 8, 1), 0);
	ASSERT_EQ(bb->count, 512);

	int hits = 0;
	ovbench_start();
	for (unsigned r = 0; r < rounds; r++) {
		sector_t first_bad;
		int bad_sectors;
		// Half the checks hit an extent, half fall between two.
		hits += badblocks_check(bb, sector_t(r * 331 % 512) * 16 + (r & 1) * 8 + 2, 4, &first_bad,
					&bad_sectors);
	}
	ovbench_stop("badblocks.check_512", rounds, "check");
	ovbench_keep(hits);
	EXPECT_EQ(hits, int(rounds / 2));
	badblocks_exit(bb);
	kfree(bb);
}
