// Single-block ciphers and legacy compression: the two kinds of algorithm
// without a front end, reached through the operations in cra_u.  Keys and
// blocks that break the alignmask are bounced.
#include <ovrin/crypto/algapi.h>
#include <ovrin/string.h>

namespace {

int setkey_unaligned(struct crypto_cipher *tfm, const u8 *key, unsigned int keylen)
{
	struct cipher_alg *cia = crypto_cipher_alg(tfm);
	unsigned long alignmask = crypto_cipher_alignmask(tfm);

	u8 *buffer = (u8 *)kmalloc(keylen + alignmask, GFP_ATOMIC);
	if (!buffer)
		return -ENOMEM;
	u8 *alignbuffer = (u8 *)(((unsigned long)buffer + alignmask) & ~alignmask);
	memcpy(alignbuffer, key, keylen);
	int ret = cia->cia_setkey(crypto_cipher_tfm(tfm), alignbuffer, keylen);
	kfree_sensitive(buffer);
	return ret;
}

void cipher_crypt_one(struct crypto_cipher *tfm, u8 *dst, const u8 *src, bool enc)
{
	unsigned long alignmask = crypto_cipher_alignmask(tfm);
	struct cipher_alg *cia = crypto_cipher_alg(tfm);
	void (*fn)(struct crypto_tfm *, u8 *, const u8 *) = enc ? cia->cia_encrypt : cia->cia_decrypt;

	if (((unsigned long)dst | (unsigned long)src) & alignmask) {
		unsigned int bs = crypto_cipher_blocksize(tfm);
		u8 buffer[MAX_CIPHER_BLOCKSIZE + MAX_CIPHER_ALIGNMASK];
		u8 *tmp = (u8 *)(((unsigned long)buffer + alignmask) & ~alignmask);

		memcpy(tmp, src, bs);
		fn(crypto_cipher_tfm(tfm), tmp, tmp);
		memcpy(dst, tmp, bs);
	} else {
		fn(crypto_cipher_tfm(tfm), dst, src);
	}
}

} // namespace

extern "C" {

int crypto_cipher_setkey(struct crypto_cipher *tfm, const u8 *key, unsigned int keylen)
{
	struct cipher_alg *cia = crypto_cipher_alg(tfm);

	if (keylen < cia->cia_min_keysize || keylen > cia->cia_max_keysize)
		return -EINVAL;
	if ((unsigned long)key & crypto_cipher_alignmask(tfm))
		return setkey_unaligned(tfm, key, keylen);
	return cia->cia_setkey(crypto_cipher_tfm(tfm), key, keylen);
}

void crypto_cipher_encrypt_one(struct crypto_cipher *tfm, u8 *dst, const u8 *src)
{
	cipher_crypt_one(tfm, dst, src, true);
}

void crypto_cipher_decrypt_one(struct crypto_cipher *tfm, u8 *dst, const u8 *src)
{
	cipher_crypt_one(tfm, dst, src, false);
}

int crypto_comp_compress(struct crypto_comp *comp, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen)
{
	struct crypto_tfm *tfm = crypto_comp_tfm(comp);
	return tfm->__crt_alg->cra_u.compress.coa_compress(tfm, src, slen, dst, dlen);
}

int crypto_comp_decompress(struct crypto_comp *comp, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen)
{
	struct crypto_tfm *tfm = crypto_comp_tfm(comp);
	return tfm->__crt_alg->cra_u.compress.coa_decompress(tfm, src, slen, dst, dlen);
}

} // extern "C"
