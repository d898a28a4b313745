// The OSF, Ultrix and Karma readers over images built from their layouts:
// each known by its magic alone, with its partition count, slot rules and
// sector.
#include "parttab_fixture.h"

using namespace parttab;
using namespace parttest;

namespace {

constexpr size_offset three[] = {{100, 64, 0x4D}, {0, 150, 0x4D}, {50, 200, 0x4D}};

const reader_row rows[] = {
	{"OSF, an empty entry keeps its slot",
	 osf_partition,
	 [](const image &img) { osf_write(img, 3, three, 3); },
	 16,
	 1,
	 {{1, 64, 100}, {3, 200, 50}},
	 2,
	 " sdp: sdp1 sdp3\n"},
	{"OSF, 18 partitions",
	 osf_partition,
	 [](const image &img) { osf_write(img, 18, three, 3); },
	 16,
	 1,
	 {{1, 64, 100}, {3, 200, 50}},
	 2,
	 " sdp: sdp1 sdp3\n"},
	{"OSF, 19 partitions",
	 osf_partition,
	 [](const image &img) { osf_write(img, 19, three, 3); },
	 16,
	 0,
	 {},
	 0,
	 " sdp:"},
	{"OSF, second magic wrong",
	 osf_partition,
	 [](const image &img) {
		 osf_write(img, 3, three, 3);
		 img.sector(0)[64 + 132] = 0;
	 },
	 16,
	 0,
	 {},
	 0,
	 " sdp:"},
	{"OSF, slots end at the limit",
	 osf_partition,
	 [](const image &img) { osf_write(img, 3, three, 3); },
	 3,
	 1,
	 {{1, 64, 100}},
	 1,
	 " sdp: sdp1\n"},
	{"Ultrix in sector 31",
	 ultrix_partition,
	 [](const image &img) { ultrix_write(img, 31, 1, three, 3); },
	 16,
	 1,
	 {{1, 64, 100}, {3, 200, 50}},
	 2,
	 " sdp: sdp1 sdp3\n"},
	{"Ultrix with pt_valid 0",
	 ultrix_partition,
	 [](const image &img) { ultrix_write(img, 31, 0, three, 3); },
	 16,
	 0,
	 {},
	 0,
	 " sdp:"},
	{"Ultrix in sector 30",
	 ultrix_partition,
	 [](const image &img) { ultrix_write(img, 30, 1, three, 3); },
	 16,
	 0,
	 {},
	 0,
	 " sdp:"},
	// A negative block count becomes a size past any disk: the scan
	// cuts it at the disk's end.
	{"Ultrix, negative block count",
	 ultrix_partition,
	 [](const image &img) {
		 static constexpr size_offset neg[] = {{0xFFFFFFFFU, 64, 0}};
		 ultrix_write(img, 31, 1, neg, 1);
	 },
	 16,
	 1,
	 {{1, 64, ~0ull}},
	 1,
	 " sdp: sdp1\n"},
	{"Karma, only the second entry is of its type",
	 karma_partition,
	 [](const image &img) {
		 static constexpr size_offset parts[] = {{100, 64, 0x83}, {50, 200, 0x4D}};
		 karma_write(img, parts, 2);
	 },
	 16,
	 1,
	 {{2, 200, 50}},
	 1,
	 " sdp: sdp2\n"},
	{"Karma, no magic",
	 karma_partition,
	 [](const image &img) {
		 static constexpr size_offset parts[] = {{100, 64, 0x4D}};
		 karma_write(img, parts, 1);
		 img.sector(0)[510] = 0;
	 },
	 16,
	 0,
	 {},
	 0,
	 " sdp:"},
};

} // namespace

OVTEST(osf_ultrix_karma_partition, table_rows)
{
	run_rows(t, rows, sizeof rows / sizeof rows[0]);
}
