// Key-agreement primitives: a secret is set, then the own public value is
// generated and a shared secret computed from the peer's public value.
#pragma once

#include <ovrin/crypto/algapi.h>

struct scatterlist;

struct kpp_request {
	struct crypto_async_request base;
	struct scatterlist *src;
	struct scatterlist *dst;
	unsigned int src_len;
	unsigned int dst_len;
	void *__ctx[] CRYPTO_MINALIGN_ATTR;
};

struct crypto_kpp {
	struct crypto_tfm base;
};

struct kpp_alg {
	int (*set_secret)(struct crypto_kpp *tfm, const void *buffer, unsigned int len);
	int (*generate_public_key)(struct kpp_request *req);
	int (*compute_shared_secret)(struct kpp_request *req);
	unsigned int (*max_size)(struct crypto_kpp *tfm);
	int (*init)(struct crypto_kpp *tfm);
	void (*exit)(struct crypto_kpp *tfm);
	u32 reqsize;
	struct crypto_alg base;
};

extern const struct crypto_type crypto_kpp_type;

__BEGIN_DECLS
struct crypto_kpp *crypto_alloc_kpp(const char *alg_name, u32 type, u32 mask);
int crypto_register_kpp(struct kpp_alg *alg);
void crypto_unregister_kpp(struct kpp_alg *alg);
__END_DECLS

inline struct crypto_tfm *crypto_kpp_tfm(struct crypto_kpp *tfm)
{
	return &tfm->base;
}

inline struct kpp_alg *crypto_kpp_alg(struct crypto_kpp *tfm)
{
	return container_of(crypto_kpp_tfm(tfm)->__crt_alg, struct kpp_alg, base);
}

inline void *kpp_tfm_ctx(struct crypto_kpp *tfm)
{
	return crypto_tfm_ctx(&tfm->base);
}

inline struct crypto_kpp *crypto_kpp_reqtfm(struct kpp_request *req)
{
	return container_of(req->base.tfm, struct crypto_kpp, base);
}

inline void crypto_free_kpp(struct crypto_kpp *tfm)
{
	crypto_destroy_tfm(tfm, crypto_kpp_tfm(tfm));
}

inline struct kpp_request *kpp_request_alloc(struct crypto_kpp *tfm, gfp_t gfp)
{
	auto *req = (struct kpp_request *)kmalloc(sizeof(struct kpp_request) + crypto_kpp_alg(tfm)->reqsize, gfp);
	if (req)
		req->base.tfm = crypto_kpp_tfm(tfm);
	return req;
}

inline void kpp_request_free(struct kpp_request *req)
{
	kfree_sensitive(req);
}

inline void kpp_request_set_input(struct kpp_request *req, struct scatterlist *input, unsigned int len)
{
	req->src = input;
	req->src_len = len;
}

inline void kpp_request_set_output(struct kpp_request *req, struct scatterlist *output, unsigned int len)
{
	req->dst = output;
	req->dst_len = len;
}

inline int crypto_kpp_set_secret(struct crypto_kpp *tfm, const void *buffer, unsigned int len)
{
	return crypto_kpp_alg(tfm)->set_secret(tfm, buffer, len);
}

inline int crypto_kpp_generate_public_key(struct kpp_request *req)
{
	return crypto_kpp_alg(crypto_kpp_reqtfm(req))->generate_public_key(req);
}

inline int crypto_kpp_compute_shared_secret(struct kpp_request *req)
{
	return crypto_kpp_alg(crypto_kpp_reqtfm(req))->compute_shared_secret(req);
}

inline unsigned int crypto_kpp_maxsize(struct crypto_kpp *tfm)
{
	return crypto_kpp_alg(tfm)->max_size(tfm);
}
