// Public-key ciphers: encryption, decryption, signing and verification
// under a public or private key, with requests over scatterlists, and
// template instances over another public-key cipher.
#pragma once

#include <ovrin/crypto/algapi.h>

struct scatterlist;

// For verify, src holds the signature (src_len bytes) followed by the
// expected digest (dst_len bytes), and dst is null.
struct akcipher_request {
	struct crypto_async_request base;
	struct scatterlist *src;
	struct scatterlist *dst;
	unsigned int src_len;
	unsigned int dst_len;
	void *__ctx[] CRYPTO_MINALIGN_ATTR;
};

struct crypto_akcipher {
	struct crypto_tfm base;
};

struct akcipher_alg {
	int (*sign)(struct akcipher_request *req);
	int (*verify)(struct akcipher_request *req);
	int (*encrypt)(struct akcipher_request *req);
	int (*decrypt)(struct akcipher_request *req);
	int (*set_pub_key)(struct crypto_akcipher *tfm, const void *key, unsigned int keylen);
	int (*set_priv_key)(struct crypto_akcipher *tfm, const void *key, unsigned int keylen);
	unsigned int (*max_size)(struct crypto_akcipher *tfm);
	int (*init)(struct crypto_akcipher *tfm);
	void (*exit)(struct crypto_akcipher *tfm);
	u32 reqsize;
	struct crypto_alg base;
};

struct akcipher_instance {
	void (*free)(struct akcipher_instance *inst);
	union {
		struct {
			char head[offsetof(struct akcipher_alg, base)];
			struct crypto_instance base;
		} s;
		struct akcipher_alg alg;
	};
};
static_assert(offsetof(struct akcipher_instance, alg.base) == offsetof(struct akcipher_instance, s.base.alg),
	      "an akcipher instance's algorithm overlays its crypto_instance");

struct crypto_akcipher_spawn {
	struct crypto_spawn base;
};

extern const struct crypto_type crypto_akcipher_type;

__BEGIN_DECLS
struct crypto_akcipher *crypto_alloc_akcipher(const char *alg_name, u32 type, u32 mask);
int crypto_grab_akcipher(struct crypto_akcipher_spawn *spawn, struct crypto_instance *inst, const char *name, u32 type,
			 u32 mask);
int crypto_register_akcipher(struct akcipher_alg *alg);
void crypto_unregister_akcipher(struct akcipher_alg *alg);
int akcipher_register_instance(struct crypto_template *tmpl, struct akcipher_instance *inst);
__END_DECLS

inline struct crypto_tfm *crypto_akcipher_tfm(struct crypto_akcipher *tfm)
{
	return &tfm->base;
}

inline struct crypto_akcipher *__crypto_akcipher_tfm(struct crypto_tfm *tfm)
{
	return container_of(tfm, struct crypto_akcipher, base);
}

inline struct akcipher_alg *__crypto_akcipher_alg(struct crypto_alg *alg)
{
	return container_of(alg, struct akcipher_alg, base);
}

inline struct akcipher_alg *crypto_akcipher_alg(struct crypto_akcipher *tfm)
{
	return __crypto_akcipher_alg(crypto_akcipher_tfm(tfm)->__crt_alg);
}

inline void *akcipher_tfm_ctx(struct crypto_akcipher *tfm)
{
	return crypto_tfm_ctx(&tfm->base);
}

inline unsigned int crypto_akcipher_reqsize(struct crypto_akcipher *tfm)
{
	return crypto_akcipher_alg(tfm)->reqsize;
}

inline void akcipher_set_reqsize(struct crypto_akcipher *tfm, unsigned int reqsize)
{
	crypto_akcipher_alg(tfm)->reqsize = reqsize;
}

inline struct crypto_akcipher *crypto_akcipher_reqtfm(struct akcipher_request *req)
{
	return __crypto_akcipher_tfm(req->base.tfm);
}

inline void *akcipher_request_ctx(struct akcipher_request *req)
{
	return req->__ctx;
}

inline void crypto_free_akcipher(struct crypto_akcipher *tfm)
{
	crypto_destroy_tfm(tfm, crypto_akcipher_tfm(tfm));
}

inline void akcipher_request_set_tfm(struct akcipher_request *req, struct crypto_akcipher *tfm)
{
	req->base.tfm = crypto_akcipher_tfm(tfm);
}

inline struct akcipher_request *akcipher_request_alloc(struct crypto_akcipher *tfm, gfp_t gfp)
{
	auto *req =
		(struct akcipher_request *)kmalloc(sizeof(struct akcipher_request) + crypto_akcipher_reqsize(tfm), gfp);
	if (req)
		akcipher_request_set_tfm(req, tfm);
	return req;
}

inline void akcipher_request_free(struct akcipher_request *req)
{
	kfree_sensitive(req);
}

inline void akcipher_request_set_callback(struct akcipher_request *req, u32 flgs, crypto_completion_t cmpl, void *data)
{
	req->base.complete = cmpl;
	req->base.data = data;
	req->base.flags = flgs;
}

inline void akcipher_request_set_crypt(struct akcipher_request *req, struct scatterlist *src, struct scatterlist *dst,
				       unsigned int src_len, unsigned int dst_len)
{
	req->src = src;
	req->dst = dst;
	req->src_len = src_len;
	req->dst_len = dst_len;
}

// Output size in bytes, defined once a key is set.
inline unsigned int crypto_akcipher_maxsize(struct crypto_akcipher *tfm)
{
	return crypto_akcipher_alg(tfm)->max_size(tfm);
}

inline int crypto_akcipher_encrypt(struct akcipher_request *req)
{
	return crypto_akcipher_alg(crypto_akcipher_reqtfm(req))->encrypt(req);
}

inline int crypto_akcipher_decrypt(struct akcipher_request *req)
{
	return crypto_akcipher_alg(crypto_akcipher_reqtfm(req))->decrypt(req);
}

inline int crypto_akcipher_sign(struct akcipher_request *req)
{
	return crypto_akcipher_alg(crypto_akcipher_reqtfm(req))->sign(req);
}

inline int crypto_akcipher_verify(struct akcipher_request *req)
{
	return crypto_akcipher_alg(crypto_akcipher_reqtfm(req))->verify(req);
}

inline int crypto_akcipher_set_pub_key(struct crypto_akcipher *tfm, const void *key, unsigned int keylen)
{
	return crypto_akcipher_alg(tfm)->set_pub_key(tfm, key, keylen);
}

inline int crypto_akcipher_set_priv_key(struct crypto_akcipher *tfm, const void *key, unsigned int keylen)
{
	return crypto_akcipher_alg(tfm)->set_priv_key(tfm, key, keylen);
}

// Instances and spawns.
inline struct crypto_instance *akcipher_crypto_instance(struct akcipher_instance *inst)
{
	return &inst->s.base;
}

inline void *akcipher_instance_ctx(struct akcipher_instance *inst)
{
	return crypto_instance_ctx(akcipher_crypto_instance(inst));
}

inline struct akcipher_instance *akcipher_alg_instance(struct crypto_akcipher *akcipher)
{
	return container_of(&crypto_akcipher_alg(akcipher)->base, struct akcipher_instance, alg.base);
}

inline struct crypto_akcipher *crypto_spawn_akcipher(struct crypto_akcipher_spawn *spawn)
{
	return (struct crypto_akcipher *)crypto_spawn_tfm2(&spawn->base);
}

inline void crypto_drop_akcipher(struct crypto_akcipher_spawn *spawn)
{
	crypto_drop_spawn(&spawn->base);
}

inline struct akcipher_alg *crypto_spawn_akcipher_alg(struct crypto_akcipher_spawn *spawn)
{
	return container_of(spawn->base.alg, struct akcipher_alg, base);
}

inline void akcipher_request_complete(struct akcipher_request *req, int err)
{
	req->base.complete(&req->base, err);
}
