// The GPT reader over images built from the header and entry layouts: the
// protective record and the "gpt" option, header checks, the choice
// between primary and alternate, the slot limit, 4 KiB blocks, and
// entries that end before they start.
#include "parttab_fixture.h"

using namespace parttab;
using namespace parttest;

namespace {

constexpr u8 data_type[16] = {0xaf, 0x3d, 0xc6, 0x0f, 0x83, 0x84, 0x72, 0x47,
			      0x8e, 0x79, 0x3d, 0x69, 0xd8, 0x47, 0x7d, 0xe4};
constexpr u8 raid_type[16] = {0x0f, 0x88, 0x9d, 0xa1, 0xfc, 0x05, 0x3b, 0x4d,
			      0xa0, 0x06, 0x74, 0x3f, 0x0f, 0x84, 0x91, 0x1e};

constexpr gpt_part part(int index, u64 first, u64 last, const u8 (&type)[16] = data_type)
{
	gpt_part p = {};
	p.index = index;
	for (int i = 0; i < 16; i++) {
		p.type[i] = type[i];
		p.uuid[i] = u8(0x10 * index + i);
	}
	p.first = first;
	p.last = last;
	return p;
}

constexpr gpt_part two_parts[] = {part(0, 40, 139), part(1, 200, 399, raid_type)};

gpt_layout layout(u32 block = 512)
{
	gpt_layout l;
	l.block = block;
	l.parts = two_parts;
	l.nr_parts = 2;
	return l;
}

struct efi_row {
	const char *what;
	void (*build)(const image &img);
	int force;
	unsigned block_size;
	sector_t capacity;
	int limit;
	int result;
	slot slots[PARTTEST_MAX_SLOTS];
	int nr_slots;
	const char *log;
};

constexpr slot two_slots[] = {{1, 40, 100}, {2, 200, 200, PART_FLAG_RAID}};

const efi_row efi_rows[] = {
	{"protective record at block 1",
	 [](const image &img) { gpt_write(img, layout(), crc); },
	 0,
	 512,
	 2048,
	 16,
	 1,
	 {two_slots[0], two_slots[1]},
	 2,
	 " sdp: sdp1 sdp2\n"},
	{"hybrid record",
	 [](const image &img) {
		 gpt_layout l = layout();
		 l.hybrid = true;
		 gpt_write(img, l, crc);
	 },
	 0,
	 512,
	 2048,
	 16,
	 1,
	 {two_slots[0], two_slots[1]},
	 2,
	 " sdp: sdp1 sdp2\n"},
	{"protective record at block 2",
	 [](const image &img) {
		 gpt_layout l = layout();
		 l.pmbr_start = 2;
		 gpt_write(img, l, crc);
	 },
	 0,
	 512,
	 2048,
	 16,
	 0,
	 {},
	 0,
	 " sdp:"},
	{"protective record at block 2 with gpt",
	 [](const image &img) {
		 gpt_layout l = layout();
		 l.pmbr_start = 2;
		 gpt_write(img, l, crc);
	 },
	 1,
	 512,
	 2048,
	 16,
	 1,
	 {two_slots[0], two_slots[1]},
	 2,
	 " sdp: sdp1 sdp2\n"},
	{"bad primary CRC",
	 [](const image &img) {
		 gpt_write(img, layout(), crc);
		 img.at(512 + 16)[0] ^= 1;
	 },
	 0,
	 512,
	 2048,
	 16,
	 0,
	 {},
	 0,
	 " sdp:"},
	{"bad primary CRC with gpt: the alternate",
	 [](const image &img) {
		 gpt_write(img, layout(), crc);
		 img.at(512 + 16)[0] ^= 1;
	 },
	 1,
	 512,
	 2048,
	 16,
	 1,
	 {two_slots[0], two_slots[1]},
	 2,
	 " sdp: sdp1 sdp2\n"},
	{"alternate in the middle of a larger disk",
	 [](const image &img) {
		 gpt_layout l = layout();
		 l.alternate_lba = 1000;
		 gpt_write(img, l, crc);
	 },
	 0,
	 512,
	 2048,
	 16,
	 1,
	 {two_slots[0], two_slots[1]},
	 2,
	 " sdp: sdp1 sdp2\n"},
	{"header size 91",
	 [](const image &img) {
		 gpt_layout l = layout();
		 l.header_size = 91;
		 gpt_write(img, l, crc);
	 },
	 0,
	 512,
	 2048,
	 16,
	 0,
	 {},
	 0,
	 " sdp:"},
	{"header size 512",
	 [](const image &img) {
		 gpt_layout l = layout();
		 l.header_size = 512;
		 gpt_write(img, l, crc);
	 },
	 0,
	 512,
	 2048,
	 16,
	 1,
	 {two_slots[0], two_slots[1]},
	 2,
	 " sdp: sdp1 sdp2\n"},
	{"header size 513",
	 [](const image &img) {
		 gpt_layout l = layout();
		 l.header_size = 513;
		 gpt_write(img, l, crc);
	 },
	 0,
	 512,
	 2048,
	 16,
	 0,
	 {},
	 0,
	 " sdp:"},
	{"16 slots read entries 0 to 14",
	 [](const image &img) {
		 static constexpr gpt_part parts[] = {part(13, 40, 49), part(14, 50, 59), part(15, 60, 69)};
		 gpt_layout l = layout();
		 l.parts = parts;
		 l.nr_parts = 3;
		 gpt_write(img, l, crc);
	 },
	 0,
	 512,
	 2048,
	 16,
	 1,
	 {{14, 40, 10}, {15, 50, 10}},
	 2,
	 " sdp: sdp14 sdp15\n"},
	{"entry ending before it starts",
	 [](const image &img) {
		 static constexpr gpt_part parts[] = {part(0, 40, 139), part(1, 300, 200), part(2, 400, 499)};
		 gpt_layout l = layout();
		 l.parts = parts;
		 l.nr_parts = 3;
		 gpt_write(img, l, crc);
	 },
	 0,
	 512,
	 2048,
	 16,
	 1,
	 {{1, 40, 100}, {3, 400, 100}},
	 2,
	 " sdp: sdp1 sdp3\n"},
	{"entry past the last block",
	 [](const image &img) {
		 static constexpr gpt_part parts[] = {part(0, 40, 2048), part(1, 2048, 2048)};
		 gpt_layout l = layout();
		 l.parts = parts;
		 l.nr_parts = 2;
		 gpt_write(img, l, crc);
	 },
	 0,
	 512,
	 2048,
	 16,
	 1,
	 {},
	 0,
	 " sdp:\n"},
	{"4 KiB blocks",
	 [](const image &img) {
		 static constexpr gpt_part parts[] = {part(0, 256, 511)};
		 gpt_layout l = layout(4096);
		 l.parts = parts;
		 l.nr_parts = 1;
		 gpt_write(img, l, crc);
	 },
	 0,
	 4096,
	 8192,
	 16,
	 1,
	 {{1, 2048, 2048}},
	 1,
	 " sdp: sdp1\n"},
};

} // namespace

OVTEST(efi_partition, table_rows)
{
	int saved = force_gpt;
	for (const efi_row &row : efi_rows) {
		disk_fixture d(row.capacity, row.block_size, row.limit);
		PART_ROW_CHECK(row.what, d.ready());
		if (!d.ready())
			continue;
		row.build(d.img);
		force_gpt = row.force;
		PART_ROW_CHECK(row.what, d.run(efi_partition) == row.result);
		PART_ROW_CHECK(row.what, d.slots_are(row.slots, row.nr_slots));
		PART_ROW_CHECK(row.what, !strcmp(d.st.pp_buf, row.log));
	}
	force_gpt = saved;
}

// An entry's unique GUID becomes its uuid text (first three fields read
// little-endian) and its name its volume name, every unit cut to 7 bits
// and control characters shown as "!".
OVTEST(efi_partition, uuid_and_volume_name)
{
	disk_fixture d(2048);
	ASSERT_TRUE(d.ready());
	static const u16 name[] = {'b', 'o', 'o', 't', 0x00C1, 0x0101, 0x2603, 0};
	gpt_part p = part(2, 40, 139);
	p.name16 = name;
	gpt_layout l = layout();
	l.parts = &p;
	l.nr_parts = 1;
	gpt_write(d.img, l, crc);
	ASSERT_EQ(d.run(efi_partition), 1);
	const struct parsed_partition_slot &s = d.st.parts[3];
	EXPECT_TRUE(s.has_info);
	EXPECT_STREQ(s.info.uuid, "23222120-2524-2726-2829-2a2b2c2d2e2f");
	EXPECT_STREQ(reinterpret_cast<const char *>(s.info.volname), "bootA!!");
}
