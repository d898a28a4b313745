// CRC32: reflected IEEE 802.3 and Castagnoli, and the non-reflected form.
//
// One table walk (crc32_body) serves all three: eight bytes per step
// through slice-by-8 tables, each table through a base pointer of its own
// and each byte's index masked in place (one mask and one load a byte).  The tables are made at start-up
// (crc32_init_tables), into zero-initialised data: 24 KiB of tables that
// do not compress would otherwise take nearly as much of the boards'
// kernel partition.  The non-reflected CRC runs the same walk on a
// byte-swapped CRC with byte-swapped tables.
// The decompression library's CRC-64 (the xz container's check) reads its
// slice-by-4 table by the name lzma_crc64_table: it is defined here, in
// zero-initialised data and made with the others, so the library's 8 KiB
// copy is never linked.
// crc32_generic_shift appends zero bytes by multiplying with powers of x
// modulo the polynomial, so combining CRCs costs O(log len).
#include <ovrin/crc32.h>
#include <ovrin/init.h>

namespace {

using table8 = u32[8][256];
using tables = crc32_slices;

constexpr u32 bswap32(u32 x)
{
	return (x >> 24) | ((x >> 8) & 0xff00) | ((x << 8) & 0xff0000) | (x << 24);
}

constexpr void make_le(tables &r, u32 poly)
{
	for (u32 i = 0; i < 256; i++) {
		u32 c = i;
		for (int b = 0; b < 8; b++)
			c = (c >> 1) ^ ((c & 1) ? poly : 0);
		r.t[0][i] = c;
	}
	for (int k = 1; k < 8; k++)
		for (u32 i = 0; i < 256; i++)
			r.t[k][i] = (r.t[k - 1][i] >> 8) ^ r.t[0][r.t[k - 1][i] & 0xff];
}

constexpr void make_be(tables &r, u32 poly)
{
	for (u32 i = 0; i < 256; i++) {
		u32 c = i << 24;
		for (int b = 0; b < 8; b++)
			c = (c << 1) ^ ((c & 0x80000000u) ? poly : 0);
		r.t[0][i] = c;
	}
	for (int k = 1; k < 8; k++)
		for (u32 i = 0; i < 256; i++)
			r.t[k][i] = (r.t[k - 1][i] << 8) ^ r.t[0][r.t[k - 1][i] >> 24];
	for (int k = 0; k < 8; k++)
		for (u32 i = 0; i < 256; i++)
			r.t[k][i] = bswap32(r.t[k][i]);
}

template <void (*make)(tables &, u32)>
constexpr u32 table_word(u32 poly, int k, int i)
{
	tables r{};
	make(r, poly);
	return r.t[k][i];
}

static_assert(table_word<make_le>(CRC32_POLY_LE, 0, 1) == 0x77073096, "CRC-32 table");
static_assert(table_word<make_le>(CRC32C_POLY_LE, 0, 1) == 0xf26b8303, "CRC-32C table");
static_assert(table_word<make_be>(CRC32_POLY_BE, 0, 1) == bswap32(0x04c11db7), "CRC-32/BE table");

inline u32 byte_step(u32 crc, u8 b, const table8 &tab)
{
	return tab[0][(crc ^ b) & 0xff] ^ (crc >> 8);
}

// The table word of the data byte that mask selects: the masked word,
// shifted in the load's own index, is the byte times 4.  In assembly so
// that the compiler keeps one mask and one load a byte (it would shift
// first, then mask, then load).
#define CRC_LOAD(t, x, index_shift)                                                        \
	({                                                                                 \
		u32 __w;                                                                   \
		__asm__("ldr %0, [%1, %2, " index_shift "]" : "=r"(__w) : "r"(t), "r"(x)); \
		__w;                                                                       \
	})

u32 crc32_body(u32 crc, const u8 *buf, size_t len, const tables &tabs)
{
	const table8 &tab = tabs.t;
	for (; len && (reinterpret_cast<uintptr_t>(buf) & 3); len--)
		crc = byte_step(crc, *buf++, tab);

	// One base pointer per table, so that no look-up adds a table's
	// offset to its index.
	const u32 *t0 = tab[0], *t1 = tab[1], *t2 = tab[2], *t3 = tab[3];
	const u32 *t4 = tab[4], *t5 = tab[5], *t6 = tab[6], *t7 = tab[7];
	for (const u8 *end = buf + (len & ~size_t(7)); buf != end; buf += 8) {
		// Little-endian words: the aligned loads of this little-endian core.
		u32 q = crc ^ *reinterpret_cast<const u32 *>(buf);
		u32 r = *reinterpret_cast<const u32 *>(buf + 4);
		crc = CRC_LOAD(t7, q & 0xff, "lsl #2") ^ CRC_LOAD(t6, q & 0xff00, "lsr #6") ^
		      CRC_LOAD(t5, q & 0xff0000, "lsr #14") ^ CRC_LOAD(t4, q & 0xff000000, "lsr #22") ^
		      CRC_LOAD(t3, r & 0xff, "lsl #2") ^ CRC_LOAD(t2, r & 0xff00, "lsr #6") ^
		      CRC_LOAD(t1, r & 0xff0000, "lsr #14") ^ CRC_LOAD(t0, r & 0xff000000, "lsr #22");
	}
	len &= 7;

	while (len--)
		crc = byte_step(crc, *buf++, tab);
	return crc;
}

// Carry-less product of x and y in reflected bit order, modulo the polynomial.
u32 gf2_multiply(u32 x, u32 y, u32 modulus)
{
	u32 product = (x & 1) ? y : 0;
	for (int i = 0; i < 31; i++) {
		product = (product >> 1) ^ ((product & 1) ? modulus : 0);
		x >>= 1;
		product ^= (x & 1) ? y : 0;
	}
	return product;
}

u32 crc32_generic_shift(u32 crc, size_t len, u32 polynomial)
{
	// The odd bytes one bit at a time.
	for (size_t i = 0; i < 8 * (len & 3); i++)
		crc = (crc >> 1) ^ ((crc & 1) ? polynomial : 0);
	len >>= 2;
	// Whole words: power runs through x^(32 * 2^i) modulo the polynomial.
	u32 power = polynomial;
	while (len) {
		if (len & 1)
			crc = gf2_multiply(crc, power, polynomial);
		len >>= 1;
		if (len)
			power = gf2_multiply(power, power, polynomial);
	}
	return crc;
}

// The library's layout: t[0] is the byte table of the reflected ECMA-182
// polynomial, t[k] a byte advanced through k more zero bytes, in the
// processor's byte order (little-endian here).
constexpr u64 CRC64_POLY_LE = 0xc96c5795d7870f42ull;

void make_crc64(u64 (&t)[4][256])
{
	for (u32 s = 0; s < 4; s++)
		for (u32 i = 0; i < 256; i++) {
			u64 c = s ? t[s - 1][i] : i;
			for (int b = 0; b < 8; b++)
				c = (c >> 1) ^ ((c & 1) ? CRC64_POLY_LE : 0);
			t[s][i] = c;
		}
}

} // namespace

extern "C" {
constinit u64 lzma_crc64_table[4][256];
constinit crc32_slices crc32table_le;
constinit crc32_slices crc32ctable_le;
constinit crc32_slices crc32table_be;
}

extern "C" void __init crc32_init_tables(void)
{
	make_le(crc32table_le, CRC32_POLY_LE);
	make_le(crc32ctable_le, CRC32C_POLY_LE);
	make_be(crc32table_be, CRC32_POLY_BE);
	make_crc64(lzma_crc64_table);
}

extern "C" u32 crc32_le_base(u32 crc, const unsigned char *p, size_t len)
{
	return crc32_body(crc, p, len, crc32table_le);
}

extern "C" u32 crc32_le(u32 crc, const unsigned char *p, size_t len)
{
	return crc32_body(crc, p, len, crc32table_le);
}

extern "C" u32 __crc32c_le_base(u32 crc, const unsigned char *p, size_t len)
{
	return crc32_body(crc, p, len, crc32ctable_le);
}

extern "C" u32 __crc32c_le(u32 crc, const unsigned char *p, size_t len)
{
	return crc32_body(crc, p, len, crc32ctable_le);
}

extern "C" u32 crc32_be(u32 crc, const unsigned char *p, size_t len)
{
	return bswap32(crc32_body(bswap32(crc), p, len, crc32table_be));
}

extern "C" u32 crc32_le_shift(u32 crc, size_t len)
{
	return crc32_generic_shift(crc, len, CRC32_POLY_LE);
}

extern "C" u32 __crc32c_le_shift(u32 crc, size_t len)
{
	return crc32_generic_shift(crc, len, CRC32C_POLY_LE);
}
