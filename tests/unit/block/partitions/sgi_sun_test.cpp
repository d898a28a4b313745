// The SGI and Sun label readers over images built from their layouts:
// checksums, the slot limit, RAID and whole-disk ids, and the table of
// contents trusted, distrusted or absent.
#include "parttab_fixture.h"

using namespace parttab;
using namespace parttest;

namespace {

void sgi_label(const image &img)
{
	static constexpr sgi_part parts[16] = {
		{100, 64, 0}, {50, 200, 0xFD}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {30, 300, 0}};
	sgi_write(img, parts, 16);
}

// Four tracks of sixteen sectors: 64 sectors a cylinder.
constexpr sun_part sun_parts[] = {{1, 64, 0}, {2, 128, 0xFD}, {0, 2048, 5}, {10, 0, 0}, {20, 64, 0}};

void sun_label(const image &img, sun_vtoc v)
{
	sun_write(img, 4, 16, sun_parts, 5, v);
}

const reader_row rows[] = {
	{"SGI, 16 slots",
	 sgi_partition,
	 sgi_label,
	 16,
	 1,
	 {{1, 64, 100}, {2, 200, 50, PART_FLAG_RAID}},
	 2,
	 " sdp: sdp1 sdp2\n"},
	{"SGI, 17 slots reach entry 15",
	 sgi_partition,
	 sgi_label,
	 17,
	 1,
	 {{1, 64, 100}, {2, 200, 50, PART_FLAG_RAID}, {16, 300, 30}},
	 3,
	 " sdp: sdp1 sdp2 sdp16\n"},
	{"SGI, one bit flipped",
	 sgi_partition,
	 [](const image &img) {
		 sgi_label(img);
		 img.sector(0)[100] ^= 0x10;
	 },
	 16,
	 0,
	 {},
	 0,
	 " sdp:"},
	{"Sun, table of contents with 4 partitions",
	 sun_partition,
	 [](const image &img) {
		 sun_vtoc v;
		 v.nparts = 4;
		 sun_label(img, v);
	 },
	 16,
	 1,
	 {{1, 64, 64}, {2, 128, 128, PART_FLAG_RAID}, {3, 0, 2048, PART_FLAG_WHOLEDISK}},
	 3,
	 " sdp: sdp1 sdp2 sdp3\n"},
	{"Sun, bad sanity: 8 entries, no ids",
	 sun_partition,
	 [](const image &img) {
		 sun_vtoc v;
		 v.nparts = 4;
		 v.sanity = 1;
		 sun_label(img, v);
	 },
	 16,
	 1,
	 {{1, 64, 64}, {2, 128, 128}, {3, 0, 2048}, {5, 1280, 64}},
	 4,
	 " sdp: sdp1 sdp2 sdp3 sdp5\n"},
	{"Sun, old label: ids of 8 entries",
	 sun_partition,
	 [](const image &img) {
		 sun_vtoc v;
		 v.nparts = 0;
		 v.sanity = 0;
		 v.version = 0;
		 sun_label(img, v);
	 },
	 16,
	 1,
	 {{1, 64, 64}, {2, 128, 128, PART_FLAG_RAID}, {3, 0, 2048, PART_FLAG_WHOLEDISK}, {5, 1280, 64}},
	 4,
	 " sdp: sdp1 sdp2 sdp3 sdp5\n"},
	{"Sun, trusted table of contents with no partitions",
	 sun_partition,
	 [](const image &img) {
		 sun_vtoc v;
		 v.nparts = 0;
		 sun_label(img, v);
	 },
	 16,
	 1,
	 {},
	 0,
	 " sdp:\n"},
	{"Sun, bad checksum",
	 sun_partition,
	 [](const image &img) {
		 sun_label(img, sun_vtoc());
		 img.sector(0)[445] ^= 1;
	 },
	 16,
	 0,
	 {},
	 0,
	 " sdp:"},
	{"Sun, slots end at the limit",
	 sun_partition,
	 [](const image &img) { sun_label(img, sun_vtoc()); },
	 3,
	 1,
	 {{1, 64, 64}, {2, 128, 128, PART_FLAG_RAID}},
	 2,
	 " sdp: sdp1 sdp2\n"},
};

} // namespace

OVTEST(sgi_sun_partition, table_rows)
{
	run_rows(t, rows, sizeof rows / sizeof rows[0]);
}
