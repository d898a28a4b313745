// The checksum routines against a plain C reference: every length up to a
// few blocks at every start alignment (and, for the copies, every pair of
// source and destination alignments), the lanes of odd starts, the copy's
// bounds, and the user form's fault.
#include "ovtest.h"
#include "user_window.h"

#include <ovrin/checksum.h>
#include <ovrin/string.h>

namespace {

// The 16-bit ones'-complement sum of the bytes, as little-endian words
// counted from the buffer's start, added to sum and folded.
u16 reference(const u8 *p, size_t len, u32 sum)
{
	u64 acc = sum;
	for (size_t i = 0; i < len; i++)
		acc += i & 1 ? u32(p[i]) << 8 : p[i];
	while (acc >> 16)
		acc = (acc & 0xffff) + (acc >> 16);
	return u16(acc);
}

u16 fold(u32 sum)
{
	return u16(~csum_fold(sum));
}

u8 data[4200] __aligned(8);
u8 dst[4200] __aligned(8);

void fill(u8 *p, size_t n, unsigned seed)
{
	u32 x = seed * 2654435761u + 1;
	for (size_t i = 0; i < n; i++) {
		x = x * 1103515245 + 12345;
		p[i] = u8(x >> 16);
	}
}

const u32 sums[] = {0, 0x1234, 0xffffffff, 0x80000001};
const size_t user_lengths[] = {1, 2, 7, 8, 33, 300};

const size_t lengths[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  13,  15,	 16,   17,
			  23, 24, 31, 32, 33, 35, 39, 40, 63, 64, 65, 66, 100, 127, 128, 1500, 4099};

} // namespace

OVTEST(checksum, partial_matches_reference_at_every_alignment)
{
	fill(data, sizeof data, 1);
	for (size_t len : lengths)
		for (unsigned off = 0; off < 4; off++)
			for (u32 sum : sums) {
				t->context = "length/offset/sum";
				u32 got = csum_partial(data + off, int(len), sum);
				if (fold(got) != reference(data + off, len, sum)) {
					EXPECT_EQ(fold(got), reference(data + off, len, sum));
					ovtest_printf("  len %u off %u sum %08x\n", unsigned(len), off, sum);
					return;
				}
			}
}

OVTEST(checksum, partial_edges)
{
	static const u8 two[4] __aligned(4) = {0x01, 0x02};
	EXPECT_EQ(csum_partial(two, 0, 0xabcd), 0xabcdu);
	EXPECT_EQ(csum_partial(two, 2, 0), 0x0201u);
	// All ones everywhere: every add carries, and the carries go round.
	memset(data, 0xff, 256);
	EXPECT_EQ(fold(csum_partial(data + 1, 255, 0xffffffff)), reference(data + 1, 255, 0xffffffff));
	EXPECT_EQ(csum_partial(data, 256, 0xffffffff), 0xffffffffu);
	// The same bytes at an odd and an even address fold alike.
	fill(data, 300, 7);
	memmove(data + 1, data, 299);
	u32 odd = csum_partial(data + 1, 299, 0x55);
	memmove(data, data + 1, 299);
	EXPECT_EQ(fold(odd), fold(csum_partial(data, 299, 0x55)));
}

OVTEST(checksum, copy_nocheck_every_alignment_pair)
{
	fill(data, sizeof data, 3);
	for (size_t len : lengths)
		for (unsigned so = 0; so < 4; so++)
			for (unsigned d = 0; d < 4; d++) {
				t->context = "length/source/destination";
				memset(dst, 0x5a, len + 16);
				u32 got = csum_partial_copy_nocheck(data + so, dst + 4 + d, int(len));
				bool ok = fold(got) == reference(data + so, len, 0xffffffff) && got != 0 &&
					  !memcmp(dst + 4 + d, data + so, len);
				for (unsigned i = 0; i < 4 + d; i++)
					ok &= dst[i] == 0x5a;
				for (unsigned i = 0; i < 8; i++)
					ok &= dst[4 + d + len + i] == 0x5a;
				if (!ok) {
					EXPECT_TRUE(ok);
					ovtest_printf("  len %u src %u dst %u\n", unsigned(len), so, d);
					return;
				}
			}
	EXPECT_EQ(csum_partial_copy_nocheck(data, dst, 0), 0xffffffffu);
}

OVTEST(checksum, copy_from_user_sums_or_reports_the_fault)
{
	user_window w;
	fill(backing[0], PAGE, 9);
	// Ends right at the hole: sums; one byte more: 0.
	for (size_t len : user_lengths) {
		for (unsigned so = 0; so < 4; so++) {
			t->context = "length/offset";
			const u8 *src = &backing[0][PAGE - len - so];
			u32 got = csum_and_copy_from_user(w.at(PG_RW0, PAGE - len - so), dst + so, int(len));
			EXPECT_EQ(fold(got), reference(src, len, 0xffffffff));
			EXPECT_EQ(memcmp(dst + so, src, len), 0);
			EXPECT_EQ(csum_and_copy_from_user(w.at(PG_RW0, PAGE - len - so + 1), dst, int(len + so)), 0u);
		}
	}
	// Not user memory at all.
	EXPECT_EQ(csum_and_copy_from_user(user_ptr<const void>(0xc0000000), dst, 4), 0u);
}

OVTEST(checksum, copy_to_user)
{
	user_window w;
	fill(data, 64, 11);
	u32 got = csum_and_copy_to_user(data + 1, w.at(PG_RW1, 3), 40);
	EXPECT_EQ(fold(got), reference(data + 1, 40, 0xffffffff));
	EXPECT_EQ(memcmp(&backing[2][3], data + 1, 40), 0);
	EXPECT_EQ(csum_and_copy_to_user(data, w.at(PG_RO, 0), 4), 0u);
}

OVTEST(checksum, ipv6_pseudo_header)
{
	const u32 saddr[4] = {0x000080fe, 0, 0x0aff1202, 0x0100feca};
	const u32 daddr[4] = {0x020002ff, 0xffffffff, 0x80000000, 0x01000000};
	u32 len = 0x20000000, proto = 0x11000000; // 32 and UDP, in header order
	u64 acc = 0x9876;
	acc += len + u64(proto);
	for (u32 w : saddr)
		acc += w;
	for (u32 w : daddr)
		acc += w;
	while (acc >> 32)
		acc = (acc & 0xffffffff) + (acc >> 32);
	u32 got = __csum_ipv6_magic(reinterpret_cast<const in6_addr *>(saddr),
				    reinterpret_cast<const in6_addr *>(daddr), len, proto, 0x9876);
	EXPECT_EQ(got, u32(acc));
}
