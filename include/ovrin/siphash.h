// SipHash-2-4 (64-bit result) and HalfSipHash-1-3 (32-bit result): keyed
// hashes for tables and identifiers that must resist chosen-input flooding.
// Keys come from the entropy pool; nothing here stores one.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

typedef struct {
	u64 key[2];
} siphash_key_t;

// HalfSipHash works on native words: 32 bits here.
typedef struct {
	unsigned long key[2];
} hsiphash_key_t;

#define SIPHASH_ALIGNMENT __alignof__(u64)
#define HSIPHASH_ALIGNMENT __alignof__(unsigned long)

__BEGIN_DECLS
u64 __siphash_aligned(const void *data, size_t len, const siphash_key_t *key);
u64 __siphash_unaligned(const void *data, size_t len, const siphash_key_t *key);
// The hash of the words as a byte string, laid out little-endian in order.
u64 siphash_1u64(u64 a, const siphash_key_t *key);
u64 siphash_2u64(u64 a, u64 b, const siphash_key_t *key);
u64 siphash_3u64(u64 a, u64 b, u64 c, const siphash_key_t *key);
u64 siphash_4u64(u64 a, u64 b, u64 c, u64 d, const siphash_key_t *key);
u64 siphash_1u32(u32 a, const siphash_key_t *key);
u64 siphash_3u32(u32 a, u32 b, u32 c, const siphash_key_t *key);

u32 __hsiphash_aligned(const void *data, size_t len, const hsiphash_key_t *key);
u32 __hsiphash_unaligned(const void *data, size_t len, const hsiphash_key_t *key);
u32 hsiphash_1u32(u32 a, const hsiphash_key_t *key);
u32 hsiphash_2u32(u32 a, u32 b, const hsiphash_key_t *key);
u32 hsiphash_3u32(u32 a, u32 b, u32 c, const hsiphash_key_t *key);
u32 hsiphash_4u32(u32 a, u32 b, u32 c, u32 d, const hsiphash_key_t *key);
__END_DECLS

inline u64 siphash_2u32(u32 a, u32 b, const siphash_key_t *key)
{
	return siphash_1u64(u64(b) << 32 | a, key);
}

inline u64 siphash_4u32(u32 a, u32 b, u32 c, u32 d, const siphash_key_t *key)
{
	return siphash_2u64(u64(b) << 32 | a, u64(d) << 32 | c, key);
}

inline u64 siphash(const void *data, size_t len, const siphash_key_t *key)
{
	if (reinterpret_cast<uintptr_t>(data) % SIPHASH_ALIGNMENT)
		return __siphash_unaligned(data, len, key);
	return __siphash_aligned(data, len, key);
}

inline u32 hsiphash(const void *data, size_t len, const hsiphash_key_t *key)
{
	if (reinterpret_cast<uintptr_t>(data) % HSIPHASH_ALIGNMENT)
		return __hsiphash_unaligned(data, len, key);
	return __hsiphash_aligned(data, len, key);
}
