// Writes disk images with partition tables, for disks preloaded by boot
// tests and for looking at what the readers see:
//
//   mkparttab OUT KIND [SECTORS]
//
// KIND "mbr": an MS-DOS table with two primary partitions and an extended
// one holding two logical partitions; "gpt": a GUID partition table of
// two partitions (protective record, primary and alternate); "gpt-bad": the
// same with a third entry that ends before it starts.  SECTORS (512-byte,
// default 8192) is the image's size.
#include "parttab.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <zlib.h>

using namespace parttab;

namespace {

u32 zcrc(const void *p, unsigned long n)
{
	return u32(crc32(0, static_cast<const Bytef *>(p), uInt(n)));
}

void write_mbr(const image &img)
{
	mbr_entry(img, 0, 0, 0x83, 2048, 2048);
	mbr_entry(img, 0, 1, 0x83, 4096, 1024);
	mbr_entry(img, 0, 2, 0x05, 5120, 2048);
	mbr_signature(img, 0, 0x4F565249);
	// Logical partitions start 8 sectors into their records; the link is
	// relative to the extended partition.
	mbr_entry(img, 5120, 0, 0x83, 8, 1016);
	mbr_entry(img, 5120, 1, 0x05, 1024, 1024);
	mbr_signature(img, 5120);
	mbr_entry(img, 6144, 0, 0x83, 8, 1016);
	mbr_signature(img, 6144);
}

gpt_part entry(int index, u64 first, u64 last, const char *name)
{
	gpt_part p = {};
	p.index = index;
	static const u8 data_type[16] = {0xaf, 0x3d, 0xc6, 0x0f, 0x83, 0x84, 0x72, 0x47,
					 0x8e, 0x79, 0x3d, 0x69, 0xd8, 0x47, 0x7d, 0xe4};
	for (int i = 0; i < 16; i++) {
		p.type[i] = data_type[i];
		p.uuid[i] = u8(0x11 * (index + 1) + i);
	}
	p.first = first;
	p.last = last;
	p.name = name;
	return p;
}

void write_gpt(const image &img, bool bad)
{
	const gpt_part parts[] = {entry(0, 2048, 4095, "boot"), entry(1, 4096, 6143, "root"),
				  entry(2, 7000, 6500, "wraps")};
	gpt_layout l;
	l.block = 512;
	l.parts = parts;
	l.nr_parts = bad ? 3 : 2;
	gpt_write(img, l, zcrc);
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 3 || argc > 4) {
		std::fprintf(stderr, "usage: mkparttab OUT mbr|gpt|gpt-bad [SECTORS]\n");
		return 2;
	}
	u64 sectors = argc == 4 ? std::strtoull(argv[3], nullptr, 0) : 8192;
	if (sectors < 8192) {
		std::fprintf(stderr, "mkparttab: at least 8192 sectors\n");
		return 2;
	}
	std::vector<u8> data(sectors * 512);
	image img = {data.data(), data.size()};
	if (!std::strcmp(argv[2], "mbr"))
		write_mbr(img);
	else if (!std::strcmp(argv[2], "gpt"))
		write_gpt(img, false);
	else if (!std::strcmp(argv[2], "gpt-bad"))
		write_gpt(img, true);
	else {
		std::fprintf(stderr, "mkparttab: unknown kind %s\n", argv[2]);
		return 2;
	}
	FILE *f = std::fopen(argv[1], "wb");
	if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f)) {
		std::perror(argv[1]);
		return 1;
	}
	return 0;
}
