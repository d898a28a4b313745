// Backing devices: registration (ids in order, lookup by id, the name and
// "(unknown)"), the class files (readahead in kB, the reserved and allowed
// dirty shares with their refusals), the debugfs statistics of an idle
// device, and congestion waits.
#include "ovtest.h"
#include "../drivers/base/dm_fixture.h"
#include "../fs/debugfs_fixture.h"
#include "../kernel/actors.h"

#include <ovrin/backing-dev.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/string.h>
#include <ovrin/sprintf.h>
#include <ovrin/sysfs.h>
#include <ovrin/writeback.h>

namespace {

// The class's devices sit under /sys/class, which the driver model makes
// at start-up: the test image brings it up here.
struct class_ *bdi_class_once()
{
	dmtest::ready();
	debugfstest::ensure_registered();
	if (!bdi_class)
		bdi_class_init();
	// A class made before debugfs was up (by a test disk) has no
	// statistics directory yet.
	if (!bdi_debug_root)
		bdi_debug_root = debugfs_create_dir("bdi", nullptr);
	return bdi_class;
}

// A device of its own, registered under name, unregistered and dropped at
// the end.
struct device_fixture {
	struct backing_dev_info *bdi;
	explicit device_fixture(const char *name)
	{
		bdi_class_once();
		bdi = bdi_alloc(0);
		if (bdi && name)
			bdi_register(bdi, "%s", name);
	}
	~device_fixture() { bdi_put(bdi); }

	// The device's files, by path (/sys/class/bdi/NAME links there).
	const char *path(const char *file) const
	{
		static char p[96];
		snprintf(p, sizeof p, "devices/virtual/bdi/%s/%s", bdi_dev_name(bdi), file);
		return p;
	}
	long store(const char *file, const char *text) const { return dmtest::write(nullptr, path(file), text); }
	const char *show(const char *file) const
	{
		static char buf[PAGE_SIZE];
		long n = dmtest::read(nullptr, path(file), buf, sizeof buf);
		return n < 0 ? "(error)" : buf;
	}
};

} // namespace

OVTEST(backing_dev, registration_ids_lookup_and_names)
{
	device_fixture a(nullptr), b(nullptr);
	ASSERT_TRUE(a.bdi && b.bdi);
	EXPECT_EQ(a.bdi->ra_pages, 32ul);
	EXPECT_EQ(a.bdi->io_pages, 32ul);
	EXPECT_EQ(a.bdi->capabilities, unsigned(BDI_CAP_WRITEBACK | BDI_CAP_WRITEBACK_ACCT));
	EXPECT_STREQ(bdi_dev_name(a.bdi), "(unknown)");
	EXPECT_STREQ(bdi_dev_name(nullptr), "(unknown)");

	ASSERT_EQ(bdi_register(a.bdi, "%d:%d", 8, 16), 0);
	ASSERT_EQ(bdi_register(b.bdi, "bdi-b"), 0);
	EXPECT_STREQ(bdi_dev_name(a.bdi), "8:16");
	EXPECT_EQ(b.bdi->id, a.bdi->id + 1);
	EXPECT_TRUE(a.bdi->id >= 1);
	// Registering again changes nothing.
	u64 id = a.bdi->id;
	EXPECT_EQ(bdi_register(a.bdi, "other"), 0);
	EXPECT_EQ(a.bdi->id, id);
	EXPECT_STREQ(bdi_dev_name(a.bdi), "8:16");

	struct backing_dev_info *found = bdi_get_by_id(b.bdi->id);
	EXPECT_EQ(found, b.bdi);
	if (found)
		bdi_put(found);
	EXPECT_TRUE(bdi_get_by_id(b.bdi->id + 1000) == nullptr);
	EXPECT_TRUE(bdi_get_by_id(0) == nullptr);

	EXPECT_TRUE(dmtest::exists(nullptr, "class/bdi/bdi-b"));
	bdi_unregister(b.bdi);
	EXPECT_TRUE(bdi_get_by_id(b.bdi->id) == nullptr);
	EXPECT_STREQ(bdi_dev_name(b.bdi), "(unknown)");
	EXPECT_TRUE(list_empty(&b.bdi->bdi_list));
	EXPECT_FALSE(dmtest::exists(nullptr, "class/bdi/bdi-b"));

	// The last reference to a registered device unregisters it first.
	struct backing_dev_info *c = bdi_alloc(0);
	ASSERT_TRUE(c != nullptr);
	ASSERT_EQ(bdi_register(c, "bdi-c"), 0);
	u64 cid = c->id;
	bdi_put(c);
	EXPECT_TRUE(bdi_get_by_id(cid) == nullptr);
	EXPECT_FALSE(dmtest::exists(nullptr, "class/bdi/bdi-c"));
}

OVTEST(backing_dev, class_files)
{
	device_fixture a("ra-a"), b("ra-b");
	ASSERT_TRUE(a.bdi->dev && b.bdi->dev);
	static const struct {
		const char *file;
		umode_t mode;
	} modes[] = {
		{"read_ahead_kb", 0644},
		{"min_ratio", 0644},
		{"max_ratio", 0644},
		{"stable_pages_required", 0444},
	};
	for (const auto &m : modes) {
		t->context = m.file;
		struct kernfs_node *kn = dmtest::node(nullptr, a.path(m.file));
		ASSERT_TRUE(kn != nullptr);
		EXPECT_EQ(kn->mode & 0777, m.mode);
	}
	static const struct {
		const char *written;
		long result;
		unsigned long ra_pages;
		const char *reads;
	} ra_rows[] = {
		{"256", 3, 64, "256\n"},    {"5", 1, 1, "4\n"},	       {"0", 1, 0, "0\n"},
		{"12x", -EINVAL, 0, "0\n"}, {"-4", -EINVAL, 0, "0\n"},
	};
	for (const auto &r : ra_rows) {
		t->context = r.written;
		EXPECT_EQ(a.store("read_ahead_kb", r.written), r.result);
		EXPECT_EQ(a.bdi->ra_pages, r.ra_pages);
		EXPECT_STREQ(a.show("read_ahead_kb"), r.reads);
	}

	// Reserves: the sum over all devices stays below 100; a reserve never
	// exceeds the device's allowance, nor the allowance 100.
	static const struct {
		const char *row;
		bool on_b;
		const char *file, *written;
		long result;
	} ratio_rows[] = {
		{"a reserves 60", false, "min_ratio", "60", 2},
		{"b: 40 would make 100", true, "min_ratio", "40", -EINVAL},
		{"b reserves 39", true, "min_ratio", "39", 2},
		{"a allowed less than its reserve", false, "max_ratio", "59", -EINVAL},
		{"a allowed 60", false, "max_ratio", "60", 2},
		{"a reserve above its allowance", false, "min_ratio", "61", -EINVAL},
		{"allowance above 100", true, "max_ratio", "101", -EINVAL},
		{"not a number", true, "max_ratio", "x", -EINVAL},
	};
	for (const auto &r : ratio_rows) {
		t->context = r.row;
		EXPECT_EQ((r.on_b ? b : a).store(r.file, r.written), r.result);
	}
	t->context = nullptr;
	EXPECT_STREQ(a.show("min_ratio"), "60\n");
	EXPECT_STREQ(a.show("max_ratio"), "60\n");
	EXPECT_EQ(a.bdi->max_prop_frac, 1024u * 60 / 100);
	EXPECT_STREQ(b.show("min_ratio"), "39\n");
	EXPECT_STREQ(b.show("max_ratio"), "100\n");

	// Unregistering gives the reserve back.
	bdi_unregister(a.bdi);
	EXPECT_EQ(b.store("min_ratio", "90"), 2L);
	EXPECT_EQ(b.store("min_ratio", "0"), 1L);

	ovtest_capture_start();
	EXPECT_STREQ(b.show("stable_pages_required"), "0\n");
	ovtest_capture_stop();
}

OVTEST(backing_dev, stats_of_an_idle_device)
{
	device_fixture a("stats-a");
	ASSERT_TRUE(a.bdi->debug_dir != nullptr);
	debugfstest::mount m;
	ASSERT_EQ(m.error, 0);
	static char text[1024];
	// The global limits follow the free memory, which the read itself may
	// move by a page (its buffer, what earlier cases left to be freed):
	// read until the limits stand still across one read.
	unsigned long bg, thresh, bg_before, thresh_before;
	for (int tries = 0; tries < 5; tries++) {
		global_dirty_limits(&bg_before, &thresh_before);
		ASSERT_TRUE(m.read("bdi/stats-a/stats", text, sizeof text) > 0);
		global_dirty_limits(&bg, &thresh);
		if (bg == bg_before && thresh == thresh_before)
			break;
	}
	static char expected[1024];
	snprintf(expected, sizeof expected,
		 "BdiWriteback:       %10lu kB\n"
		 "BdiReclaimable:     %10lu kB\n"
		 "BdiDirtyThresh:     %10lu kB\n"
		 "DirtyThresh:        %10lu kB\n"
		 "BackgroundThresh:   %10lu kB\n"
		 "BdiDirtied:         %10lu kB\n"
		 "BdiWritten:         %10lu kB\n"
		 "BdiWriteBandwidth:  %10lu kBps\n"
		 "b_dirty:            %10lu\n"
		 "b_io:               %10lu\n"
		 "b_more_io:          %10lu\n"
		 "b_dirty_time:       %10lu\n"
		 "bdi_list:           %10u\n"
		 "state:              %10lx\n",
		 0ul, 0ul, wb_calc_thresh(&a.bdi->wb, thresh) * 4, thresh * 4, bg * 4, 0ul, 0ul, 102400ul, 0ul, 0ul,
		 0ul, 0ul, 1u, 1ul);
	EXPECT_STREQ(text, expected);
}

namespace {
struct backing_dev_info *congested_bdi;
long wait_left;
} // namespace

// Congestion waits sleep: an actor does them while the test lets the time
// pass.  With nothing congested a reclaimer goes on at once; with a device
// congested it waits its time out, unless the congestion clears first.
OVTEST(backing_dev, congestion_waits)
{
	device_fixture a("cong");
	congested_bdi = a.bdi;
	actors::scene s;
	// The timer wheel catches up with jiffies that earlier tests moved
	// without running it, so that short timeouts fall on its finest level.
	actors::pass_ticks(0);
	s.run(s.A, [] { wait_left = wait_iff_congested(0, 10); });
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(wait_left, 10L);

	set_bdi_congested(a.bdi, 0);
	set_bdi_congested(a.bdi, 0);
	EXPECT_EQ(atomic_read(&nr_wb_congested[0]), 1);
	EXPECT_EQ(atomic_read(&nr_wb_congested[1]), 0);
	EXPECT_TRUE(a.bdi->wb.congested & (1UL << WB_async_congested));

	// Congested: it waits its whole time out.
	s.run(s.A, [] { wait_left = wait_iff_congested(0, 2); });
	EXPECT_TRUE(s.A.busy());
	actors::pass_ticks(1);
	EXPECT_TRUE(s.A.busy());
	actors::pass_ticks(2);
	ASSERT_TRUE(!s.A.busy());
	EXPECT_EQ(wait_left, 0L);

	// The congestion clearing wakes a waiter early, with its time left.
	s.run(s.A, [] { wait_left = congestion_wait(0, 10); });
	EXPECT_TRUE(s.A.busy());
	actors::pass_ticks(3);
	EXPECT_TRUE(s.A.busy());
	clear_bdi_congested(a.bdi, 0);
	actors::settle();
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(wait_left, 7L);
	clear_bdi_congested(a.bdi, 0);
	EXPECT_EQ(atomic_read(&nr_wb_congested[0]), 0);
	EXPECT_FALSE(a.bdi->wb.congested & (1UL << WB_async_congested));
}

// The no-op device (the one of pseudo file systems and of block devices
// without a queue of their own) starts with the write bandwidth every
// device starts with, or the first inode dirtied on it warns that the
// bandwidth is missing.
OVTEST(backing_dev, noop_device_starts_with_a_bandwidth)
{
	device_fixture d(nullptr);
	ASSERT_TRUE(d.bdi != nullptr);
	EXPECT_NE(d.bdi->wb.avg_write_bandwidth, 0ul);
	EXPECT_EQ(noop_backing_dev_info.wb.avg_write_bandwidth, d.bdi->wb.avg_write_bandwidth);
	EXPECT_EQ(noop_backing_dev_info.wb.write_bandwidth, d.bdi->wb.write_bandwidth);
}
