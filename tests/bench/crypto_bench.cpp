// Crypto benchmarks: SHA-256 per byte through the library and through a
// synchronous hash handle, the ChaCha20 block function and BLAKE2s per
// byte, and allocating and freeing a SHA-256 handle.
#include "bench.h"
#include "crypto_setup.h"
#include "../unit/image/image.h"

#include <ovrin/crypto/blake2s.h>
#include <ovrin/crypto/chacha.h>
#include <ovrin/crypto/hash.h>
#include <ovrin/crypto/internal.h>
#include <ovrin/crypto/sha2.h>

namespace {

u8 data[4096] __aligned(32);

void fill()
{
	for (unsigned int i = 0; i < sizeof data; i++)
		data[i] = u8(i * 29 + 3);
}

} // namespace

OVTEST(bench, sha256_library)
{
	fill();
	u8 out[32];
	constexpr unsigned int rounds = 4;
	ovbench_start();
	for (unsigned int i = 0; i < rounds; i++)
		sha256(data, sizeof data, out);
	ovbench_stop("sha256.library.4k", rounds * sizeof data, "byte");
	ovbench_keep(out[0]);
}

OVTEST(bench, sha256_shash)
{
	fill();
	bench_crypto_setup();
	struct crypto_shash *tfm = crypto_alloc_shash("sha256", 0, 0);
	ASSERT_TRUE(!IS_ERR(tfm));
	u8 out[32];
	constexpr unsigned int rounds = 4;
	ovbench_start();
	for (unsigned int i = 0; i < rounds; i++)
		crypto_shash_tfm_digest(tfm, data, sizeof data, out);
	ovbench_stop("sha256.shash.4k", rounds * sizeof data, "byte");
	ovbench_keep(out[0]);
	crypto_free_shash(tfm);
}

OVTEST(bench, chacha20_block)
{
	u32 state[16] = {};
	chacha_init_consts(state);
	u8 stream[CHACHA_BLOCK_SIZE];
	constexpr unsigned int blocks = 64;
	ovbench_start();
	for (unsigned int i = 0; i < blocks; i++)
		chacha_block_generic(state, stream, 20);
	ovbench_stop("chacha20.block", blocks * CHACHA_BLOCK_SIZE, "byte");
	ovbench_keep(stream[0]);
}

OVTEST(bench, blake2s)
{
	fill();
	u8 out[BLAKE2S_HASH_SIZE];
	constexpr unsigned int rounds = 4;
	ovbench_start();
	for (unsigned int i = 0; i < rounds; i++)
		blake2s(out, data, nullptr, sizeof out, sizeof data, 0);
	ovbench_stop("blake2s.4k", rounds * sizeof data, "byte");
	ovbench_keep(out[0]);
}

OVTEST(bench, alloc_free_sha256_shash)
{
	bench_crypto_setup();
	constexpr unsigned int rounds = 32;
	int errors = 0;
	ovbench_start();
	for (unsigned int i = 0; i < rounds; i++) {
		struct crypto_shash *tfm = crypto_alloc_shash("sha256", 0, 0);
		errors += IS_ERR(tfm);
		crypto_free_shash(tfm);
	}
	ovbench_stop("crypto_alloc_shash.sha256+free", rounds, "pair");
	EXPECT_EQ(errors, 0);
}
