// CRC32 in three variants.  Every routine takes the running CRC and returns
// the new one; the caller applies any pre- and post-inversion its format
// asks for (IEEE 802.3 and CRC-32C start from ~0 and invert the result).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define CRC32_POLY_LE 0xedb88320
#define CRC32C_POLY_LE 0x82f63b78
#define CRC32_POLY_BE 0x04c11db7

// Slice-by-8 tables (8 KiB each): t[0] is the byte table, t[k] advances a
// byte through k more zero bytes.
struct crc32_slices {
	u32 t[8][256];
};

__BEGIN_DECLS
// The reflected tables, and the big-endian one stored byte-swapped so that
// one table walk serves all three.  Made by crc32_init_tables, which start-up
// runs before anything computes a CRC (liblzma's CRC-32 is the same table:
// the link makes lzma_crc32_table another name of crc32table_le).
extern struct crc32_slices crc32table_le;
extern struct crc32_slices crc32ctable_le;
extern struct crc32_slices crc32table_be;
// The decompression library's CRC-64 table, under the name the library
// reads (made by crc32_init_tables too).
extern u64 lzma_crc64_table[4][256];
void crc32_init_tables(void);

// Reflected CRC-32, polynomial 0xedb88320.
u32 crc32_le(u32 crc, const unsigned char *p, size_t len);
u32 crc32_le_base(u32 crc, const unsigned char *p, size_t len);
// Reflected CRC-32C (Castagnoli), polynomial 0x82f63b78.
u32 __crc32c_le(u32 crc, const unsigned char *p, size_t len);
u32 __crc32c_le_base(u32 crc, const unsigned char *p, size_t len);
// Non-reflected CRC-32, polynomial 0x04c11db7.
u32 crc32_be(u32 crc, const unsigned char *p, size_t len);
// The CRC of a message extended by len zero bytes, in O(log len): combines
// the CRCs of concatenated buffers.
u32 crc32_le_shift(u32 crc, size_t len);
u32 __crc32c_le_shift(u32 crc, size_t len);
__END_DECLS

inline u32 crc32(u32 crc, const void *p, size_t len)
{
	return crc32_le(crc, static_cast<const unsigned char *>(p), len);
}

// CRC of A followed by B, given crc(A) (crc1), crc(B) from 0 (crc2) and B's length.
inline u32 crc32_le_combine(u32 crc1, u32 crc2, size_t len2)
{
	return crc32_le_shift(crc1, len2) ^ crc2;
}

inline u32 __crc32c_le_combine(u32 crc1, u32 crc2, size_t len2)
{
	return __crc32c_le_shift(crc1, len2) ^ crc2;
}
