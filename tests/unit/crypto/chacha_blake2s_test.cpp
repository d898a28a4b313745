// The ChaCha block function and HChaCha against RFC 7539 and the XChaCha
// draft, the counter wrap, and BLAKE2s against RFC 7693 and the keyed
// known-answer vectors, fed in pieces around the block size.
#include "crypto_fixture.h"

#include <ovrin/crypto/blake2s.h>
#include <ovrin/crypto/chacha.h>
#include <ovrin/sprintf.h>
#include <ovrin/unaligned.h>

using namespace cryptotest;

namespace {

// Key 00..1f and the 96-bit nonce of RFC 7539 2.3.2.
void rfc_state(u32 *state, u32 counter, const char *nonce_hex)
{
	u8 key[32], nonce[16];
	for (int i = 0; i < 32; i++)
		key[i] = u8(i);
	size_t n = unhex(nonce_hex, nonce);
	chacha_init_consts(state);
	for (int i = 0; i < 8; i++)
		state[4 + i] = get_unaligned_le32(key + 4 * i);
	unsigned int first = n == 16 ? 12 : 13;
	if (n == 12)
		state[12] = counter;
	for (unsigned int i = 0; i < n / 4; i++)
		state[first + i] = get_unaligned_le32(nonce + 4 * i);
}

} // namespace

OVTEST(crypto_chacha, rfc7539_block_and_counter)
{
	struct {
		u32 counter;
		int rounds;
		const char *stream;
	} cases[] = {
		{1, 20,
		 "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
		 "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"},
		// The last counter value: the next block wraps without a carry.
		{0xffffffff, 20,
		 "ff2941b8d740f6cbb50936bf997ebd5218cb108dc53f41c64841d0218167430c"
		 "a03b770ca74ccb642a28194d1dedd2ed13151e25ec5d7faeb6d060bfb7e6b146"},
		{1, 12,
		 "7f8b136677c73799e3e7777d16e6d8ccc787ce39694990c628e087029ce9190b"
		 "da4be31ac3fe2102a9ad737cf82fa3b06e68b63371c65c827299040ade1ba8a0"},
	};
	for (auto &c : cases) {
		u32 state[16];
		u8 stream[64], want[64];
		rfc_state(state, c.counter, "000000090000004a00000000");
		u32 word13 = state[13];
		unhex(c.stream, want);
		chacha_block_generic(state, stream, c.rounds);
		EXPECT_EQ(memcmp(stream, want, 64), 0);
		EXPECT_EQ(state[12], c.counter + 1);
		EXPECT_EQ(state[13], word13);
	}
}

OVTEST(crypto_chacha, hchacha)
{
	u32 state[16], out[8];
	rfc_state(state, 0, "000000090000004a0000000031415927");
	u32 before[16];
	memcpy(before, state, sizeof before);
	hchacha_block_generic(state, out, 20);
	const u32 want[8] = {0x423b4182, 0xfe7bb227, 0x50420ed3, 0x737d878a,
			     0xd5e4f9a0, 0x53a8748a, 0x13c42ec1, 0xdcecd326};
	EXPECT_EQ(memcmp(out, want, sizeof want), 0);
	EXPECT_EQ(memcmp(state, before, sizeof before), 0);
}

namespace {

// The digest of in fed in pieces of at most piece bytes (0: at once);
// whether final left the state all zero.
bool blake2s_pieces(u8 *out, const u8 *in, size_t inlen, const u8 *key, size_t keylen, size_t piece)
{
	struct blake2s_state st;
	if (keylen)
		blake2s_init_key(&st, BLAKE2S_HASH_SIZE, key, keylen);
	else
		blake2s_init(&st, BLAKE2S_HASH_SIZE);
	for (size_t done = 0; done < inlen;) {
		size_t n = piece && piece < inlen - done ? piece : inlen - done;
		blake2s_update(&st, in + done, n);
		done += n;
	}
	blake2s_final(&st, out);
	return !memchr_inv(&st, 0, sizeof st);
}

constexpr size_t blake_pieces[] = {0, 1, 63, 64, 65};

} // namespace

OVTEST(crypto_blake2s, rfc7693_and_keyed_vectors_in_pieces)
{
	u8 key[32], in[256];
	for (int i = 0; i < 32; i++)
		key[i] = u8(i);
	for (int i = 0; i < 256; i++)
		in[i] = u8(i);

	struct {
		const u8 *in;
		size_t inlen, keylen;
		const char *digest;
	} cases[] = {
		{(const u8 *)"", 0, 0, "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9"},
		{(const u8 *)"abc", 3, 0, "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982"},
		// Keyed known answers: key 00..1f, message 00..n-1.
		{in, 0, 32, "48a8997da407876b3d79c0d92325ad3b89cbb754d86ab71aee047ad345fd2c49"},
		{in, 1, 32, "40d15fee7c328830166ac3f918650f807e7e01e177258cdc0a39b11f598066f1"},
		{in, 64, 32, "8975b0577fd35566d750b362b0897a26c399136df07bababbde6203ff2954ed4"},
		{in, 255, 32, "3fb735061abc519dfe979e54c1ee5bfad0a9d858b3315bad34bde999efd724dd"},
	};
	for (auto &c : cases) {
		u8 want[32], got[32];
		unhex(c.digest, want);
		for (size_t piece : blake_pieces) {
			char ctx[40];
			snprintf(ctx, sizeof ctx, "len %u key %u piece %u", (unsigned)c.inlen, (unsigned)c.keylen,
				 (unsigned)piece);
			t->context = ctx;
			EXPECT_TRUE(blake2s_pieces(got, c.in, c.inlen, key, c.keylen, piece));
			EXPECT_EQ(memcmp(got, want, 32), 0);
		}
		u8 once[32];
		blake2s(once, c.in, c.keylen ? key : nullptr, 32, c.inlen, c.keylen);
		EXPECT_EQ(memcmp(once, want, 32), 0);
	}

	// A shorter digest is a prefix only in length: the length is hashed in.
	u8 d16[16], d32[32];
	blake2s(d16, in, nullptr, 16, 3, 0);
	blake2s(d32, in, nullptr, 32, 3, 0);
	EXPECT_NE(memcmp(d16, d32, 16), 0);
}
