// The Acorn ICS and Apple partition-map readers over images built from
// their layouts: the ICS checksum, negative sizes and the native marker,
// a full ICS sector; Apple block sizes, the RAID type, bad block sizes.
#include "parttab_fixture.h"

using namespace parttab;
using namespace parttest;

namespace {

void ics_two(const image &img)
{
	static constexpr ics_part parts[] = {{64, 100}, {200, 50}};
	ics_write(img, parts, 2);
}

void mac_map(const image &img, u32 block_size)
{
	static constexpr mac_part parts[] = {
		{1, 2, "Apple_partition_map"}, {16, 25, "Apple_HFS"}, {50, 10, "ovrin_raid"}};
	mac_write(img, block_size, parts, 3);
}

const reader_row rows[] = {
	{"ICS, two entries",
	 adfspart_check_ICS,
	 ics_two,
	 16,
	 1,
	 {{1, 64, 100}, {2, 200, 50}},
	 2,
	 " sdp: [ICS] sdp1 sdp2\n"},
	{"ICS, checksum off by one",
	 adfspart_check_ICS,
	 [](const image &img) {
		 static constexpr ics_part parts[] = {{64, 100}};
		 ics_write(img, parts, 1, 1);
	 },
	 16,
	 0,
	 {},
	 0,
	 " sdp:"},
	// A one-sector entry's first sector is not read (this one is past
	// the disk's end).
	{"ICS, size -1",
	 adfspart_check_ICS,
	 [](const image &img) {
		 static constexpr ics_part parts[] = {{5000, -1}};
		 ics_write(img, parts, 1);
	 },
	 16,
	 1,
	 {{1, 5000, 1}},
	 1,
	 " sdp: [ICS] sdp1\n"},
	{"ICS, size -100 with the native marker",
	 adfspart_check_ICS,
	 [](const image &img) {
		 static constexpr ics_part parts[] = {{300, -100}};
		 ics_write(img, parts, 1);
		 text(img.sector(300), "OvrinPart");
	 },
	 16,
	 1,
	 {{1, 301, 99}},
	 1,
	 " sdp: [ICS] sdp1\n"},
	{"ICS, size -100 without the marker",
	 adfspart_check_ICS,
	 [](const image &img) {
		 static constexpr ics_part parts[] = {{300, -100}};
		 ics_write(img, parts, 1);
		 text(img.sector(300), "OvrinPar");
	 },
	 16,
	 1,
	 {{1, 300, 100}},
	 1,
	 " sdp: [ICS] sdp1\n"},
	{"ICS, slots end at the limit",
	 adfspart_check_ICS,
	 [](const image &img) {
		 static constexpr ics_part parts[] = {{64, 1}, {65, 1}, {66, 1}, {67, 1}};
		 ics_write(img, parts, 4);
	 },
	 3,
	 1,
	 {{1, 64, 1}, {2, 65, 1}},
	 2,
	 " sdp: [ICS] sdp1 sdp2\n"},
	{"Apple map, 512-byte blocks",
	 mac_partition,
	 [](const image &img) { mac_map(img, 512); },
	 16,
	 1,
	 {{1, 1, 2}, {2, 16, 25}, {3, 50, 10, PART_FLAG_RAID}},
	 3,
	 " sdp: [mac] sdp1 sdp2 sdp3\n"},
	{"Apple map, 2048-byte blocks",
	 mac_partition,
	 [](const image &img) { mac_map(img, 2048); },
	 16,
	 1,
	 {{1, 4, 8}, {2, 64, 100}, {3, 200, 40, PART_FLAG_RAID}},
	 3,
	 " sdp: [mac] sdp1 sdp2 sdp3\n"},
	{"Apple map, slots end at the limit",
	 mac_partition,
	 [](const image &img) { mac_map(img, 512); },
	 3,
	 1,
	 {{1, 1, 2}, {2, 16, 25}},
	 2,
	 " sdp: [mac] sdp1 sdp2\n"},
	{"Apple map, block size 0", mac_partition, [](const image &img) { mac_map(img, 0); }, 16, -1, {}, 0, " sdp:"},
	{"Apple map, block size 1536",
	 mac_partition,
	 [](const image &img) { mac_map(img, 1536); },
	 16,
	 -1,
	 {},
	 0,
	 " sdp:"},
	{"Apple map, no descriptor",
	 mac_partition,
	 [](const image &img) {
		 mac_map(img, 512);
		 img.sector(0)[0] = 0;
	 },
	 16,
	 0,
	 {},
	 0,
	 " sdp:"},
	{"Apple map, entry 1 without its signature",
	 mac_partition,
	 [](const image &img) {
		 mac_map(img, 512);
		 img.sector(1)[1] = 0;
	 },
	 16,
	 0,
	 {},
	 0,
	 " sdp:"},
};

} // namespace

OVTEST(acorn_mac_partition, table_rows)
{
	run_rows(t, rows, sizeof rows / sizeof rows[0]);
}

// Sixty-three entries fill the sector up to the checksum's word: the walk
// stops there instead of taking the checksum for a size and reading on
// past the sector.
OVTEST(acorn_mac_partition, full_ics_sector)
{
	disk_fixture d(2048, 0, 256);
	ASSERT_TRUE(d.ready());
	static ics_part parts[63];
	for (int i = 0; i < 63; i++)
		parts[i] = {u32(10 + i), 1};
	le32(d.img.sector(0) + 504, 7); // would be entry 64's start
	// The next sector's bytes would be entry 65 on.
	le32(d.img.sector(1), 100);
	le32(d.img.sector(1) + 4, 1);
	ics_write(d.img, parts, 63);
	ASSERT_EQ(d.run(adfspart_check_ICS), 1);
	for (int i = 1; i <= 63; i++) {
		EXPECT_EQ(d.st.parts[i].from, sector_t(9 + i));
		EXPECT_EQ(d.st.parts[i].size, 1ull);
	}
	EXPECT_EQ(d.st.parts[64].size, 0ull);
	EXPECT_EQ(d.st.parts[65].size, 0ull);
}
