// Symmetric ciphers: byte stream to byte stream of the same length under a
// key and an IV (block-cipher modes and stream ciphers), requests over
// scatterlists, simple template instances over a single-block cipher, and
// the walk that hands implementations a request's data in mapped chunks.
#pragma once

#include <ovrin/crypto/algapi.h>
#include <ovrin/crypto/scatterwalk.h>

// Requests of a synchronous handle fit on the stack.
#define MAX_SYNC_SKCIPHER_REQSIZE 384
// IV, chunk and walk sizes: at most one eighth of a page.
#define SKCIPHER_MAX_SIZE (PAGE_SIZE / 8)

struct crypto_skcipher;

struct skcipher_request {
	unsigned int cryptlen;
	u8 *iv;
	struct scatterlist *src;
	struct scatterlist *dst;
	struct crypto_async_request base;
	void *__ctx[] CRYPTO_MINALIGN_ATTR;
};

struct crypto_skcipher {
	unsigned int reqsize;
	struct crypto_tfm base;
};

struct crypto_sync_skcipher {
	struct crypto_skcipher base;
};

struct skcipher_alg {
	int (*setkey)(struct crypto_skcipher *tfm, const u8 *key, unsigned int keylen);
	int (*encrypt)(struct skcipher_request *req);
	int (*decrypt)(struct skcipher_request *req);
	int (*init)(struct crypto_skcipher *tfm);
	void (*exit)(struct crypto_skcipher *tfm);
	u32 min_keysize;
	u32 max_keysize; // 0: the algorithm takes no key
	u32 ivsize;
	u32 chunksize;
	u32 walksize;
	struct crypto_alg base;
};

struct skcipher_instance {
	void (*free)(struct skcipher_instance *inst);
	union {
		struct {
			char head[offsetof(struct skcipher_alg, base)];
			struct crypto_instance base;
		} s;
		struct skcipher_alg alg;
	};
};
static_assert(offsetof(struct skcipher_instance, alg.base) == offsetof(struct skcipher_instance, s.base.alg),
	      "an skcipher instance's algorithm overlays its crypto_instance");

struct crypto_skcipher_spawn {
	struct crypto_spawn base;
};

// A spawn of a single-block cipher (which has no front end).
struct crypto_cipher_spawn {
	struct crypto_spawn base;
};

// The handle context of simple instances.
struct skcipher_ctx_simple {
	struct crypto_cipher *cipher;
};

// Walk flags.
#define SKCIPHER_WALK_PHYS 1   // chunks as page and offset (asynchronous form)
#define SKCIPHER_WALK_SLOW 2   // the chunk is in the bounce buffer
#define SKCIPHER_WALK_COPY 4   // the chunk is in the copy page
#define SKCIPHER_WALK_DIFF 8   // source and destination mapped separately
#define SKCIPHER_WALK_SLEEP 16 // the walk may sleep

struct skcipher_walk {
	union {
		struct {
			struct page *page;
			unsigned long offset;
		} phys;
		struct {
			u8 *page;
			void *addr;
		} virt;
	} src, dst;
	struct scatter_walk in;
	unsigned int nbytes;
	struct scatter_walk out;
	unsigned int total;
	struct list_head buffers;
	u8 *page;
	u8 *buffer;
	u8 *oiv;
	void *iv;
	unsigned int ivsize;
	int flags;
	unsigned int blocksize;
	unsigned int stride;
	unsigned int alignmask;
};

extern const struct crypto_type crypto_skcipher_type;

__BEGIN_DECLS
struct crypto_skcipher *crypto_alloc_skcipher(const char *alg_name, u32 type, u32 mask);
struct crypto_sync_skcipher *crypto_alloc_sync_skcipher(const char *alg_name, u32 type, u32 mask);
int crypto_has_skcipher(const char *alg_name, u32 type, u32 mask);
int crypto_grab_skcipher(struct crypto_skcipher_spawn *spawn, struct crypto_instance *inst, const char *name, u32 type,
			 u32 mask);
int crypto_skcipher_setkey(struct crypto_skcipher *tfm, const u8 *key, unsigned int keylen);
int crypto_skcipher_encrypt(struct skcipher_request *req);
int crypto_skcipher_decrypt(struct skcipher_request *req);

int crypto_register_skcipher(struct skcipher_alg *alg);
void crypto_unregister_skcipher(struct skcipher_alg *alg);
int crypto_register_skciphers(struct skcipher_alg *algs, int count);
void crypto_unregister_skciphers(struct skcipher_alg *algs, int count);
int skcipher_register_instance(struct crypto_template *tmpl, struct skcipher_instance *inst);
struct skcipher_instance *skcipher_alloc_instance_simple(struct crypto_template *tmpl, struct rtattr **tb);
// The members of a simple instance.
int skcipher_setkey_simple(struct crypto_skcipher *tfm, const u8 *key, unsigned int keylen);
int skcipher_init_tfm_simple(struct crypto_skcipher *tfm);
void skcipher_exit_tfm_simple(struct crypto_skcipher *tfm);
void skcipher_free_instance_simple(struct skcipher_instance *inst);

int skcipher_walk_virt(struct skcipher_walk *walk, struct skcipher_request *req, bool atomic);
int skcipher_walk_async(struct skcipher_walk *walk, struct skcipher_request *req);
// The walk over an AEAD request's text (its associated data skipped; on
// decryption without the tag), as skcipher_walk_virt walks.
struct aead_request;
int skcipher_walk_aead_encrypt(struct skcipher_walk *walk, struct aead_request *req, bool atomic);
int skcipher_walk_aead_decrypt(struct skcipher_walk *walk, struct aead_request *req, bool atomic);
// err: a negative errno, or the bytes of the chunk left unprocessed.
int skcipher_walk_done(struct skcipher_walk *walk, int err);
void skcipher_walk_complete(struct skcipher_walk *walk, int err);
__END_DECLS

inline struct crypto_tfm *crypto_skcipher_tfm(struct crypto_skcipher *tfm)
{
	return &tfm->base;
}

inline struct crypto_skcipher *__crypto_skcipher_cast(struct crypto_tfm *tfm)
{
	return container_of(tfm, struct crypto_skcipher, base);
}

inline void crypto_free_skcipher(struct crypto_skcipher *tfm)
{
	crypto_destroy_tfm(tfm, crypto_skcipher_tfm(tfm));
}

inline struct crypto_skcipher *crypto_sync_skcipher_tfm(struct crypto_sync_skcipher *tfm)
{
	return &tfm->base;
}

inline void crypto_free_sync_skcipher(struct crypto_sync_skcipher *tfm)
{
	crypto_free_skcipher(&tfm->base);
}

inline struct skcipher_alg *crypto_skcipher_alg(struct crypto_skcipher *tfm)
{
	return container_of(crypto_skcipher_tfm(tfm)->__crt_alg, struct skcipher_alg, base);
}

inline unsigned int crypto_skcipher_ivsize(struct crypto_skcipher *tfm)
{
	return crypto_skcipher_alg(tfm)->ivsize;
}

inline unsigned int crypto_skcipher_blocksize(struct crypto_skcipher *tfm)
{
	return crypto_tfm_alg_blocksize(crypto_skcipher_tfm(tfm));
}

inline unsigned int crypto_skcipher_chunksize(struct crypto_skcipher *tfm)
{
	return crypto_skcipher_alg(tfm)->chunksize;
}

inline unsigned int crypto_skcipher_walksize(struct crypto_skcipher *tfm)
{
	return crypto_skcipher_alg(tfm)->walksize;
}

inline unsigned int crypto_skcipher_alignmask(struct crypto_skcipher *tfm)
{
	return crypto_tfm_alg_alignmask(crypto_skcipher_tfm(tfm));
}

inline unsigned int crypto_skcipher_reqsize(struct crypto_skcipher *tfm)
{
	return tfm->reqsize;
}

inline void crypto_skcipher_set_reqsize(struct crypto_skcipher *tfm, unsigned int reqsize)
{
	tfm->reqsize = reqsize;
}

inline u32 crypto_skcipher_get_flags(struct crypto_skcipher *tfm)
{
	return crypto_tfm_get_flags(crypto_skcipher_tfm(tfm));
}

inline void crypto_skcipher_set_flags(struct crypto_skcipher *tfm, u32 flags)
{
	crypto_tfm_set_flags(crypto_skcipher_tfm(tfm), flags);
}

inline void crypto_skcipher_clear_flags(struct crypto_skcipher *tfm, u32 flags)
{
	crypto_tfm_clear_flags(crypto_skcipher_tfm(tfm), flags);
}

inline void *crypto_skcipher_ctx(struct crypto_skcipher *tfm)
{
	return crypto_tfm_ctx(&tfm->base);
}

inline int crypto_sync_skcipher_setkey(struct crypto_sync_skcipher *tfm, const u8 *key, unsigned int keylen)
{
	return crypto_skcipher_setkey(&tfm->base, key, keylen);
}

inline struct crypto_skcipher *crypto_skcipher_reqtfm(struct skcipher_request *req)
{
	return __crypto_skcipher_cast(req->base.tfm);
}

inline void *skcipher_request_ctx(struct skcipher_request *req)
{
	return req->__ctx;
}

inline void skcipher_request_set_tfm(struct skcipher_request *req, struct crypto_skcipher *tfm)
{
	req->base.tfm = crypto_skcipher_tfm(tfm);
}

inline void skcipher_request_set_sync_tfm(struct skcipher_request *req, struct crypto_sync_skcipher *tfm)
{
	skcipher_request_set_tfm(req, &tfm->base);
}

inline void skcipher_request_set_callback(struct skcipher_request *req, u32 flags, crypto_completion_t compl_fn,
					  void *data)
{
	req->base.complete = compl_fn;
	req->base.data = data;
	req->base.flags = flags;
}

inline void skcipher_request_set_crypt(struct skcipher_request *req, struct scatterlist *src, struct scatterlist *dst,
				       unsigned int cryptlen, void *iv)
{
	req->src = src;
	req->dst = dst;
	req->cryptlen = cryptlen;
	req->iv = (u8 *)iv;
}

// A request of a synchronous handle on the caller's stack.
#define SYNC_SKCIPHER_REQUEST_ON_STACK(name, tfm)                                                               \
	char __##name##_desc[sizeof(struct skcipher_request) + MAX_SYNC_SKCIPHER_REQSIZE] CRYPTO_MINALIGN_ATTR; \
	struct skcipher_request *name = (struct skcipher_request *)__##name##_desc

inline struct crypto_instance *skcipher_crypto_instance(struct skcipher_instance *inst)
{
	return &inst->s.base;
}

inline void *skcipher_instance_ctx(struct skcipher_instance *inst)
{
	return crypto_instance_ctx(skcipher_crypto_instance(inst));
}

inline struct skcipher_instance *skcipher_alg_instance(struct crypto_skcipher *skcipher)
{
	return container_of(crypto_skcipher_alg(skcipher), struct skcipher_instance, alg);
}

inline void crypto_drop_skcipher(struct crypto_skcipher_spawn *spawn)
{
	crypto_drop_spawn(&spawn->base);
}

inline struct crypto_skcipher *crypto_spawn_skcipher(struct crypto_skcipher_spawn *spawn)
{
	return (struct crypto_skcipher *)crypto_spawn_tfm2(&spawn->base);
}

inline int crypto_grab_cipher(struct crypto_cipher_spawn *spawn, struct crypto_instance *inst, const char *name,
			      u32 type, u32 mask)
{
	spawn->base.frontend = nullptr;
	type &= ~CRYPTO_ALG_TYPE_MASK;
	type |= CRYPTO_ALG_TYPE_CIPHER;
	mask |= CRYPTO_ALG_TYPE_MASK;
	return crypto_grab_spawn(&spawn->base, inst, name, type, mask);
}

inline void crypto_drop_cipher(struct crypto_cipher_spawn *spawn)
{
	crypto_drop_spawn(&spawn->base);
}

inline struct crypto_alg *crypto_spawn_cipher_alg(struct crypto_cipher_spawn *spawn)
{
	return spawn->base.alg;
}

inline struct crypto_cipher *crypto_spawn_cipher(struct crypto_cipher_spawn *spawn)
{
	return (struct crypto_cipher *)crypto_spawn_tfm(&spawn->base, CRYPTO_ALG_TYPE_CIPHER, CRYPTO_ALG_TYPE_MASK);
}

inline struct crypto_cipher *skcipher_cipher_simple(struct crypto_skcipher *tfm)
{
	return ((struct skcipher_ctx_simple *)crypto_skcipher_ctx(tfm))->cipher;
}

inline void skcipher_walk_atomise(struct skcipher_walk *walk)
{
	walk->flags &= ~SKCIPHER_WALK_SLEEP;
}
