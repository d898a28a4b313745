// The disk registry: block majors by name, disk and partition numbers
// (extended ones from major 259), look-ups by number and name, deletion,
// the sector-to-partition map and the read-only and resize uevents.
#include "block_fixture.h"
#include "../drivers/base/dm_fixture.h"
#include "../kernel/deferred.h"

#include <ovrin/genhd.h>
#include <ovrin/kdev_t.h>
#include <ovrin/seq_file.h>

#include <tests/fixtures/uevent/uevent_log.h>

using namespace blocktest;

namespace {

// The registry with the driver model up, so disks get sysfs directories.
void registry_up()
{
	dmtest::ready();
	memdisk_block_init();
}

// What /proc/devices prints for one block major.
const char *major_line(unsigned major)
{
	static char buf[128];
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof buf - 1;
	blkdev_show(&m, off_t(major));
	buf[m.count] = '\0';
	return buf;
}

struct memdisk *plain_disk(const char *name, int minors = 0, bool ext_devt = false)
{
	return disk({.name = name, .capacity = 64, .minors = minors, .ext_devt = ext_devt});
}

} // namespace

// Dynamic majors come from 254 down, a chain is free only when empty (so
// 300 keeps 45 from being handed out), 511 is the last major, a taken
// one is refused, and names are cut to 15 characters.
OVTEST(genhd, register_blkdev_majors)
{
	registry_up();
	int first = register_blkdev(0, "dyn-a");
	int second = register_blkdev(0, "dyn-b");
	EXPECT_EQ(first, 254);
	EXPECT_EQ(second, 253);

	EXPECT_EQ(register_blkdev(300, "a-rather-long-driver-name"), 0);
	EXPECT_STREQ(major_line(300), "300 a-rather-long-d\n");
	int taken[256];
	int n = 0;
	bool got45 = false, got44 = false;
	for (;;) {
		int major = register_blkdev(0, "fill");
		if (major < 0)
			break;
		taken[n++] = major;
		got45 |= major == 45;
		got44 |= major == 44;
		if (major <= 44)
			break;
	}
	EXPECT_FALSE(got45);
	EXPECT_TRUE(got44);
	for (int i = 0; i < n; i++)
		unregister_blkdev(unsigned(taken[i]), "fill");

	EXPECT_EQ(register_blkdev(511, "last"), 0);
	ovtest_capture_start();
	EXPECT_EQ(register_blkdev(512, "beyond"), -EINVAL);
	ovtest_capture_stop();
	EXPECT_LOGGED("register_blkdev: major requested (512) is greater than the maximum (511) for beyond");
	ovtest_capture_start();
	EXPECT_EQ(register_blkdev(511, "again"), -EBUSY);
	ovtest_capture_stop();
	EXPECT_LOGGED("register_blkdev: cannot get major 511 for again");
	EXPECT_STREQ(major_line(511), "511 last\n");

	// The wrong name warns and removes nothing.
	ovtest_capture_start();
	unregister_blkdev(511, "other");
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING:");
	EXPECT_STREQ(major_line(511), "511 last\n");
	unregister_blkdev(511, "last");
	EXPECT_STREQ(major_line(511), "");
	// Only the stored (cut) name matches.
	unregister_blkdev(300, "a-rather-long-d");
	unregister_blkdev(unsigned(first), "dyn-a");
	unregister_blkdev(unsigned(second), "dyn-b");
	EXPECT_EQ(register_blkdev(0, "dyn-c"), 254);
	unregister_blkdev(254, "dyn-c");
}

// A disk of one minor has its driver's number; its partitions take the
// lowest free extended numbers, found again by number and by name.
OVTEST(genhd, extended_numbers_and_lookups)
{
	registry_up();
	struct memdisk *md = plain_disk("xdisk", 1, true);
	ASSERT_TRUE(!IS_ERR(md));
	struct gendisk *gd = md->disk;
	EXPECT_EQ(MAJOR(disk_devt(gd)), unsigned(MEMDISK_MAJOR));
	struct hd_struct *p1 = add_partition(gd, 1, 8, 8, 0, nullptr);
	struct hd_struct *p2 = add_partition(gd, 2, 16, 8, 0, nullptr);
	ASSERT_TRUE(!IS_ERR(p1) && !IS_ERR(p2));
	EXPECT_EQ(MAJOR(part_devt(p1)), 259u);
	EXPECT_EQ(MINOR(part_devt(p2)), MINOR(part_devt(p1)) + 1);

	int partno = -1;
	struct gendisk *found = get_gendisk(part_devt(p2), &partno);
	EXPECT_TRUE(found == gd);
	EXPECT_EQ(partno, 2);
	put_disk_and_module(found);
	found = get_gendisk(disk_devt(gd), &partno);
	EXPECT_TRUE(found == gd);
	EXPECT_EQ(partno, 0);
	put_disk_and_module(found);

	// By name: within the minors the disk's number plus partno, beyond
	// them only a partition that exists.
	EXPECT_EQ(blk_lookup_devt("xdisk", 0), disk_devt(gd));
	EXPECT_EQ(blk_lookup_devt("xdisk", 2), part_devt(p2));
	EXPECT_EQ(blk_lookup_devt("xdisk", 3), dev_t(0));
	EXPECT_EQ(blk_lookup_devt("nodisk", 0), dev_t(0));

	// The first number freed is the next one given.
	dev_t first = part_devt(p1);
	delete_partition(p1);
	// The partition goes after two grace periods (its count's switch to
	// atomic mode, then its release work); other callbacks of the
	// registered queue may share the first.
	for (int i = 0; i < 2; i++) {
		rcu_test::grace_period();
		rcu_test::run_workers();
	}
	EXPECT_TRUE(get_gendisk(first, &partno) == nullptr);
	struct hd_struct *p3 = add_partition(gd, 3, 24, 8, 0, nullptr);
	ASSERT_TRUE(!IS_ERR(p3));
	EXPECT_EQ(part_devt(p3), first);
	memdisk_destroy(md);
}

// A disk with 16 minors answers any partition number below 16 by name,
// whether or not that partition exists.
OVTEST(genhd, lookup_within_minors)
{
	registry_up();
	struct memdisk *md = plain_disk("ydisk");
	ASSERT_TRUE(!IS_ERR(md));
	EXPECT_EQ(blk_lookup_devt("ydisk", 3), disk_devt(md->disk) + 3);
	memdisk_destroy(md);
}

// A hidden disk has a number but no node, scan, list line or look-up.
OVTEST(genhd, hidden_disk)
{
	registry_up();
	struct memdisk *md = disk({.name = "hdisk", .capacity = 64, .hidden = true});
	ASSERT_TRUE(!IS_ERR(md));
	struct gendisk *gd = md->disk;
	EXPECT_NE(gd->major, 0);
	EXPECT_TRUE(gd->flags & DISK_FL_SUPPRESS_PARTITION_INFO);
	EXPECT_TRUE(gd->flags & DISK_FL_NO_PART_SCAN);
	EXPECT_EQ(disk_devt(gd), dev_t(0));
	int partno;
	EXPECT_TRUE(get_gendisk(MKDEV(unsigned(gd->major), unsigned(gd->first_minor)), &partno) == nullptr);
	EXPECT_EQ(md->opens, 0u);
	memdisk_destroy(md);
}

// Deletion removes partitions highest first, then the disk; look-ups by
// number fail from then on while the object lives on for its holders.
OVTEST(genhd, deletion_order)
{
	registry_up();
	struct memdisk *md = disk({.name = "ddisk",
				   .capacity = 64,
				   .parts = {{0, 8, false}, {8, 8, false}, {16, 8, false}},
				   .nr_parts = 3});
	ASSERT_TRUE(!IS_ERR(md));
	struct gendisk *gd = md->disk;
	dev_t devt = disk_devt(gd);
	get_device(disk_to_dev(gd));
	uevent_log_clear();
	del_gendisk(gd);
	// The disk's removals among the others (its backing device's).
	static const char *const order[] = {"ddisk3", "ddisk2", "ddisk1", "ddisk"};
	int seen = 0;
	for (int i = 0; i < uevent_log_count(); i++) {
		int action;
		const char *var;
		ASSERT_TRUE(uevent_log_get(i, &action, &var));
		const char *subsystem = uevent_log_var(i, "SUBSYSTEM");
		if (!subsystem || strcmp(subsystem, "block"))
			continue;
		EXPECT_EQ(action, int(KOBJ_REMOVE));
		ASSERT_TRUE(seen < 4);
		const char *devname = uevent_log_var(i, "DEVNAME");
		EXPECT_STREQ(devname ? devname : "", order[seen++]);
	}
	EXPECT_EQ(seen, 4);
	int partno;
	EXPECT_TRUE(get_gendisk(devt, &partno) == nullptr);
	EXPECT_EQ(get_capacity(gd), 0ull);
	EXPECT_FALSE(gd->flags & DISK_FL_UP);
	memdisk_destroy(md);
	put_disk(gd);
}

// The partition holding a sector, remembered for the next look-up; a
// partition being deleted is never handed out (the whole disk is).
OVTEST(genhd, map_sector)
{
	registry_up();
	struct memdisk *md =
		disk({.name = "mdisk", .capacity = 64, .parts = {{8, 8, false}, {32, 16, false}}, .nr_parts = 2});
	ASSERT_TRUE(!IS_ERR(md));
	struct gendisk *gd = md->disk;
	static const struct {
		sector_t sector;
		int partno;
	} rows[] = {{0, 0}, {8, 1}, {15, 1}, {16, 0}, {32, 2}, {47, 2}, {48, 0}};
	for (const auto &r : rows) {
		struct hd_struct *part = disk_map_sector_rcu(gd, r.sector);
		EXPECT_EQ(part->partno, r.partno);
		if (r.partno)
			EXPECT_TRUE(gd->part_tbl->last_lookup == part);
		hd_struct_put(part);
	}
	struct hd_struct *p2 = __disk_get_part(gd, 2);
	EXPECT_TRUE(disk_map_sector_rcu(gd, 40) == p2);
	hd_struct_put(p2);
	get_device(part_to_dev(p2));
	delete_partition(p2);
	// Killed: neither the remembered partition nor a scan gives it.
	gd->part_tbl->last_lookup = p2;
	EXPECT_TRUE(disk_map_sector_rcu(gd, 40) == &gd->part0);
	put_device(part_to_dev(p2));
	memdisk_destroy(md);
}

// disk_name puts "p" between a name ending in a digit and the number.
OVTEST(genhd, names)
{
	static struct gendisk sda = {8, 0, 16, "sda"};
	static struct gendisk mmc = {179, 0, 8, "mmcblk0"};
	static const struct {
		struct gendisk *disk;
		int partno;
		const char *name;
	} rows[] = {{&sda, 0, "sda"},
		    {&sda, 1, "sda1"},
		    {&mmc, 0, "mmcblk0"},
		    {&mmc, 1, "mmcblk0p1"},
		    {&mmc, 12, "mmcblk0p12"}};
	char buf[BDEVNAME_SIZE];
	for (const auto &r : rows)
		EXPECT_STREQ(disk_name(r.disk, r.partno, buf), r.name);
}

// Read-only changes of the disk are announced once with their value;
// capacity changes only between two non-zero sizes.
OVTEST(genhd, read_only_and_resize_uevents)
{
	registry_up();
	struct memdisk *md = disk({.name = "rdisk", .capacity = 64, .parts = {{8, 8, false}}, .nr_parts = 1});
	ASSERT_TRUE(!IS_ERR(md));
	struct gendisk *gd = md->disk;
	uevent_log_clear();
	set_disk_ro(gd, 1);
	set_disk_ro(gd, 1);
	EXPECT_EQ(__disk_get_part(gd, 1)->policy, 1);
	set_disk_ro(gd, 0);
	ASSERT_EQ(uevent_log_count(), 2);
	EXPECT_STREQ(uevent_log_var(0, "DISK_RO"), "1");
	EXPECT_STREQ(uevent_log_var(1, "DISK_RO"), "0");
	EXPECT_EQ(__disk_get_part(gd, 1)->policy, 0);

	static const struct {
		sector_t from, to;
		bool resized;
	} rows[] = {{64, 32, true}, {32, 32, false}, {32, 0, false}, {0, 64, false}};
	for (const auto &r : rows) {
		set_capacity(gd, r.from);
		uevent_log_clear();
		EXPECT_EQ(set_capacity_and_notify(gd, r.to), r.resized);
		const char *resize = nullptr;
		for (int i = 0; i < uevent_log_count(); i++)
			resize = resize ? resize : uevent_log_var(i, "RESIZE");
		EXPECT_STREQ(resize ? resize : "", r.resized ? "1" : "");
	}
	memdisk_destroy(md);
}
