// The file of a block special node on memdisks: reads and writes clipped
// at the device's end, the write refusals, direct I/O on the single-bio
// and the multi-bio paths (synchronous and not), fallocate's modes, an
// exclusive open, a device whose size is not a whole page, and the
// device's own flusher: data written back by the periodic pass, and a
// writer over the dirty limit paused while the flusher cleans.
#include "ovtest.h"
#include "debugfs_fixture.h"
#include "ramfs_fixture.h"
#include "../drivers/base/dm_fixture.h"
#include "../kernel/actors.h"

#include <ovrin/backing-dev.h>
#include <ovrin/blkdev.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/file.h>
#include <ovrin/fs_services.h>
#include <ovrin/gfp.h>
#include <ovrin/kdev_t.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>
#include <ovrin/vmstat.h>
#include <ovrin/writeback.h>
#include <tests/fixtures/block/memdisk.h>
#include <uapi/ovrin/falloc.h>

namespace {

#define ROW_CHECK(row, cond)                                              \
	do {                                                              \
		if (!(cond))                                              \
			ovtest_fail(t, __FILE__, __LINE__, (row), #cond); \
	} while (0)

// A memdisk with a node for it on a mounted ramfs, opened as files.
struct disk_node {
	ramfs_test::mounted m;
	struct memdisk *md = nullptr;
	struct dentry *node = nullptr;

	explicit disk_node(const struct memdisk_config &cfg)
	{
		md = memdisk_create(&cfg);
		// After the block layer's set-up, which the disk did.
		blkdev_init();
		if (IS_ERR(md) || !m.mnt)
			return;
		struct dentry *d = lookup_one_len("disk", m.root(), 4);
		struct inode *dir = d_inode(m.root());
		dev_t dev = MKDEV(unsigned(md->disk->major), unsigned(md->disk->first_minor));
		if (!IS_ERR(d) && !dir->i_op->mknod(nullptr, dir, d, S_IFBLK | 0600, dev))
			node = d;
	}
	~disk_node()
	{
		if (node)
			ramfs_test::remove(m.root(), node);
		if (!IS_ERR_OR_NULL(md))
			memdisk_destroy(md);
	}
	bool ok() const { return node != nullptr; }
	struct file *open(int flags)
	{
		struct path p = m.path(node);
		return dentry_open(&p, flags, current_cred());
	}
	u8 *store(loff_t pos) { return static_cast<u8 *>(memdisk_sector(md, sector_t(pos >> 9))) + (pos & 511); }
	loff_t size() const { return loff_t(md->cfg.capacity) << 9; }
};

// A direct request of nr pages on the file at pos, through a page vector;
// each page the first of a pair, so that no two are neighbours and every
// page takes a vector of its own.
struct direct_request {
	struct page **pages;
	struct bio_vec *vecs;
	unsigned nr;
	struct iov_iter iter;
	struct kiocb iocb = {};

	direct_request(struct file *file, loff_t pos, unsigned nr_pages, unsigned offset = 0, unsigned len = PAGE_SIZE)
	    : nr(nr_pages)
	{
		pages = static_cast<struct page **>(kcalloc(nr, sizeof(*pages), GFP_KERNEL));
		vecs = static_cast<struct bio_vec *>(kcalloc(nr, sizeof(*vecs), GFP_KERNEL));
		for (unsigned i = 0; i < nr; i++) {
			pages[i] = alloc_pages(GFP_KERNEL | __GFP_ZERO, 1);
			vecs[i] = {pages[i], len, offset};
		}
		iocb.ki_filp = file;
		iocb.ki_pos = pos;
		iocb.ki_flags = IOCB_DIRECT;
	}
	~direct_request()
	{
		for (unsigned i = 0; i < nr; i++)
			__free_pages(pages[i], 1);
		kfree(pages);
		kfree(vecs);
	}
	ssize_t read()
	{
		iov_iter_bvec(&iter, READ, vecs, nr, total());
		return iocb.ki_filp->f_op->read_iter(&iocb, &iter);
	}
	ssize_t write()
	{
		iov_iter_bvec(&iter, WRITE, vecs, nr, total());
		return iocb.ki_filp->f_op->write_iter(&iocb, &iter);
	}
	size_t total() const
	{
		size_t n = 0;
		for (unsigned i = 0; i < nr; i++)
			n += vecs[i].bv_len;
		return n;
	}
	u8 *data(unsigned i) { return static_cast<u8 *>(page_address(pages[i])) + vecs[i].bv_offset; }
};

// The bodies wait for I/O (a partial page is read before it is written,
// with the writer's plug held), which the test's own idle task cannot:
// each runs as an actor.
struct ovtest *actor_t;
void (*actor_body)(struct ovtest *);

void in_actor(struct ovtest *t, void (*body)(struct ovtest *))
{
	actor_t = t;
	actor_body = body;
	actors::scene s;
	s.run(s.A, [] { actor_body(actor_t); });
	actors::settle();
}

} // namespace

namespace {

// Buffered reads and writes near the device's end: clipped, 0 or -ENOSPC
// at it, and what was written reaches the disk after fsync.
void clipped_at_the_end_body(struct ovtest *t)
{
	struct memdisk_config cfg = {};
	cfg.capacity = 64;
	disk_node d(cfg);
	ASSERT_TRUE(d.ok());
	struct file *f = d.open(O_RDWR);
	ASSERT_TRUE(!IS_ERR(f));
	const loff_t size = d.size();
	static char buf[8192];
	static const struct {
		const char *what;
		bool write;
		loff_t pos;
		size_t len;
		ssize_t result;
	} rows[] = {
		{"read at the end", false, 32768, 512, 0},
		{"read past the end", false, 40000, 512, 0},
		{"read across the end", false, 32768 - 1536, 4096, 1536},
		{"write at the end", true, 32768, 512, -ENOSPC},
		{"write across the end", true, 32768 - 1024, 4096, 1024},
		{"write inside", true, 100, 5000, 5000},
		{"empty write at the end", true, 32768, 0, 0},
	};
	for (const auto &row : rows) {
		loff_t pos = row.pos;
		memset(buf, 0x7e, sizeof(buf));
		ssize_t n = row.write ? kernel_write(f, buf, row.len, &pos) : kernel_read(f, buf, row.len, &pos);
		ROW_CHECK(row.what, n == row.result);
		ROW_CHECK(row.what, pos == row.pos + (n > 0 ? n : 0));
	}
	// Nothing written past the end makes the device larger.
	EXPECT_EQ(i_size_read(f->f_mapping->host), size);
	EXPECT_EQ(vfs_fsync(f, 0), 0);
	EXPECT_EQ(*d.store(size - 1), 0x7e);
	EXPECT_EQ(*d.store(99), 0);
	EXPECT_EQ(*d.store(100), 0x7e);
	EXPECT_EQ(*d.store(5099), 0x7e);
	EXPECT_EQ(*d.store(5100), 0);
	// Read back through the cache.
	loff_t pos = 96;
	EXPECT_EQ(kernel_read(f, buf, 8, &pos), 8);
	EXPECT_TRUE(buf[3] == 0 && buf[4] == 0x7e);
	__fput_sync(f);
}

// Writes refused before any I/O: a device made read-only after the open,
// an active swap device, a no-wait buffered write; nothing reaches the
// driver.
void write_refusals_body(struct ovtest *t)
{
	struct memdisk_config cfg = {};
	cfg.capacity = 64;
	disk_node d(cfg);
	ASSERT_TRUE(d.ok());
	struct file *f = d.open(O_RDWR);
	ASSERT_TRUE(!IS_ERR(f));
	struct inode *bd_inode = I_BDEV(f->f_mapping->host)->bd_inode;
	static char buf[512];
	struct kvec kv = {buf, sizeof(buf)};
	static const struct {
		const char *what;
		int setup;
		int flags;
		ssize_t result;
	} rows[] = {
		{"read-only device", 1, 0, -EPERM},
		{"swap device", 2, 0, -ETXTBSY},
		{"no-wait buffered", 0, IOCB_NOWAIT, -EOPNOTSUPP},
	};
	for (const auto &row : rows) {
		d.md->disk->part0.policy = row.setup == 1;
		if (row.setup == 2)
			bd_inode->i_flags |= S_SWAPFILE;
		struct kiocb iocb = {};
		iocb.ki_filp = f;
		iocb.ki_flags = row.flags;
		struct iov_iter iter;
		iov_iter_kvec(&iter, WRITE, &kv, 1, sizeof(buf));
		ROW_CHECK(row.what, f->f_op->write_iter(&iocb, &iter) == row.result);
		ROW_CHECK(row.what, iov_iter_count(&iter) == sizeof(buf));
		bd_inode->i_flags &= ~S_SWAPFILE;
	}
	d.md->disk->part0.policy = 0;
	EXPECT_EQ(f->f_mapping->nrpages, 0ul);
	EXPECT_EQ(vfs_fsync(f, 0), 0);
	EXPECT_EQ(d.md->nr_ops, 0u);
	__fput_sync(f);
}

// Direct I/O: alignment to the logical block size is checked for the
// position and every buffer; a small request is one bio, a request of
// 257 pages takes a second one; an asynchronous request is queued and
// completed with its size.
void direct_io_body(struct ovtest *t)
{
	struct memdisk_config cfg = {};
	cfg.capacity = 4096; // 2 MiB
	cfg.logical_block_size = 4096;
	cfg.bio_based = true;
	disk_node d(cfg);
	ASSERT_TRUE(d.ok());
	struct file *f = d.open(O_RDWR | O_DIRECT);
	ASSERT_TRUE(!IS_ERR(f));

	static const struct {
		const char *what;
		loff_t pos;
		unsigned offset, len;
	} misaligned[] = {
		{"position on 512", 512, 0, PAGE_SIZE},
		{"buffer on 512", 0, 512, 2048},
		{"length of 512", 0, 0, 512},
	};
	for (const auto &row : misaligned) {
		direct_request r(f, row.pos, 1, row.offset, row.len);
		ROW_CHECK(row.what, r.read() == -EINVAL);
		ROW_CHECK(row.what, r.write() == -EINVAL);
	}
	EXPECT_EQ(d.md->nr_ops, 0u);

	for (unsigned i = 0; i < 4; i++)
		memset(d.store(loff_t(i) * 4096 + 8192), int(0xa0 + i), 4096);
	{
		direct_request r(f, 8192, 4);
		EXPECT_EQ(r.read(), 16384);
		EXPECT_EQ(r.iocb.ki_pos, 8192 + 16384);
		EXPECT_TRUE(r.data(0)[0] == 0xa0 && r.data(3)[4095] == 0xa3);
		EXPECT_EQ(d.md->nr_ops, 1u);
		EXPECT_EQ(d.md->log[0].bytes, 16384u);
	}
	d.md->nr_ops = 0;
	{
		direct_request r(f, 0, 257);
		for (unsigned i = 0; i < r.nr; i++)
			memset(r.data(i), int(i), PAGE_SIZE);
		EXPECT_EQ(r.write(), ssize_t(257 * PAGE_SIZE));
		EXPECT_EQ(d.md->nr_ops, 2u);
		EXPECT_EQ(d.md->log[0].bytes, 256u * PAGE_SIZE);
		EXPECT_EQ(d.md->log[1].bytes, u32(PAGE_SIZE));
		EXPECT_TRUE(d.md->log[0].flags & REQ_SYNC);
		EXPECT_EQ(*d.store(256 * 4096), 0);
		EXPECT_EQ(*d.store(255 * 4096), 255);
		EXPECT_EQ(*d.store(256 * 4096 + 4095), 0);
		EXPECT_EQ(*d.store(1 * 4096), 1);
	}
	d.md->nr_ops = 0;
	{
		static long completed;
		static struct kiocb *done;
		struct completion_fn {
			static void fn(struct kiocb *iocb, long ret, long)
			{
				completed = ret;
				done = iocb;
			}
		};
		completed = 0;
		direct_request r(f, 4096, 3);
		r.iocb.ki_complete = completion_fn::fn;
		EXPECT_EQ(r.read(), -EIOCBQUEUED);
		EXPECT_TRUE(done == &r.iocb);
		EXPECT_EQ(completed, 3L * PAGE_SIZE);
		EXPECT_EQ(r.iocb.ki_pos, 4096 + 3 * 4096);
		EXPECT_EQ(r.data(0)[0], 1);
	}
	__fput_sync(f);
}

// fallocate: the allowed mode combinations zero the range (punching a
// hole never falls back to writing zeroes), everything else is refused
// before any I/O.
void fallocate_modes_body(struct ovtest *t)
{
	static const struct {
		const char *what;
		bool write_zeroes;
		int mode;
		loff_t start, len;
		long result;
		loff_t zeroed_to; // the range [start, zeroed_to) is zero after
	} rows[] = {
		{"zero range", false, ALLOC_ZERO_RANGE, 4096, 8192, 0, 12288},
		{"zero range, keep size", false, ALLOC_ZERO_RANGE | ALLOC_KEEP_SIZE, 512, 1024, 0, 1536},
		{"keep size alone", true, ALLOC_KEEP_SIZE, 0, 4096, -EOPNOTSUPP, 0},
		{"punch hole alone", true, ALLOC_PUNCH_HOLE, 0, 4096, -EOPNOTSUPP, 0},
		{"punch hole, device zeroes", true, ALLOC_PUNCH_HOLE | ALLOC_KEEP_SIZE, 0, 4096, 0, 4096},
		{"punch hole, no fallback", false, ALLOC_PUNCH_HOLE | ALLOC_KEEP_SIZE, 0, 4096, -EOPNOTSUPP, 0},
		{"punch hole, no hide stale", true, ALLOC_PUNCH_HOLE | ALLOC_KEEP_SIZE | ALLOC_NO_HIDE_STALE, 0, 4096,
		 -EOPNOTSUPP, 0},
		{"unknown bit", true, ALLOC_COLLAPSE_RANGE, 0, 4096, -EOPNOTSUPP, 0},
		{"start at the end", true, ALLOC_ZERO_RANGE, 32768, 512, -EINVAL, 0},
		{"across the end", true, ALLOC_ZERO_RANGE, 30720, 4096, -EINVAL, 0},
		{"across the end, keep size", true, ALLOC_ZERO_RANGE | ALLOC_KEEP_SIZE, 30720, 4096, 0, 32768},
		{"misaligned start", true, ALLOC_ZERO_RANGE, 100, 512, -EINVAL, 0},
		{"misaligned length", true, ALLOC_ZERO_RANGE, 0, 700, -EINVAL, 0},
	};
	for (const auto &row : rows) {
		struct memdisk_config cfg = {};
		cfg.capacity = 64;
		cfg.write_zeroes = row.write_zeroes;
		disk_node d(cfg);
		ASSERT_TRUE(d.ok());
		memset(d.store(0), 0xee, size_t(d.size()));
		struct file *f = d.open(O_RDWR);
		ASSERT_TRUE(!IS_ERR(f));
		// A cached page of the range must not survive the zeroing.
		loff_t pos = 0;
		char byte;
		ROW_CHECK(row.what, kernel_read(f, &byte, 1, &pos) == 1);
		unsigned ops = d.md->nr_ops;
		ROW_CHECK(row.what, f->f_op->fallocate(f, row.mode, row.start, row.len) == row.result);
		bool zeroed = true, kept = true;
		for (loff_t at = 0; at < d.size(); at += 512) {
			bool inside = at >= row.start && at < row.zeroed_to;
			if (inside && *d.store(at) != 0)
				zeroed = false;
			if (!inside && *d.store(at) != 0xee)
				kept = false;
		}
		ROW_CHECK(row.what, zeroed && kept);
		if (!row.result && row.start < 4096) {
			struct page *cached = find_get_page(f->f_mapping, 0);
			ROW_CHECK(row.what, cached == nullptr);
			if (cached)
				put_page(cached);
		}
		if (row.result)
			ROW_CHECK(row.what, d.md->nr_ops == ops);
		__fput_sync(f);
	}
}

// An exclusive open is the file's claim: a second one is refused until
// the first file is closed.
void exclusive_open_body(struct ovtest *t)
{
	struct memdisk_config cfg = {};
	cfg.capacity = 16;
	disk_node d(cfg);
	ASSERT_TRUE(d.ok());
	struct file *first = d.open(O_RDONLY | O_EXCL);
	ASSERT_TRUE(!IS_ERR(first));
	EXPECT_TRUE(I_BDEV(first->f_mapping->host)->bd_holder == first);
	EXPECT_EQ(PTR_ERR(d.open(O_RDONLY | O_EXCL)), long(-EBUSY));
	struct file *plain = d.open(O_RDONLY);
	ASSERT_TRUE(!IS_ERR(plain));
	__fput_sync(first);
	struct file *again = d.open(O_RDWR | O_EXCL);
	EXPECT_TRUE(!IS_ERR(again));
	if (!IS_ERR(again))
		__fput_sync(again);
	__fput_sync(plain);
	EXPECT_EQ(d.md->opens, d.md->releases);
}

// A 6 KiB device: its last page is half inside; a write into it reaches
// the disk without touching what lies beyond, and a read stops at the end.
void partial_last_page_body(struct ovtest *t)
{
	struct memdisk_config cfg = {};
	cfg.capacity = 12;
	disk_node d(cfg);
	ASSERT_TRUE(d.ok());
	struct file *f = d.open(O_RDWR);
	ASSERT_TRUE(!IS_ERR(f));
	static char buf[4096];
	memset(buf, 0x33, sizeof(buf));
	loff_t pos = 4096 + 1000;
	EXPECT_EQ(kernel_write(f, buf, 4096, &pos), 1048);
	EXPECT_EQ(vfs_fsync(f, 0), 0);
	EXPECT_EQ(*d.store(6143), 0x33);
	EXPECT_EQ(*d.store(5095), 0);
	EXPECT_EQ(d.md->log[d.md->nr_ops - 1].bytes, 2048u);
	pos = 4096;
	EXPECT_EQ(kernel_read(f, buf, 4096, &pos), 2048);
	__fput_sync(f);
}

} // namespace

OVTEST(block_dev_file, clipped_at_the_end)
{
	in_actor(t, clipped_at_the_end_body);
}

OVTEST(block_dev_file, write_refusals)
{
	in_actor(t, write_refusals_body);
}

OVTEST(block_dev_file, direct_io)
{
	in_actor(t, direct_io_body);
}

OVTEST(block_dev_file, fallocate_modes)
{
	in_actor(t, fallocate_modes_body);
}

OVTEST(block_dev_file, exclusive_open)
{
	in_actor(t, exclusive_open_body);
}

OVTEST(block_dev_file, partial_last_page)
{
	in_actor(t, partial_last_page_body);
}

namespace {

// What the steps of the writeback cases share with their test bodies,
// which pass the time while the steps sleep.
struct {
	struct file *file;
	loff_t pos;
	size_t len;
	int fill;
	ssize_t result;
} wb_step;

// A buffered write of wb_step.len bytes of wb_step.fill at wb_step.pos.
void write_step()
{
	static u8 buf[64 * 4096];
	size_t len = wb_step.len < sizeof(buf) ? wb_step.len : sizeof(buf);
	memset(buf, wb_step.fill, len);
	loff_t pos = wb_step.pos;
	wb_step.result = kernel_write(wb_step.file, buf, len, &pos);
}

void close_step()
{
	__fput_sync(wb_step.file);
}

// The sysctls and limits a case changes, put back when it ends.
struct writeback_knobs {
	unsigned interval = dirty_writeback_interval;
	unsigned long bytes = vm_dirty_bytes, bg_bytes = dirty_background_bytes;
	unsigned long dirty_limit = global_wb_domain.dirty_limit;
	struct fprop_global completions = global_wb_domain.completions;
	~writeback_knobs()
	{
		global_wb_domain.completions = completions;
		dirty_writeback_interval = interval;
		vm_dirty_bytes = bytes;
		dirty_background_bytes = bg_bytes;
		global_wb_domain.dirty_limit = dirty_limit;
	}
};

// The disks' backing devices register (and their flushers run) only once
// the device class is up, which the test image has not started.
void backing_devices_up()
{
	dmtest::ready();
	debugfstest::ensure_registered();
	if (!bdi_class)
		bdi_class_init();
}

// The disk did all recent writing: its share of the background threshold
// is all of it, so a few dirty pages leave it under its share and only
// the periodic pass writes them.
void owns_the_completions(disk_node &d)
{
	struct bdi_writeback *wb = &d.md->disk->queue->backing_dev_info->wb;
	fprop_global_init(&global_wb_domain.completions, GFP_KERNEL);
	__wb_writeout_inc(wb);
	global_wb_domain.completions.events = wb->completions.events;
}

bool filled(disk_node &d, loff_t from, loff_t len, int fill)
{
	for (loff_t at = from; at < from + len; at += 512) {
		if (*d.store(at) != fill || *d.store(at + 511) != fill)
			return false;
	}
	return true;
}

} // namespace

// Data written without a sync reaches the disk by itself: the flusher,
// armed when the device's inode is first dirtied, comes back every
// writeback interval and writes what has been dirty longer than the
// expiry age (30 s, itself included); with no interval it never comes.
// Times in seconds after the write.
OVTEST(block_dev_file, periodic_writeback)
{
	static const struct {
		const char *row;
		unsigned interval; // centiseconds
		unsigned quiet;	   // nothing written up to here
		unsigned by;	   // on disk by here (0: still not after a minute)
	} rows[] = {
		{"a pass every 5 s", 500, 29, 35},
		{"a pass every second", 100, 29, 31},
		{"no periodic pass", 0, 60, 0},
	};
	// The timer wheel catches up with time other tests moved on.
	time_test::run_timers();
	writeback_knobs knobs;
	backing_devices_up();
	actors::scene s;
	for (const auto &row : rows) {
		t->context = row.row;
		dirty_writeback_interval = row.interval;
		struct memdisk_config cfg = {};
		cfg.capacity = 64;
		disk_node d(cfg);
		ASSERT_TRUE(d.ok());
		owns_the_completions(d);
		wb_step.file = d.open(O_RDWR);
		ASSERT_TRUE(!IS_ERR(wb_step.file));
		struct address_space *mapping = wb_step.file->f_mapping;
		wb_step.pos = 4096;
		wb_step.len = 8192;
		wb_step.fill = 0x5a;
		s.run(s.A, write_step);
		EXPECT_EQ(wb_step.result, 8192);
		EXPECT_TRUE(mapping_tagged(mapping, PAGECACHE_TAG_DIRTY));
		unsigned written_at = 0;
		for (unsigned sec = 1; sec <= 60 && !written_at; sec++) {
			actors::pass_ticks(HZ);
			if (d.md->nr_ops)
				written_at = sec;
		}
		if (row.by) {
			EXPECT_GT(written_at, row.quiet);
			EXPECT_LE(written_at, row.by);
			EXPECT_EQ(d.md->log[0].op, u8(REQ_OP_WRITE));
			EXPECT_TRUE(filled(d, 4096, 8192, 0x5a));
			EXPECT_FALSE(mapping_tagged(mapping, PAGECACHE_TAG_DIRTY));
		} else {
			EXPECT_EQ(written_at, 0u);
			EXPECT_TRUE(filled(d, 4096, 8192, 0));
		}
		s.run(s.A, close_step);
	}
}

// A writer of the device file that goes over the dirty limit pauses, and
// its throttle starts background writeback: the flusher cleans while the
// writer sleeps, and the writer goes on when its pause has passed.
OVTEST(block_dev_file, writer_over_the_dirty_limit_pauses)
{
	time_test::run_timers();
	writeback_knobs knobs;
	// A limit of 16 pages over what is dirty already, background
	// writeback from 8.
	const unsigned long base = global_node_page_state(NR_FILE_DIRTY) + global_node_page_state(NR_WRITEBACK);
	vm_dirty_bytes = (base + 16) * PAGE_SIZE;
	dirty_background_bytes = (base + 8) * PAGE_SIZE;
	global_wb_domain.dirty_limit = 0;
	backing_devices_up();
	struct memdisk_config cfg = {};
	cfg.capacity = 1024;
	disk_node d(cfg);
	ASSERT_TRUE(d.ok());
	wb_step.file = d.open(O_RDWR);
	ASSERT_TRUE(!IS_ERR(wb_step.file));
	wb_step.pos = 0;
	wb_step.len = 64 * PAGE_SIZE;
	wb_step.fill = 0xc3;
	wb_step.result = 0;
	actors::scene s;
	s.run(s.A, write_step);
	EXPECT_TRUE(s.A.busy());
	EXPECT_EQ(s.A.state(), unsigned(TASK_KILLABLE));
	EXPECT_GT(d.md->nr_ops, 0u);
	EXPECT_EQ(d.md->log[0].op, u8(REQ_OP_WRITE));
	EXPECT_LE(global_node_page_state(NR_FILE_DIRTY), base + 8);
	for (unsigned tick = 0; tick < 10 * HZ && s.A.busy(); tick++)
		actors::pass_ticks(1);
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(wb_step.result, ssize_t(64 * PAGE_SIZE));
	EXPECT_GT(s.A.sleeps(), 0ul);
	s.run(s.A, [] { wb_step.result = vfs_fsync(wb_step.file, 0); });
	EXPECT_EQ(wb_step.result, 0);
	EXPECT_TRUE(filled(d, 0, 64 * PAGE_SIZE, 0xc3));
	s.run(s.A, close_step);
}
