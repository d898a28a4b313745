// The MS-DOS reader over images built from the record layout: primary
// entries, the extended chain (its relative starts, its loop guard, the
// range checks on its later entries), the formats it steps aside for, a
// BSD label inside a primary partition, and 4 KiB logical blocks.
#include "parttab_fixture.h"

using namespace parttab;
using namespace parttest;

namespace {

struct msdos_row {
	const char *what;
	void (*build)(const image &img);
	unsigned block_size;
	int limit;
	int result;
	slot slots[PARTTEST_MAX_SLOTS];
	int nr_slots;
	const char *log;
};

// Entry 1 a data partition, entry 2 the extended partition at 200 (800
// sectors), whose first record is at 200.
void primary_and_extended(const image &img)
{
	mbr_entry(img, 0, 0, 0x83, 64, 100);
	mbr_entry(img, 0, 1, 0x05, 200, 800);
	mbr_signature(img, 0, 0x0A1B2C3D);
}

const msdos_row msdos_rows[] = {
	{"protective record alone",
	 [](const image &img) {
		 mbr_entry(img, 0, 0, 0xEE, 1, 2047);
		 mbr_signature(img, 0);
	 },
	 0,
	 16,
	 0,
	 {},
	 0,
	 " sdp:"},
	{"no signature", [](const image &img) { mbr_entry(img, 0, 0, 0x83, 64, 100); }, 0, 16, 0, {}, 0, " sdp:"},
	{"FAT volume without a table",
	 [](const image &img) {
		 u8 *s = img.sector(0);
		 le16(s + 14, 1); // reserved sectors
		 s[16] = 2;	  // FATs
		 s[21] = 0xF8;	  // media
		 s[446] = 0x12;	  // no boot byte
		 mbr_signature(img, 0);
	 },
	 0,
	 16,
	 1,
	 {},
	 0,
	 " sdp:\n"},
	{"FAT-like sector with no FATs",
	 [](const image &img) {
		 u8 *s = img.sector(0);
		 le16(s + 14, 1);
		 s[21] = 0xF8;
		 s[446] = 0x12;
		 mbr_signature(img, 0);
	 },
	 0,
	 16,
	 0,
	 {},
	 0,
	 " sdp:"},
	{"extended in entry 2 with two logicals",
	 [](const image &img) {
		 primary_and_extended(img);
		 mbr_entry(img, 200, 0, 0x83, 8, 100);
		 mbr_entry(img, 200, 1, 0x05, 300, 200); // next record at 200 + 300
		 mbr_signature(img, 200);
		 mbr_entry(img, 500, 0, 0xFD, 8, 150);
		 mbr_signature(img, 500);
	 },
	 0,
	 16,
	 1,
	 {{1, 64, 100}, {2, 200, 2}, {5, 208, 100}, {6, 508, 150, PART_FLAG_RAID}},
	 4,
	 " sdp: sdp1 sdp2 < sdp5 sdp6 >\n"},
	{"chain looping on itself without data",
	 [](const image &img) {
		 primary_and_extended(img);
		 mbr_entry(img, 200, 1, 0x05, 0, 800);
		 mbr_signature(img, 200);
	 },
	 0,
	 16,
	 1,
	 {{1, 64, 100}, {2, 200, 2}},
	 2,
	 " sdp: sdp1 sdp2 < >\n"},
	{"looping chain with data fills the slots",
	 [](const image &img) {
		 primary_and_extended(img);
		 mbr_entry(img, 200, 0, 0x83, 8, 10);
		 mbr_entry(img, 200, 1, 0x05, 0, 800);
		 mbr_signature(img, 200);
	 },
	 0,
	 8,
	 1,
	 {{1, 64, 100}, {2, 200, 2}, {5, 208, 10}, {6, 208, 10}, {7, 208, 10}},
	 5,
	 " sdp: sdp1 sdp2 < sdp5 sdp6 sdp7 >\n"},
	// Four slots leave no room for logical partitions: the chain must
	// not be walked for ever.
	{"looping chain with data, four slots",
	 [](const image &img) {
		 primary_and_extended(img);
		 mbr_entry(img, 200, 0, 0x83, 8, 10);
		 mbr_entry(img, 200, 1, 0x05, 0, 800);
		 mbr_signature(img, 200);
	 },
	 0,
	 4,
	 1,
	 {{1, 64, 100}, {2, 200, 2}},
	 2,
	 " sdp: sdp1 sdp2 < >\n"},
	{"record entries 3 and 4 outside the extended partition",
	 [](const image &img) {
		 primary_and_extended(img);
		 mbr_entry(img, 200, 0, 0x83, 8, 10);
		 mbr_entry(img, 200, 1, 0x83, 1000, 10); // entry 2: taken as it is
		 mbr_entry(img, 200, 2, 0x83, 900, 10);	 // past the current size
		 mbr_entry(img, 200, 3, 0x83, 4, 10);	 // inside
		 mbr_signature(img, 200);
	 },
	 0,
	 16,
	 1,
	 {{1, 64, 100}, {2, 200, 2}, {5, 208, 10}, {6, 1200, 10}, {7, 204, 10}},
	 5,
	 " sdp: sdp1 sdp2 < sdp5 sdp6 sdp7 >\n"},
	{"a later record's entries 3 and 4 against its own size",
	 [](const image &img) {
		 primary_and_extended(img);
		 mbr_entry(img, 200, 0, 0x83, 8, 10);
		 mbr_entry(img, 200, 1, 0x05, 300, 200); // next record at 500, 200 sectors
		 mbr_signature(img, 200);
		 mbr_entry(img, 500, 2, 0x83, 100, 101); // one sector past the record
		 mbr_entry(img, 500, 3, 0x83, 150, 50);	 // up to its end
		 mbr_signature(img, 500);
	 },
	 0,
	 16,
	 1,
	 {{1, 64, 100}, {2, 200, 2}, {5, 208, 10}, {6, 650, 50}},
	 4,
	 " sdp: sdp1 sdp2 < sdp5 sdp6 >\n"},
	{"four primaries, four slots",
	 [](const image &img) {
		 mbr_entry(img, 0, 0, 0x83, 64, 100);
		 mbr_entry(img, 0, 1, 0x83, 200, 100);
		 mbr_entry(img, 0, 2, 0x83, 400, 100);
		 mbr_entry(img, 0, 3, 0xFD, 600, 100);
		 mbr_signature(img, 0);
	 },
	 0,
	 4,
	 1,
	 {{1, 64, 100}, {2, 200, 100}, {3, 400, 100}},
	 3,
	 " sdp: sdp1 sdp2 sdp3\n"},
	{"4 KiB logical blocks",
	 [](const image &img) {
		 mbr_entry(img, 0, 0, 0x83, 8, 16);
		 mbr_entry(img, 0, 1, 0x05, 32, 64);
		 mbr_signature(img, 0);
		 mbr_entry(img, 256, 0, 0x83, 1, 4);
		 mbr_signature(img, 256);
	 },
	 4096,
	 16,
	 1,
	 {{1, 64, 128}, {2, 256, 8}, {5, 264, 32}},
	 3,
	 " sdp: sdp1 sdp2 < sdp5 >\n"},
	{"FreeBSD label with partition-relative offsets",
	 [](const image &img) {
		 mbr_entry(img, 0, 0, 0xA5, 64, 512);
		 mbr_signature(img, 0);
		 u8 *l = img.sector(65);
		 le32(l, 0x82564557);
		 le16(l + 138, 3);
		 const u32 sizes[3] = {100, 1000, 512};
		 for (int i = 0; i < 3; i++) {
			 le32(l + 148 + i * 16, sizes[i]); // offsets all 0
			 l[148 + i * 16 + 12] = 7;
		 }
	 },
	 0,
	 16,
	 1,
	 {{1, 64, 512}, {5, 64, 100}},
	 2,
	 " sdp: sdp1\n sdp1: <bsd: sdp5bad subpartition - ignored\n >\n"},
	{"NetBSD label is absolute",
	 [](const image &img) {
		 mbr_entry(img, 0, 0, 0xA9, 64, 512);
		 mbr_signature(img, 0);
		 u8 *l = img.sector(65);
		 le32(l, 0x82564557);
		 le16(l + 138, 18);
		 le32(l + 148, 100); // size, offset 0: before the partition
		 l[148 + 12] = 7;
		 le32(l + 148 + 16, 100);
		 le32(l + 148 + 20, 80);
		 l[148 + 16 + 12] = 7;
	 },
	 0,
	 16,
	 1,
	 {{1, 64, 512}, {5, 80, 100}},
	 2,
	 " sdp: sdp1\n sdp1: <netbsd:bad subpartition - ignored\n sdp5 (ignored 2 more) >\n"},
};

} // namespace

OVTEST(msdos_partition, table_rows)
{
	for (const msdos_row &row : msdos_rows) {
		disk_fixture d(2048, row.block_size, row.limit);
		PART_ROW_CHECK(row.what, d.ready());
		if (!d.ready())
			continue;
		row.build(d.img);
		PART_ROW_CHECK(row.what, d.run(msdos_partition) == row.result);
		PART_ROW_CHECK(row.what, d.slots_are(row.slots, row.nr_slots));
		PART_ROW_CHECK(row.what, !strcmp(d.st.pp_buf, row.log));
	}
}

// Primary and logical partitions carry the disk signature and their slot
// as uuid; the volume name stays empty.
OVTEST(msdos_partition, uuids_from_the_disk_signature)
{
	disk_fixture d(2048);
	ASSERT_TRUE(d.ready());
	primary_and_extended(d.img);
	mbr_entry(d.img, 200, 0, 0x83, 8, 100);
	mbr_signature(d.img, 200);
	ASSERT_EQ(d.run(msdos_partition), 1);
	EXPECT_TRUE(d.st.parts[1].has_info);
	EXPECT_STREQ(d.st.parts[1].info.uuid, "0a1b2c3d-01");
	EXPECT_STREQ(d.st.parts[5].info.uuid, "0a1b2c3d-05");
	EXPECT_EQ(d.st.parts[5].info.volname[0], 0);
	// The extended partition's stub has no uuid.
	EXPECT_FALSE(d.st.parts[2].has_info);
}

// A link in the extended chain to the disk's last sector is followed; one
// to the sector just past it is not read at all, and the scan hears that
// the table asked past the end.
OVTEST(msdos_partition, a_link_past_the_last_sector_is_not_read)
{
	static const struct {
		const char *what;
		u32 link; // relative to the extended partition at 200
		bool beyond_eod;
	} rows[] = {
		{"to the last sector", 2047 - 200, false},
		{"to the end of the disk", 2048 - 200, true},
	};
	for (const auto &row : rows) {
		disk_fixture d(2048);
		PART_ROW_CHECK(row.what, d.ready());
		if (!d.ready())
			continue;
		mbr_entry(d.img, 0, 0, 0x05, 200, 1848);
		mbr_signature(d.img, 0);
		mbr_entry(d.img, 200, 0, 0x83, 8, 100);
		mbr_entry(d.img, 200, 1, 0x05, row.link, 1);
		mbr_signature(d.img, 200);
		PART_ROW_CHECK(row.what, d.run(msdos_partition) == 1);
		PART_ROW_CHECK(row.what, d.st.parts[5].from == 208 && d.st.parts[5].size == 100);
		PART_ROW_CHECK(row.what, d.st.access_beyond_eod == row.beyond_eod);
	}
}
