// devtmpfs and dirty-inode benchmarks: a device node made and removed
// through the kdevtmpfs thread, and a clean inode marked dirty (its pages,
// as the page cache does) onto its device's dirty list.
#include "bench.h"

#include <ovrin/backing-dev.h>
#include <ovrin/device.h>
#include <ovrin/fs.h>
#include <ovrin/err.h>
#include <ovrin/kdev_t.h>
#include <ovrin/kthread.h>
#include <ovrin/sched.h>
#include <ovrin/list.h>
#include <ovrin/string.h>
#include <ovrin/writeback.h>

namespace {

constexpr unsigned int ROUNDS = 32;
struct device bench_dev;
int bench_err;
bool bench_done;

// The node calls sleep until kdevtmpfs has done the work: they run on a
// thread of their own while the benchmark body (the idle task) waits.
int bring_up(void *)
{
	bench_err = devtmpfs_init();
	bench_done = true;
	return 0;
}

int create_delete(void *)
{
	for (unsigned int i = 0; i < ROUNDS; i++) {
		bench_err |= devtmpfs_create_node(&bench_dev);
		bench_err |= devtmpfs_delete_node(&bench_dev);
	}
	bench_done = true;
	return 0;
}

void run_in_thread(int (*fn)(void *))
{
	bench_done = false;
	struct task_struct *t = kthread_run(fn, nullptr, "bench");
	BUG_ON(IS_ERR(t));
	while (!READ_ONCE(bench_done))
		schedule();
}

} // namespace

OVTEST(bench, devtmpfs_create_delete_node)
{
	ovbench_driver_model();
	run_in_thread(bring_up);
	BUG_ON(bench_err);
	bench_dev.init_name = "bench!node";
	bench_dev.devt = MKDEV(240, 7);
	ovbench_start();
	run_in_thread(create_delete);
	ovbench_stop("devtmpfs.create_delete_node", ROUNDS, "node");
	BUG_ON(bench_err);
}

namespace {

constexpr unsigned int INODES = 64;
struct backing_dev_info bench_bdi;
struct super_block bench_sb;
struct inode bench_inodes[INODES];

} // namespace

OVTEST(bench, mark_inode_dirty_clean)
{
	bdi_init(&bench_bdi);
	bench_bdi.capabilities = BDI_CAP_WRITEBACK;
	bench_bdi.wb.state = 1UL << WB_registered;
	bench_bdi.wb.avg_write_bandwidth = 100;
	memset(&bench_sb, 0, sizeof bench_sb);
	bench_sb.s_bdi = &bench_bdi;
	struct hlist_head hash = {};
	for (struct inode &i : bench_inodes) {
		inode_init_once(&i);
		i.i_sb = &bench_sb;
		i.i_mode = S_IFREG | 0644;
		i.i_mapping = &i.i_data;
		hlist_add_head(&i.i_hash, &hash);
	}
	ovbench_start();
	for (struct inode &i : bench_inodes)
		__mark_inode_dirty(&i, I_DIRTY_PAGES);
	ovbench_stop("writeback.mark_inode_dirty_clean", INODES, "inode");
	for (struct inode &i : bench_inodes)
		inode_io_list_del(&i);
	BUG_ON(!list_empty(&bench_bdi.wb.b_dirty));
}
