// The public-key subtype: every operation of an asymmetric key through a
// public-key cipher handle of the crypto API, chosen from the encoding
// and hash ("pkcs1" gives pkcs1pad(rsa,<hash>)).
#include <ovrin/bug.h>
#include <ovrin/crypto/akcipher.h>
#include <ovrin/crypto/public_key.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/scatterlist.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

const struct asymmetric_key_subtype public_key_subtype = {
	.owner = nullptr,
	.name = "public_key",
	.name_len = sizeof("public_key") - 1,
	.describe = public_key_describe,
	.destroy = public_key_destroy,
	.query = software_key_query,
	.eds_op = software_key_eds_op,
	.verify_signature = public_key_verify_signature_2,
};
EXPORT_SYMBOL_GPL(public_key_subtype);

namespace {

// The key as the cipher's set-key operation takes it: the key bytes, the
// algorithm OID and the parameters' length (machine order), the parameters.
u8 *pkey_pack_u32(u8 *dst, u32 val)
{
	memcpy(dst, &val, sizeof(val));
	return dst + sizeof(val);
}

int set_key(struct crypto_akcipher *tfm, const struct public_key *pkey, u8 *buf)
{
	memcpy(buf, pkey->key, pkey->keylen);
	u8 *ptr = buf + pkey->keylen;
	ptr = pkey_pack_u32(ptr, pkey->algo);
	ptr = pkey_pack_u32(ptr, pkey->paramlen);
	if (pkey->paramlen)
		memcpy(ptr, pkey->params, pkey->paramlen);
	return pkey->key_is_private ? crypto_akcipher_set_priv_key(tfm, buf, pkey->keylen)
				    : crypto_akcipher_set_pub_key(tfm, buf, pkey->keylen);
}

// The handle of the cipher a key and an encoding call for, its key set.
struct crypto_akcipher *keyed_handle(const struct public_key *pkey, const char *encoding, const char *hash_algo,
				     u8 **buf, size_t extra)
{
	char alg_name[128];
	int ret = software_key_determine_akcipher(encoding, hash_algo, pkey, alg_name);
	if (ret < 0)
		return static_cast<struct crypto_akcipher *>(ERR_PTR(ret));
	struct crypto_akcipher *tfm = crypto_alloc_akcipher(alg_name, 0, 0);
	if (IS_ERR(tfm))
		return tfm;
	size_t keylen = pkey->keylen + sizeof(u32) * 2 + pkey->paramlen;
	*buf = static_cast<u8 *>(kmalloc(keylen > extra ? keylen : extra, GFP_KERNEL));
	if (!*buf) {
		crypto_free_akcipher(tfm);
		return static_cast<struct crypto_akcipher *>(ERR_PTR(-ENOMEM));
	}
	ret = set_key(tfm, pkey, *buf);
	if (ret) {
		kfree(*buf);
		crypto_free_akcipher(tfm);
		return static_cast<struct crypto_akcipher *>(ERR_PTR(ret));
	}
	return tfm;
}

} // namespace

extern "C" {

void public_key_free(struct public_key *key)
{
	if (!key)
		return;
	kfree_sensitive(key->key);
	kfree(key->params);
	kfree(key);
}
EXPORT_SYMBOL_GPL(public_key_free);

void public_key_signature_free(struct public_key_signature *sig)
{
	if (!sig)
		return;
	for (auto *id : sig->auth_ids)
		kfree(id);
	kfree(sig->s);
	kfree(sig->digest);
	kfree(sig);
}
EXPORT_SYMBOL_GPL(public_key_signature_free);

void public_key_describe(const struct key *asymmetric_key, struct seq_file *m)
{
	auto *key = static_cast<const struct public_key *>(asymmetric_key->payload.data[asym_crypto]);
	if (key)
		seq_printf(m, "%s.%s", key->id_type, key->pkey_algo);
}

void public_key_destroy(void *payload0, void *payload3)
{
	public_key_free(static_cast<struct public_key *>(payload0));
	public_key_signature_free(static_cast<struct public_key_signature *>(payload3));
}

int software_key_determine_akcipher(const char *encoding, const char *hash_algo, const struct public_key *pkey,
				    char alg_name[128])
{
	int n;
	if (encoding && strcmp(encoding, "pkcs1") == 0) {
		if (!hash_algo)
			n = snprintf(alg_name, 128, "pkcs1pad(%s)", pkey->pkey_algo);
		else
			n = snprintf(alg_name, 128, "pkcs1pad(%s,%s)", pkey->pkey_algo, hash_algo);
		return n >= 128 ? -EINVAL : 0;
	}
	if (encoding && strcmp(encoding, "raw") == 0) {
		n = snprintf(alg_name, 128, "%s", pkey->pkey_algo);
		return n >= 128 ? -EINVAL : 0;
	}
	return -ENOPKG;
}

int software_key_query(const struct kernel_pkey_params *params, struct kernel_pkey_query *info)
{
	auto *pkey = static_cast<const struct public_key *>(params->key->payload.data[asym_crypto]);
	u8 *buf;
	struct crypto_akcipher *tfm = keyed_handle(pkey, params->encoding, params->hash_algo, &buf, 0);
	if (IS_ERR(tfm))
		return PTR_ERR(tfm);
	unsigned int len = crypto_akcipher_maxsize(tfm);
	info->key_size = len * 8;
	info->max_data_size = static_cast<u16>(len);
	info->max_sig_size = static_cast<u16>(len);
	info->max_enc_size = static_cast<u16>(len);
	info->max_dec_size = static_cast<u16>(len);
	info->supported_ops = KEYCTL_SUPPORTS_ENCRYPT | KEYCTL_SUPPORTS_VERIFY;
	if (pkey->key_is_private)
		info->supported_ops |= KEYCTL_SUPPORTS_DECRYPT | KEYCTL_SUPPORTS_SIGN;
	kfree(buf);
	crypto_free_akcipher(tfm);
	return 0;
}

int software_key_eds_op(struct kernel_pkey_params *params, const void *in, void *out)
{
	auto *pkey = static_cast<const struct public_key *>(params->key->payload.data[asym_crypto]);
	struct crypto_wait cwait;
	struct scatterlist in_sg, out_sg;
	u8 *buf;
	int ret;

	struct crypto_akcipher *tfm = keyed_handle(pkey, params->encoding, params->hash_algo, &buf, 0);
	if (IS_ERR(tfm))
		return PTR_ERR(tfm);
	struct akcipher_request *req = akcipher_request_alloc(tfm, GFP_KERNEL);
	if (!req) {
		ret = -ENOMEM;
		goto out;
	}
	crypto_init_wait(&cwait);
	sg_init_one(&in_sg, in, params->in_len);
	sg_init_one(&out_sg, out, params->out_len);
	akcipher_request_set_crypt(req, &in_sg, &out_sg, params->in_len, params->out_len);
	akcipher_request_set_callback(req, CRYPTO_TFM_REQ_MAY_BACKLOG | CRYPTO_TFM_REQ_MAY_SLEEP, crypto_req_done,
				      &cwait);
	switch (params->op) {
	case kernel_pkey_encrypt:
		ret = crypto_akcipher_encrypt(req);
		break;
	case kernel_pkey_decrypt:
		ret = crypto_akcipher_decrypt(req);
		break;
	case kernel_pkey_sign:
		ret = crypto_akcipher_sign(req);
		break;
	default:
		BUG();
	}
	ret = crypto_wait_req(ret, &cwait);
	if (ret == 0)
		ret = static_cast<int>(req->dst_len);
	akcipher_request_free(req);
out:
	kfree(buf);
	crypto_free_akcipher(tfm);
	return ret;
}

int public_key_verify_signature(const struct public_key *pkey, const struct public_key_signature *sig)
{
	struct crypto_wait cwait;
	struct scatterlist src_sg;
	u8 *buf;
	int ret;

	BUG_ON(!pkey);
	BUG_ON(!sig);
	BUG_ON(!sig->s);

	struct crypto_akcipher *tfm =
		keyed_handle(pkey, sig->encoding, sig->hash_algo, &buf, sig->s_size + sig->digest_size);
	if (IS_ERR(tfm))
		return PTR_ERR(tfm);
	struct akcipher_request *req = nullptr;
	if (strcmp(pkey->pkey_algo, "sm2") == 0 && sig->data_size) {
		ret = -ENOTSUPP;
		goto out;
	}
	req = akcipher_request_alloc(tfm, GFP_KERNEL);
	if (!req) {
		ret = -ENOMEM;
		goto out;
	}
	memcpy(buf, sig->s, sig->s_size);
	memcpy(buf + sig->s_size, sig->digest, sig->digest_size);
	sg_init_one(&src_sg, buf, sig->s_size + sig->digest_size);
	akcipher_request_set_crypt(req, &src_sg, nullptr, sig->s_size, sig->digest_size);
	crypto_init_wait(&cwait);
	akcipher_request_set_callback(req, CRYPTO_TFM_REQ_MAY_BACKLOG | CRYPTO_TFM_REQ_MAY_SLEEP, crypto_req_done,
				      &cwait);
	ret = crypto_wait_req(crypto_akcipher_verify(req), &cwait);
	akcipher_request_free(req);
out:
	kfree(buf);
	crypto_free_akcipher(tfm);
	if (WARN_ON_ONCE(ret > 0))
		ret = -EINVAL;
	return ret;
}
EXPORT_SYMBOL_GPL(public_key_verify_signature);

int public_key_verify_signature_2(const struct key *key, const struct public_key_signature *sig)
{
	return public_key_verify_signature(static_cast<const struct public_key *>(key->payload.data[asym_crypto]), sig);
}

} // extern "C"
