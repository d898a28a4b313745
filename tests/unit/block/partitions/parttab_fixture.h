// What the partition-table readers' cases share: a memdisk whose store a
// table builder fills, opened as a whole-disk block device so that the
// readers go through the real sector reads, a scan state as the scanner
// prepares it, and the comparison of slots and log line against a row.
#pragma once

#include "../block_fixture.h"

#include <block/partitions/check.h>
#include <ovrin/blkdev.h>
#include <ovrin/crc32.h>
#include <ovrin/fs.h>
#include <ovrin/kdev_t.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/vmalloc.h>
#include <tools/parttab/parttab.h>

namespace parttest {

inline parttab::u32 crc(const void *p, unsigned long n)
{
	return crc32(~0U, p, n) ^ ~0U;
}

// One expected slot.
struct slot {
	int n;
	sector_t from, size;
	int flags = 0;
};

#define PARTTEST_MAX_SLOTS 8

// A disk of capacity sectors with its image, and the state a scan hands
// each reader.
struct disk_fixture {
	struct memdisk *md = nullptr;
	struct block_device *bdev = nullptr;
	struct parsed_partitions st = {};
	parttab::image img = {};

	disk_fixture(sector_t capacity, unsigned block_size = 0, int limit = 16, const char *name = "sdp")
	{
		struct memdisk_config cfg = {};
		cfg.name = name;
		cfg.capacity = capacity;
		cfg.logical_block_size = block_size;
		md = memdisk_create(&cfg);
		if (IS_ERR(md)) {
			md = nullptr;
			return;
		}
		img = {md->store, u64(capacity) << 9};
		st.limit = limit;
		// One slot more than the limit: a guard no reader may write.
		st.parts = static_cast<struct parsed_partition_slot *>(vzalloc(sizeof(*st.parts) * size_t(limit + 1)));
		st.pp_buf = static_cast<char *>(kzalloc(PP_BUF_SIZE, GFP_KERNEL));
	}
	~disk_fixture()
	{
		if (bdev)
			blkdev_put(bdev, FMODE_READ);
		vfree(st.parts);
		kfree(st.pp_buf);
		if (md)
			memdisk_destroy(md);
	}
	bool ready() const { return md && st.parts && st.pp_buf; }

	// Runs the reader as the scan does: slots cleared, log line started
	// with the disk's name.  The disk is opened on first use, after the
	// image is written.
	int run(int (*reader)(struct parsed_partitions *))
	{
		if (!bdev) {
			bdev = blkdev_get_by_dev(MKDEV(unsigned(md->disk->major), unsigned(md->disk->first_minor)),
						 FMODE_READ, nullptr);
			if (IS_ERR(bdev)) {
				bdev = nullptr;
				return -1000;
			}
		}
		st.bdev = bdev;
		memset(st.parts, 0, sizeof(*st.parts) * size_t(st.limit));
		st.next = 0;
		st.access_beyond_eod = false;
		const char *dn = md->disk->disk_name;
		snprintf(st.pp_buf, PP_BUF_SIZE, " %s:", dn);
		size_t len = strlen(dn);
		strscpy(st.name, len && dn[len - 1] >= '0' && dn[len - 1] <= '9' ? "p" : dn, sizeof st.name);
		return reader(&st);
	}

	bool guard_untouched() const
	{
		const u8 *g = reinterpret_cast<const u8 *>(&st.parts[st.limit]);
		for (size_t i = 0; i < sizeof(st.parts[0]); i++)
			if (g[i])
				return false;
		return true;
	}

	// True when exactly the expected slots are in use, with their values,
	// and nothing was written past the last.
	bool slots_are(const slot *want, int n) const
	{
		if (!guard_untouched())
			return false;
		int used = 0;
		for (int i = 0; i < st.limit; i++)
			if (st.parts[i].size)
				used++;
		if (used != n)
			return false;
		for (int i = 0; i < n; i++) {
			const struct parsed_partition_slot &p = st.parts[want[i].n];
			if (p.from != want[i].from || p.size != want[i].size || p.flags != want[i].flags)
				return false;
		}
		return true;
	}
};

// A check of one table row, naming the row when it fails.
#define PART_ROW_CHECK(row, cond)                                         \
	do {                                                              \
		if (!(cond))                                              \
			ovtest_fail(t, __FILE__, __LINE__, (row), #cond); \
	} while (0)

// One case of a reader: the image, the disk, and what the reader makes
// of it (result, slots, log line, whether it asked past the disk's end).
struct reader_row {
	const char *what;
	int (*reader)(struct parsed_partitions *state);
	void (*build)(const parttab::image &img);
	int limit;
	int result;
	slot slots[PARTTEST_MAX_SLOTS];
	int nr_slots;
	const char *log;
	bool beyond_eod = false;
	unsigned block_size = 0;
	sector_t capacity = 2048;
};

inline void run_rows(struct ovtest *t, const reader_row *rows, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		const reader_row &row = rows[i];
		disk_fixture d(row.capacity, row.block_size, row.limit);
		PART_ROW_CHECK(row.what, d.ready());
		if (!d.ready())
			continue;
		row.build(d.img);
		PART_ROW_CHECK(row.what, d.run(row.reader) == row.result);
		PART_ROW_CHECK(row.what, d.slots_are(row.slots, row.nr_slots));
		PART_ROW_CHECK(row.what, !strcmp(d.st.pp_buf, row.log));
		PART_ROW_CHECK(row.what, d.st.access_beyond_eod == row.beyond_eod);
	}
}

} // namespace parttest
