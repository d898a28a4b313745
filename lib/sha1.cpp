// SHA-1 compression: 80 steps over a block, with the message schedule kept
// in a 16-word rolling window of the caller's workspace.
#include <ovrin/bitops.h>
#include <ovrin/sha1.h>

namespace {

inline u32 load_be32(const char *p)
{
	const u8 *b = reinterpret_cast<const u8 *>(p);
	return u32(b[0]) << 24 | u32(b[1]) << 16 | u32(b[2]) << 8 | b[3];
}

} // namespace

extern "C" void sha1_init(u32 *buf)
{
	buf[0] = 0x67452301;
	buf[1] = 0xefcdab89;
	buf[2] = 0x98badcfe;
	buf[3] = 0x10325476;
	buf[4] = 0xc3d2e1f0;
}

extern "C" void sha1_transform(u32 *digest, const char *data, u32 *w)
{
	u32 a = digest[0], b = digest[1], c = digest[2], d = digest[3], e = digest[4];

	for (int t = 0; t < 80; t++) {
		u32 wt;
		if (t < 16) {
			wt = load_be32(data + 4 * t);
		} else {
			wt = rol32(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
		}
		w[t & 15] = wt;

		u32 f, k;
		if (t < 20) {
			f = (b & c) | (~b & d);
			k = 0x5a827999;
		} else if (t < 40) {
			f = b ^ c ^ d;
			k = 0x6ed9eba1;
		} else if (t < 60) {
			f = (b & c) | (b & d) | (c & d);
			k = 0x8f1bbcdc;
		} else {
			f = b ^ c ^ d;
			k = 0xca62c1d6;
		}
		u32 tmp = rol32(a, 5) + f + e + k + wt;
		e = d;
		d = c;
		c = rol32(b, 30);
		b = a;
		a = tmp;
	}

	digest[0] += a;
	digest[1] += b;
	digest[2] += c;
	digest[3] += d;
	digest[4] += e;
}
