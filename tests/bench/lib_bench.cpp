// Library benchmarks: formatting a log line (directly, and stored then
// rendered later), CRC32, checksums, block copies and keyed hashes.
#include "bench.h"

#include <ovrin/checksum.h>
#include <ovrin/crc32.h>
#include <ovrin/siphash.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

char src[4096 + 64] __aligned(32);
char dst[4096 + 64] __aligned(32);

} // namespace

OVTEST(bench, vsnprintf_log_line)
{
	char line[160];
	constexpr unsigned rounds = 100;
	int n = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		n += snprintf(line, sizeof line,
			      "Memory: %luK/%luK available (%luK kernel code, %luK rwdata, %luK rodata)\n",
			      245760UL + i, 262144UL, 3072UL, 512UL, 1024UL);
	ovbench_stop("vsnprintf.log_line", rounds, "line");
	ovbench_keep(n);
	EXPECT_GT(n, 0);
}

OVTEST(bench, bprintf_log_line)
{
	static const char fmt[] = "Memory: %luK/%luK available (%luK kernel code, %luK rwdata, %luK rodata)\n";
	u32 bin[16];
	char line[160];
	constexpr unsigned rounds = 100;
	int n = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		n += bprintf(bin, ARRAY_SIZE(bin), fmt, 245760UL + i, 262144UL, 3072UL, 512UL, 1024UL);
	ovbench_stop("bprintf.log_line", rounds, "line");
	ovbench_keep(n);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		n += bstr_printf(line, sizeof line, fmt, bin);
	ovbench_stop("bstr_printf.log_line", rounds, "line");
	ovbench_keep(n);
	EXPECT_STREQ(line, "Memory: 245859K/262144K available (3072K kernel code, 512K rwdata, 1024K rodata)\n");
}

OVTEST(bench, crc32_le)
{
	for (unsigned i = 0; i < sizeof src; i++)
		src[i] = char(i * 7);
	constexpr unsigned rounds = 16;
	u32 crc = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		crc = crc32_le(crc, reinterpret_cast<const u8 *>(src), 4096);
	ovbench_stop("crc32_le.4k", rounds * 4096UL, "byte");
	ovbench_keep(crc);
}

OVTEST(bench, memcpy)
{
	struct {
		const char *name;
		size_t off;
		size_t len;
	} cases[] = {
		{"memcpy.aligned_4k", 0, 4096},
		{"memcpy.misaligned_4k", 1, 4096},
		{"memcpy.small_64", 0, 64},
	};
	for (auto &c : cases) {
		unsigned rounds = c.len >= 4096 ? 16 : 256;
		ovbench_start();
		for (unsigned i = 0; i < rounds; i++)
			memcpy(dst, src + c.off, c.len);
		ovbench_stop(c.name, rounds * c.len, "byte");
	}
	EXPECT_EQ(memcmp(dst, src, 64), 0);
}

OVTEST(bench, csum_partial)
{
	constexpr unsigned rounds = 16;
	u32 sum = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		sum = csum_partial(src, 4096, sum);
	ovbench_stop("csum_partial.4k", rounds * 4096UL, "byte");
	ovbench_keep(sum);
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		sum = csum_partial(src + 1, 1500, sum);
	ovbench_stop("csum_partial.odd_1500", rounds * 1500UL, "byte");
	ovbench_keep(sum);
}

namespace {

// 64-byte messages at four places, each aligned for the hash's word.
template <auto Hash, class K>
void bench_hash(const char *name, const K &key)
{
	constexpr unsigned rounds = 64;
	decltype(Hash(src, 0, &key)) h = 0;
	ovbench_start();
	for (unsigned i = 0; i < rounds; i++)
		h ^= Hash(src + sizeof(h) * (i % 4), 64, &key);
	ovbench_stop(name, rounds * 64UL, "byte");
	ovbench_keep(h);
}

} // namespace

OVTEST(bench, siphash_64)
{
	static const siphash_key_t key = {{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL}};
	static const hsiphash_key_t hkey = {{0x03020100UL, 0x07060504UL}};
	bench_hash<siphash>("siphash.64", key);
	bench_hash<hsiphash>("hsiphash.64", hkey);
}
