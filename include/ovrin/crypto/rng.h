// Deterministic random-number generators: seeded, then asked for bytes.
// The default generator is one shared handle of "stdrng", created on the
// first get and kept while anyone holds it.
#pragma once

#include <ovrin/crypto/algapi.h>
#include <ovrin/mutex.h>

struct crypto_rng {
	struct crypto_tfm base;
};

struct rng_alg {
	int (*generate)(struct crypto_rng *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int dlen);
	int (*seed)(struct crypto_rng *tfm, const u8 *seed, unsigned int slen);
	void (*set_ent)(struct crypto_rng *tfm, const u8 *data, unsigned int len);
	unsigned int seedsize;
	struct crypto_alg base;
};

extern const struct crypto_type crypto_rng_type;

__BEGIN_DECLS
// The default generator: valid between a successful get and its put.
extern struct crypto_rng *crypto_default_rng;
extern unsigned int crypto_default_rng_refcnt;
extern struct mutex crypto_default_rng_lock;

struct crypto_rng *crypto_alloc_rng(const char *alg_name, u32 type, u32 mask);
int crypto_rng_reset(struct crypto_rng *tfm, const u8 *seed, unsigned int slen);
int crypto_get_default_rng(void);
void crypto_put_default_rng(void);
int crypto_del_default_rng(void);
int crypto_register_rng(struct rng_alg *alg);
void crypto_unregister_rng(struct rng_alg *alg);
int crypto_register_rngs(struct rng_alg *algs, int count);
void crypto_unregister_rngs(struct rng_alg *algs, int count);
__END_DECLS

inline struct crypto_tfm *crypto_rng_tfm(struct crypto_rng *tfm)
{
	return &tfm->base;
}

inline struct rng_alg *crypto_rng_alg(struct crypto_rng *tfm)
{
	return container_of(crypto_rng_tfm(tfm)->__crt_alg, struct rng_alg, base);
}

inline void *crypto_rng_ctx(struct crypto_rng *tfm)
{
	return crypto_tfm_ctx(&tfm->base);
}

inline void crypto_free_rng(struct crypto_rng *tfm)
{
	crypto_destroy_tfm(tfm, crypto_rng_tfm(tfm));
}

inline int crypto_rng_generate(struct crypto_rng *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int dlen)
{
	return crypto_rng_alg(tfm)->generate(tfm, src, slen, dst, dlen);
}

inline int crypto_rng_get_bytes(struct crypto_rng *tfm, u8 *dst, unsigned int dlen)
{
	return crypto_rng_generate(tfm, nullptr, 0, dst, dlen);
}

inline unsigned int crypto_rng_seedsize(struct crypto_rng *tfm)
{
	return crypto_rng_alg(tfm)->seedsize;
}
