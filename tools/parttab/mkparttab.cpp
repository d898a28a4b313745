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
		sample_mbr(img);
	else if (!std::strcmp(argv[2], "gpt"))
		sample_gpt(img, false, zcrc);
	else if (!std::strcmp(argv[2], "gpt-bad"))
		sample_gpt(img, true, zcrc);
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
