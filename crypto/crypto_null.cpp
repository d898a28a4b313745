// The null algorithms: a cipher, a compressor, a digest of size zero and a
// symmetric cipher that leave data as it is, and the shared default null
// symmetric cipher handle.
#include <ovrin/crypto/hash.h>
#include <ovrin/crypto/null.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/string.h>

namespace {

DEFINE_SPINLOCK(crypto_default_null_skcipher_lock);
constinit struct crypto_sync_skcipher *crypto_default_null_skcipher = nullptr;
constinit int crypto_default_null_skcipher_refcnt = 0;

int null_compress(struct crypto_tfm *, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen)
{
	if (slen > *dlen)
		return -EINVAL;
	memcpy(dst, src, slen);
	*dlen = slen;
	return 0;
}

int null_init(struct shash_desc *)
{
	return 0;
}

int null_update(struct shash_desc *, const u8 *, unsigned int)
{
	return 0;
}

int null_final(struct shash_desc *, u8 *)
{
	return 0;
}

int null_digest(struct shash_desc *, const u8 *, unsigned int, u8 *)
{
	return 0;
}

int null_hash_setkey(struct crypto_shash *, const u8 *, unsigned int)
{
	return 0;
}

int null_skcipher_setkey(struct crypto_skcipher *, const u8 *, unsigned int)
{
	return 0;
}

int null_setkey(struct crypto_tfm *, const u8 *, unsigned int)
{
	return 0;
}

void null_crypt(struct crypto_tfm *, u8 *dst, const u8 *src)
{
	memcpy(dst, src, NULL_BLOCK_SIZE);
}

int null_skcipher_crypt(struct skcipher_request *req)
{
	struct skcipher_walk walk;
	int err = skcipher_walk_virt(&walk, req, false);

	while (walk.nbytes) {
		if (walk.src.virt.addr != walk.dst.virt.addr)
			memcpy(walk.dst.virt.addr, walk.src.virt.addr, walk.nbytes);
		err = skcipher_walk_done(&walk, 0);
	}
	return err;
}

constexpr struct shash_alg make_digest_null()
{
	struct shash_alg alg {};
	alg.init = null_init;
	alg.update = null_update;
	alg.final = null_final;
	alg.digest = null_digest;
	alg.setkey = null_hash_setkey;
	alg.descsize = 0;
	alg.digestsize = NULL_DIGEST_SIZE;
	alg.base.cra_blocksize = NULL_BLOCK_SIZE;
	ovrin::crypto_alg_names(alg.base, "digest_null", "digest_null-generic");
	return alg;
}

constexpr struct skcipher_alg make_skcipher_null()
{
	struct skcipher_alg alg {};
	alg.setkey = null_skcipher_setkey;
	alg.encrypt = null_skcipher_crypt;
	alg.decrypt = null_skcipher_crypt;
	alg.min_keysize = NULL_KEY_SIZE;
	alg.max_keysize = NULL_KEY_SIZE;
	alg.ivsize = NULL_IV_SIZE;
	alg.base.cra_priority = 100;
	alg.base.cra_blocksize = NULL_BLOCK_SIZE;
	ovrin::crypto_alg_names(alg.base, "ecb(cipher_null)", "ecb-cipher_null");
	return alg;
}

constexpr struct crypto_alg make_cipher_null()
{
	struct crypto_alg alg {};
	alg.cra_flags = CRYPTO_ALG_TYPE_CIPHER;
	alg.cra_blocksize = NULL_BLOCK_SIZE;
	alg.cra_u.cipher.cia_min_keysize = NULL_KEY_SIZE;
	alg.cra_u.cipher.cia_max_keysize = NULL_KEY_SIZE;
	alg.cra_u.cipher.cia_setkey = null_setkey;
	alg.cra_u.cipher.cia_encrypt = null_crypt;
	alg.cra_u.cipher.cia_decrypt = null_crypt;
	ovrin::crypto_alg_names(alg, "cipher_null", "cipher_null-generic");
	return alg;
}

constexpr struct crypto_alg make_compress_null()
{
	struct crypto_alg alg {};
	alg.cra_flags = CRYPTO_ALG_TYPE_COMPRESS;
	alg.cra_blocksize = NULL_BLOCK_SIZE;
	alg.cra_u.compress.coa_compress = null_compress;
	alg.cra_u.compress.coa_decompress = null_compress;
	ovrin::crypto_alg_names(alg, "compress_null", "compress_null-generic");
	return alg;
}

constexpr struct shash_alg digest_null_template = make_digest_null();
constexpr struct skcipher_alg skcipher_null_template = make_skcipher_null();
constexpr struct crypto_alg null_alg_templates[] = {make_cipher_null(), make_compress_null()};

// Filled from the template when registered: the image's initialised data stays small.
struct shash_alg digest_null;
struct skcipher_alg skcipher_null;
struct crypto_alg null_algs[ARRAY_SIZE(null_alg_templates)];

} // namespace

extern "C" {

struct crypto_sync_skcipher *crypto_get_default_null_skcipher(void)
{
	spin_lock_bh(&crypto_default_null_skcipher_lock);
	struct crypto_sync_skcipher *tfm = crypto_default_null_skcipher;
	if (tfm)
		crypto_default_null_skcipher_refcnt++;
	spin_unlock_bh(&crypto_default_null_skcipher_lock);
	if (tfm)
		return tfm;

	struct crypto_sync_skcipher *ntfm = crypto_alloc_sync_skcipher("ecb(cipher_null)", 0, 0);
	if (IS_ERR(ntfm))
		return ntfm;

	spin_lock_bh(&crypto_default_null_skcipher_lock);
	tfm = crypto_default_null_skcipher;
	if (!tfm) {
		tfm = ntfm;
		ntfm = nullptr;
		crypto_default_null_skcipher = tfm;
	}
	crypto_default_null_skcipher_refcnt++;
	spin_unlock_bh(&crypto_default_null_skcipher_lock);
	// Another caller installed one meanwhile.
	if (ntfm)
		crypto_free_sync_skcipher(ntfm);
	return tfm;
}

void crypto_put_default_null_skcipher(void)
{
	struct crypto_sync_skcipher *tfm = nullptr;
	spin_lock_bh(&crypto_default_null_skcipher_lock);
	if (!--crypto_default_null_skcipher_refcnt) {
		tfm = crypto_default_null_skcipher;
		crypto_default_null_skcipher = nullptr;
	}
	spin_unlock_bh(&crypto_default_null_skcipher_lock);
	if (tfm)
		crypto_free_sync_skcipher(tfm);
}

int crypto_null_mod_init(void)
{
	digest_null = digest_null_template;
	skcipher_null = skcipher_null_template;
	for (size_t i = 0; i < ARRAY_SIZE(null_algs); i++)
		null_algs[i] = null_alg_templates[i];
	int ret = crypto_register_algs(null_algs, ARRAY_SIZE(null_algs));
	if (ret < 0)
		return ret;
	ret = crypto_register_shash(&digest_null);
	if (ret < 0)
		goto out_unregister_algs;
	ret = crypto_register_skcipher(&skcipher_null);
	if (ret < 0)
		goto out_unregister_shash;
	return 0;

out_unregister_shash:
	crypto_unregister_shash(&digest_null);
out_unregister_algs:
	crypto_unregister_algs(null_algs, ARRAY_SIZE(null_algs));
	return ret;
}

void crypto_null_mod_fini(void)
{
	crypto_unregister_algs(null_algs, ARRAY_SIZE(null_algs));
	crypto_unregister_shash(&digest_null);
	crypto_unregister_skcipher(&skcipher_null);
}

} // extern "C"

subsys_initcall(crypto_null_mod_init);
