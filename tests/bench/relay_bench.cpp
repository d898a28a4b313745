// A relay record written where it fits: no sub-buffer switch.
#include "bench.h"

#include <ovrin/dcache.h>
#include <ovrin/fs.h>
#include <ovrin/relay.h>

namespace {

struct dentry bench_dentry;
struct inode bench_inode;

struct dentry *bench_create(const char *, struct dentry *, umode_t, struct rchan_buf *buf, int *)
{
	bench_inode.i_private = buf;
	bench_dentry.d_inode = &bench_inode;
	return &bench_dentry;
}

int bench_remove(struct dentry *)
{
	return 0;
}

} // namespace

OVTEST(bench, relay_write)
{
	constexpr unsigned rounds = 256;
	static const struct rchan_callbacks cb = {.create_buf_file = bench_create, .remove_buf_file = bench_remove};
	struct rchan *chan = relay_open("bench", nullptr, rounds * 64, 2, &cb, nullptr);
	ASSERT_NE(chan, nullptr);
	u32 record[16] = {};
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++) {
		record[0] = i;
		relay_write(chan, record, sizeof(record));
	}
	ovbench_stop("relay.write_64", rounds, "record");
	EXPECT_EQ((*per_cpu_ptr(chan->buf, 0))->subbufs_produced, 0u);
	relay_close(chan);
}
