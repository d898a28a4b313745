// Authenticated encryption with associated data: a request carries data
// that is authenticated but not encrypted, then the text; encryption
// appends the tag, decryption checks it.  Also the helpers templates use to
// wrap an AEAD into one that makes its own IVs.
#pragma once

#include <ovrin/crypto/algapi.h>
#include <ovrin/spinlock.h>

struct crypto_aead;
struct scatterlist;
struct crypto_sync_skcipher;

// Sizes an AEAD may declare: IV, tag and chunk at most this many bytes.
#define AEAD_MAX_SIZE 512U

struct aead_request {
	struct crypto_async_request base;
	unsigned int assoclen;
	unsigned int cryptlen; // after the associated data; includes the tag on decryption
	u8 *iv;
	struct scatterlist *src;
	struct scatterlist *dst;
	void *__ctx[] CRYPTO_MINALIGN_ATTR;
};

struct crypto_aead {
	unsigned int authsize;
	unsigned int reqsize;
	struct crypto_tfm base;
};

struct aead_alg {
	int (*setkey)(struct crypto_aead *tfm, const u8 *key, unsigned int keylen);
	int (*setauthsize)(struct crypto_aead *tfm, unsigned int authsize);
	int (*encrypt)(struct aead_request *req);
	int (*decrypt)(struct aead_request *req);
	int (*init)(struct crypto_aead *tfm);
	void (*exit)(struct crypto_aead *tfm);
	u32 ivsize;
	u32 maxauthsize;
	u32 chunksize;
	struct crypto_alg base;
};

struct aead_instance {
	void (*free)(struct aead_instance *inst);
	union {
		struct {
			char head[offsetof(struct aead_alg, base)];
			struct crypto_instance base;
		} s;
		struct aead_alg alg;
	};
};
static_assert(offsetof(struct aead_instance, alg.base) == offsetof(struct aead_instance, s.base.alg),
	      "an AEAD instance's algorithm overlays its crypto_instance");

struct crypto_aead_spawn {
	struct crypto_spawn base;
};

// The handle context of an IV-generating wrapper; the template reserves
// ivsize bytes of salt after it.
struct aead_geniv_ctx {
	spinlock_t lock;
	struct crypto_aead *child;
	struct crypto_sync_skcipher *sknull;
	u8 salt[] __aligned(8);
};

extern const struct crypto_type crypto_aead_type;

__BEGIN_DECLS
struct crypto_aead *crypto_alloc_aead(const char *alg_name, u32 type, u32 mask);
int crypto_grab_aead(struct crypto_aead_spawn *spawn, struct crypto_instance *inst, const char *name, u32 type,
		     u32 mask);
int crypto_aead_setkey(struct crypto_aead *tfm, const u8 *key, unsigned int keylen);
int crypto_aead_setauthsize(struct crypto_aead *tfm, unsigned int authsize);
int crypto_aead_encrypt(struct aead_request *req);
int crypto_aead_decrypt(struct aead_request *req);

int crypto_register_aead(struct aead_alg *alg);
void crypto_unregister_aead(struct aead_alg *alg);
int crypto_register_aeads(struct aead_alg *algs, int count);
void crypto_unregister_aeads(struct aead_alg *algs, int count);
int aead_register_instance(struct crypto_template *tmpl, struct aead_instance *inst);

struct aead_instance *aead_geniv_alloc(struct crypto_template *tmpl, struct rtattr **tb);
int aead_init_geniv(struct crypto_aead *tfm);
void aead_exit_geniv(struct crypto_aead *tfm);
__END_DECLS

inline struct crypto_tfm *crypto_aead_tfm(struct crypto_aead *tfm)
{
	return &tfm->base;
}

inline struct crypto_aead *__crypto_aead_cast(struct crypto_tfm *tfm)
{
	return container_of(tfm, struct crypto_aead, base);
}

inline struct aead_alg *crypto_aead_alg(struct crypto_aead *tfm)
{
	return container_of(crypto_aead_tfm(tfm)->__crt_alg, struct aead_alg, base);
}

inline void *crypto_aead_ctx(struct crypto_aead *tfm)
{
	return crypto_tfm_ctx(&tfm->base);
}

inline void crypto_free_aead(struct crypto_aead *tfm)
{
	crypto_destroy_tfm(tfm, crypto_aead_tfm(tfm));
}

inline unsigned int crypto_aead_ivsize(struct crypto_aead *tfm)
{
	return crypto_aead_alg(tfm)->ivsize;
}

inline unsigned int crypto_aead_authsize(struct crypto_aead *tfm)
{
	return tfm->authsize;
}

inline unsigned int crypto_aead_maxauthsize(struct crypto_aead *tfm)
{
	return crypto_aead_alg(tfm)->maxauthsize;
}

inline unsigned int crypto_aead_reqsize(struct crypto_aead *tfm)
{
	return tfm->reqsize;
}

inline void crypto_aead_set_reqsize(struct crypto_aead *tfm, unsigned int reqsize)
{
	tfm->reqsize = reqsize;
}

inline u32 crypto_aead_get_flags(struct crypto_aead *tfm)
{
	return crypto_tfm_get_flags(crypto_aead_tfm(tfm));
}

inline void crypto_aead_set_flags(struct crypto_aead *tfm, u32 flags)
{
	crypto_tfm_set_flags(crypto_aead_tfm(tfm), flags);
}

inline void crypto_aead_clear_flags(struct crypto_aead *tfm, u32 flags)
{
	crypto_tfm_clear_flags(crypto_aead_tfm(tfm), flags);
}

inline struct crypto_aead *crypto_aead_reqtfm(struct aead_request *req)
{
	return __crypto_aead_cast(req->base.tfm);
}

inline void *aead_request_ctx(struct aead_request *req)
{
	return req->__ctx;
}

inline struct aead_request *aead_request_alloc(struct crypto_aead *tfm, gfp_t gfp)
{
	auto *req = (struct aead_request *)kmalloc(sizeof(struct aead_request) + crypto_aead_reqsize(tfm), gfp);
	if (req)
		req->base.tfm = crypto_aead_tfm(tfm);
	return req;
}

inline void aead_request_free(struct aead_request *req)
{
	kfree_sensitive(req);
}

inline void aead_request_set_tfm(struct aead_request *req, struct crypto_aead *tfm)
{
	req->base.tfm = crypto_aead_tfm(tfm);
}

inline void aead_request_set_callback(struct aead_request *req, u32 flags, crypto_completion_t compl_fn, void *data)
{
	req->base.complete = compl_fn;
	req->base.data = data;
	req->base.flags = flags;
}

inline void aead_request_set_crypt(struct aead_request *req, struct scatterlist *src, struct scatterlist *dst,
				   unsigned int cryptlen, u8 *iv)
{
	req->src = src;
	req->dst = dst;
	req->cryptlen = cryptlen;
	req->iv = iv;
}

inline void aead_request_set_ad(struct aead_request *req, unsigned int assoclen)
{
	req->assoclen = assoclen;
}

inline struct crypto_instance *aead_crypto_instance(struct aead_instance *inst)
{
	return &inst->s.base;
}

inline void *aead_instance_ctx(struct aead_instance *inst)
{
	return crypto_instance_ctx(aead_crypto_instance(inst));
}

inline struct aead_instance *aead_alg_instance(struct crypto_aead *aead)
{
	return container_of(crypto_aead_alg(aead), struct aead_instance, alg);
}

inline struct crypto_alg *crypto_spawn_aead_alg_base(struct crypto_aead_spawn *spawn)
{
	return spawn->base.alg;
}

inline struct aead_alg *crypto_spawn_aead_alg(struct crypto_aead_spawn *spawn)
{
	return container_of(spawn->base.alg, struct aead_alg, base);
}

inline struct crypto_aead *crypto_spawn_aead(struct crypto_aead_spawn *spawn)
{
	return (struct crypto_aead *)crypto_spawn_tfm2(&spawn->base);
}

inline void crypto_drop_aead(struct crypto_aead_spawn *spawn)
{
	crypto_drop_spawn(&spawn->base);
}
