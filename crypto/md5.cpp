// MD5 (RFC 1321) as a synchronous hash: "md5", priority 0, with its own
// export and import of the 88-byte state.
#include <ovrin/bitops.h>
#include <ovrin/crypto/hash.h>
#include <ovrin/crypto/md5.h>
#include <ovrin/init.h>
#include <ovrin/string.h>
#include <ovrin/unaligned.h>

const u8 md5_zero_message_hash[MD5_DIGEST_SIZE] = {
	0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e,
};

namespace {

// floor(|sin(i + 1)| * 2^32).
constexpr u32 md5_k[64] = {
	0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
	0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
	0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
	0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
	0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
	0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
	0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
	0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr u8 md5_shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The four rounds of sixteen steps over one block of little-endian words.
void md5_transform(u32 *hash, const u32 *in)
{
	u32 a = hash[0], b = hash[1], c = hash[2], d = hash[3];

	for (unsigned int i = 0; i < 64; i++) {
		u32 f;
		unsigned int g;
		switch (i / 16) {
		case 0:
			f = d ^ (b & (c ^ d));
			g = i;
			break;
		case 1:
			f = c ^ (d & (b ^ c));
			g = (5 * i + 1) & 15;
			break;
		case 2:
			f = b ^ c ^ d;
			g = (3 * i + 5) & 15;
			break;
		default:
			f = c ^ (b | ~d);
			g = (7 * i) & 15;
			break;
		}
		u32 tmp = d;
		d = c;
		c = b;
		b = b + rol32(a + f + md5_k[i] + in[g], md5_shift[i / 16][i & 3]);
		a = tmp;
	}

	hash[0] += a;
	hash[1] += b;
	hash[2] += c;
	hash[3] += d;
}

struct md5_state *md5_ctx(struct shash_desc *desc)
{
	return (struct md5_state *)shash_desc_ctx(desc);
}

int md5_init(struct shash_desc *desc)
{
	struct md5_state *mctx = md5_ctx(desc);

	mctx->hash[0] = MD5_H0;
	mctx->hash[1] = MD5_H1;
	mctx->hash[2] = MD5_H2;
	mctx->hash[3] = MD5_H3;
	mctx->byte_count = 0;
	return 0;
}

// The block holds the bytes in arrival order, which on this little-endian
// processor are already the message words.
int md5_update(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	struct md5_state *mctx = md5_ctx(desc);
	u8 *block = (u8 *)mctx->block;
	unsigned int avail = sizeof(mctx->block) - (mctx->byte_count & 0x3f);

	mctx->byte_count += len;
	if (avail > len) {
		memcpy(block + sizeof(mctx->block) - avail, data, len);
		return 0;
	}
	memcpy(block + sizeof(mctx->block) - avail, data, avail);
	md5_transform(mctx->hash, mctx->block);
	data += avail;
	len -= avail;

	while (len >= sizeof(mctx->block)) {
		memcpy(block, data, sizeof(mctx->block));
		md5_transform(mctx->hash, mctx->block);
		data += sizeof(mctx->block);
		len -= sizeof(mctx->block);
	}
	memcpy(block, data, len);
	return 0;
}

int md5_final(struct shash_desc *desc, u8 *out)
{
	struct md5_state *mctx = md5_ctx(desc);
	u8 *block = (u8 *)mctx->block;
	unsigned int offset = mctx->byte_count & 0x3f;
	u8 *p = block + offset;
	int padding = 56 - (int)(offset + 1);

	*p++ = 0x80;
	if (padding < 0) {
		memset(p, 0x00, padding + 8);
		md5_transform(mctx->hash, mctx->block);
		p = block;
		padding = 56;
	}
	memset(p, 0, padding);
	mctx->block[14] = (u32)(mctx->byte_count << 3);
	mctx->block[15] = (u32)(mctx->byte_count >> 29);
	md5_transform(mctx->hash, mctx->block);

	for (int i = 0; i < MD5_HASH_WORDS; i++)
		put_unaligned_le32(mctx->hash[i], out + 4 * i);
	memzero_explicit(mctx, sizeof(*mctx));
	return 0;
}

int md5_export(struct shash_desc *desc, void *out)
{
	memcpy(out, md5_ctx(desc), sizeof(struct md5_state));
	return 0;
}

int md5_import(struct shash_desc *desc, const void *in)
{
	memcpy(md5_ctx(desc), in, sizeof(struct md5_state));
	return 0;
}

constexpr struct shash_alg make_md5()
{
	struct shash_alg alg {};
	alg.init = md5_init;
	alg.update = md5_update;
	alg.final = md5_final;
	alg.export_ = md5_export;
	alg.import = md5_import;
	alg.descsize = sizeof(struct md5_state);
	alg.digestsize = MD5_DIGEST_SIZE;
	alg.statesize = sizeof(struct md5_state);
	alg.base.cra_blocksize = MD5_HMAC_BLOCK_SIZE;
	ovrin::crypto_alg_names(alg.base, "md5", "md5-generic");
	return alg;
}

constexpr struct shash_alg md5_template = make_md5();
// Filled from the template when registered: the image's initialised data stays small.
struct shash_alg md5_alg;

} // namespace

extern "C" int md5_mod_init(void)
{
	md5_alg = md5_template;
	return crypto_register_shash(&md5_alg);
}

extern "C" void md5_mod_fini(void)
{
	crypto_unregister_shash(&md5_alg);
}

subsys_initcall(md5_mod_init);
