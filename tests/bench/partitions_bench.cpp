// Partition-table readers: a GUID partition table of 128 used entries
// read whole (protective record, both headers and both arrays with their
// CRCs, 128 slots with uuid and name) on a disk whose sectors are in the
// page cache, beside the same 67 sector reads and copies alone.
#include "bench.h"
#include "../unit/block/partitions/parttab_fixture.h"

using namespace parttab;
using namespace parttest;

OVTEST(bench, gpt_scan_128)
{
	constexpr unsigned rounds = 20;
	disk_fixture d(4096, 0, 256);
	ASSERT_TRUE(d.ready());
	static gpt_part parts[128];
	for (int i = 0; i < 128; i++) {
		parts[i] = {};
		parts[i].index = i;
		for (int b = 0; b < 16; b++) {
			parts[i].type[b] = u8(0xA0 + b);
			parts[i].uuid[b] = u8(i + b);
		}
		parts[i].first = 64 + u64(i) * 16;
		parts[i].last = parts[i].first + 15;
		parts[i].name = "data";
	}
	gpt_layout l;
	l.block = 512;
	l.parts = parts;
	l.nr_parts = 128;
	gpt_write(d.img, l, crc);
	// The first scan reads the sectors into the page cache.
	ASSERT_EQ(d.run(efi_partition), 1);
	ASSERT_EQ(d.st.parts[128].size, 16ull);

	ovbench_start();
	for (unsigned r = 0; r < rounds; r++) {
		d.st.pp_buf[0] = 0;
		ovbench_keep(efi_partition(&d.st));
	}
	ovbench_stop("partitions.gpt_scan_128", rounds, "scan");

	// What the scan reads: block 0, each header and each 32-sector array.
	static const struct {
		sector_t first;
		unsigned count;
	} runs[] = {{0, 1}, {1, 1}, {2, 32}, {4095, 1}, {4063, 32}};
	static u8 copy[512];
	ovbench_start();
	for (unsigned r = 0; r < rounds; r++)
		for (const auto &run : runs)
			for (unsigned s = 0; s < run.count; s++) {
				Sector sect;
				unsigned char *data = read_part_sector(&d.st, run.first + s, &sect);
				memcpy(copy, data, sizeof copy);
				put_dev_sector(sect);
			}
	ovbench_stop("partitions.gpt_sector_reads", rounds, "scan");
}
