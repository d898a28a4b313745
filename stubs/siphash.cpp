// Stand-in for the hash library until it is built: SipHash-2-4 of one
// 32-bit word, which the pointer printer needs.
#include <ovrin/siphash.h>

namespace {

inline u64 rol64(u64 w, unsigned s)
{
	return (w << s) | (w >> (64 - s));
}

struct sip_state {
	u64 v0, v1, v2, v3;
	void round()
	{
		v0 += v1; v1 = rol64(v1, 13); v1 ^= v0; v0 = rol64(v0, 32);
		v2 += v3; v3 = rol64(v3, 16); v3 ^= v2;
		v0 += v3; v3 = rol64(v3, 21); v3 ^= v0;
		v2 += v1; v1 = rol64(v1, 17); v1 ^= v2; v2 = rol64(v2, 32);
	}
};

} // namespace

extern "C" u64 siphash_1u32(u32 first, const siphash_key_t *key)
{
	sip_state s{0x736f6d6570736575ULL ^ key->key[0], 0x646f72616e646f6dULL ^ key->key[1],
		    0x6c7967656e657261ULL ^ key->key[0], 0x7465646279746573ULL ^ key->key[1]};
	u64 b = (4ULL << 56) | first;
	s.v3 ^= b;
	s.round();
	s.round();
	s.v0 ^= b;
	s.v2 ^= 0xff;
	for (int i = 0; i < 4; i++)
		s.round();
	return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}
