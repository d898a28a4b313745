// The writers' throttle as a dirtying task meets it almost every time: the
// check of a task still below its checking interval, per call.
#include "bench.h"

#include <ovrin/backing-dev.h>
#include <ovrin/fs.h>
#include <ovrin/sched.h>
#include <ovrin/writeback.h>

OVTEST(bench, balance_dirty_pages_below_ratelimit)
{
	constexpr unsigned long CALLS = 1000;
	static struct backing_dev_info bdi;
	static struct super_block sb;
	static struct inode inode;
	static struct address_space mapping;
	bdi_init(&bdi);
	bdi.capabilities = BDI_CAP_WRITEBACK | BDI_CAP_WRITEBACK_ACCT;
	sb.s_bdi = &bdi;
	inode.i_sb = &sb;
	inode.i_mapping = &mapping;
	mapping.host = &inode;
	const int nr_dirtied = current->nr_dirtied, pause = current->nr_dirtied_pause;
	current->nr_dirtied = 1;
	current->nr_dirtied_pause = 32;
	bdp_ratelimits = 0;
	ovbench_start();
	for (unsigned long i = 0; i < CALLS; i++)
		balance_dirty_pages_ratelimited(&mapping);
	ovbench_stop("mm.balance_dirty_pages_ratelimited", CALLS, "call");
	ovbench_keep(current->nr_dirtied);
	current->nr_dirtied = nr_dirtied;
	current->nr_dirtied_pause = pause;
}
