// keyctl's Diffie-Hellman computation: base^x mod p from three "user"
// keys the caller may read, returned as it stands or run through the
// counter-mode single-step KDF over a hash the caller names.
#include "internal.h"

#include <ovrin/crypto.h>
#include <ovrin/crypto/dh.h>
#include <ovrin/crypto/hash.h>
#include <ovrin/crypto/kpp.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/scatterlist.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <ovrin/user_key.h>
#include <uapi/ovrin/keyctl.h>

namespace {

constexpr size_t KEYCTL_KDF_MAX_OUTPUT_LEN = 1024;
constexpr size_t KEYCTL_KDF_MAX_OI_LEN = 64;

// The KDF hash's descriptor, its state behind it.
using kdf_sdesc = struct shash_desc;

// The payload of one user key, copied; its length or an error.
ssize_t dh_data_from_key(key_serial_t keyid, u8 **data)
{
	key_ref_t key_ref = lookup_user_key(keyid, 0, KEY_NEED_READ);
	if (IS_ERR(key_ref))
		return -ENOKEY;
	struct key *key = key_ref_to_ptr(key_ref);
	ssize_t ret = -EOPNOTSUPP;
	if (key->type == &key_type_user) {
		down_read(&key->sem);
		if (key_validate(key) == 0) {
			const struct user_key_payload *status = user_key_payload_locked(key);
			u8 *duplicate = static_cast<u8 *>(kmemdup(status->data, status->datalen, GFP_KERNEL));
			if (duplicate) {
				*data = duplicate;
				ret = status->datalen;
			} else {
				ret = -ENOMEM;
			}
		}
		up_read(&key->sem);
	}
	key_put(key);
	return ret;
}

void kdf_dealloc(kdf_sdesc *sdesc)
{
	if (!sdesc)
		return;
	if (sdesc->tfm)
		crypto_free_shash(sdesc->tfm);
	kfree_sensitive(sdesc);
}

int kdf_alloc(kdf_sdesc **sdesc_ret, const char *hashname)
{
	struct crypto_shash *tfm = crypto_alloc_shash(hashname, 0, 0);
	if (IS_ERR(tfm)) {
		pr_info("could not allocate digest TFM handle %s\n", hashname);
		return int(PTR_ERR(tfm));
	}
	if (crypto_shash_digestsize(tfm) == 0) {
		crypto_free_shash(tfm);
		return -EINVAL;
	}
	auto *sdesc =
		static_cast<kdf_sdesc *>(kmalloc(sizeof(struct shash_desc) + crypto_shash_descsize(tfm), GFP_KERNEL));
	if (!sdesc) {
		crypto_free_shash(tfm);
		return -ENOMEM;
	}
	sdesc->tfm = tfm;
	*sdesc_ret = sdesc;
	return 0;
}

// K(i) = H(counter_i || zeroes || src), counter from 1, big-endian, until
// dlen bytes (a whole number of digests) are written.
int kdf_ctr(kdf_sdesc *sdesc, const u8 *src, unsigned int slen, u8 *dst, unsigned int dlen, unsigned int zlen)
{
	struct shash_desc *desc = sdesc;
	unsigned int h = crypto_shash_digestsize(desc->tfm);
	static const u8 zeroes[32] = {};
	u32 counter = 1;
	int err = 0;

	while (dlen) {
		err = crypto_shash_init(desc);
		if (err)
			goto err;
		{
			const u8 ctr[4] = {u8(counter >> 24), u8(counter >> 16), u8(counter >> 8), u8(counter)};
			err = crypto_shash_update(desc, ctr, sizeof ctr);
			if (err)
				goto err;
		}
		for (unsigned int left = zlen; left;) {
			unsigned int n = left < sizeof zeroes ? left : unsigned(sizeof zeroes);
			err = crypto_shash_update(desc, zeroes, n);
			if (err)
				goto err;
			left -= n;
		}
		if (src && slen) {
			err = crypto_shash_update(desc, src, slen);
			if (err)
				goto err;
		}
		err = crypto_shash_final(desc, dst);
		if (err)
			goto err;
		dlen -= h;
		dst += h;
		counter++;
	}
	return 0;
err:
	memset(dst, 0, dlen);
	return err;
}

int keyctl_dh_compute_kdf(kdf_sdesc *sdesc, user_ptr<char> buffer, size_t buflen, const u8 *kbuf, size_t kbuflen,
			  size_t lzero)
{
	unsigned int h = crypto_shash_digestsize(sdesc->tfm);
	size_t outbuf_len = (buflen + h - 1) / h * h;
	u8 *outbuf = static_cast<u8 *>(kmalloc(outbuf_len, GFP_KERNEL));
	if (!outbuf)
		return -ENOMEM;
	long ret = kdf_ctr(sdesc, kbuf, unsigned(kbuflen), outbuf, unsigned(outbuf_len), unsigned(lzero));
	if (ret == 0) {
		ret = long(buflen);
		if (copy_to_user(buffer, outbuf, buflen))
			ret = -EFAULT;
	}
	kfree_sensitive(outbuf);
	return int(ret);
}

} // namespace

extern "C" {

long __keyctl_dh_compute(user_ptr<struct keyctl_dh_params> params, user_ptr<char> buffer, size_t buflen,
			 struct keyctl_kdf_params *kdfcopy)
{
	long ret;
	ssize_t dlen;
	int secretlen, outlen;
	struct keyctl_dh_params pcopy;
	struct dh dh_inputs = {};
	struct scatterlist outsg;
	struct crypto_wait wait;
	struct crypto_kpp *tfm;
	struct kpp_request *req;
	u8 *secret, *outbuf;
	kdf_sdesc *sdesc = nullptr;
	u8 *prime = nullptr, *base = nullptr, *priv = nullptr;

	if (!params || (!buffer && buflen))
		return -EINVAL;
	if (copy_from_user(&pcopy, params, sizeof pcopy))
		return -EFAULT;

	if (kdfcopy) {
		for (u32 spare : kdfcopy->__spare)
			if (spare)
				return -EINVAL;
		if (buflen > KEYCTL_KDF_MAX_OUTPUT_LEN || kdfcopy->otherinfolen > KEYCTL_KDF_MAX_OI_LEN)
			return -EMSGSIZE;
		char *hashname = strndup_user(user_ptr<const char>(kdfcopy->hashname), CRYPTO_MAX_ALG_NAME);
		if (IS_ERR(hashname))
			return PTR_ERR(hashname);
		ret = kdf_alloc(&sdesc, hashname);
		kfree(hashname);
		if (ret)
			return ret;
	}

	dlen = dh_data_from_key(pcopy.prime, &prime);
	if (dlen < 0) {
		ret = dlen;
		goto out1;
	}
	dh_inputs.p = prime;
	dh_inputs.p_size = unsigned(dlen);

	dlen = dh_data_from_key(pcopy.base, &base);
	if (dlen < 0) {
		ret = dlen;
		goto out1;
	}
	dh_inputs.g = base;
	dh_inputs.g_size = unsigned(dlen);

	dlen = dh_data_from_key(pcopy.priv, &priv);
	if (dlen < 0) {
		ret = dlen;
		goto out1;
	}
	dh_inputs.key = priv;
	dh_inputs.key_size = unsigned(dlen);

	secretlen = int(crypto_dh_key_len(&dh_inputs));
	secret = static_cast<u8 *>(kmalloc(secretlen, GFP_KERNEL));
	if (!secret) {
		ret = -ENOMEM;
		goto out1;
	}
	ret = crypto_dh_encode_key(reinterpret_cast<char *>(secret), secretlen, &dh_inputs);
	if (ret)
		goto out2;

	tfm = crypto_alloc_kpp("dh", 0, 0);
	if (IS_ERR(tfm)) {
		ret = PTR_ERR(tfm);
		goto out2;
	}
	ret = crypto_kpp_set_secret(tfm, secret, secretlen);
	if (ret)
		goto out3;

	outlen = int(crypto_kpp_maxsize(tfm));
	if (!kdfcopy) {
		if (buflen == 0) {
			ret = outlen;
			goto out3;
		}
		if (size_t(outlen) > buflen) {
			ret = -EOVERFLOW;
			goto out3;
		}
	}

	outbuf = static_cast<u8 *>(kzalloc(outlen + (kdfcopy ? kdfcopy->otherinfolen : 0), GFP_KERNEL));
	if (!outbuf) {
		ret = -ENOMEM;
		goto out3;
	}
	sg_init_one(&outsg, outbuf, outlen);

	req = kpp_request_alloc(tfm, GFP_KERNEL);
	if (!req) {
		ret = -ENOMEM;
		goto out4;
	}
	crypto_init_wait(&wait);
	req->base.complete = crypto_req_done;
	req->base.data = &wait;
	req->base.flags = CRYPTO_TFM_REQ_MAY_BACKLOG | CRYPTO_TFM_REQ_MAY_SLEEP;
	kpp_request_set_input(req, nullptr, 0);
	kpp_request_set_output(req, &outsg, outlen);

	// Without an input the base key's value is raised to x.
	ret = crypto_wait_req(crypto_kpp_generate_public_key(req), &wait);
	if (ret)
		goto out5;

	if (kdfcopy) {
		if (copy_from_user(outbuf + req->dst_len, user_ptr<const u8>(kdfcopy->otherinfo),
				   kdfcopy->otherinfolen)) {
			ret = -EFAULT;
			goto out5;
		}
		ret = keyctl_dh_compute_kdf(sdesc, buffer, buflen, outbuf, req->dst_len + kdfcopy->otherinfolen,
					    outlen - req->dst_len);
	} else if (copy_to_user(buffer, outbuf, req->dst_len) == 0) {
		ret = req->dst_len;
	} else {
		ret = -EFAULT;
	}

out5:
	kpp_request_free(req);
out4:
	kfree_sensitive(outbuf);
out3:
	crypto_free_kpp(tfm);
out2:
	kfree_sensitive(secret);
out1:
	kfree_sensitive(priv);
	kfree_sensitive(base);
	kfree_sensitive(prime);
	kdf_dealloc(sdesc);
	return ret;
}

long keyctl_dh_compute(user_ptr<void> params, user_ptr<char> buffer, size_t buflen, user_ptr<void> kdf)
{
	struct keyctl_kdf_params kdfcopy;
	if (!kdf)
		return __keyctl_dh_compute(user_ptr<struct keyctl_dh_params>(params.addr()), buffer, buflen, nullptr);
	if (copy_from_user(&kdfcopy, user_ptr<struct keyctl_kdf_params>(kdf.addr()), sizeof kdfcopy))
		return -EFAULT;
	return __keyctl_dh_compute(user_ptr<struct keyctl_dh_params>(params.addr()), buffer, buflen, &kdfcopy);
}

} // extern "C"
