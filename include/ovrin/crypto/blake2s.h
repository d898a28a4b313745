// BLAKE2s (RFC 7693), plain or keyed, with incremental update and
// finalisation on a caller-owned state.  No allocation, no sleeping:
// callable in any context.
#pragma once

#include <ovrin/bug.h>
#include <ovrin/compiler.h>
#include <ovrin/string.h>
#include <ovrin/types.h>

enum blake2s_lengths {
	BLAKE2S_BLOCK_SIZE = 64,
	BLAKE2S_HASH_SIZE = 32,
	BLAKE2S_KEY_SIZE = 32,

	BLAKE2S_128_HASH_SIZE = 16,
	BLAKE2S_160_HASH_SIZE = 20,
	BLAKE2S_224_HASH_SIZE = 28,
	BLAKE2S_256_HASH_SIZE = 32,
};

struct blake2s_state {
	u32 h[8];
	u32 t[2]; // bytes compressed so far, low word first
	u32 f[2]; // finalisation flags
	u8 buf[BLAKE2S_BLOCK_SIZE];
	unsigned int buflen;
	unsigned int outlen;
};

enum blake2s_iv {
	BLAKE2S_IV0 = 0x6A09E667U,
	BLAKE2S_IV1 = 0xBB67AE85U,
	BLAKE2S_IV2 = 0x3C6EF372U,
	BLAKE2S_IV3 = 0xA54FF53AU,
	BLAKE2S_IV4 = 0x510E527FU,
	BLAKE2S_IV5 = 0x9B05688CU,
	BLAKE2S_IV6 = 0x1F83D9ABU,
	BLAKE2S_IV7 = 0x5BE0CD19U,
};

__BEGIN_DECLS
void blake2s_update(struct blake2s_state *state, const u8 *in, size_t inlen);
// Writes outlen digest bytes and wipes the state.
void blake2s_final(struct blake2s_state *state, u8 *out);
// Compresses nblocks blocks, adding inc to the byte count before each.
void blake2s_compress_generic(struct blake2s_state *state, const u8 *block, size_t nblocks, const u32 inc);
// The name update and final use: the generic one unless a processor's
// own version replaces it.
void blake2s_compress(struct blake2s_state *state, const u8 *block, size_t nblocks, const u32 inc);
__END_DECLS

inline void __blake2s_init(struct blake2s_state *state, size_t outlen, const void *key, size_t keylen)
{
	state->h[0] = BLAKE2S_IV0 ^ (0x01010000 | keylen << 8 | outlen);
	state->h[1] = BLAKE2S_IV1;
	state->h[2] = BLAKE2S_IV2;
	state->h[3] = BLAKE2S_IV3;
	state->h[4] = BLAKE2S_IV4;
	state->h[5] = BLAKE2S_IV5;
	state->h[6] = BLAKE2S_IV6;
	state->h[7] = BLAKE2S_IV7;
	state->t[0] = 0;
	state->t[1] = 0;
	state->f[0] = 0;
	state->f[1] = 0;
	state->buflen = 0;
	state->outlen = outlen;
	// A key is the first block of the message.
	if (keylen) {
		memcpy(state->buf, key, keylen);
		memset(&state->buf[keylen], 0, BLAKE2S_BLOCK_SIZE - keylen);
		state->buflen = BLAKE2S_BLOCK_SIZE;
	}
}

inline void blake2s_init(struct blake2s_state *state, const size_t outlen)
{
	__blake2s_init(state, outlen, nullptr, 0);
}

inline void blake2s_init_key(struct blake2s_state *state, const size_t outlen, const void *key, const size_t keylen)
{
	WARN_ON(!outlen || outlen > BLAKE2S_HASH_SIZE || !key || !keylen || keylen > BLAKE2S_KEY_SIZE);
	__blake2s_init(state, outlen, key, keylen);
}

inline void blake2s(u8 *out, const u8 *in, const u8 *key, const size_t outlen, const size_t inlen, const size_t keylen)
{
	struct blake2s_state state;

	WARN_ON((!in && inlen > 0) || !out || !outlen || outlen > BLAKE2S_HASH_SIZE || keylen > BLAKE2S_KEY_SIZE ||
		(!key && keylen));
	__blake2s_init(&state, outlen, key, keylen);
	blake2s_update(&state, in, inlen);
	blake2s_final(&state, out);
}
