// The crypto core's own view: the algorithm list and its lock, the
// notifier chain with its messages, larvals, lookup and transform
// allocation, shared by the core, the crypto manager and the type front
// ends.
#pragma once

#include <asm/param.h>
#include <ovrin/completion.h>
#include <ovrin/crypto/algapi.h>
#include <ovrin/notifier.h>
#include <ovrin/rwsem.h>

// Messages on crypto_chain.
enum {
	CRYPTO_MSG_ALG_REQUEST,	 // data: a request larval to create
	CRYPTO_MSG_ALG_REGISTER, // data: a new algorithm to test
	CRYPTO_MSG_ALG_LOADED,	 // data: the test larval of a registered algorithm
};

// A placeholder in the list for an algorithm being tested (test larval:
// non-empty driver name) or being looked for (request larval).
struct crypto_larval {
	struct crypto_alg alg;
	struct crypto_alg *adult; // referenced algorithm, error pointer or NULL
	struct completion completion;
	u32 mask;
};

// Larvals wait at most this long for their algorithm.
#define CRYPTO_LARVAL_TIMEOUT (60 * HZ)

extern struct list_head crypto_alg_list;
extern struct rw_semaphore crypto_alg_sem;
extern struct blocking_notifier_head crypto_chain;

struct seq_operations;
// The /proc/crypto records, one per entry of crypto_alg_list.
extern const struct seq_operations crypto_seq_ops;

__BEGIN_DECLS
struct crypto_alg *crypto_mod_get(struct crypto_alg *alg);
void crypto_mod_put(struct crypto_alg *alg);
void crypto_alg_put(struct crypto_alg *alg);
void crypto_shoot_alg(struct crypto_alg *alg);

struct crypto_alg *crypto_alg_mod_lookup(const char *name, u32 type, u32 mask);
struct crypto_alg *crypto_find_alg(const char *alg_name, const struct crypto_type *frontend, u32 type, u32 mask);
struct crypto_larval *crypto_larval_alloc(const char *name, u32 type, u32 mask);
void crypto_larval_kill(struct crypto_alg *alg);
int crypto_probing_notify(unsigned long val, void *v);
void crypto_remove_spawns(struct crypto_alg *alg, struct list_head *list, struct crypto_alg *nalg);

struct crypto_tfm *__crypto_alloc_tfm(struct crypto_alg *alg, u32 type, u32 mask);
void *crypto_create_tfm_node(struct crypto_alg *alg, const struct crypto_type *frontend, int node);
void *crypto_alloc_tfm_node(const char *alg_name, const struct crypto_type *frontend, u32 type, u32 mask, int node);
unsigned int crypto_alg_extsize(struct crypto_alg *alg);

// The crypto manager.
int cryptomgr_init(void);
void cryptomgr_exit(void);
int alg_test(const char *driver, const char *alg, u32 type, u32 mask);
int crypto_algapi_init(void);
void crypto_algapi_exit(void);
__END_DECLS

inline struct crypto_alg *crypto_alg_get(struct crypto_alg *alg)
{
	refcount_inc(&alg->cra_refcnt);
	return alg;
}

inline bool crypto_is_larval(struct crypto_alg *alg)
{
	return alg->cra_flags & CRYPTO_ALG_LARVAL;
}

inline bool crypto_is_dead(struct crypto_alg *alg)
{
	return alg->cra_flags & CRYPTO_ALG_DEAD;
}

inline bool crypto_is_moribund(struct crypto_alg *alg)
{
	return alg->cra_flags & (CRYPTO_ALG_DEAD | CRYPTO_ALG_DYING);
}

inline bool crypto_is_test_larval(struct crypto_larval *larval)
{
	return larval->alg.cra_driver_name[0];
}

inline int crypto_notify(unsigned long val, void *v)
{
	return blocking_notifier_call_chain(&crypto_chain, val, v);
}

inline void *crypto_alloc_tfm(const char *alg_name, const struct crypto_type *frontend, u32 type, u32 mask)
{
	return crypto_alloc_tfm_node(alg_name, frontend, type, mask, -1);
}
