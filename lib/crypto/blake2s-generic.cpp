// The BLAKE2s compression function: ten rounds of the G function with the
// RFC 7693 message schedule, unrolled at compile time.
#include <ovrin/bitops.h>
#include <ovrin/crypto/blake2s.h>
#include <ovrin/unaligned.h>

namespace {

constexpr u8 blake2s_sigma[10][16] = {
	{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
	{11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
	{9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
	{12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
	{6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

template <int R, int I>
__always_inline void g(u32 *v, const u32 *m, int a, int b, int c, int d)
{
	v[a] += v[b] + m[blake2s_sigma[R][2 * I]];
	v[d] = ror32(v[d] ^ v[a], 16);
	v[c] += v[d];
	v[b] = ror32(v[b] ^ v[c], 12);
	v[a] += v[b] + m[blake2s_sigma[R][2 * I + 1]];
	v[d] = ror32(v[d] ^ v[a], 8);
	v[c] += v[d];
	v[b] = ror32(v[b] ^ v[c], 7);
}

template <int R>
__always_inline void round(u32 *v, const u32 *m)
{
	g<R, 0>(v, m, 0, 4, 8, 12);
	g<R, 1>(v, m, 1, 5, 9, 13);
	g<R, 2>(v, m, 2, 6, 10, 14);
	g<R, 3>(v, m, 3, 7, 11, 15);
	g<R, 4>(v, m, 0, 5, 10, 15);
	g<R, 5>(v, m, 1, 6, 11, 12);
	g<R, 6>(v, m, 2, 7, 8, 13);
	g<R, 7>(v, m, 3, 4, 9, 14);
}

} // namespace

extern "C" {

void blake2s_compress_generic(struct blake2s_state *state, const u8 *block, size_t nblocks, const u32 inc)
{
	u32 m[16];
	u32 v[16];

	while (nblocks > 0) {
		state->t[0] += inc;
		state->t[1] += (state->t[0] < inc);

		for (int i = 0; i < 16; i++)
			m[i] = get_unaligned_le32(block + 4 * i);
		for (int i = 0; i < 8; i++)
			v[i] = state->h[i];
		v[8] = BLAKE2S_IV0;
		v[9] = BLAKE2S_IV1;
		v[10] = BLAKE2S_IV2;
		v[11] = BLAKE2S_IV3;
		v[12] = BLAKE2S_IV4 ^ state->t[0];
		v[13] = BLAKE2S_IV5 ^ state->t[1];
		v[14] = BLAKE2S_IV6 ^ state->f[0];
		v[15] = BLAKE2S_IV7 ^ state->f[1];

		round<0>(v, m);
		round<1>(v, m);
		round<2>(v, m);
		round<3>(v, m);
		round<4>(v, m);
		round<5>(v, m);
		round<6>(v, m);
		round<7>(v, m);
		round<8>(v, m);
		round<9>(v, m);

		for (int i = 0; i < 8; i++)
			state->h[i] ^= v[i] ^ v[i + 8];
		block += BLAKE2S_BLOCK_SIZE;
		--nblocks;
	}
}

// A processor-specific version may replace this name.
void blake2s_compress(struct blake2s_state *state, const u8 *block, size_t nblocks, const u32 inc)
	__attribute__((weak, alias("blake2s_compress_generic")));

} // extern "C"
