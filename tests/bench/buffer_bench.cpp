// Buffer head benchmark: __bread of a block already in the recent-buffer
// cache, with its brelse, on a memdisk.
#include "bench.h"

#include <ovrin/blkdev.h>
#include <ovrin/buffer_head.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/irqflags.h>
#include <ovrin/kdev_t.h>
#include <tests/fixtures/block/memdisk.h>

OVTEST(bench, buffer_bread_hit)
{
	constexpr unsigned rounds = 500;
	unsigned long flags;
	local_save_flags(flags);
	local_irq_enable(); // the recent-buffer cache is used with interrupts on
	struct memdisk_config cfg = {.name = "memdisk0", .capacity = 64};
	struct memdisk *md = memdisk_create(&cfg);
	BUG_ON(IS_ERR(md));
	struct block_device *bdev = blkdev_get_by_dev(MKDEV(unsigned(md->disk->major), unsigned(md->disk->first_minor)),
						      FMODE_READ, nullptr);
	BUG_ON(IS_ERR(bdev));
	set_blocksize(bdev, 1024);
	struct buffer_head *bh = __bread(bdev, 5, 1024);
	BUG_ON(!bh);
	brelse(bh);

	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		bh = __bread(bdev, 5, 1024);
		ovbench_keep(bh->b_data[0]);
		brelse(bh);
	}
	ovbench_stop("buffer.bread_hit", rounds, "bread");

	invalidate_bh_lrus();
	blkdev_put(bdev, FMODE_READ);
	memdisk_destroy(md);
	local_irq_restore(flags);
}
