// The scan over registered disks: tables preloaded on a memdisk are read
// when the disk is added, the first reader that knows the table wins,
// slots are checked against the disk's end, and the capacity a drive
// can unlock makes the scan start again.  The /proc and sysfs views are
// read over the partitions a scan made.
#include "parttab_fixture.h"
#include "../../drivers/base/dm_fixture.h"
#include "../../kernel/printk/log_fixture.h"

#include <ovrin/genhd.h>
#include <ovrin/mutex.h>
#include <ovrin/seq_file.h>
#include <ovrin/uio.h>

#include <tests/fixtures/uevent/uevent_log.h>

using namespace parttab;

namespace {

void registry_up()
{
	dmtest::ready();
	memdisk_block_init();
}

// A disk image of `sectors` sectors built before the disk exists, so the
// scan at its addition reads it.
struct preloaded {
	u8 *data;
	size_t len;

	explicit preloaded(sector_t sectors)
	    : data(static_cast<u8 *>(kvzalloc(size_t(sectors) << 9, GFP_KERNEL))), len(size_t(sectors) << 9)
	{
	}
	~preloaded() { kvfree(data); }
	preloaded(const preloaded &) = delete;
	image img() const { return {data, len}; }
	struct memdisk *add(struct memdisk_config cfg) const
	{
		cfg.preload = data;
		cfg.preload_len = len;
		return memdisk_create(&cfg);
	}
};

// Two primaries, an extended partition with two logical ones (each 8
// sectors into its record), on 256 sectors.
void small_mbr(const image &img)
{
	mbr_entry(img, 0, 0, 0x83, 8, 32);
	mbr_entry(img, 0, 1, 0x83, 40, 16);
	mbr_entry(img, 0, 2, 0x05, 64, 64);
	mbr_signature(img, 0);
	mbr_entry(img, 64, 0, 0x83, 8, 16);
	mbr_entry(img, 64, 1, 0x05, 32, 32);
	mbr_signature(img, 64);
	mbr_entry(img, 96, 0, 0x83, 8, 16);
	mbr_signature(img, 96);
}

// The kernel log of one test, as text: every record on a line of its own.
struct captured_log {
	static inline logtest::ring_storage<14, 8> storage;
	// Not on the stack: a kernel stack is 8 KiB.
	static inline char text[8192];
	logtest::isolated_log log{storage};

	const char *read()
	{
		size_t len = 0;
		text[0] = '\0';
		for (u64 seq = 0;; seq++) {
			printk_info info;
			static char rec[512];
			if (!logtest::read_record(log.ring(), seq, &info, rec, sizeof rec))
				break;
			int n = snprintf(text + len, sizeof text - len, "%s\n", rec);
			if (n < 0 || size_t(n) >= sizeof text - len)
				break;
			len += size_t(n);
		}
		return text;
	}
	bool has(const char *line) { return strstr(read(), line) != nullptr; }
};

struct part_want {
	int partno;
	sector_t start, size;
};

// True when the disk has exactly these partitions.
bool partitions_are(struct gendisk *disk, const part_want *want, int n)
{
	int seen = 0;
	struct disk_part_iter piter;
	struct hd_struct *part;
	bool ok = true;
	disk_part_iter_init(&piter, disk, 0);
	while ((part = disk_part_iter_next(&piter))) {
		if (seen >= n || part->partno != want[seen].partno || part->start_sect != want[seen].start ||
		    part->nr_sects != want[seen].size)
			ok = false;
		seen++;
	}
	disk_part_iter_exit(&piter);
	return ok && seen == n;
}

// Reads above sector 8 fail: the first page of the disk reads, the rest
// does not.
blk_status_t fail_past_first_page(struct memdisk *, struct request *rq, bool)
{
	return req_op(rq) == REQ_OP_READ && blk_rq_pos(rq) >= 8 ? BLK_STATUS_IOERR : BLK_STATUS_OK;
}

// The text of one sysfs file of a disk or partition device, read through
// its attribute's show routine.
const char *attr_text(struct device *dev, const char *name)
{
	static char buf[PAGE_SIZE];
	buf[0] = '\0';
	for (const struct attribute_group *const *g = dev->type->groups; g && *g; g++)
		for (struct attribute *const *a = (*g)->attrs; a && *a; a++)
			if (!strcmp((*a)->name, name)) {
				auto *da = container_of(*a, struct device_attribute, attr);
				ssize_t n = da->show(dev, da, buf);
				buf[n > 0 ? n : 0] = '\0';
				return buf;
			}
	return "(none)";
}

// The whole text of /proc/partitions or /proc/diskstats.
struct seq_text {
	struct inode inode = {};
	struct file file = {};
	char *buf;
	size_t len = 0;

	explicit seq_text(const struct seq_operations *ops, size_t size = 16384)
	    : buf(static_cast<char *>(kzalloc(size, GFP_KERNEL)))
	{
		file.f_inode = &inode;
		if (!buf || seq_open(&file, ops))
			return;
		loff_t pos = 0;
		for (;;) {
			struct kvec kv = {buf + len, size - 1 - len};
			struct iov_iter iter;
			iov_iter_kvec(&iter, READ, &kv, 1, kv.iov_len);
			struct kiocb kiocb = {};
			kiocb.ki_filp = &file;
			kiocb.ki_pos = pos;
			ssize_t n = seq_read_iter(&kiocb, &iter);
			if (n <= 0)
				break;
			pos = kiocb.ki_pos;
			len += size_t(n);
		}
		buf[len] = '\0';
		seq_release(nullptr, &file);
	}
	~seq_text() { kfree(buf); }
	seq_text(const seq_text &) = delete;
};

} // namespace

// The log line names a disk ending in a digit once and its partitions
// "p<n>"; the devices are named "<disk>p<n>" then, else "<disk><n>".
OVTEST(partition_scan, log_line_and_device_names)
{
	registry_up();
	static const struct {
		const char *disk, *line, *first, *last;
	} rows[] = {
		{"mmcblk0", " mmcblk0: p1 p2 p3 < p5 p6 >\n", "mmcblk0p1", "mmcblk0p6"},
		{"sdq", " sdq: sdq1 sdq2 sdq3 < sdq5 sdq6 >\n", "sdq1", "sdq6"},
	};
	static constexpr part_want parts[] = {{1, 8, 32}, {2, 40, 16}, {3, 64, 2}, {5, 72, 16}, {6, 104, 16}};
	for (const auto &row : rows) {
		preloaded pre(256);
		ASSERT_TRUE(pre.data);
		small_mbr(pre.img());
		captured_log log;
		struct memdisk *md = pre.add({.name = row.disk, .capacity = 256});
		ASSERT_TRUE(!IS_ERR(md));
		EXPECT_TRUE(log.has(row.line));
		EXPECT_TRUE(partitions_are(md->disk, parts, 5));
		struct hd_struct *p1 = disk_get_part(md->disk, 1), *p6 = disk_get_part(md->disk, 6);
		EXPECT_STREQ(p1 ? dev_name(part_to_dev(p1)) : "", row.first);
		EXPECT_STREQ(p6 ? dev_name(part_to_dev(p6)) : "", row.last);
		disk_put_part(p1);
		disk_put_part(p6);
		memdisk_destroy(md);
	}
}

// A reader that cannot read its sectors does not stop the scan: a later
// reader's table is taken and no error is told.  With nothing recognised
// the error is the line's end.
OVTEST(partition_scan, read_error_then_claim)
{
	registry_up();
	static const size_offset karma[] = {{100, 16, 0x4D}, {50, 120, 0x4D}};
	static constexpr part_want karma_parts[] = {{1, 16, 100}, {2, 120, 50}};
	static const struct {
		const char *what;
		bool table;
		const char *line;
	} rows[] = {
		{"a table further on", true, " sdr: sdr1 sdr2\n"},
		{"no table", false, " sdr: unable to read partition table\n"},
	};
	for (const auto &row : rows) {
		preloaded pre(256);
		ASSERT_TRUE(pre.data);
		if (row.table)
			karma_write(pre.img(), karma, 2);
		captured_log log;
		struct memdisk *md = pre.add({.name = "sdr", .capacity = 256, .on_queue_rq = fail_past_first_page});
		ASSERT_TRUE(!IS_ERR(md));
		PART_ROW_CHECK(row.what, log.has(row.line));
		PART_ROW_CHECK(row.what, partitions_are(md->disk, karma_parts, row.table ? 2 : 0));
		PART_ROW_CHECK(row.what, row.table != log.has("unable to read partition table"));
		// The reader that failed did fail.
		PART_ROW_CHECK(row.what, log.has("unable to read RDB block 8"));
		memdisk_destroy(md);
	}
}

// A rescan that finds a table tells user space with a "change" of the
// disk; one that recognises nothing sends none, adds nothing and
// succeeds.
OVTEST(partition_scan, change_uevent_only_with_a_table)
{
	registry_up();
	for (int pass = 0; pass < 2; pass++) {
		bool table = pass == 1;
		struct memdisk_config cfg = {.name = "sds", .capacity = 256};
		struct memdisk *md = memdisk_create(&cfg);
		ASSERT_TRUE(!IS_ERR(md));
		if (table)
			small_mbr({md->store, 256 << 9});
		struct block_device *bdev = blkdev_get_by_dev(disk_devt(md->disk), FMODE_READ, nullptr);
		ASSERT_TRUE(!IS_ERR(bdev));
		uevent_log_clear();
		{
			ovrin::mutex_guard g(bdev->bd_mutex);
			EXPECT_EQ(blk_add_partitions(md->disk, bdev), 0);
		}
		int changes = 0;
		for (int i = 0; i < uevent_log_count(); i++) {
			int action;
			const char *var;
			const char *devname = uevent_log_var(i, "DEVNAME");
			if (uevent_log_get(i, &action, &var) && action == int(KOBJ_CHANGE) && devname &&
			    !strcmp(devname, "sds"))
				changes++;
		}
		EXPECT_EQ(changes, table ? 1 : 0);
		struct hd_struct *p1 = disk_get_part(md->disk, 1);
		EXPECT_EQ(p1 != nullptr, table);
		disk_put_part(p1);
		blkdev_put(bdev, FMODE_READ);
		memdisk_destroy(md);
	}
}

// A slot starting at the capacity is skipped, one reaching past it (by
// one sector) is cut to the end, each with its warning; the others are
// added.
OVTEST(partition_scan, slots_past_the_end)
{
	registry_up();
	preloaded pre(256);
	ASSERT_TRUE(pre.data);
	mbr_entry(pre.img(), 0, 0, 0x83, 256, 8);
	mbr_entry(pre.img(), 0, 1, 0x83, 200, 57);
	mbr_entry(pre.img(), 0, 2, 0x83, 8, 100);
	mbr_signature(pre.img(), 0);
	captured_log log;
	struct memdisk *md = pre.add({.name = "sdt", .capacity = 256});
	ASSERT_TRUE(!IS_ERR(md));
	static constexpr part_want parts[] = {{2, 200, 56}, {3, 8, 100}};
	EXPECT_TRUE(partitions_are(md->disk, parts, 2));
	EXPECT_TRUE(log.has("sdt: p1 start 256 is beyond EOD, truncated"));
	EXPECT_TRUE(log.has("sdt: p2 size 57 extends beyond EOD, truncated"));
	memdisk_destroy(md);
}

// A table reaching past the capacity a drive reports lets the scan
// unlock its native capacity once; the scan then answers -EAGAIN and
// the next one finds every slot inside the disk.
OVTEST(partition_scan, native_capacity_unlock_and_rescan)
{
	registry_up();
	static const struct {
		const char *what;
		u32 start, size;
		const char *warning;
	} rows[] = {
		{"reaching past", 200, 100, "sdu: p1 size 100 extends beyond EOD, enabling native capacity"},
		{"starting past", 300, 100, "sdu: p1 start 300 is beyond EOD, enabling native capacity"},
	};
	for (const auto &row : rows) {
		struct memdisk_config cfg = {.name = "sdu", .capacity = 256, .native_capacity = 512};
		struct memdisk *md = memdisk_create(&cfg);
		ASSERT_TRUE(!IS_ERR(md));
		image img = {md->store, 512 << 9};
		mbr_entry(img, 0, 0, 0x83, row.start, row.size);
		mbr_signature(img, 0);
		struct block_device *bdev = blkdev_get_by_dev(disk_devt(md->disk), FMODE_READ, nullptr);
		ASSERT_TRUE(!IS_ERR(bdev));
		captured_log log;
		int first, second;
		{
			ovrin::mutex_guard g(bdev->bd_mutex);
			first = blk_add_partitions(md->disk, bdev);
			PART_ROW_CHECK(row.what, disk_get_part(md->disk, 1) == nullptr);
			PART_ROW_CHECK(row.what, !blk_drop_partitions(bdev));
			second = blk_add_partitions(md->disk, bdev);
		}
		PART_ROW_CHECK(row.what, first == -EAGAIN);
		PART_ROW_CHECK(row.what, second == 0);
		PART_ROW_CHECK(row.what, md->unlocks == 1);
		PART_ROW_CHECK(row.what, get_capacity(md->disk) == 512);
		PART_ROW_CHECK(row.what, log.has(row.warning));
		part_want want = {1, row.start, row.size};
		PART_ROW_CHECK(row.what, partitions_are(md->disk, &want, 1));
		blkdev_put(bdev, FMODE_READ);
		memdisk_destroy(md);
	}
}

// /proc/partitions and /proc/diskstats over a scanned disk, byte for byte
// (sizes in KiB rounded down: the extended partition's 2-sector stub is
// 1), and the sysfs start of each partition.
OVTEST(disk_views, proc_lines_over_a_scanned_disk)
{
	registry_up();
	preloaded pre(256);
	ASSERT_TRUE(pre.data);
	small_mbr(pre.img());
	struct memdisk *md = pre.add({.name = "sdv", .capacity = 256});
	ASSERT_TRUE(!IS_ERR(md));
	int m = md->disk->first_minor;
	char want[512];
	snprintf(want, sizeof want,
		 " 240  %7d        128 sdv\n"
		 " 240  %7d         16 sdv1\n"
		 " 240  %7d          8 sdv2\n"
		 " 240  %7d          1 sdv3\n"
		 " 240  %7d          8 sdv5\n"
		 " 240  %7d          8 sdv6\n",
		 m, m + 1, m + 2, m + 3, m + 5, m + 6);
	seq_text parts(&partitions_op);
	EXPECT_TRUE(!strncmp(parts.buf, "major minor  #blocks  name\n\n", 28));
	EXPECT_TRUE(strstr(parts.buf, want) != nullptr);

	snprintf(want, sizeof want,
		 " 240 %7d sdv5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
		 " 240 %7d sdv6 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
		 m + 5, m + 6);
	seq_text stats(&diskstats_op);
	EXPECT_TRUE(strstr(stats.buf, want) != nullptr);
	// The whole disk's line has the scan's reads and 20 fields.
	char head[32];
	snprintf(head, sizeof head, " 240 %7d sdv ", m);
	const char *line = strstr(stats.buf, head);
	ASSERT_TRUE(line != nullptr);
	int fields = 0;
	for (const char *p = line; *p && *p != '\n'; p++)
		if (*p != ' ' && (p == line || p[-1] == ' '))
			fields++;
	EXPECT_EQ(fields, 20);
	EXPECT_NE(line[strlen(head)], '0');

	static const struct {
		int partno;
		const char *start;
	} starts[] = {{1, "8\n"}, {3, "64\n"}, {6, "104\n"}};
	for (const auto &s : starts) {
		struct hd_struct *p = disk_get_part(md->disk, s.partno);
		ASSERT_TRUE(p != nullptr);
		EXPECT_STREQ(attr_text(part_to_dev(p), "start"), s.start);
		disk_put_part(p);
	}
	memdisk_destroy(md);
}

// A partition's alignment offset within a 4 KiB physical block: 512 at
// sector 63, 0 at sector 64.
OVTEST(disk_views, partition_alignment_offset)
{
	registry_up();
	struct memdisk_config cfg = {.name = "sdw",
				     .capacity = 256,
				     .physical_block_size = 4096,
				     .parts = {{63, 1, false}, {64, 8, false}},
				     .nr_parts = 2};
	struct memdisk *md = memdisk_create(&cfg);
	ASSERT_TRUE(!IS_ERR(md));
	static const struct {
		int partno;
		const char *offset;
	} rows[] = {{1, "512\n"}, {2, "0\n"}};
	for (const auto &r : rows) {
		struct hd_struct *p = disk_get_part(md->disk, r.partno);
		ASSERT_TRUE(p != nullptr);
		EXPECT_STREQ(attr_text(part_to_dev(p), "alignment_offset"), r.offset);
		disk_put_part(p);
	}
	memdisk_destroy(md);
}

// The boot list's device numbers: small ones as four hex digits padded
// to nine characters, others as major:minor.
OVTEST(disk_views, boot_list_device_numbers)
{
	static const struct {
		dev_t devt;
		const char *text;
	} rows[] = {
		{MKDEV(8, 1), "0801     "},
		{MKDEV(255, 255), "ffff     "},
		{MKDEV(259, 0), "103:00000"},
		{MKDEV(8, 256), "008:00100"},
	};
	char buf[BDEVT_SIZE];
	for (const auto &r : rows)
		EXPECT_STREQ(bdevt_str(r.devt, buf), r.text);
}
