// SHA-1 and SHA-224/256 (FIPS 180-4): sizes, the descriptor states shared
// by every implementation of these digests, and the SHA-256 library that
// code outside the crypto API calls on memory directly.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/string.h>
#include <ovrin/types.h>

#define SHA1_DIGEST_SIZE 20
#define SHA1_BLOCK_SIZE 64
#define SHA224_DIGEST_SIZE 28
#define SHA224_BLOCK_SIZE 64
#define SHA256_DIGEST_SIZE 32
#define SHA256_BLOCK_SIZE 64

#define SHA1_H0 0x67452301UL
#define SHA1_H1 0xefcdab89UL
#define SHA1_H2 0x98badcfeUL
#define SHA1_H3 0x10325476UL
#define SHA1_H4 0xc3d2e1f0UL

#define SHA224_H0 0xc1059ed8UL
#define SHA224_H1 0x367cd507UL
#define SHA224_H2 0x3070dd17UL
#define SHA224_H3 0xf70e5939UL
#define SHA224_H4 0xffc00b31UL
#define SHA224_H5 0x68581511UL
#define SHA224_H6 0x64f98fa7UL
#define SHA224_H7 0xbefa4fa4UL

#define SHA256_H0 0x6a09e667UL
#define SHA256_H1 0xbb67ae85UL
#define SHA256_H2 0x3c6ef372UL
#define SHA256_H3 0xa54ff53aUL
#define SHA256_H4 0x510e527fUL
#define SHA256_H5 0x9b05688cUL
#define SHA256_H6 0x1f83d9abUL
#define SHA256_H7 0x5be0cd19UL

// The exported state of the crypto API's SHA-1: byte for byte.
struct sha1_state {
	u32 state[SHA1_DIGEST_SIZE / 4];
	u64 count;
	u8 buffer[SHA1_BLOCK_SIZE];
};
static_assert(sizeof(struct sha1_state) == 96 && __builtin_offsetof(struct sha1_state, count) == 24 &&
		      __builtin_offsetof(struct sha1_state, buffer) == 32,
	      "sha1_state layout");

struct sha256_state {
	u32 state[SHA256_DIGEST_SIZE / 4];
	u64 count;
	u8 buf[SHA256_BLOCK_SIZE];
};
static_assert(sizeof(struct sha256_state) == 104 && __builtin_offsetof(struct sha256_state, count) == 32 &&
		      __builtin_offsetof(struct sha256_state, buf) == 40,
	      "sha256_state layout");

struct shash_desc;

extern const u8 sha1_zero_message_hash[SHA1_DIGEST_SIZE];
extern const u8 sha224_zero_message_hash[SHA224_DIGEST_SIZE];
extern const u8 sha256_zero_message_hash[SHA256_DIGEST_SIZE];

__BEGIN_DECLS
// Pieces for other implementations of these digests over a descriptor
// whose state is the layout above.
int crypto_sha1_update(struct shash_desc *desc, const u8 *data, unsigned int len);
int crypto_sha1_finup(struct shash_desc *desc, const u8 *data, unsigned int len, u8 *out);
int crypto_sha256_update(struct shash_desc *desc, const u8 *data, unsigned int len);
// Writes 28 or 32 bytes, by the descriptor's handle.
int crypto_sha256_finup(struct shash_desc *desc, const u8 *data, unsigned int len, u8 *out);

// The SHA-256 library: the caller sets the initial state (sha256_init).
void sha256_update(struct sha256_state *sctx, const u8 *data, unsigned int len);
void sha224_update(struct sha256_state *sctx, const u8 *data, unsigned int len);
// Pads, writes the digest and wipes the state.
void sha256_final(struct sha256_state *sctx, u8 *out);
void sha224_final(struct sha256_state *sctx, u8 *out);
void sha256(const u8 *data, unsigned int len, u8 *out);

int sha1_generic_mod_init(void);
void sha1_generic_mod_fini(void);
int sha256_generic_mod_init(void);
void sha256_generic_mod_fini(void);
__END_DECLS

inline void sha256_init(struct sha256_state *sctx)
{
	sctx->state[0] = SHA256_H0;
	sctx->state[1] = SHA256_H1;
	sctx->state[2] = SHA256_H2;
	sctx->state[3] = SHA256_H3;
	sctx->state[4] = SHA256_H4;
	sctx->state[5] = SHA256_H5;
	sctx->state[6] = SHA256_H6;
	sctx->state[7] = SHA256_H7;
	sctx->count = 0;
}

inline void sha224_init(struct sha256_state *sctx)
{
	sctx->state[0] = SHA224_H0;
	sctx->state[1] = SHA224_H1;
	sctx->state[2] = SHA224_H2;
	sctx->state[3] = SHA224_H3;
	sctx->state[4] = SHA224_H4;
	sctx->state[5] = SHA224_H5;
	sctx->state[6] = SHA224_H6;
	sctx->state[7] = SHA224_H7;
	sctx->count = 0;
}

#ifdef __cplusplus
namespace ovrin {

// The input buffering of both families: a partial block is filled up and
// compressed, whole blocks are compressed straight from the caller's
// memory, and the tail waits in buf.  blocks(data, n) compresses n blocks.
template <class Blocks>
inline void sha_buffered_update(u64 &count, u8 *buf, const u8 *data, unsigned int len, Blocks blocks)
{
	constexpr unsigned int block_size = 64;
	unsigned int partial = count % block_size;

	count += len;
	if (partial + len >= block_size) {
		if (partial) {
			unsigned int p = block_size - partial;
			memcpy(buf + partial, data, p);
			data += p;
			len -= p;
			blocks(buf, 1);
		}
		unsigned int nblocks = len / block_size;
		len %= block_size;
		if (nblocks) {
			blocks(data, nblocks);
			data += nblocks * block_size;
		}
		partial = 0;
	}
	if (len)
		memcpy(buf + partial, data, len);
}

} // namespace ovrin
#endif
