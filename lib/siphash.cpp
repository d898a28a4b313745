// SipHash-2-4 and HalfSipHash-1-3.
//
// Both read the message as little-endian words; the last, partial word
// carries the message length in its top byte.  The aligned and unaligned
// entry points differ only in how words are loaded: this core cannot load
// a misaligned word, so the unaligned form assembles bytes.
#include <ovrin/bitops.h>
#include <ovrin/siphash.h>

namespace {

inline u32 load_le32(const u8 *p, bool aligned)
{
	if (aligned)
		return *reinterpret_cast<const u32 *>(p);
	return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

inline u64 load_le64(const u8 *p, bool aligned)
{
	return u64(load_le32(p + 4, aligned)) << 32 | load_le32(p, aligned);
}

// The 0-7 bytes after the last whole word, little-endian.
inline u64 tail_bytes(const u8 *p, size_t n)
{
	u64 v = 0;
	while (n--)
		v |= u64(p[n]) << (8 * n);
	return v;
}

struct sip_state {
	u64 v0, v1, v2, v3;

	explicit constexpr sip_state(const siphash_key_t *key)
		: v0(0x736f6d6570736575ULL ^ key->key[0]), v1(0x646f72616e646f6dULL ^ key->key[1]),
		  v2(0x6c7967656e657261ULL ^ key->key[0]), v3(0x7465646279746573ULL ^ key->key[1])
	{
	}

	void round()
	{
		v0 += v1;
		v1 = rol64(v1, 13);
		v1 ^= v0;
		v0 = rol64(v0, 32);
		v2 += v3;
		v3 = rol64(v3, 16);
		v3 ^= v2;
		v0 += v3;
		v3 = rol64(v3, 21);
		v3 ^= v0;
		v2 += v1;
		v1 = rol64(v1, 17);
		v1 ^= v2;
		v2 = rol64(v2, 32);
	}

	void compress(u64 m)
	{
		v3 ^= m;
		round();
		round();
		v0 ^= m;
	}

	// b: the last partial word with the length in its top byte.
	u64 finish(u64 b)
	{
		compress(b);
		v2 ^= 0xff;
		round();
		round();
		round();
		round();
		return (v0 ^ v1) ^ (v2 ^ v3);
	}
};

u64 siphash_bytes(const void *data, size_t len, const siphash_key_t *key, bool aligned)
{
	const u8 *p = static_cast<const u8 *>(data);
	const u8 *end = p + (len - len % 8);
	sip_state s(key);
	for (; p != end; p += 8)
		s.compress(load_le64(p, aligned));
	return s.finish(u64(len) << 56 | tail_bytes(p, len % 8));
}

constexpr u32 HSIP_K0 = 0x6c796765;
constexpr u32 HSIP_K1 = 0x74656462;

struct hsip_state {
	u32 v0, v1, v2, v3;

	explicit hsip_state(const hsiphash_key_t *key)
		: v0(u32(key->key[0])), v1(u32(key->key[1])), v2(u32(key->key[0]) ^ HSIP_K0),
		  v3(u32(key->key[1]) ^ HSIP_K1)
	{
	}

	void round()
	{
		v0 += v1;
		v1 = rol32(v1, 5);
		v1 ^= v0;
		v0 = rol32(v0, 16);
		v2 += v3;
		v3 = rol32(v3, 8);
		v3 ^= v2;
		v0 += v3;
		v3 = rol32(v3, 7);
		v3 ^= v0;
		v2 += v1;
		v1 = rol32(v1, 13);
		v1 ^= v2;
		v2 = rol32(v2, 16);
	}

	void compress(u32 m)
	{
		v3 ^= m;
		round();
		v0 ^= m;
	}

	u32 finish(u32 b)
	{
		compress(b);
		v2 ^= 0xff;
		round();
		round();
		round();
		return v1 ^ v3;
	}
};

u32 hsiphash_bytes(const void *data, size_t len, const hsiphash_key_t *key, bool aligned)
{
	const u8 *p = static_cast<const u8 *>(data);
	const u8 *end = p + (len - len % 4);
	hsip_state s(key);
	for (; p != end; p += 4)
		s.compress(load_le32(p, aligned));
	return s.finish(u32(len) << 24 | u32(tail_bytes(p, len % 4)));
}

} // namespace

extern "C" u64 __siphash_aligned(const void *data, size_t len, const siphash_key_t *key)
{
	return siphash_bytes(data, len, key, true);
}

extern "C" u64 __siphash_unaligned(const void *data, size_t len, const siphash_key_t *key)
{
	return siphash_bytes(data, len, key, false);
}

extern "C" u64 siphash_1u64(u64 a, const siphash_key_t *key)
{
	sip_state s(key);
	s.compress(a);
	return s.finish(u64(8) << 56);
}

extern "C" u64 siphash_2u64(u64 a, u64 b, const siphash_key_t *key)
{
	sip_state s(key);
	s.compress(a);
	s.compress(b);
	return s.finish(u64(16) << 56);
}

extern "C" u64 siphash_3u64(u64 a, u64 b, u64 c, const siphash_key_t *key)
{
	sip_state s(key);
	s.compress(a);
	s.compress(b);
	s.compress(c);
	return s.finish(u64(24) << 56);
}

extern "C" u64 siphash_4u64(u64 a, u64 b, u64 c, u64 d, const siphash_key_t *key)
{
	sip_state s(key);
	s.compress(a);
	s.compress(b);
	s.compress(c);
	s.compress(d);
	return s.finish(u64(32) << 56);
}

extern "C" u64 siphash_1u32(u32 a, const siphash_key_t *key)
{
	sip_state s(key);
	return s.finish(u64(4) << 56 | a);
}

extern "C" u64 siphash_3u32(u32 a, u32 b, u32 c, const siphash_key_t *key)
{
	sip_state s(key);
	s.compress(u64(b) << 32 | a);
	return s.finish(u64(12) << 56 | c);
}

extern "C" u32 __hsiphash_aligned(const void *data, size_t len, const hsiphash_key_t *key)
{
	return hsiphash_bytes(data, len, key, true);
}

extern "C" u32 __hsiphash_unaligned(const void *data, size_t len, const hsiphash_key_t *key)
{
	return hsiphash_bytes(data, len, key, false);
}

extern "C" u32 hsiphash_1u32(u32 a, const hsiphash_key_t *key)
{
	hsip_state s(key);
	s.compress(a);
	return s.finish(u32(4) << 24);
}

extern "C" u32 hsiphash_2u32(u32 a, u32 b, const hsiphash_key_t *key)
{
	hsip_state s(key);
	s.compress(a);
	s.compress(b);
	return s.finish(u32(8) << 24);
}

extern "C" u32 hsiphash_3u32(u32 a, u32 b, u32 c, const hsiphash_key_t *key)
{
	hsip_state s(key);
	s.compress(a);
	s.compress(b);
	s.compress(c);
	return s.finish(u32(12) << 24);
}

extern "C" u32 hsiphash_4u32(u32 a, u32 b, u32 c, u32 d, const hsiphash_key_t *key)
{
	hsip_state s(key);
	s.compress(a);
	s.compress(b);
	s.compress(c);
	s.compress(d);
	return s.finish(u32(16) << 24);
}
