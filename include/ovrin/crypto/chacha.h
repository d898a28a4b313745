// The ChaCha block function (20 rounds as in RFC 7539, or 12) and HChaCha,
// on a caller-built state of sixteen words: constants, key, block counter,
// nonce.  No allocation, no sleeping: callable in any context.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define CHACHA_IV_SIZE 16
#define CHACHA_KEY_SIZE 32
#define CHACHA_BLOCK_SIZE 64
#define CHACHAPOLY_IV_SIZE 12
#define CHACHA_STATE_WORDS 16
#define HCHACHA_OUT_SIZE 32

// "expand 32-byte k"
enum chacha_constants {
	CHACHA_CONSTANT_EXPA = 0x61707865U,
	CHACHA_CONSTANT_ND_3 = 0x3320646eU,
	CHACHA_CONSTANT_2_BY = 0x79622d32U,
	CHACHA_CONSTANT_TE_K = 0x6b206574U,
};

__BEGIN_DECLS
// One 64-byte key-stream block; the block counter (word 12) goes up by
// one, without carry into word 13.
void chacha_block_generic(u32 *state, u8 *stream, int nrounds);
// Words 0-3 and 12-15 of the permuted state, without the final addition;
// the state is left as it was.
void hchacha_block_generic(const u32 *state, u32 *out, int nrounds);
__END_DECLS

inline void chacha_init_consts(u32 *state)
{
	state[0] = CHACHA_CONSTANT_EXPA;
	state[1] = CHACHA_CONSTANT_ND_3;
	state[2] = CHACHA_CONSTANT_2_BY;
	state[3] = CHACHA_CONSTANT_TE_K;
}
