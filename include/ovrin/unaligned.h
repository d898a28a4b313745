// Loads and stores of little- and big-endian values at any address.
#pragma once

#include <ovrin/types.h>

inline u16 get_unaligned_le16(const void *p)
{
	const u8 *b = (const u8 *)p;
	return u16(b[0] | b[1] << 8);
}

inline u32 get_unaligned_le32(const void *p)
{
	const u8 *b = (const u8 *)p;
	return u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
}

inline u64 get_unaligned_le64(const void *p)
{
	const u8 *b = (const u8 *)p;
	return u64(get_unaligned_le32(b)) | u64(get_unaligned_le32(b + 4)) << 32;
}

inline u16 get_unaligned_be16(const void *p)
{
	const u8 *b = (const u8 *)p;
	return u16(b[0] << 8 | b[1]);
}

inline u32 get_unaligned_be32(const void *p)
{
	const u8 *b = (const u8 *)p;
	return u32(b[0]) << 24 | u32(b[1]) << 16 | u32(b[2]) << 8 | u32(b[3]);
}

inline void put_unaligned_le32(u32 v, void *p)
{
	u8 *b = (u8 *)p;
	b[0] = u8(v);
	b[1] = u8(v >> 8);
	b[2] = u8(v >> 16);
	b[3] = u8(v >> 24);
}

inline void put_unaligned_be32(u32 v, void *p)
{
	u8 *b = (u8 *)p;
	b[0] = u8(v >> 24);
	b[1] = u8(v >> 16);
	b[2] = u8(v >> 8);
	b[3] = u8(v);
}

inline void put_unaligned_be64(u64 v, void *p)
{
	put_unaligned_be32(u32(v >> 32), p);
	put_unaligned_be32(u32(v), (u8 *)p + 4);
}
