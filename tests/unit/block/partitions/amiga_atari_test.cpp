// The Amiga and Atari readers over images built from their layouts: where
// the RDB may lie and its checksum, partition blocks sized in cylinders
// and their list; AHDI detection, XGM chains and the ICD entries.
#include "parttab_fixture.h"

using namespace parttab;
using namespace parttest;

namespace {

// Two heads of sixteen blocks: 32 blocks a cylinder.
constexpr amiga_pb dos3 = {0xFFFFFFFFU, 2, 16, 2, 3, {'D', 'O', 'S', 3}, 2, 1};

void rdb_at(const image &img, u64 blk)
{
	amiga_rdb(img, blk, 512, 32, 20);
	amiga_part(img, 20, dos3);
}

// A one-sector chain of AHDI root sectors: the link of each is relative
// to the first.
void xgm_chain(const image &img)
{
	atari_entry_write(img, 0, 0, {1, "GEM", 10, 20});
	atari_entry_write(img, 0, 1, {1, "XGM", 100, 300});
	atari_entry_write(img, 0, 2, {1, "BGM", 500, 20});
	atari_entry_write(img, 100, 0, {1, "GEM", 1, 10});
	atari_entry_write(img, 100, 1, {1, "XGM", 50, 60});
	atari_entry_write(img, 150, 0, {1, "GEM", 1, 20});
	atari_entry_write(img, 150, 1, {1, "XGM", 100, 60});
	atari_entry_write(img, 200, 0, {1, "GEM", 2, 30});
}

const reader_row rows[] = {
	{"RDB in block 3",
	 amiga_partition,
	 [](const image &img) { rdb_at(img, 3); },
	 16,
	 1,
	 {{1, 64, 64}},
	 1,
	 " sdp: RDSK (512) sdp1 (DOS^C)(res 2 spb 1)\n"},
	{"RDB in block 16", amiga_partition, [](const image &img) { rdb_at(img, 16); }, 16, 0, {}, 0, " sdp:"},
	{"RDB with a trashed word",
	 amiga_partition,
	 [](const image &img) {
		 rdb_at(img, 0);
		 be32(img.sector(0) + 0xDC, 0x1234);
	 },
	 16,
	 1,
	 {{1, 64, 64}},
	 1,
	 " sdp: RDSK (512) sdp1 (DOS^C)(res 2 spb 1)\n"},
	{"RDB with a bad checksum, then a good one",
	 amiga_partition,
	 [](const image &img) {
		 rdb_at(img, 1);
		 amiga_rdb(img, 0, 512, 32, 20);
		 be32(img.sector(0) + 40, 1);
	 },
	 16,
	 1,
	 {{1, 64, 64}},
	 1,
	 " sdp: RDSK (512) sdp1 (DOS^C)(res 2 spb 1)\n"},
	{"empty partition list",
	 amiga_partition,
	 [](const image &img) { amiga_rdb(img, 0, 512, 32, 0xFFFFFFFFU); },
	 16,
	 0,
	 {},
	 0,
	 " sdp: RDSK (512)\n"},
	{"partition block with a bad checksum",
	 amiga_partition,
	 [](const image &img) {
		 rdb_at(img, 0);
		 img.sector(20)[200] ^= 1;
	 },
	 16,
	 0,
	 {},
	 0,
	 " sdp: RDSK (512)\n"},
	{"heads times sectors overflows",
	 amiga_partition,
	 [](const image &img) {
		 amiga_rdb(img, 0, 512, 32, 20);
		 amiga_pb pb = dos3;
		 pb.heads = 0x10000;
		 pb.blocks_per_track = 0x10000;
		 amiga_part(img, 20, pb);
	 },
	 16,
	 0,
	 {},
	 0,
	 " sdp: RDSK (512)\n"},
	{"1024-byte blocks",
	 amiga_partition,
	 [](const image &img) {
		 amiga_rdb(img, 0, 1024, 32, 10); // block 10: sector 20
		 amiga_pb pb = dos3;
		 pb.low_cyl = pb.high_cyl = 1;
		 pb.dostype[3] = 'x';
		 amiga_part(img, 20, pb);
	 },
	 16,
	 1,
	 {{1, 64, 64}},
	 1,
	 " sdp: RDSK (1024) sdp1 (DOSx)(res 2 spb 1)\n"},

	{"AHDI, zeros", atari_partition, [](const image &) {}, 16, 0, {}, 0, " sdp:"},
	{"AHDI, one active GEM entry",
	 atari_partition,
	 [](const image &img) {
		 atari_entry_write(img, 0, 2, {1, "GEM", 64, 100});
	 },
	 16,
	 1,
	 {{3, 64, 100}},
	 1,
	 " sdp: AHDI sdp3\n"},
	{"AHDI, the only entry one sector past the end",
	 atari_partition,
	 [](const image &img) {
		 atari_entry_write(img, 0, 0, {1, "GEM", 2000, 49});
	 },
	 16,
	 0,
	 {},
	 0,
	 " sdp:"},
	{"AHDI, other entries are not range checked",
	 atari_partition,
	 [](const image &img) {
		 atari_entry_write(img, 0, 0, {1, "GEM", 2000, 49});
		 atari_entry_write(img, 0, 1, {1, "GEM", 64, 100});
	 },
	 16,
	 1,
	 {{1, 2000, 49}, {2, 64, 100}},
	 2,
	 " sdp: AHDI sdp1 sdp2\n"},
	{"AHDI, XGM chain of three",
	 atari_partition,
	 xgm_chain,
	 16,
	 1,
	 {{1, 10, 20}, {2, 101, 10}, {3, 151, 20}, {4, 202, 30}, {5, 500, 20}},
	 5,
	 " sdp: AHDI sdp1 XGM< sdp2 sdp3 sdp4 > sdp5\n"},
	{"AHDI, XGM chain cut at the limit",
	 atari_partition,
	 xgm_chain,
	 4,
	 1,
	 {{1, 10, 20}, {2, 101, 10}, {3, 151, 20}},
	 3,
	 " sdp: AHDI sdp1 XGM< sdp2 sdp3 >\n"},
	{"AHDI, ICD entries",
	 atari_partition,
	 [](const image &img) {
		 atari_entry_write(img, 0, 0, {1, "GEM", 64, 100});
		 atari_entry_write(img, 0, 0, {1, "BGM", 300, 10}, true);
		 atari_entry_write(img, 0, 1, {1, "XYZ", 400, 10}, true);
		 atari_entry_write(img, 0, 2, {1, "RAW", 500, 10}, true);
	 },
	 16,
	 1,
	 {{1, 64, 100}, {5, 300, 10}, {7, 500, 10}},
	 3,
	 " sdp: AHDI sdp1 ICD< sdp5 sdp7 >\n"},
	{"AHDI, ICD entries ignored beside XGM",
	 atari_partition,
	 [](const image &img) {
		 xgm_chain(img);
		 atari_entry_write(img, 0, 0, {1, "BGM", 300, 10}, true);
	 },
	 16,
	 1,
	 {{1, 10, 20}, {2, 101, 10}, {3, 151, 20}, {4, 202, 30}, {5, 500, 20}},
	 5,
	 " sdp: AHDI sdp1 XGM< sdp2 sdp3 sdp4 > sdp5\n"},
	{"AHDI, 4 KiB blocks",
	 atari_partition,
	 [](const image &img) {
		 atari_entry_write(img, 0, 0, {1, "GEM", 64, 100});
	 },
	 16,
	 0,
	 {},
	 0,
	 " sdp:",
	 false,
	 4096},
};

} // namespace

OVTEST(amiga_atari_partition, table_rows)
{
	run_rows(t, rows, sizeof rows / sizeof rows[0]);
}

// A partition block that names itself as the next is read sixteen times,
// not for ever.
OVTEST(amiga_atari_partition, partition_list_stops_after_16)
{
	disk_fixture d(2048, 0, 32);
	ASSERT_TRUE(d.ready());
	amiga_rdb(d.img, 0, 512, 32, 20);
	amiga_pb pb = dos3;
	pb.next = 20;
	amiga_part(d.img, 20, pb);
	ASSERT_EQ(d.run(amiga_partition), 1);
	for (int i = 1; i <= 16; i++)
		EXPECT_EQ(d.st.parts[i].size, 64ull);
	EXPECT_EQ(d.st.parts[17].size, 0ull);
}
