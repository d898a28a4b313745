// Compression over scatterlists (acomp) and over flat buffers (scomp).
// Users always hold acomp handles; an acomp handle of an scomp algorithm
// runs it through a pair of shared scratch buffers.
#pragma once

#include <ovrin/crypto/algapi.h>

struct scatterlist;

// The request's output list was allocated for the caller and is freed with
// the request.
#define CRYPTO_ACOMP_ALLOC_OUTPUT 0x00000001U

// The largest input and output of a wrapped flat compressor: the size of
// each scratch buffer.
#define SCOMP_SCRATCH_SIZE 131072U

struct acomp_req {
	struct crypto_async_request base;
	struct scatterlist *src;
	struct scatterlist *dst;
	unsigned int slen;
	unsigned int dlen;
	u32 flags;
	void *__ctx[] CRYPTO_MINALIGN_ATTR;
};

struct crypto_acomp {
	int (*compress)(struct acomp_req *req);
	int (*decompress)(struct acomp_req *req);
	void (*dst_free)(struct scatterlist *dst);
	unsigned int reqsize;
	struct crypto_tfm base;
};

struct acomp_alg {
	int (*compress)(struct acomp_req *req);
	int (*decompress)(struct acomp_req *req);
	void (*dst_free)(struct scatterlist *dst);
	int (*init)(struct crypto_acomp *tfm);
	void (*exit)(struct crypto_acomp *tfm);
	unsigned int reqsize;
	struct crypto_alg base;
};

struct crypto_scomp {
	struct crypto_tfm base;
};

struct scomp_alg {
	void *(*alloc_ctx)(struct crypto_scomp *tfm);
	void (*free_ctx)(struct crypto_scomp *tfm, void *ctx);
	int (*compress)(struct crypto_scomp *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen,
			void *ctx);
	int (*decompress)(struct crypto_scomp *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen,
			  void *ctx);
	struct crypto_alg base;
};

extern const struct crypto_type crypto_acomp_type;
extern const struct crypto_type crypto_scomp_type;

__BEGIN_DECLS
struct crypto_acomp *crypto_alloc_acomp(const char *alg_name, u32 type, u32 mask);
struct crypto_acomp *crypto_alloc_acomp_node(const char *alg_name, u32 type, u32 mask, int node);
struct acomp_req *acomp_request_alloc(struct crypto_acomp *tfm);
void acomp_request_free(struct acomp_req *req);

int crypto_register_acomp(struct acomp_alg *alg);
void crypto_unregister_acomp(struct acomp_alg *alg);
int crypto_register_acomps(struct acomp_alg *algs, int count);
void crypto_unregister_acomps(struct acomp_alg *algs, int count);
int crypto_register_scomp(struct scomp_alg *alg);
void crypto_unregister_scomp(struct scomp_alg *alg);
int crypto_register_scomps(struct scomp_alg *algs, int count);
void crypto_unregister_scomps(struct scomp_alg *algs, int count);

// The wrapping of a flat compressor.
int crypto_init_scomp_ops_async(struct crypto_tfm *tfm);
struct acomp_req *crypto_acomp_scomp_alloc_ctx(struct acomp_req *req);
void crypto_acomp_scomp_free_ctx(struct acomp_req *req);
// Live flat-compressor handles; the scratch pair exists while it is not 0.
unsigned int scomp_scratch_user_count(void);
__END_DECLS

inline struct crypto_tfm *crypto_acomp_tfm(struct crypto_acomp *tfm)
{
	return &tfm->base;
}

inline struct crypto_acomp *__crypto_acomp_tfm(struct crypto_tfm *tfm)
{
	return container_of(tfm, struct crypto_acomp, base);
}

inline struct acomp_alg *crypto_acomp_alg(struct crypto_acomp *tfm)
{
	return container_of(crypto_acomp_tfm(tfm)->__crt_alg, struct acomp_alg, base);
}

inline void *acomp_tfm_ctx(struct crypto_acomp *tfm)
{
	return crypto_tfm_ctx(&tfm->base);
}

inline void crypto_free_acomp(struct crypto_acomp *tfm)
{
	crypto_destroy_tfm(tfm, crypto_acomp_tfm(tfm));
}

inline struct crypto_acomp *crypto_acomp_reqtfm(struct acomp_req *req)
{
	return __crypto_acomp_tfm(req->base.tfm);
}

inline void *acomp_request_ctx(struct acomp_req *req)
{
	return req->__ctx;
}

inline void acomp_request_set_callback(struct acomp_req *req, u32 flgs, crypto_completion_t cmpl, void *data)
{
	req->base.complete = cmpl;
	req->base.data = data;
	req->base.flags = flgs;
}

// dst NULL: an output list of the produced length is allocated for the
// caller and freed with the request.
inline void acomp_request_set_params(struct acomp_req *req, struct scatterlist *src, struct scatterlist *dst,
				     unsigned int slen, unsigned int dlen)
{
	req->src = src;
	req->dst = dst;
	req->slen = slen;
	req->dlen = dlen;
	if (!req->dst)
		req->flags |= CRYPTO_ACOMP_ALLOC_OUTPUT;
}

inline int crypto_acomp_compress(struct acomp_req *req)
{
	return crypto_acomp_reqtfm(req)->compress(req);
}

inline int crypto_acomp_decompress(struct acomp_req *req)
{
	return crypto_acomp_reqtfm(req)->decompress(req);
}

inline struct crypto_tfm *crypto_scomp_tfm(struct crypto_scomp *tfm)
{
	return &tfm->base;
}

inline struct scomp_alg *crypto_scomp_alg(struct crypto_scomp *tfm)
{
	return container_of(crypto_scomp_tfm(tfm)->__crt_alg, struct scomp_alg, base);
}
