// SHA-1 (FIPS 180-4) as a synchronous hash: "sha1", priority 100, over
// the core library's compression function.
#include <ovrin/crypto/hash.h>
#include <ovrin/crypto/sha2.h>
#include <ovrin/init.h>
#include <ovrin/sha1.h>
#include <ovrin/string.h>
#include <ovrin/unaligned.h>

const u8 sha1_zero_message_hash[SHA1_DIGEST_SIZE] = {
	0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55,
	0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09,
};

namespace {

struct sha1_state *sha1_ctx(struct shash_desc *desc)
{
	return (struct sha1_state *)shash_desc_ctx(desc);
}

void sha1_blocks(struct sha1_state *sst, const u8 *src, unsigned int blocks)
{
	u32 workspace[SHA1_WORKSPACE_WORDS];
	while (blocks--) {
		sha1_transform(sst->state, (const char *)src, workspace);
		src += SHA1_BLOCK_SIZE;
	}
	// The schedule is derived from the message.
	memzero_explicit(workspace, sizeof(workspace));
}

int sha1_base_init(struct shash_desc *desc)
{
	struct sha1_state *sctx = sha1_ctx(desc);

	sctx->state[0] = SHA1_H0;
	sctx->state[1] = SHA1_H1;
	sctx->state[2] = SHA1_H2;
	sctx->state[3] = SHA1_H3;
	sctx->state[4] = SHA1_H4;
	sctx->count = 0;
	return 0;
}

int sha1_final(struct shash_desc *desc, u8 *out)
{
	struct sha1_state *sctx = sha1_ctx(desc);
	constexpr unsigned int bit_offset = SHA1_BLOCK_SIZE - 8;
	unsigned int partial = sctx->count % SHA1_BLOCK_SIZE;

	sctx->buffer[partial++] = 0x80;
	if (partial > bit_offset) {
		memset(sctx->buffer + partial, 0, SHA1_BLOCK_SIZE - partial);
		partial = 0;
		sha1_blocks(sctx, sctx->buffer, 1);
	}
	memset(sctx->buffer + partial, 0, bit_offset - partial);
	put_unaligned_be64(sctx->count << 3, sctx->buffer + bit_offset);
	sha1_blocks(sctx, sctx->buffer, 1);

	for (int i = 0; i < SHA1_DIGEST_SIZE / 4; i++)
		put_unaligned_be32(sctx->state[i], out + 4 * i);
	memzero_explicit(sctx, sizeof(*sctx));
	return 0;
}

constexpr struct shash_alg make_sha1()
{
	struct shash_alg alg {};
	alg.init = sha1_base_init;
	alg.update = crypto_sha1_update;
	alg.final = sha1_final;
	alg.finup = crypto_sha1_finup;
	alg.descsize = sizeof(struct sha1_state);
	alg.digestsize = SHA1_DIGEST_SIZE;
	alg.base.cra_blocksize = SHA1_BLOCK_SIZE;
	alg.base.cra_priority = 100;
	ovrin::crypto_alg_names(alg.base, "sha1", "sha1-generic");
	return alg;
}

constexpr struct shash_alg sha1_template = make_sha1();
// Filled from the template when registered: the image's initialised data stays small.
struct shash_alg sha1_alg;

} // namespace

extern "C" {

int crypto_sha1_update(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	struct sha1_state *sctx = sha1_ctx(desc);
	ovrin::sha_buffered_update(sctx->count, sctx->buffer, data, len,
				   [sctx](const u8 *p, unsigned int n) { sha1_blocks(sctx, p, n); });
	return 0;
}

int crypto_sha1_finup(struct shash_desc *desc, const u8 *data, unsigned int len, u8 *out)
{
	crypto_sha1_update(desc, data, len);
	return sha1_final(desc, out);
}

int sha1_generic_mod_init(void)
{
	sha1_alg = sha1_template;
	return crypto_register_shash(&sha1_alg);
}

void sha1_generic_mod_fini(void)
{
	crypto_unregister_shash(&sha1_alg);
}

} // extern "C"

subsys_initcall(sha1_generic_mod_init);
