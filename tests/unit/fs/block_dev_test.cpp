// Block device objects on memdisks: exclusive claims of disks and
// partitions, a partition's opens of its whole disk, the driver's open and
// its restart, the size and block size set at open, and failed opens that
// leave every count as it was.
#include "ovtest.h"
#include "wfs.h"
#include "../init/fs_fake.h"
#include "ramfs_fixture.h"

#include <ovrin/blkdev.h>
#include <ovrin/buffer_head.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/namei.h>
#include <ovrin/pagemap.h>
#include <ovrin/writeback.h>
#include <ovrin/kdev_t.h>
#include <tests/fixtures/block/memdisk.h>

namespace {

constexpr unsigned RW = FMODE_READ | FMODE_WRITE;
constexpr unsigned EXCL = FMODE_READ | FMODE_EXCL;

dev_t devt(struct memdisk *md, int partno)
{
	return MKDEV(unsigned(md->disk->major), unsigned(md->disk->first_minor + partno));
}

// A 64-sector disk with partitions 1 and 2 of 16 sectors and an empty
// partition 3.
struct parted_disk {
	struct memdisk *md;
	parted_disk()
	{
		struct memdisk_config cfg = {};
		cfg.capacity = 64;
		cfg.parts[0] = {8, 16, false};
		cfg.parts[1] = {24, 16, false};
		cfg.parts[2] = {40, 0, false};
		cfg.nr_parts = 3;
		md = memdisk_create(&cfg);
	}
	~parted_disk() { memdisk_destroy(md); }
	struct block_device *open(int partno, unsigned mode, void *holder)
	{
		return blkdev_get_by_dev(devt(md, partno), mode, holder);
	}
};

int holder_a, holder_b;

// A check of one table row, naming the row when it fails.
#define ROW_CHECK(row, cond)                                              \
	do {                                                              \
		if (!(cond))                                              \
			ovtest_fail(t, __FILE__, __LINE__, (row), #cond); \
	} while (0)

} // namespace

// Two exclusive opens in a row: the second succeeds or is refused, and
// the claim counts show where each claim went.
OVTEST(block_dev, exclusive_claims)
{
	static const struct {
		const char *what;
		int first_part;
		void *first_holder;
		int second_part;
		void *second_holder;
		int second_result;
		int whole_holders; // while both (or only the first) are held
		int first_holders;
	} rows[] = {
		{"same partition, same holder", 1, &holder_a, 1, &holder_a, 0, 2, 2},
		{"same partition, other holder", 1, &holder_a, 1, &holder_b, -EBUSY, 1, 1},
		{"other partition, other holder", 1, &holder_a, 2, &holder_b, 0, 2, 1},
		{"partition then whole disk, other holder", 1, &holder_a, 0, &holder_b, -EBUSY, 1, 1},
		{"whole disk then partition, other holder", 0, &holder_a, 1, &holder_b, -EBUSY, 2, 2},
		{"whole disk twice, same holder", 0, &holder_a, 0, &holder_a, 0, 4, 4},
	};
	for (const auto &row : rows) {
		parted_disk d;
		ASSERT_TRUE(!IS_ERR(d.md));
		struct block_device *first = d.open(row.first_part, EXCL, row.first_holder);
		ASSERT_TRUE(!IS_ERR(first));
		struct block_device *second = d.open(row.second_part, EXCL, row.second_holder);
		ROW_CHECK(row.what, (IS_ERR(second) ? PTR_ERR(second) : 0L) == long(row.second_result));
		struct block_device *whole = first->bd_contains;
		ROW_CHECK(row.what, whole->bd_holders == row.whole_holders);
		ROW_CHECK(row.what, first->bd_holders == row.first_holders);
		ROW_CHECK(row.what, first->bd_holder == row.first_holder);
		// A partition's claim leaves a marker on the disk that is no holder.
		if (row.first_part)
			ROW_CHECK(row.what, whole->bd_holder != nullptr && whole->bd_holder != &holder_a &&
						    whole->bd_holder != &holder_b);
		ROW_CHECK(row.what, whole->bd_claiming == nullptr);
		if (!IS_ERR(second))
			blkdev_put(second, EXCL);
		blkdev_put(first, EXCL);
		ROW_CHECK(row.what, d.md->opens == d.md->releases);
	}
}

// One exclusive close of a whole disk gives back both of its counts, so
// another holder may claim it again.
OVTEST(block_dev, whole_disk_claim_released)
{
	parted_disk d;
	ASSERT_TRUE(!IS_ERR(d.md));
	struct block_device *whole = d.open(0, EXCL, &holder_a);
	ASSERT_TRUE(!IS_ERR(whole));
	struct block_device *plain = d.open(0, FMODE_READ, nullptr);
	ASSERT_TRUE(!IS_ERR(plain));
	EXPECT_EQ(whole->bd_holders, 2);
	blkdev_put(whole, EXCL);
	EXPECT_EQ(plain->bd_holders, 0);
	EXPECT_TRUE(plain->bd_holder == nullptr);
	struct block_device *again = d.open(1, EXCL, &holder_b);
	ASSERT_TRUE(!IS_ERR(again));
	blkdev_put(again, EXCL);
	blkdev_put(plain, FMODE_READ);
}

// A partition's first open opens its whole disk once; its last close
// closes it once, and the driver sees an open and a release for each.
OVTEST(block_dev, partition_opens_whole_disk)
{
	parted_disk d;
	ASSERT_TRUE(!IS_ERR(d.md));
	struct block_device *p1 = d.open(1, RW, nullptr);
	ASSERT_TRUE(!IS_ERR(p1));
	struct block_device *p1b = d.open(1, FMODE_READ, nullptr);
	ASSERT_TRUE(!IS_ERR(p1b));
	EXPECT_TRUE(p1 == p1b);
	struct block_device *whole = p1->bd_contains;
	ASSERT_TRUE(whole != p1);
	EXPECT_EQ(p1->bd_openers, 2);
	EXPECT_EQ(whole->bd_openers, 1);
	EXPECT_EQ(whole->bd_part_count, 1u);
	EXPECT_EQ(d.md->opens, 1u);
	EXPECT_EQ(i_size_read(p1->bd_inode), loff_t(16 * 512));
	EXPECT_EQ(i_size_read(whole->bd_inode), loff_t(64 * 512));
	EXPECT_EQ(p1->bd_partno, 1);

	struct block_device *p2 = d.open(2, FMODE_READ, nullptr);
	ASSERT_TRUE(!IS_ERR(p2));
	EXPECT_EQ(whole->bd_openers, 2);
	EXPECT_EQ(whole->bd_part_count, 2u);
	EXPECT_EQ(d.md->opens, 2u);
	blkdev_put(p2, FMODE_READ);

	blkdev_put(p1b, FMODE_READ);
	EXPECT_EQ(whole->bd_openers, 1);
	EXPECT_EQ(d.md->releases, 1u);
	blkdev_put(p1, RW);
	EXPECT_EQ(d.md->releases, 2u);
	// Closed: the links are gone, and a new open sets them again.
	struct block_device *w = d.open(0, FMODE_READ, nullptr);
	ASSERT_TRUE(!IS_ERR(w));
	EXPECT_EQ(w->bd_openers, 1);
	EXPECT_EQ(w->bd_part_count, 0u);
	blkdev_put(w, FMODE_READ);
	EXPECT_EQ(d.md->opens, d.md->releases);
}

namespace {

int restart_once(struct memdisk *md, unsigned)
{
	return md->opens == 1 ? -ERESTARTSYS : 0;
}

int fail_open(struct memdisk *, unsigned)
{
	return -EIO;
}

} // namespace

// Refused opens: nothing at the number, an empty partition, a driver
// error, a removed disk; each leaves counts and claims untouched.  A
// driver's -ERESTARTSYS runs the whole open again.
OVTEST(block_dev, failed_and_restarted_opens)
{
	struct block_device *none = blkdev_get_by_dev(MKDEV(MEMDISK_MAJOR, (1U << MINORBITS) - 1), FMODE_READ, nullptr);
	EXPECT_EQ(PTR_ERR(none), long(-ENXIO));

	{
		parted_disk d;
		ASSERT_TRUE(!IS_ERR(d.md));
		struct block_device *empty = d.open(3, EXCL, &holder_a);
		EXPECT_EQ(PTR_ERR(empty), long(-ENXIO));
		struct block_device *bdev = d.open(0, EXCL, &holder_b);
		ASSERT_TRUE(!IS_ERR(bdev));
		EXPECT_EQ(bdev->bd_openers, 1);
		EXPECT_EQ(bdev->bd_part_count, 0u);
		EXPECT_EQ(bdev->bd_holders, 2);
		blkdev_put(bdev, EXCL);
		EXPECT_EQ(d.md->opens, d.md->releases);
	}
	{
		struct memdisk_config cfg = {};
		cfg.capacity = 16;
		cfg.on_open = fail_open;
		struct memdisk *md = memdisk_create(&cfg);
		ASSERT_TRUE(!IS_ERR(md));
		struct block_device *bdev = blkdev_get_by_dev(devt(md, 0), EXCL, &holder_a);
		EXPECT_EQ(PTR_ERR(bdev), long(-EIO));
		struct block_device *held = bdget(devt(md, 0));
		EXPECT_EQ(held->bd_openers, 0);
		EXPECT_EQ(held->bd_holders, 0);
		EXPECT_TRUE(held->bd_claiming == nullptr && held->bd_disk == nullptr && held->bd_contains == nullptr);
		bdput(held);
		memdisk_destroy(md);
	}
	{
		struct memdisk_config cfg = {};
		cfg.capacity = 16;
		cfg.on_open = restart_once;
		struct memdisk *md = memdisk_create(&cfg);
		ASSERT_TRUE(!IS_ERR(md));
		struct block_device *bdev = blkdev_get_by_dev(devt(md, 0), EXCL, &holder_a);
		ASSERT_TRUE(!IS_ERR(bdev));
		EXPECT_EQ(md->opens, 2u);
		EXPECT_EQ(bdev->bd_openers, 1);
		EXPECT_EQ(bdev->bd_holders, 2);
		blkdev_put(bdev, EXCL);
		memdisk_destroy(md);
	}
	{
		// A held object of a removed disk is stale.
		struct memdisk_config cfg = {};
		cfg.capacity = 16;
		struct memdisk *md = memdisk_create(&cfg);
		ASSERT_TRUE(!IS_ERR(md));
		dev_t dev = devt(md, 0);
		struct block_device *held = bdget(dev);
		memdisk_destroy(md);
		EXPECT_EQ(blkdev_get(bdgrab(held), FMODE_READ, nullptr), -ENXIO);
		EXPECT_EQ(held->bd_openers, 0);
		bdput(held);
	}
}

// The block size set at open: the largest power of two up to 4096 that
// divides the size, never below the logical block size.
OVTEST(block_dev, initial_block_size)
{
	static const struct {
		sector_t sectors;
		unsigned logical;
		u8 blkbits;
	} rows[] = {
		{12, 0, 11},	// 6 KiB: 2048
		{16, 0, 12},	// 8 KiB: 4096
		{64, 0, 12},	// 32 KiB: capped at 4096
		{9, 0, 9},	// 4.5 KiB: 512
		{16, 4096, 12}, // logical 4096
		{24, 1024, 12}, // 12 KiB on 1024: 4096
		{6, 1024, 10},	// 3 KiB on 1024: 1024
	};
	for (const auto &row : rows) {
		const char *what = row.logical ? "logical block size given" : "512-byte logical blocks";
		struct memdisk_config cfg = {};
		cfg.capacity = row.sectors;
		cfg.logical_block_size = row.logical;
		struct memdisk *md = memdisk_create(&cfg);
		ASSERT_TRUE(!IS_ERR(md));
		struct block_device *bdev = blkdev_get_by_dev(devt(md, 0), FMODE_READ, nullptr);
		ASSERT_TRUE(!IS_ERR(bdev));
		ROW_CHECK(what, bdev->bd_inode->i_blkbits == row.blkbits);
		ROW_CHECK(what, i_size_read(bdev->bd_inode) == loff_t(row.sectors) * 512);
		ROW_CHECK(what, bdev_logical_block_size(bdev) == (row.logical ? row.logical : 512u));
		blkdev_put(bdev, FMODE_READ);
		memdisk_destroy(md);
	}
}

// One object per number while referenced; its inode is a block special
// file of the number, dropped with the last reference.
OVTEST(block_dev, lookup_by_number)
{
	struct memdisk_config cfg = {};
	cfg.capacity = 16;
	struct memdisk *md = memdisk_create(&cfg);
	ASSERT_TRUE(!IS_ERR(md));
	struct block_device *a = bdget(devt(md, 0));
	struct block_device *b = bdget(devt(md, 0));
	struct block_device *other = bdget(devt(md, 1));
	ASSERT_TRUE(a && b && other);
	EXPECT_TRUE(a == b);
	EXPECT_TRUE(a != other);
	EXPECT_TRUE(I_BDEV(a->bd_inode) == a);
	EXPECT_TRUE(S_ISBLK(a->bd_inode->i_mode));
	EXPECT_EQ(a->bd_inode->i_rdev, devt(md, 0));
	EXPECT_TRUE(a->bd_contains == nullptr && a->bd_disk == nullptr);
	EXPECT_EQ(atomic_read(&a->bd_inode->i_count), 2);
	bdput(b);
	bdput(a);
	bdput(other);
	memdisk_destroy(md);
}

// Device nodes by name: refusals before any open, a node linked to its
// device's object and page cache, and a write open of a read-only disk
// taken back.
OVTEST(block_dev, lookup_by_path)
{
	wfs::scratch s;
	struct memdisk_config cfg = {};
	cfg.capacity = 16;
	cfg.read_only = true;
	struct memdisk *md = memdisk_create(&cfg);
	ASSERT_TRUE(!IS_ERR(md));
	ASSERT_EQ(__real_init_mknod("disk", S_IFBLK | 0600,
				    new_encode_dev(MEMDISK_MAJOR, unsigned(md->disk->first_minor))),
		  0);
	ASSERT_EQ(__real_init_mkdir("dir", 0755), 0);

	static const struct {
		const char *path;
		long error;
	} refused[] = {
		{"", -EINVAL},
		{"missing", -ENOENT},
		{"dir", -ENOTBLK},
	};
	for (const auto &r : refused)
		ROW_CHECK(r.path, PTR_ERR(lookup_bdev(r.path)) == r.error);
	EXPECT_EQ(PTR_ERR(lookup_bdev(nullptr)), long(-EINVAL));

	struct block_device *bdev = lookup_bdev("disk");
	ASSERT_TRUE(!IS_ERR(bdev));
	EXPECT_EQ(bdev->bd_dev, devt(md, 0));
	EXPECT_EQ(bdev->bd_openers, 0);
	struct path p;
	ASSERT_EQ(kern_path("disk", 0, &p), 0);
	struct inode *node = d_inode(p.dentry);
	EXPECT_TRUE(node->i_bdev == bdev);
	EXPECT_TRUE(node->i_mapping == bdev->bd_inode->i_mapping);
	// One reference for the caller, one for the node's link.
	EXPECT_EQ(atomic_read(&bdev->bd_inode->i_count), 2);
	bd_forget(node);
	EXPECT_TRUE(node->i_bdev == nullptr && node->i_mapping == &node->i_data);
	EXPECT_EQ(atomic_read(&bdev->bd_inode->i_count), 1);
	path_put(&p);
	bdput(bdev);

	struct block_device *rw = blkdev_get_by_path("disk", RW, nullptr);
	EXPECT_EQ(PTR_ERR(rw), long(-EACCES));
	EXPECT_EQ(md->opens, md->releases);
	struct block_device *ro = blkdev_get_by_path("disk", FMODE_READ, nullptr);
	ASSERT_TRUE(!IS_ERR(ro));
	EXPECT_EQ(ro->bd_openers, 1);
	blkdev_put(ro, FMODE_READ);
	memdisk_destroy(md);
}

namespace {

// A page of the device's cache at index, dirty or clean.
void cache_page(struct block_device *bdev, unsigned long index, bool dirty)
{
	struct page *page = find_or_create_page(bdev->bd_inode->i_mapping, index, GFP_KERNEL);
	SetPageUptodate(page);
	if (dirty)
		__set_page_dirty_nobuffers(page);
	unlock_page(page);
	put_page(page);
}

} // namespace

// The soft block size: refused sizes change nothing, the current size
// keeps the cache, a new size drops it.
OVTEST(block_dev, set_blocksize)
{
	struct memdisk_config cfg = {};
	cfg.capacity = 64;
	cfg.logical_block_size = 1024;
	struct memdisk *md = memdisk_create(&cfg);
	ASSERT_TRUE(!IS_ERR(md));
	struct block_device *bdev = blkdev_get_by_dev(devt(md, 0), FMODE_READ, nullptr);
	ASSERT_TRUE(!IS_ERR(bdev));
	ASSERT_EQ(block_size(bdev), 4096u);
	cache_page(bdev, 0, false);
	static const int refused[] = {256, 512, 3000, 8192, 0, -4096};
	for (int size : refused) {
		EXPECT_EQ(set_blocksize(bdev, size), -EINVAL);
		EXPECT_EQ(block_size(bdev), 4096u);
	}
	EXPECT_EQ(nr_blockdev_pages(), 1L);
	EXPECT_EQ(set_blocksize(bdev, 4096), 0);
	EXPECT_EQ(bdev->bd_inode->i_mapping->nrpages, 1ul);
	EXPECT_EQ(set_blocksize(bdev, 1024), 0);
	EXPECT_EQ(block_size(bdev), 1024u);
	EXPECT_EQ(bdev->bd_inode->i_mapping->nrpages, 0ul);
	blkdev_put(bdev, FMODE_READ);
	memdisk_destroy(md);
}

// Dropping a byte range: under another holder's claim only clean pages
// go, and a dirty one makes it -EBUSY; unclaimed, the range is truncated.
OVTEST(block_dev, truncate_range)
{
	struct memdisk_config cfg = {};
	cfg.capacity = 64;
	struct memdisk *md = memdisk_create(&cfg);
	ASSERT_TRUE(!IS_ERR(md));
	struct block_device *held = blkdev_get_by_dev(devt(md, 0), EXCL, &holder_a);
	ASSERT_TRUE(!IS_ERR(held));
	struct block_device *bdev = blkdev_get_by_dev(devt(md, 0), FMODE_READ, nullptr);
	ASSERT_TRUE(!IS_ERR(bdev));
	cache_page(bdev, 0, false);
	cache_page(bdev, 1, true);
	cache_page(bdev, 2, false);
	EXPECT_EQ(truncate_bdev_range(bdev, FMODE_READ, 0, 2 * PAGE_SIZE - 1), -EBUSY);
	EXPECT_EQ(bdev->bd_inode->i_mapping->nrpages, 2ul);
	EXPECT_TRUE(bdev->bd_holder == &holder_a);
	blkdev_put(held, EXCL);
	EXPECT_EQ(truncate_bdev_range(bdev, FMODE_READ, 0, 2 * PAGE_SIZE - 1), 0);
	EXPECT_EQ(bdev->bd_inode->i_mapping->nrpages, 1ul);
	EXPECT_TRUE(bdev->bd_claiming == nullptr && bdev->bd_holder == nullptr);
	blkdev_put(bdev, FMODE_READ);
	memdisk_destroy(md);
}

namespace {

int fs_freeze_error, fs_thaw_error;
int failing_fs_freeze(struct super_block *sb)
{
	return fs_freeze_error ? fs_freeze_error : freeze_super(sb);
}
int failing_fs_thaw(struct super_block *sb)
{
	return fs_thaw_error ? fs_thaw_error : thaw_super(sb);
}

} // namespace

// Freezing through a device: nested freezes need as many thaws (or one
// emergency thaw), a device with nothing mounted is only synced, and a
// file system that refuses leaves the count as it was.
OVTEST(block_dev, freeze_and_thaw)
{
	struct memdisk_config cfg = {};
	cfg.capacity = 64;
	struct memdisk *md = memdisk_create(&cfg);
	ASSERT_TRUE(!IS_ERR(md));
	struct block_device *bdev = blkdev_get_by_dev(devt(md, 0), RW, nullptr);
	ASSERT_TRUE(!IS_ERR(bdev));

	// Nothing mounted: the dirty cache is written, nothing is frozen.
	cache_page(bdev, 0, true);
	EXPECT_TRUE(freeze_bdev(bdev) == nullptr);
	EXPECT_EQ(bdev->bd_fsfreeze_count, 1);
	EXPECT_FALSE(mapping_tagged(bdev->bd_inode->i_mapping, PAGECACHE_TAG_DIRTY));
	EXPECT_EQ(thaw_bdev(bdev, nullptr), 0);
	EXPECT_EQ(thaw_bdev(bdev, nullptr), -EINVAL);
	EXPECT_EQ(bdev->bd_fsfreeze_count, 0);

	ramfs_test::mounted m;
	ASSERT_TRUE(m.mnt != nullptr);
	struct super_block *sb = m.sb();
	sb->s_bdev = bdev;
	int active = atomic_read(&sb->s_active);
	EXPECT_TRUE(freeze_bdev(bdev) == sb);
	EXPECT_EQ(sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	EXPECT_TRUE(freeze_bdev(bdev) == sb);
	EXPECT_EQ(bdev->bd_fsfreeze_count, 2);
	EXPECT_EQ(thaw_bdev(bdev, sb), 0);
	EXPECT_EQ(sb->s_writers.frozen, SB_FREEZE_COMPLETE);
	EXPECT_EQ(thaw_bdev(bdev, sb), 0);
	EXPECT_EQ(sb->s_writers.frozen, SB_UNFROZEN);
	EXPECT_EQ(thaw_bdev(bdev, sb), -EINVAL);
	EXPECT_EQ(atomic_read(&sb->s_active), active);

	// The emergency thaw undoes every nested freeze, one report each.
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE(freeze_bdev(bdev) == sb);
	ovtest_capture_start();
	emergency_thaw_bdev(sb);
	ovtest_capture_stop();
	EXPECT_EQ(bdev->bd_fsfreeze_count, 0);
	EXPECT_EQ(sb->s_writers.frozen, SB_UNFROZEN);
	EXPECT_TRUE(ovtest_captured_contains("Emergency Thaw on "));
	EXPECT_EQ(atomic_read(&sb->s_active), active);

	// The file system's own operations, refusing.
	static struct super_operations ops;
	const struct super_operations *saved = sb->s_op;
	ops = *saved;
	ops.freeze_super = failing_fs_freeze;
	ops.thaw_super = failing_fs_thaw;
	sb->s_op = &ops;
	fs_freeze_error = -EROFS;
	EXPECT_EQ(PTR_ERR(freeze_bdev(bdev)), long(-EROFS));
	EXPECT_EQ(bdev->bd_fsfreeze_count, 0);
	fs_freeze_error = 0;
	EXPECT_TRUE(freeze_bdev(bdev) == sb);
	fs_thaw_error = -EIO;
	EXPECT_EQ(thaw_bdev(bdev, sb), -EIO);
	EXPECT_EQ(bdev->bd_fsfreeze_count, 1);
	fs_thaw_error = 0;
	EXPECT_EQ(thaw_bdev(bdev, sb), 0);
	EXPECT_EQ(sb->s_writers.frozen, SB_UNFROZEN);
	EXPECT_EQ(atomic_read(&sb->s_active), active);
	sb->s_op = saved;
	sb->s_bdev = nullptr;
	blkdev_put(bdev, RW);
	memdisk_destroy(md);
}

namespace {

bool has_link(struct kobject *dir, const char *name)
{
	struct kernfs_node *kn = kernfs_find_and_get(dir->sd, name);
	kernfs_put(kn);
	return kn != nullptr;
}

} // namespace

// A stacked disk on a claimed partition: linking it twice only counts,
// the links go with the second unlink, and the holders directory is held
// while a link is in it.
OVTEST(block_dev, holder_links)
{
	parted_disk d;
	ASSERT_TRUE(!IS_ERR(d.md));
	struct memdisk_config cfg = {};
	cfg.capacity = 8;
	cfg.name = "stack0";
	struct memdisk *upper = memdisk_create(&cfg);
	ASSERT_TRUE(!IS_ERR(upper));
	struct hd_struct *part = __disk_get_part(d.md->disk, 1);
	// The sysfs objects the disk layer makes when the driver model is up.
	bool made = !part->dev_kobj;
	if (made) {
		part->dev_kobj = kobject_create_and_add("memdisk0p1", nullptr);
		part->holder_dir = kobject_create_and_add("holders", part->dev_kobj);
		upper->disk->part0.dev_kobj = kobject_create_and_add("stack0", nullptr);
		upper->disk->slave_dir = kobject_create_and_add("slaves", upper->disk->part0.dev_kobj);
	}
	ASSERT_TRUE(part->holder_dir && upper->disk->slave_dir);

	struct block_device *bdev = d.open(1, EXCL, &holder_a);
	ASSERT_TRUE(!IS_ERR(bdev));
	unsigned held = kref_read(&part->holder_dir->kref);
	EXPECT_EQ(bd_link_disk_holder(bdev, upper->disk), 0);
	EXPECT_EQ(bd_link_disk_holder(bdev, upper->disk), 0);
	EXPECT_TRUE(has_link(upper->disk->slave_dir, "memdisk0p1"));
	EXPECT_TRUE(has_link(part->holder_dir, "stack0"));
	EXPECT_EQ(kref_read(&part->holder_dir->kref), held + 1);
	bd_unlink_disk_holder(bdev, upper->disk);
	EXPECT_TRUE(has_link(upper->disk->slave_dir, "memdisk0p1"));
	bd_unlink_disk_holder(bdev, upper->disk);
	EXPECT_FALSE(has_link(upper->disk->slave_dir, "memdisk0p1"));
	EXPECT_FALSE(has_link(part->holder_dir, "stack0"));
	EXPECT_EQ(kref_read(&part->holder_dir->kref), held);
	EXPECT_TRUE(list_empty(&bdev->bd_holder_disks));
	// Unlinking what was never linked only warns.
	ovtest_capture_start();
	bd_unlink_disk_holder(bdev, upper->disk);
	ovtest_capture_stop();
	EXPECT_LOGGED("WARNING:");
	blkdev_put(bdev, EXCL);

	if (made) {
		kobject_put(upper->disk->slave_dir);
		kobject_put(upper->disk->part0.dev_kobj);
		upper->disk->part0.dev_kobj = nullptr;
		upper->disk->slave_dir = nullptr;
		kobject_put(part->holder_dir);
		kobject_put(part->dev_kobj);
		part->holder_dir = nullptr;
		part->dev_kobj = nullptr;
	}
	memdisk_destroy(upper);
}

// One page through the driver's rw_page: the partition's start added,
// the page's I/O ended by the driver on success; a failed write ends the
// writeback and keeps the page locked; no rw_page sends the caller back
// to bios.
OVTEST(block_dev, page_transfers)
{
	struct memdisk_config cfg = {};
	cfg.capacity = 64;
	cfg.rw_page = true;
	cfg.nonrot = true;
	cfg.parts[0] = {16, 32, false};
	cfg.nr_parts = 1;
	struct memdisk *md = memdisk_create(&cfg);
	ASSERT_TRUE(!IS_ERR(md));
	struct block_device *bdev = blkdev_get_by_dev(devt(md, 1), RW, nullptr);
	ASSERT_TRUE(!IS_ERR(bdev));
	EXPECT_TRUE(bdev_synchronous(bdev));
	EXPECT_TRUE(bdev_nonrot(bdev));
	EXPECT_FALSE(bdev_discard_supported(bdev));
	struct page *page = alloc_page(GFP_KERNEL);
	ASSERT_TRUE(page != nullptr);
	u8 *data = static_cast<u8 *>(page_address(page));

	memset(memdisk_sector(md, 24), 0x5a, PAGE_SIZE);
	lock_page(page);
	EXPECT_EQ(bdev_read_page(bdev, 8, page), 0);
	EXPECT_TRUE(PageUptodate(page) && !PageLocked(page));
	EXPECT_EQ(data[0], 0x5a);
	EXPECT_EQ(data[PAGE_SIZE - 1], 0x5a);

	memset(data, 0xc3, PAGE_SIZE);
	lock_page(page);
	struct writeback_control wbc = {};
	EXPECT_EQ(bdev_write_page(bdev, 0, page, &wbc), 0);
	EXPECT_TRUE(!PageWriteback(page) && !PageLocked(page));
	EXPECT_EQ(*static_cast<u8 *>(memdisk_sector(md, 16)), 0xc3);
	EXPECT_EQ(md->log[1].sector, sector_t(16));

	md->cfg.rw_page_error = -EIO;
	lock_page(page);
	EXPECT_EQ(bdev_write_page(bdev, 0, page, &wbc), -EIO);
	EXPECT_TRUE(!PageWriteback(page) && PageLocked(page));
	unlock_page(page);
	blkdev_put(bdev, RW);

	struct memdisk_config plain = {};
	plain.capacity = 16;
	plain.discard = true;
	struct memdisk *other = memdisk_create(&plain);
	ASSERT_TRUE(!IS_ERR(other));
	bdev = blkdev_get_by_dev(devt(other, 0), RW, nullptr);
	ASSERT_TRUE(!IS_ERR(bdev));
	EXPECT_FALSE(bdev_synchronous(bdev) || bdev_nonrot(bdev));
	EXPECT_TRUE(bdev_discard_supported(bdev));
	lock_page(page);
	EXPECT_EQ(bdev_read_page(bdev, 0, page), -EOPNOTSUPP);
	EXPECT_EQ(bdev_write_page(bdev, 0, page, &wbc), -EOPNOTSUPP);
	EXPECT_TRUE(!PageWriteback(page) && PageLocked(page));
	unlock_page(page);
	blkdev_put(bdev, RW);
	__free_page(page);
	memdisk_destroy(other);
	memdisk_destroy(md);
}
