// SHA-256 and SHA-224 (FIPS 180-4) as synchronous hashes, priority 100,
// over the SHA-256 library; they share everything but the initial values.
#include <ovrin/crypto/hash.h>
#include <ovrin/crypto/sha2.h>
#include <ovrin/init.h>

const u8 sha224_zero_message_hash[SHA224_DIGEST_SIZE] = {
	0xd1, 0x4a, 0x02, 0x8c, 0x2a, 0x3a, 0x2b, 0xc9, 0x47, 0x61, 0x02, 0xbb, 0x28, 0x82,
	0x34, 0xc4, 0x15, 0xa2, 0xb0, 0x1f, 0x82, 0x8e, 0xa6, 0x2a, 0xc5, 0xb3, 0xe4, 0x2f,
};

const u8 sha256_zero_message_hash[SHA256_DIGEST_SIZE] = {
	0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4, 0xc8, 0x99, 0x6f, 0xb9, 0x24,
	0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b, 0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55,
};

namespace {

struct sha256_state *sha256_ctx(struct shash_desc *desc)
{
	return (struct sha256_state *)shash_desc_ctx(desc);
}

int crypto_sha256_init(struct shash_desc *desc)
{
	sha256_init(sha256_ctx(desc));
	return 0;
}

int crypto_sha224_init(struct shash_desc *desc)
{
	sha224_init(sha256_ctx(desc));
	return 0;
}

int crypto_sha256_final(struct shash_desc *desc, u8 *out)
{
	if (crypto_shash_digestsize(desc->tfm) == SHA224_DIGEST_SIZE)
		sha224_final(sha256_ctx(desc), out);
	else
		sha256_final(sha256_ctx(desc), out);
	return 0;
}

constexpr struct shash_alg make_sha2(int (*init)(struct shash_desc *), unsigned int digestsize)
{
	struct shash_alg alg {};
	alg.init = init;
	alg.update = crypto_sha256_update;
	alg.final = crypto_sha256_final;
	alg.finup = crypto_sha256_finup;
	alg.descsize = sizeof(struct sha256_state);
	alg.digestsize = digestsize;
	alg.base.cra_blocksize = SHA256_BLOCK_SIZE;
	alg.base.cra_priority = 100;
	if (digestsize == SHA256_DIGEST_SIZE)
		ovrin::crypto_alg_names(alg.base, "sha256", "sha256-generic");
	else
		ovrin::crypto_alg_names(alg.base, "sha224", "sha224-generic");
	return alg;
}

constexpr struct shash_alg sha256_templates[2] = {
	make_sha2(crypto_sha256_init, SHA256_DIGEST_SIZE),
	make_sha2(crypto_sha224_init, SHA224_DIGEST_SIZE),
};

// Filled from the template when registered: the image's initialised data stays small.
struct shash_alg sha256_algs[2];

} // namespace

extern "C" {

int crypto_sha256_update(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	sha256_update(sha256_ctx(desc), data, len);
	return 0;
}

int crypto_sha256_finup(struct shash_desc *desc, const u8 *data, unsigned int len, u8 *out)
{
	sha256_update(sha256_ctx(desc), data, len);
	return crypto_sha256_final(desc, out);
}

int sha256_generic_mod_init(void)
{
	for (size_t i = 0; i < ARRAY_SIZE(sha256_algs); i++)
		sha256_algs[i] = sha256_templates[i];
	return crypto_register_shashes(sha256_algs, ARRAY_SIZE(sha256_algs));
}

void sha256_generic_mod_fini(void)
{
	crypto_unregister_shashes(sha256_algs, ARRAY_SIZE(sha256_algs));
}

} // extern "C"

subsys_initcall(sha256_generic_mod_init);
