// CRC32 variants against the published check values, the word-at-a-time
// path against the byte path at every alignment, and the zero-byte shift.
#include "ovtest.h"

#include <ovrin/crc32.h>

namespace {

const unsigned char digits[] = "123456789";

// A plain bit-at-a-time reference: independent of the tables.
u32 ref_le(u32 crc, const u8 *p, size_t n, u32 poly)
{
	while (n--) {
		crc ^= *p++;
		for (int b = 0; b < 8; b++)
			crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
	}
	return crc;
}

u32 ref_be(u32 crc, const u8 *p, size_t n)
{
	while (n--) {
		crc ^= u32(*p++) << 24;
		for (int b = 0; b < 8; b++)
			crc = (crc << 1) ^ ((crc & 0x80000000u) ? CRC32_POLY_BE : 0);
	}
	return crc;
}

u8 data[80] __aligned(8);
u8 zeros[300];

void fill()
{
	for (unsigned i = 0; i < sizeof data; i++)
		data[i] = u8(i * 151 + 7);
}

} // namespace

OVTEST(crc32, check_values)
{
	EXPECT_EQ(crc32_le(~0u, digits, 9) ^ ~0u, 0xcbf43926u);
	EXPECT_EQ(crc32_le_base(~0u, digits, 9) ^ ~0u, 0xcbf43926u);
	EXPECT_EQ(__crc32c_le(~0u, digits, 9) ^ ~0u, 0xe3069283u);
	EXPECT_EQ(__crc32c_le_base(~0u, digits, 9) ^ ~0u, 0xe3069283u);
	EXPECT_EQ(crc32_be(~0u, digits, 9) ^ ~0u, 0xfc891918u);
	// No inversion is applied inside: an empty buffer returns the input.
	EXPECT_EQ(crc32_le(0x12345678u, digits, 0), 0x12345678u);
	EXPECT_EQ(crc32_be(0x12345678u, digits, 0), 0x12345678u);
}

// Every start alignment and length up to past two 8-byte steps, so the
// head, the 8-byte body and the tail are all exercised.
OVTEST(crc32, all_alignments_match_bitwise_reference)
{
	fill();
	for (unsigned off = 0; off < 8; off++)
		for (unsigned len = 0; len <= 40; len++) {
			t->context = "offset/length";
			const u8 *p = data + off;
			EXPECT_EQ(crc32_le(0xffffffffu, p, len), ref_le(0xffffffffu, p, len, CRC32_POLY_LE));
			EXPECT_EQ(__crc32c_le(0x1u, p, len), ref_le(0x1u, p, len, CRC32C_POLY_LE));
			EXPECT_EQ(crc32_be(0xa5a5a5a5u, p, len), ref_be(0xa5a5a5a5u, p, len));
		}
}

OVTEST(crc32, shift_appends_zero_bytes)
{
	const size_t lens[] = {0, 1, 3, 4, 5, 7, 8, 31, 100, 255, 256, 299};
	for (size_t len : lens) {
		t->context = "length";
		const u32 crcs[] = {0u, 1u, 0xcbf43926u, 0xffffffffu};
		for (u32 crc : crcs) {
			EXPECT_EQ(crc32_le_shift(crc, len), crc32_le(crc, zeros, len));
			EXPECT_EQ(__crc32c_le_shift(crc, len), __crc32c_le(crc, zeros, len));
		}
	}
}

// The CRC of a concatenation from the CRCs of its parts.
OVTEST(crc32, combine)
{
	fill();
	const size_t splits[] = {0, 1, 13, 40, 80};
	for (size_t split : splits) {
		t->context = "split";
		u32 whole = crc32_le(0, data, sizeof data);
		u32 a = crc32_le(0, data, split);
		u32 b = crc32_le(0, data + split, sizeof data - split);
		EXPECT_EQ(crc32_le_combine(a, b, sizeof data - split), whole);
		u32 wc = __crc32c_le(0, data, sizeof data);
		u32 ac = __crc32c_le(0, data, split);
		u32 bc = __crc32c_le(0, data + split, sizeof data - split);
		EXPECT_EQ(__crc32c_le_combine(ac, bc, sizeof data - split), wc);
	}
}
