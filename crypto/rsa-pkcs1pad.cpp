// The "pkcs1pad" template: PKCS#1 v1.5 encryption padding (block type 2)
// and signature blocks (type 1, with the DigestInfo prefix of a named
// hash) around a raw "rsa" algorithm.
//
// Encryption padding comes from the kernel's cryptographic generator, with
// zero bytes drawn again: predictable padding would break the scheme.  The
// child's result always fills the first key_size bytes of the caller's
// destination, however large that is.
#include <ovrin/bug.h>
#include <ovrin/crypto/akcipher.h>
#include <ovrin/crypto/rsa.h>
#include <ovrin/errno.h>
#include <ovrin/memneq.h>
#include <ovrin/random.h>
#include <ovrin/scatterlist.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

struct rsa_asn1_template {
	const char *name;
	const u8 *data;
	size_t size;
};

// DigestInfo prefixes: SEQUENCE { AlgorithmIdentifier { hash OID, NULL },
// OCTET STRING header }, the digest following.
constexpr u8 digest_info_md5[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
				  0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
constexpr u8 digest_info_sha1[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
				   0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
constexpr u8 digest_info_rmd160[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x24,
				     0x03, 0x02, 0x01, 0x05, 0x00, 0x04, 0x14};
constexpr u8 digest_info_sha224[] = {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
				     0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1c};
constexpr u8 digest_info_sha256[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
				     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr u8 digest_info_sha384[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
				     0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
constexpr u8 digest_info_sha512[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
				     0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

constexpr struct rsa_asn1_template rsa_asn1_templates[] = {
	{"md5", digest_info_md5, sizeof digest_info_md5},
	{"sha1", digest_info_sha1, sizeof digest_info_sha1},
	{"rmd160", digest_info_rmd160, sizeof digest_info_rmd160},
	{"sha256", digest_info_sha256, sizeof digest_info_sha256},
	{"sha384", digest_info_sha384, sizeof digest_info_sha384},
	{"sha512", digest_info_sha512, sizeof digest_info_sha512},
	{"sha224", digest_info_sha224, sizeof digest_info_sha224},
	{nullptr, nullptr, 0},
};

const struct rsa_asn1_template *rsa_lookup_asn1(const char *name)
{
	for (const struct rsa_asn1_template *p = rsa_asn1_templates; p->name; p++)
		if (strcmp(name, p->name) == 0)
			return p;
	return nullptr;
}

struct pkcs1pad_ctx {
	struct crypto_akcipher *child;
	unsigned int key_size;
};

struct pkcs1pad_inst_ctx {
	struct crypto_akcipher_spawn spawn;
	const struct rsa_asn1_template *digest_info;
};

struct pkcs1pad_request {
	struct scatterlist in_sg[2], out_sg[1];
	u8 *in_buf, *out_buf;
	struct akcipher_request child_req;
};

struct pkcs1pad_ctx *pad_ctx(struct crypto_akcipher *tfm)
{
	return static_cast<struct pkcs1pad_ctx *>(akcipher_tfm_ctx(tfm));
}

struct pkcs1pad_request *pad_req(struct akcipher_request *req)
{
	return static_cast<struct pkcs1pad_request *>(akcipher_request_ctx(req));
}

struct pkcs1pad_inst_ctx *pad_inst_ctx(struct crypto_akcipher *tfm)
{
	return static_cast<struct pkcs1pad_inst_ctx *>(akcipher_instance_ctx(akcipher_alg_instance(tfm)));
}

} // namespace

namespace {

int pkcs1pad_set_key(struct crypto_akcipher *tfm, const void *key, unsigned int keylen, bool priv)
{
	struct pkcs1pad_ctx *ctx = pad_ctx(tfm);
	ctx->key_size = 0;
	int err = priv ? crypto_akcipher_set_priv_key(ctx->child, key, keylen)
		       : crypto_akcipher_set_pub_key(ctx->child, key, keylen);
	if (err)
		return err;
	unsigned int size = crypto_akcipher_maxsize(ctx->child);
	if (size > 4096)
		return -ENOTSUPP;
	ctx->key_size = size;
	return 0;
}

} // namespace

extern "C" int pkcs1pad_set_pub_key(struct crypto_akcipher *tfm, const void *key, unsigned int keylen)
{
	return pkcs1pad_set_key(tfm, key, keylen, false);
}

extern "C" int pkcs1pad_set_priv_key(struct crypto_akcipher *tfm, const void *key, unsigned int keylen)
{
	return pkcs1pad_set_key(tfm, key, keylen, true);
}

extern "C" unsigned int pkcs1pad_get_max_size(struct crypto_akcipher *tfm)
{
	return pad_ctx(tfm)->key_size;
}

extern "C" void pkcs1pad_sg_set_buf(struct scatterlist *sg, void *buf, size_t len, struct scatterlist *next)
{
	unsigned int nsegs = next ? 2 : 1;
	sg_init_table(sg, nsegs);
	sg_set_buf(sg, buf, static_cast<unsigned int>(len));
	if (next)
		sg_chain(sg, nsegs, next);
}

namespace {

// Non-zero random padding bytes from the kernel's generator.
void pkcs1pad_random_nonzero(u8 *p, size_t len)
{
	get_random_bytes(p, static_cast<int>(len));
	for (size_t i = 0; i < len; i++)
		while (p[i] == 0)
			get_random_bytes(&p[i], 1);
}

} // namespace

extern "C" int pkcs1pad_encrypt_sign_complete(struct akcipher_request *req, int err)
{
	struct pkcs1pad_ctx *ctx = pad_ctx(crypto_akcipher_reqtfm(req));
	struct pkcs1pad_request *req_ctx = pad_req(req);

	if (!err) {
		unsigned int len = req_ctx->child_req.dst_len;
		unsigned int pad_len = ctx->key_size - len;
		if (len < ctx->key_size) {
			// Right-align a short result within key_size bytes.
			u8 *out_buf = static_cast<u8 *>(kzalloc(ctx->key_size, GFP_KERNEL));
			if (!out_buf) {
				err = -ENOMEM;
			} else {
				sg_copy_to_buffer(req->dst, static_cast<unsigned int>(sg_nents_for_len(req->dst, len)),
						  out_buf + pad_len, len);
				sg_copy_from_buffer(
					req->dst, static_cast<unsigned int>(sg_nents_for_len(req->dst, ctx->key_size)),
					out_buf, ctx->key_size);
				kfree_sensitive(out_buf);
			}
		}
	}
	req->dst_len = ctx->key_size;
	kfree(req_ctx->in_buf);
	req_ctx->in_buf = nullptr;
	return err;
}

extern "C" void pkcs1pad_encrypt_sign_complete_cb(struct crypto_async_request *child_async_req, int err)
{
	auto *req = static_cast<struct akcipher_request *>(child_async_req->data);
	if (err != -EINPROGRESS)
		err = pkcs1pad_encrypt_sign_complete(req, err);
	akcipher_request_complete(req, err);
}

namespace {

// Runs the child on the padded block and the caller's data behind it.
int pkcs1pad_run_child(struct akcipher_request *req, bool sign)
{
	struct pkcs1pad_ctx *ctx = pad_ctx(crypto_akcipher_reqtfm(req));
	struct pkcs1pad_request *req_ctx = pad_req(req);
	pkcs1pad_sg_set_buf(req_ctx->in_sg, req_ctx->in_buf, ctx->key_size - 1 - req->src_len, req->src);
	akcipher_request_set_tfm(&req_ctx->child_req, ctx->child);
	akcipher_request_set_callback(&req_ctx->child_req, req->base.flags, pkcs1pad_encrypt_sign_complete_cb, req);
	// The child writes exactly key_size bytes, so the result starts at
	// dst whatever room the caller gave.
	akcipher_request_set_crypt(&req_ctx->child_req, req_ctx->in_sg, req->dst, ctx->key_size - 1, ctx->key_size);
	int err = sign ? crypto_akcipher_decrypt(&req_ctx->child_req) : crypto_akcipher_encrypt(&req_ctx->child_req);
	if (err != -EINPROGRESS && err != -EBUSY)
		return pkcs1pad_encrypt_sign_complete(req, err);
	return err;
}

} // namespace

extern "C" int pkcs1pad_encrypt(struct akcipher_request *req)
{
	struct pkcs1pad_ctx *ctx = pad_ctx(crypto_akcipher_reqtfm(req));
	struct pkcs1pad_request *req_ctx = pad_req(req);

	if (!ctx->key_size)
		return -EINVAL;
	if (req->src_len > ctx->key_size - 11)
		return -EOVERFLOW;
	if (req->dst_len < ctx->key_size) {
		req->dst_len = ctx->key_size;
		return -EOVERFLOW;
	}
	unsigned int len = ctx->key_size - 1 - req->src_len;
	req_ctx->in_buf = static_cast<u8 *>(kmalloc(len, GFP_KERNEL));
	if (!req_ctx->in_buf)
		return -ENOMEM;
	req_ctx->in_buf[0] = 0x02;
	pkcs1pad_random_nonzero(req_ctx->in_buf + 1, len - 2);
	req_ctx->in_buf[len - 1] = 0x00;
	return pkcs1pad_run_child(req, false);
}

extern "C" int pkcs1pad_sign(struct akcipher_request *req)
{
	struct crypto_akcipher *tfm = crypto_akcipher_reqtfm(req);
	struct pkcs1pad_ctx *ctx = pad_ctx(tfm);
	struct pkcs1pad_request *req_ctx = pad_req(req);
	const struct rsa_asn1_template *digest_info = pad_inst_ctx(tfm)->digest_info;
	unsigned int digest_info_size = digest_info ? static_cast<unsigned int>(digest_info->size) : 0;

	if (!ctx->key_size)
		return -EINVAL;
	if (req->src_len + digest_info_size > ctx->key_size - 11)
		return -EOVERFLOW;
	if (req->dst_len < ctx->key_size) {
		req->dst_len = ctx->key_size;
		return -EOVERFLOW;
	}
	unsigned int len = ctx->key_size - 1 - req->src_len;
	req_ctx->in_buf = static_cast<u8 *>(kmalloc(len, GFP_KERNEL));
	if (!req_ctx->in_buf)
		return -ENOMEM;
	unsigned int ps_end = len - digest_info_size - 1;
	req_ctx->in_buf[0] = 0x01;
	memset(req_ctx->in_buf + 1, 0xff, ps_end - 1);
	req_ctx->in_buf[ps_end] = 0x00;
	if (digest_info)
		memcpy(req_ctx->in_buf + ps_end + 1, digest_info->data, digest_info_size);
	return pkcs1pad_run_child(req, true);
}

extern "C" int pkcs1pad_decrypt_complete(struct akcipher_request *req, int err)
{
	struct pkcs1pad_ctx *ctx = pad_ctx(crypto_akcipher_reqtfm(req));
	struct pkcs1pad_request *req_ctx = pad_req(req);
	unsigned int dst_len, pos;
	u8 *out_buf = req_ctx->out_buf;

	if (err)
		goto done;
	err = -EINVAL;
	dst_len = req_ctx->child_req.dst_len;
	if (dst_len < ctx->key_size - 1)
		goto done;
	if (dst_len == ctx->key_size) {
		if (out_buf[0] != 0x00)
			goto done;
		dst_len--;
		out_buf++;
	}
	if (out_buf[0] != 0x02)
		goto done;
	for (pos = 1; pos < dst_len; pos++)
		if (out_buf[pos] == 0x00)
			break;
	if (pos < 9 || pos == dst_len)
		goto done;
	pos++;
	err = 0;
	if (req->dst_len < dst_len - pos)
		err = -EOVERFLOW;
	req->dst_len = dst_len - pos;
	if (!err)
		sg_copy_from_buffer(req->dst, static_cast<unsigned int>(sg_nents_for_len(req->dst, req->dst_len)),
				    out_buf + pos, req->dst_len);
done:
	kfree_sensitive(req_ctx->out_buf);
	req_ctx->out_buf = nullptr;
	return err;
}

extern "C" void pkcs1pad_decrypt_complete_cb(struct crypto_async_request *child_async_req, int err)
{
	auto *req = static_cast<struct akcipher_request *>(child_async_req->data);
	if (err != -EINPROGRESS)
		err = pkcs1pad_decrypt_complete(req, err);
	akcipher_request_complete(req, err);
}

extern "C" int pkcs1pad_decrypt(struct akcipher_request *req)
{
	struct pkcs1pad_ctx *ctx = pad_ctx(crypto_akcipher_reqtfm(req));
	struct pkcs1pad_request *req_ctx = pad_req(req);

	if (!ctx->key_size || req->src_len != ctx->key_size)
		return -EINVAL;
	req_ctx->out_buf = static_cast<u8 *>(kmalloc(ctx->key_size, GFP_KERNEL));
	if (!req_ctx->out_buf)
		return -ENOMEM;
	pkcs1pad_sg_set_buf(req_ctx->out_sg, req_ctx->out_buf, ctx->key_size, nullptr);
	akcipher_request_set_tfm(&req_ctx->child_req, ctx->child);
	akcipher_request_set_callback(&req_ctx->child_req, req->base.flags, pkcs1pad_decrypt_complete_cb, req);
	akcipher_request_set_crypt(&req_ctx->child_req, req->src, req_ctx->out_sg, req->src_len, ctx->key_size);
	int err = crypto_akcipher_decrypt(&req_ctx->child_req);
	if (err != -EINPROGRESS && err != -EBUSY)
		return pkcs1pad_decrypt_complete(req, err);
	return err;
}

extern "C" int pkcs1pad_verify_complete(struct akcipher_request *req, int err)
{
	struct crypto_akcipher *tfm = crypto_akcipher_reqtfm(req);
	struct pkcs1pad_ctx *ctx = pad_ctx(tfm);
	struct pkcs1pad_request *req_ctx = pad_req(req);
	const struct rsa_asn1_template *digest_info = pad_inst_ctx(tfm)->digest_info;
	const unsigned int sig_size = req->src_len;
	const unsigned int digest_size = req->dst_len;
	unsigned int dst_len, pos;
	u8 *out_buf = req_ctx->out_buf;

	// The key is set, so the public-key operation refuses only a value
	// not below the modulus: no signature of this key, a malformed one.
	if (err == -EINVAL)
		err = -EBADMSG;
	if (err)
		goto done;
	err = -EINVAL;
	dst_len = req_ctx->child_req.dst_len;
	if (dst_len < ctx->key_size - 1)
		goto done;
	// A corrupted signature decodes to a block without the leading zero
	// octet: a malformed block, as one of the wrong type is.
	err = -EBADMSG;
	if (dst_len == ctx->key_size) {
		if (out_buf[0] != 0x00)
			goto done;
		dst_len--;
		out_buf++;
	}
	if (out_buf[0] != 0x01)
		goto done;
	for (pos = 1; pos < dst_len; pos++)
		if (out_buf[pos] != 0xff)
			break;
	if (pos < 9 || pos == dst_len || out_buf[pos] != 0x00)
		goto done;
	pos++;
	if (digest_info) {
		if (digest_info->size > dst_len - pos)
			goto done;
		if (crypto_memneq(out_buf + pos, digest_info->data, digest_info->size))
			goto done;
		pos += static_cast<unsigned int>(digest_info->size);
	}
	err = 0;
	if (digest_size != dst_len - pos) {
		err = -EKEYREJECTED;
		req->dst_len = dst_len - pos;
		goto done;
	}
	// The expected digest follows the signature in the source.
	sg_pcopy_to_buffer(req->src, static_cast<unsigned int>(sg_nents_for_len(req->src, sig_size + digest_size)),
			   req_ctx->out_buf + ctx->key_size, digest_size, sig_size);
	if (memcmp(req_ctx->out_buf + ctx->key_size, out_buf + pos, digest_size) != 0)
		err = -EKEYREJECTED;
done:
	kfree_sensitive(req_ctx->out_buf);
	req_ctx->out_buf = nullptr;
	return err;
}

extern "C" void pkcs1pad_verify_complete_cb(struct crypto_async_request *child_async_req, int err)
{
	auto *req = static_cast<struct akcipher_request *>(child_async_req->data);
	if (err != -EINPROGRESS)
		err = pkcs1pad_verify_complete(req, err);
	akcipher_request_complete(req, err);
}

extern "C" int pkcs1pad_verify(struct akcipher_request *req)
{
	struct pkcs1pad_ctx *ctx = pad_ctx(crypto_akcipher_reqtfm(req));
	struct pkcs1pad_request *req_ctx = pad_req(req);

	if (WARN_ON(req->dst || !req->dst_len))
		return -EINVAL;
	if (!ctx->key_size || req->src_len != ctx->key_size)
		return -EINVAL;
	// The source must also hold the expected digest behind the signature.
	if (sg_nents_for_len(req->src, static_cast<u64>(req->src_len) + req->dst_len) < 0)
		return -EINVAL;
	req_ctx->out_buf = static_cast<u8 *>(kmalloc(ctx->key_size + req->dst_len, GFP_KERNEL));
	if (!req_ctx->out_buf)
		return -ENOMEM;
	pkcs1pad_sg_set_buf(req_ctx->out_sg, req_ctx->out_buf, ctx->key_size, nullptr);
	akcipher_request_set_tfm(&req_ctx->child_req, ctx->child);
	akcipher_request_set_callback(&req_ctx->child_req, req->base.flags, pkcs1pad_verify_complete_cb, req);
	akcipher_request_set_crypt(&req_ctx->child_req, req->src, req_ctx->out_sg, req->src_len, ctx->key_size);
	int err = crypto_akcipher_encrypt(&req_ctx->child_req);
	if (err != -EINPROGRESS && err != -EBUSY)
		return pkcs1pad_verify_complete(req, err);
	return err;
}

extern "C" int pkcs1pad_init_tfm(struct crypto_akcipher *tfm)
{
	struct crypto_akcipher *child = crypto_spawn_akcipher(&pad_inst_ctx(tfm)->spawn);
	if (IS_ERR(child))
		return PTR_ERR(child);
	pad_ctx(tfm)->child = child;
	return 0;
}

extern "C" void pkcs1pad_exit_tfm(struct crypto_akcipher *tfm)
{
	crypto_free_akcipher(pad_ctx(tfm)->child);
}

extern "C" void pkcs1pad_free(struct akcipher_instance *inst)
{
	auto *ctx = static_cast<struct pkcs1pad_inst_ctx *>(akcipher_instance_ctx(inst));
	crypto_drop_akcipher(&ctx->spawn);
	kfree(inst);
}

extern "C" int pkcs1pad_create(struct crypto_template *tmpl, struct rtattr **tb)
{
	u32 mask;
	int err = crypto_check_attr_type(tb, CRYPTO_ALG_TYPE_AKCIPHER, &mask);
	if (err)
		return err;
	auto *inst = static_cast<struct akcipher_instance *>(
		kzalloc(sizeof(struct akcipher_instance) + sizeof(struct pkcs1pad_inst_ctx), GFP_KERNEL));
	if (!inst)
		return -ENOMEM;
	auto *ctx = static_cast<struct pkcs1pad_inst_ctx *>(akcipher_instance_ctx(inst));
	struct akcipher_alg *rsa_alg;
	const char *hash_name;
	int n, m;

	err = crypto_grab_akcipher(&ctx->spawn, akcipher_crypto_instance(inst), crypto_attr_alg_name(tb[1]), 0, mask);
	if (err)
		goto err_free_inst;
	rsa_alg = crypto_spawn_akcipher_alg(&ctx->spawn);
	err = -EINVAL;
	if (strcmp(rsa_alg->base.cra_name, "rsa") != 0)
		goto err_free_inst;

	hash_name = crypto_attr_alg_name(tb[2]);
	if (IS_ERR(hash_name)) {
		n = snprintf(inst->alg.base.cra_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", tmpl->name,
			     rsa_alg->base.cra_name);
		m = snprintf(inst->alg.base.cra_driver_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", tmpl->name,
			     rsa_alg->base.cra_driver_name);
	} else {
		ctx->digest_info = rsa_lookup_asn1(hash_name);
		if (!ctx->digest_info)
			goto err_free_inst;
		n = snprintf(inst->alg.base.cra_name, CRYPTO_MAX_ALG_NAME, "%s(%s,%s)", tmpl->name,
			     rsa_alg->base.cra_name, hash_name);
		m = snprintf(inst->alg.base.cra_driver_name, CRYPTO_MAX_ALG_NAME, "%s(%s,%s)", tmpl->name,
			     rsa_alg->base.cra_driver_name, hash_name);
	}
	err = -ENAMETOOLONG;
	if (n >= CRYPTO_MAX_ALG_NAME || m >= CRYPTO_MAX_ALG_NAME)
		goto err_free_inst;

	inst->alg.base.cra_priority = rsa_alg->base.cra_priority;
	inst->alg.base.cra_ctxsize = sizeof(struct pkcs1pad_ctx);
	inst->alg.init = pkcs1pad_init_tfm;
	inst->alg.exit = pkcs1pad_exit_tfm;
	inst->alg.encrypt = pkcs1pad_encrypt;
	inst->alg.decrypt = pkcs1pad_decrypt;
	inst->alg.sign = pkcs1pad_sign;
	inst->alg.verify = pkcs1pad_verify;
	inst->alg.set_pub_key = pkcs1pad_set_pub_key;
	inst->alg.set_priv_key = pkcs1pad_set_priv_key;
	inst->alg.max_size = pkcs1pad_get_max_size;
	inst->alg.reqsize = sizeof(struct pkcs1pad_request) + rsa_alg->reqsize;
	inst->free = pkcs1pad_free;

	err = akcipher_register_instance(tmpl, inst);
	if (err)
		goto err_free_inst;
	return 0;

err_free_inst:
	pkcs1pad_free(inst);
	return err;
}

struct crypto_template rsa_pkcs1pad_tmpl;

extern "C" void pkcs1pad_tmpl_fill(void)
{
	rsa_pkcs1pad_tmpl.create = pkcs1pad_create;
	strscpy(rsa_pkcs1pad_tmpl.name, "pkcs1pad", sizeof(rsa_pkcs1pad_tmpl.name));
}
