// Bob Jenkins' lookup3 hash, for hash tables keyed by small records.
#pragma once

#include <ovrin/types.h>

#define JHASH_INITVAL 0xdeadbeefu

inline u32 jhash_rol32(u32 w, unsigned int s)
{
	return (w << s) | (w >> (32 - s));
}

#define __jhash_mix(a, b, c)             \
	do {                             \
		a -= c;                  \
		a ^= jhash_rol32(c, 4);  \
		c += b;                  \
		b -= a;                  \
		b ^= jhash_rol32(a, 6);  \
		a += c;                  \
		c -= b;                  \
		c ^= jhash_rol32(b, 8);  \
		b += a;                  \
		a -= c;                  \
		a ^= jhash_rol32(c, 16); \
		c += b;                  \
		b -= a;                  \
		b ^= jhash_rol32(a, 19); \
		a += c;                  \
		c -= b;                  \
		c ^= jhash_rol32(b, 4);  \
		b += a;                  \
	} while (0)

#define __jhash_final(a, b, c)           \
	do {                             \
		c ^= b;                  \
		c -= jhash_rol32(b, 14); \
		a ^= c;                  \
		a -= jhash_rol32(c, 11); \
		b ^= a;                  \
		b -= jhash_rol32(a, 25); \
		c ^= b;                  \
		c -= jhash_rol32(b, 16); \
		a ^= c;                  \
		a -= jhash_rol32(c, 4);  \
		b ^= a;                  \
		b -= jhash_rol32(a, 14); \
		c ^= b;                  \
		c -= jhash_rol32(b, 24); \
	} while (0)

// The hash of length bytes at key, seeded with initval.
inline u32 jhash(const void *key, u32 length, u32 initval)
{
	const u8 *k = static_cast<const u8 *>(key);
	u32 a, b, c;
	a = b = c = JHASH_INITVAL + length + initval;
	auto word = [](const u8 *p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; };
	while (length > 12) {
		a += word(k);
		b += word(k + 4);
		c += word(k + 8);
		__jhash_mix(a, b, c);
		length -= 12;
		k += 12;
	}
	switch (length) {
	case 12:
		c += u32(k[11]) << 24;
		[[fallthrough]];
	case 11:
		c += u32(k[10]) << 16;
		[[fallthrough]];
	case 10:
		c += u32(k[9]) << 8;
		[[fallthrough]];
	case 9:
		c += k[8];
		[[fallthrough]];
	case 8:
		b += u32(k[7]) << 24;
		[[fallthrough]];
	case 7:
		b += u32(k[6]) << 16;
		[[fallthrough]];
	case 6:
		b += u32(k[5]) << 8;
		[[fallthrough]];
	case 5:
		b += k[4];
		[[fallthrough]];
	case 4:
		a += u32(k[3]) << 24;
		[[fallthrough]];
	case 3:
		a += u32(k[2]) << 16;
		[[fallthrough]];
	case 2:
		a += u32(k[1]) << 8;
		[[fallthrough]];
	case 1:
		a += k[0];
		__jhash_final(a, b, c);
		break;
	default:
		break;
	}
	return c;
}

// The hash of two 32-bit words.
inline u32 jhash_2words(u32 a, u32 b, u32 initval)
{
	u32 c = 0;
	initval += JHASH_INITVAL + (2 << 2);
	a += initval;
	b += initval;
	c += initval;
	__jhash_final(a, b, c);
	return c;
}

// The hash of one 32-bit word.
inline u32 jhash_1word(u32 a, u32 initval)
{
	u32 b = 0, c = 0;
	initval += JHASH_INITVAL + (1 << 2);
	a += initval;
	b += initval;
	c += initval;
	__jhash_final(a, b, c);
	return c;
}

// The hash of three 32-bit words.
inline u32 jhash_3words(u32 a, u32 b, u32 c, u32 initval)
{
	initval += JHASH_INITVAL + (3 << 2);
	a += initval;
	b += initval;
	c += initval;
	__jhash_final(a, b, c);
	return c;
}

// The hash of length 32-bit words at k, seeded with initval.
static __always_inline u32 jhash2(const u32 *k, u32 length, u32 initval)
{
	u32 a, b, c;
	a = b = c = JHASH_INITVAL + (length << 2) + initval;
	while (length > 3) {
		a += k[0];
		b += k[1];
		c += k[2];
		__jhash_mix(a, b, c);
		length -= 3;
		k += 3;
	}
	switch (length) {
	case 3:
		c += k[2];
		[[fallthrough]];
	case 2:
		b += k[1];
		[[fallthrough]];
	case 1:
		a += k[0];
		__jhash_final(a, b, c);
		break;
	default:
		break;
	}
	return c;
}
