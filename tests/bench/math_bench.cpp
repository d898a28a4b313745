// Library benchmarks: 64-bit division (the assembly long division behind
// do_div against the compiler's run-time division) and copies through an
// I/O vector iterator.
#include "bench.h"

#include <ovrin/math64.h>
#include <ovrin/string.h>
#include <ovrin/uio.h>

namespace {

u64 xorshift(u64 &s)
{
	s ^= s << 13;
	s ^= s >> 7;
	s ^= s << 17;
	return s;
}

u64 dividends[64];
u32 divisors[64];

char src[4096] __aligned(32);
char dst[4096 + 64] __aligned(32);

} // namespace

OVTEST(bench, div64)
{
	u64 s = 0x2545f4914f6cdd1dull;
	for (unsigned k = 0; k < 64; k++) {
		dividends[k] = xorshift(s);
		divisors[k] = u32(xorshift(s) >> (k & 31)) | 3; // not a power of two
	}
	constexpr unsigned rounds = 8;
	u64 sum = 0;
	ovbench_start();
	for (unsigned r = 0; r < rounds; r++)
		for (unsigned k = 0; k < 64; k++) {
			u64 n = dividends[k];
			sum += do_div(n, divisors[k]);
			sum += n;
		}
	ovbench_stop("do_div.random", rounds * 64UL, "division");
	u64 sum2 = 0;
	ovbench_start();
	for (unsigned r = 0; r < rounds; r++)
		for (unsigned k = 0; k < 64; k++) {
			u64 n = dividends[k];
			u64 d = divisors[k];
			ovbench_keep(d); // keeps this a run-time 64-bit division
			sum2 += n % d;
			sum2 += n / d;
		}
	ovbench_stop("libgcc_uldivmod.random", rounds * 64UL, "division");
	ovbench_keep(sum);
	EXPECT_EQ(sum, sum2);
}

OVTEST(bench, copy_to_iter_kvec)
{
	// Eight segments of odd lengths totalling 4096 bytes.
	static const size_t lens[] = {1, 511, 1024, 3, 1021, 512, 1000, 24};
	struct kvec v[8];
	size_t at = 0;
	for (unsigned k = 0; k < 8; k++) {
		v[k] = {dst + at + k, lens[k]};
		at += lens[k];
	}
	constexpr unsigned rounds = 16;
	size_t moved = 0;
	ovbench_start();
	for (unsigned r = 0; r < rounds; r++) {
		struct iov_iter it;
		iov_iter_kvec(&it, READ, v, 8, 4096);
		moved += _copy_to_iter(src, 4096, &it);
	}
	ovbench_stop("copy_to_iter.kvec8_4k", rounds * 4096UL, "byte");
	EXPECT_EQ(moved, rounds * 4096UL);
}
