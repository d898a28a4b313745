// The crypto API: algorithm descriptors, transforms (the per-user handles
// of an algorithm), asynchronous requests, and the two kinds of algorithm
// that have no front end of their own (single-block ciphers and legacy
// compression).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/completion.h>
#include <ovrin/err.h>
#include <ovrin/list.h>
#include <ovrin/refcount.h>
#include <ovrin/slab.h>
#include <ovrin/types.h>

// Algorithm types: the low four bits of cra_flags.
#define CRYPTO_ALG_TYPE_MASK 0x0000000fU
#define CRYPTO_ALG_TYPE_CIPHER 0x00000001U
#define CRYPTO_ALG_TYPE_COMPRESS 0x00000002U
#define CRYPTO_ALG_TYPE_AEAD 0x00000003U
#define CRYPTO_ALG_TYPE_SKCIPHER 0x00000005U
#define CRYPTO_ALG_TYPE_KPP 0x00000008U
#define CRYPTO_ALG_TYPE_ACOMPRESS 0x0000000aU
#define CRYPTO_ALG_TYPE_SCOMPRESS 0x0000000bU
#define CRYPTO_ALG_TYPE_RNG 0x0000000cU
#define CRYPTO_ALG_TYPE_AKCIPHER 0x0000000dU
#define CRYPTO_ALG_TYPE_SHASH 0x0000000eU
#define CRYPTO_ALG_TYPE_AHASH 0x0000000fU
// Masks that accept both members of a synchronous/asynchronous pair.
#define CRYPTO_ALG_TYPE_HASH_MASK 0x0000000eU
#define CRYPTO_ALG_TYPE_AHASH_MASK 0x0000000eU
#define CRYPTO_ALG_TYPE_ACOMPRESS_MASK 0x0000000eU

#define CRYPTO_ALG_LARVAL 0x00000010U
#define CRYPTO_ALG_DEAD 0x00000020U
#define CRYPTO_ALG_DYING 0x00000040U
#define CRYPTO_ALG_ASYNC 0x00000080U
#define CRYPTO_ALG_NEED_FALLBACK 0x00000100U
#define CRYPTO_ALG_TESTED 0x00000400U
#define CRYPTO_ALG_INSTANCE 0x00000800U
#define CRYPTO_ALG_INTERNAL 0x00002000U
#define CRYPTO_ALG_OPTIONAL_KEY 0x00004000U
#define CRYPTO_NOLOAD 0x00008000U
#define CRYPTO_ALG_ALLOCATES_MEMORY 0x00010000U
// Flags an instance takes over from the algorithms it is built on.
#define CRYPTO_ALG_INHERITED_FLAGS (CRYPTO_ALG_ASYNC | CRYPTO_ALG_NEED_FALLBACK | CRYPTO_ALG_ALLOCATES_MEMORY)

// Transform flags (crt_flags) and request flags.
#define CRYPTO_TFM_NEED_KEY 0x00000001U
#define CRYPTO_TFM_REQ_MASK 0x000fff00U
#define CRYPTO_TFM_REQ_MAY_SLEEP 0x00000200U
#define CRYPTO_TFM_REQ_MAY_BACKLOG 0x00000400U

#define CRYPTO_MAX_ALG_NAME 128

// Transform contexts start at the allocator's alignment; stricter
// alignmasks get slack added to the context.
#define CRYPTO_MINALIGN ARCH_KMALLOC_MINALIGN
#define CRYPTO_MINALIGN_ATTR __aligned(CRYPTO_MINALIGN)

struct crypto_tfm;
struct crypto_type;
struct crypto_async_request;
struct module;

typedef void (*crypto_completion_t)(struct crypto_async_request *req, int err);

struct cipher_alg {
	unsigned int cia_min_keysize;
	unsigned int cia_max_keysize;
	int (*cia_setkey)(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen);
	void (*cia_encrypt)(struct crypto_tfm *tfm, u8 *dst, const u8 *src);
	void (*cia_decrypt)(struct crypto_tfm *tfm, u8 *dst, const u8 *src);
};

struct compress_alg {
	int (*coa_compress)(struct crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen);
	int (*coa_decompress)(struct crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen);
};

// Aligned like a transform context, so that a type's algorithm record can
// overlay an instance record (whose context follows) at the same offset.
struct CRYPTO_MINALIGN_ATTR crypto_alg {
	struct list_head cra_list;
	struct list_head cra_users;
	u32 cra_flags;
	unsigned int cra_blocksize;
	unsigned int cra_ctxsize;
	unsigned int cra_alignmask;
	int cra_priority;
	refcount_t cra_refcnt;
	char cra_name[CRYPTO_MAX_ALG_NAME];
	char cra_driver_name[CRYPTO_MAX_ALG_NAME];
	const struct crypto_type *cra_type;
	union {
		struct cipher_alg cipher;
		struct compress_alg compress;
	} cra_u;
	int (*cra_init)(struct crypto_tfm *tfm);
	void (*cra_exit)(struct crypto_tfm *tfm);
	void (*cra_destroy)(struct crypto_alg *alg);
	struct module *cra_module;
};

struct crypto_tfm {
	u32 crt_flags;
	int node;
	void (*exit)(struct crypto_tfm *tfm);
	struct crypto_alg *__crt_alg;
	void *__crt_ctx[] CRYPTO_MINALIGN_ATTR;
};

struct crypto_async_request {
	struct list_head list;
	crypto_completion_t complete;
	void *data;
	struct crypto_tfm *tfm;
	u32 flags;
};

// A synchronous caller's wait for an asynchronous operation.
struct crypto_wait {
	struct completion completion;
	int err;
};

#define DECLARE_CRYPTO_WAIT(name) struct crypto_wait name = {COMPLETION_INITIALIZER((name).completion), 0}

// The legacy handles: the transform alone.
struct crypto_cipher {
	struct crypto_tfm base;
};

struct crypto_comp {
	struct crypto_tfm base;
};

__BEGIN_DECLS
struct crypto_tfm *crypto_alloc_base(const char *alg_name, u32 type, u32 mask);
// Frees a transform: mem is the allocation (the front-end handle), tfm the
// transform inside it.  NULL and error pointers are ignored.
void crypto_destroy_tfm(void *mem, struct crypto_tfm *tfm);
int crypto_has_alg(const char *name, u32 type, u32 mask);
void crypto_req_done(struct crypto_async_request *req, int err);

int crypto_cipher_setkey(struct crypto_cipher *tfm, const u8 *key, unsigned int keylen);
void crypto_cipher_encrypt_one(struct crypto_cipher *tfm, u8 *dst, const u8 *src);
void crypto_cipher_decrypt_one(struct crypto_cipher *tfm, u8 *dst, const u8 *src);

int crypto_comp_compress(struct crypto_comp *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen);
int crypto_comp_decompress(struct crypto_comp *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen);
__END_DECLS

inline void crypto_init_wait(struct crypto_wait *wait)
{
	init_completion(&wait->completion);
	wait->err = 0;
}

// Waits for an operation that went asynchronous and gives its outcome.
inline int crypto_wait_req(int err, struct crypto_wait *wait)
{
	if (err == -EINPROGRESS || err == -EBUSY) {
		wait_for_completion(&wait->completion);
		reinit_completion(&wait->completion);
		err = wait->err;
	}
	return err;
}

inline void crypto_free_tfm(struct crypto_tfm *tfm)
{
	crypto_destroy_tfm(tfm, tfm);
}

inline struct crypto_alg *crypto_tfm_alg(struct crypto_tfm *tfm)
{
	return tfm->__crt_alg;
}

inline const char *crypto_tfm_alg_name(struct crypto_tfm *tfm)
{
	return tfm->__crt_alg->cra_name;
}

inline const char *crypto_tfm_alg_driver_name(struct crypto_tfm *tfm)
{
	return tfm->__crt_alg->cra_driver_name;
}

inline unsigned int crypto_tfm_alg_blocksize(struct crypto_tfm *tfm)
{
	return tfm->__crt_alg->cra_blocksize;
}

inline unsigned int crypto_tfm_alg_alignmask(struct crypto_tfm *tfm)
{
	return tfm->__crt_alg->cra_alignmask;
}

inline u32 crypto_tfm_get_flags(struct crypto_tfm *tfm)
{
	return tfm->crt_flags;
}

inline void crypto_tfm_set_flags(struct crypto_tfm *tfm, u32 flags)
{
	tfm->crt_flags |= flags;
}

inline void crypto_tfm_clear_flags(struct crypto_tfm *tfm, u32 flags)
{
	tfm->crt_flags &= ~flags;
}

inline void *crypto_tfm_ctx(struct crypto_tfm *tfm)
{
	return tfm->__crt_ctx;
}

inline unsigned int crypto_tfm_ctx_alignment(void)
{
	return __alignof__(struct crypto_tfm);
}

// Single-block ciphers.
inline struct crypto_cipher *crypto_alloc_cipher(const char *alg_name, u32 type, u32 mask)
{
	type &= ~CRYPTO_ALG_TYPE_MASK;
	type |= CRYPTO_ALG_TYPE_CIPHER;
	mask |= CRYPTO_ALG_TYPE_MASK;
	return (struct crypto_cipher *)crypto_alloc_base(alg_name, type, mask);
}

inline struct crypto_tfm *crypto_cipher_tfm(struct crypto_cipher *tfm)
{
	return &tfm->base;
}

inline void crypto_free_cipher(struct crypto_cipher *tfm)
{
	crypto_free_tfm(crypto_cipher_tfm(tfm));
}

inline struct cipher_alg *crypto_cipher_alg(struct crypto_cipher *tfm)
{
	return &crypto_cipher_tfm(tfm)->__crt_alg->cra_u.cipher;
}

inline unsigned int crypto_cipher_blocksize(struct crypto_cipher *tfm)
{
	return crypto_tfm_alg_blocksize(crypto_cipher_tfm(tfm));
}

inline unsigned int crypto_cipher_alignmask(struct crypto_cipher *tfm)
{
	return crypto_tfm_alg_alignmask(crypto_cipher_tfm(tfm));
}

inline u32 crypto_cipher_get_flags(struct crypto_cipher *tfm)
{
	return crypto_tfm_get_flags(crypto_cipher_tfm(tfm));
}

inline void crypto_cipher_set_flags(struct crypto_cipher *tfm, u32 flags)
{
	crypto_tfm_set_flags(crypto_cipher_tfm(tfm), flags);
}

inline void crypto_cipher_clear_flags(struct crypto_cipher *tfm, u32 flags)
{
	crypto_tfm_clear_flags(crypto_cipher_tfm(tfm), flags);
}

// Legacy compression.
inline struct crypto_comp *crypto_alloc_comp(const char *alg_name, u32 type, u32 mask)
{
	type &= ~CRYPTO_ALG_TYPE_MASK;
	type |= CRYPTO_ALG_TYPE_COMPRESS;
	mask |= CRYPTO_ALG_TYPE_MASK;
	return (struct crypto_comp *)crypto_alloc_base(alg_name, type, mask);
}

inline struct crypto_tfm *crypto_comp_tfm(struct crypto_comp *tfm)
{
	return &tfm->base;
}

inline void crypto_free_comp(struct crypto_comp *tfm)
{
	crypto_free_tfm(crypto_comp_tfm(tfm));
}
