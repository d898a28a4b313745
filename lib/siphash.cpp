// SipHash-2-4 and HalfSipHash-1-3: one construction, instantiated for
// 64-bit and 32-bit words.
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

// The 0-7 bytes after the last whole word, little-endian.
inline u64 tail_bytes(const u8 *p, size_t n)
{
	u64 v = 0;
	while (n--)
		v |= u64(p[n]) << (8 * n);
	return v;
}

inline u32 rol(u32 w, unsigned s)
{
	return rol32(w, s);
}

inline u64 rol(u64 w, unsigned s)
{
	return rol64(w, s);
}

// The two hashes are one construction over different words: what differs
// is listed here, by word type.
template <class W>
struct sip_variant;

// SipHash-2-4.
template <>
struct sip_variant<u64> {
	using key_type = siphash_key_t;
	static constexpr unsigned c_rounds = 2, d_rounds = 4;
	static constexpr unsigned rot[6] = {13, 32, 16, 21, 17, 32};
	// The key, repeated, is folded into these.
	static constexpr u64 init[4] = {0x736f6d6570736575ULL, 0x646f72616e646f6dULL, 0x6c7967656e657261ULL,
					0x7465646279746573ULL};
	static u64 result(u64 v0, u64 v1, u64 v2, u64 v3) { return (v0 ^ v1) ^ (v2 ^ v3); }
};

// HalfSipHash-1-3, 32-bit result.
template <>
struct sip_variant<u32> {
	using key_type = hsiphash_key_t;
	static constexpr unsigned c_rounds = 1, d_rounds = 3;
	static constexpr unsigned rot[6] = {5, 16, 8, 7, 13, 16};
	static constexpr u32 init[4] = {0, 0, 0x6c796765, 0x74656462};
	static u32 result(u32, u32 v1, u32, u32 v3) { return v1 ^ v3; }
};

template <class W>
using sip_key = typename sip_variant<W>::key_type;

template <class W>
inline W load_le(const u8 *p, bool aligned)
{
	if constexpr (sizeof(W) == 8)
		return u64(load_le32(p + 4, aligned)) << 32 | load_le32(p, aligned);
	else
		return load_le32(p, aligned);
}

template <class W>
struct sip_state {
	using variant = sip_variant<W>;
	W v0, v1, v2, v3;

	explicit sip_state(const sip_key<W> *key)
	    : v0(W(key->key[0]) ^ variant::init[0]), v1(W(key->key[1]) ^ variant::init[1]),
	      v2(W(key->key[0]) ^ variant::init[2]), v3(W(key->key[1]) ^ variant::init[3])
	{
	}

	__always_inline void round()
	{
		constexpr const unsigned *r = variant::rot;
		v0 += v1;
		v1 = rol(v1, r[0]);
		v1 ^= v0;
		v0 = rol(v0, r[1]);
		v2 += v3;
		v3 = rol(v3, r[2]);
		v3 ^= v2;
		v0 += v3;
		v3 = rol(v3, r[3]);
		v3 ^= v0;
		v2 += v1;
		v1 = rol(v1, r[4]);
		v1 ^= v2;
		v2 = rol(v2, r[5]);
	}

	void compress(W m)
	{
		v3 ^= m;
#pragma GCC unroll 4
		for (unsigned i = 0; i < variant::c_rounds; i++)
			round();
		v0 ^= m;
	}

	// The last word: up to sizeof(W) - 1 bytes of message under the
	// message length's low byte, in the top byte.
	static W last_word(size_t len, W tail)
	{
		return W(len) << (8 * sizeof(W) - 8) | tail;
	}

	W finish(size_t len, W tail)
	{
		compress(last_word(len, tail));
		v2 ^= 0xff;
#pragma GCC unroll 4
		for (unsigned i = 0; i < variant::d_rounds; i++)
			round();
		return variant::result(v0, v1, v2, v3);
	}
};

// SipHash-2-4's state on a 32-bit core: each word as two halves, so that
// the rotations by 32 cost nothing (the halves change names) and every
// other rotation folds into the exclusive-or that follows it.  Same
// results as the generic form.
template <>
struct sip_state<u64> {
	using variant = sip_variant<u64>;
	u32 v0l, v0h, v1l, v1h, v2l, v2h, v3l, v3h;

	explicit sip_state(const siphash_key_t *key)
	{
		const u64 k0 = key->key[0], k1 = key->key[1];
		set(v0l, v0h, k0 ^ variant::init[0]);
		set(v1l, v1h, k1 ^ variant::init[1]);
		set(v2l, v2h, k0 ^ variant::init[2]);
		set(v3l, v3h, k1 ^ variant::init[3]);
	}

	static void set(u32 &lo, u32 &hi, u64 w)
	{
		lo = u32(w);
		hi = u32(w >> 32);
	}

	// a += b; b = rol(b, S) ^ a.
	template <unsigned S>
	static __always_inline void add_rol_xor(u32 &al, u32 &ah, u32 &bl, u32 &bh)
	{
		static_assert(S > 0 && S < 32);
		u32 nl, nh;
#if defined(__arm__)
		asm("adds	%[al], %[al], %[bl]\n\t"
		    "adc	%[ah], %[ah], %[bh]\n\t"
		    "eor	%[nl], %[al], %[bl], lsl %[s]\n\t"
		    "eor	%[nl], %[nl], %[bh], lsr %[r]\n\t"
		    "eor	%[nh], %[ah], %[bh], lsl %[s]\n\t"
		    "eor	%[nh], %[nh], %[bl], lsr %[r]"
		    : [al] "+r"(al), [ah] "+r"(ah), [nl] "=&r"(nl), [nh] "=&r"(nh)
		    : [bl] "r"(bl), [bh] "r"(bh), [s] "I"(S), [r] "I"(32 - S)
		    : "cc");
#else
		const u64 a = (u64(ah) << 32 | al) + (u64(bh) << 32 | bl);
		al = u32(a);
		ah = u32(a >> 32);
		nl = al ^ (bl << S) ^ (bh >> (32 - S));
		nh = ah ^ (bh << S) ^ (bl >> (32 - S));
#endif
		bl = nl;
		bh = nh;
	}

	static __always_inline void swap(u32 &a, u32 &b)
	{
		const u32 t = a;
		a = b;
		b = t;
	}

	__always_inline void round()
	{
		add_rol_xor<13>(v0l, v0h, v1l, v1h);
		swap(v0l, v0h);
		add_rol_xor<16>(v2l, v2h, v3l, v3h);
		add_rol_xor<21>(v0l, v0h, v3l, v3h);
		add_rol_xor<17>(v2l, v2h, v1l, v1h);
		swap(v2l, v2h);
	}

	__always_inline void compress(u64 m)
	{
		v3l ^= u32(m);
		v3h ^= u32(m >> 32);
		round();
		round();
		v0l ^= u32(m);
		v0h ^= u32(m >> 32);
	}

	__always_inline u64 finish(size_t len, u64 tail)
	{
		compress(u64(len) << 56 | tail);
		v2l ^= 0xff;
		round();
		round();
		round();
		round();
		return u64(v0h ^ v1h ^ v2h ^ v3h) << 32 | (v0l ^ v1l ^ v2l ^ v3l);
	}
};

template <class W>
W sip_bytes(const void *data, size_t len, const sip_key<W> *key, bool aligned)
{
	const u8 *p = static_cast<const u8 *>(data);
	const u8 *end = p + (len - len % sizeof(W));
	sip_state<W> s(key);
	for (; p != end; p += sizeof(W))
		s.compress(load_le<W>(p, aligned));
	return s.finish(len, W(tail_bytes(p, len % sizeof(W))));
}

// The hash of whole words laid out little-endian in order.
template <class W, class... M>
W sip_words(const sip_key<W> *key, M... m)
{
	sip_state<W> s(key);
	(s.compress(m), ...);
	return s.finish(sizeof...(M) * sizeof(W), 0);
}

} // namespace

extern "C" u64 __siphash_aligned(const void *data, size_t len, const siphash_key_t *key)
{
	return sip_bytes<u64>(data, len, key, true);
}

extern "C" u64 __siphash_unaligned(const void *data, size_t len, const siphash_key_t *key)
{
	return sip_bytes<u64>(data, len, key, false);
}

extern "C" u64 siphash_1u64(u64 a, const siphash_key_t *key)
{
	return sip_words<u64>(key, a);
}

extern "C" u64 siphash_2u64(u64 a, u64 b, const siphash_key_t *key)
{
	return sip_words<u64>(key, a, b);
}

extern "C" u64 siphash_3u64(u64 a, u64 b, u64 c, const siphash_key_t *key)
{
	return sip_words<u64>(key, a, b, c);
}

extern "C" u64 siphash_4u64(u64 a, u64 b, u64 c, u64 d, const siphash_key_t *key)
{
	return sip_words<u64>(key, a, b, c, d);
}

extern "C" u64 siphash_1u32(u32 a, const siphash_key_t *key)
{
	sip_state<u64> s(key);
	return s.finish(4, a);
}

extern "C" u64 siphash_3u32(u32 a, u32 b, u32 c, const siphash_key_t *key)
{
	sip_state<u64> s(key);
	s.compress(u64(b) << 32 | a);
	return s.finish(12, c);
}

extern "C" u32 __hsiphash_aligned(const void *data, size_t len, const hsiphash_key_t *key)
{
	return sip_bytes<u32>(data, len, key, true);
}

extern "C" u32 __hsiphash_unaligned(const void *data, size_t len, const hsiphash_key_t *key)
{
	return sip_bytes<u32>(data, len, key, false);
}

extern "C" u32 hsiphash_1u32(u32 a, const hsiphash_key_t *key)
{
	return sip_words<u32>(key, a);
}

extern "C" u32 hsiphash_2u32(u32 a, u32 b, const hsiphash_key_t *key)
{
	return sip_words<u32>(key, a, b);
}

extern "C" u32 hsiphash_3u32(u32 a, u32 b, u32 c, const hsiphash_key_t *key)
{
	return sip_words<u32>(key, a, b, c);
}

extern "C" u32 hsiphash_4u32(u32 a, u32 b, u32 c, u32 d, const hsiphash_key_t *key)
{
	return sip_words<u32>(key, a, b, c, d);
}
