// What algorithm implementations and templates see of the crypto core:
// the front-end type object, registration, templates with their instances
// and spawns, template parameters, the request queue and byte helpers.
#pragma once

#include <ovrin/crypto.h>
#include <ovrin/list.h>
#include <ovrin/rtattr.h>
#include <ovrin/workqueue.h>

// Registration limits.
#define MAX_ALGAPI_ALIGNMASK 63
#define MAX_ALGAPI_BLOCKSIZE 160
#define MAX_CIPHER_ALIGNMASK 15
#define MAX_CIPHER_BLOCKSIZE 16

// Template arguments: at most this many, plus the type attribute.
#define CRYPTO_MAX_ATTRS 32

struct crypto_instance;
struct crypto_template;
struct notifier_block;
struct seq_file;
struct sk_buff;

// The front end of an algorithm type.
struct crypto_type {
	unsigned int (*ctxsize)(struct crypto_alg *alg, u32 type, u32 mask);
	unsigned int (*extsize)(struct crypto_alg *alg);
	int (*init)(struct crypto_tfm *tfm, u32 type, u32 mask);
	int (*init_tfm)(struct crypto_tfm *tfm);
	void (*show)(struct seq_file *m, struct crypto_alg *alg);
	int (*report)(struct sk_buff *skb, struct crypto_alg *alg);
	void (*free)(struct crypto_instance *inst);
	unsigned int type;
	unsigned int maskclear;
	unsigned int maskset;
	unsigned int tfmsize;
};

struct crypto_spawn;

struct crypto_instance {
	struct crypto_alg alg;
	struct crypto_template *tmpl;
	union {
		struct hlist_node list;	     // in the template's instances, once registered
		struct crypto_spawn *spawns; // while being built
	};
	struct work_struct free_work;
	void *__ctx[] CRYPTO_MINALIGN_ATTR;
};

struct crypto_template {
	struct list_head list;
	struct hlist_head instances;
	struct module *module;
	int (*create)(struct crypto_template *tmpl, struct rtattr **tb);
	char name[CRYPTO_MAX_ALG_NAME];
};

// An instance's reference to an algorithm it is built on.
struct crypto_spawn {
	struct list_head list; // in the inner algorithm's cra_users
	struct crypto_alg *alg;
	union {
		struct crypto_instance *inst; // once registered
		struct crypto_spawn *next;    // while building
	};
	const struct crypto_type *frontend;
	u32 mask;
	bool dead;
	bool registered;
};

struct crypto_queue {
	struct list_head list;
	struct list_head *backlog;
	unsigned int qlen;
	unsigned int max_qlen;
};

// Template parameters: rtattr headers followed by these payloads.
enum {
	CRYPTOA_UNSPEC,
	CRYPTOA_ALG,
	CRYPTOA_TYPE,
	CRYPTOA_U32,
};

struct crypto_attr_alg {
	char name[CRYPTO_MAX_ALG_NAME];
};

struct crypto_attr_type {
	u32 type;
	u32 mask;
};

struct crypto_attr_u32 {
	u32 num;
};

__BEGIN_DECLS
int crypto_register_alg(struct crypto_alg *alg);
void crypto_unregister_alg(struct crypto_alg *alg);
int crypto_register_algs(struct crypto_alg *algs, int count);
void crypto_unregister_algs(struct crypto_alg *algs, int count);
// Reports the end of an algorithm's self-test.
void crypto_alg_tested(const char *name, int err);
int crypto_type_has_alg(const char *name, const struct crypto_type *frontend, u32 type, u32 mask);
int crypto_register_notifier(struct notifier_block *nb);
int crypto_unregister_notifier(struct notifier_block *nb);

int crypto_register_template(struct crypto_template *tmpl);
int crypto_register_templates(struct crypto_template *tmpls, int count);
void crypto_unregister_template(struct crypto_template *tmpl);
void crypto_unregister_templates(struct crypto_template *tmpls, int count);
// The template with a module reference, or NULL.
struct crypto_template *crypto_lookup_template(const char *name);

int crypto_register_instance(struct crypto_template *tmpl, struct crypto_instance *inst);
void crypto_unregister_instance(struct crypto_instance *inst);
int crypto_inst_setname(struct crypto_instance *inst, const char *name, struct crypto_alg *alg);

int crypto_grab_spawn(struct crypto_spawn *spawn, struct crypto_instance *inst, const char *name, u32 type, u32 mask);
void crypto_drop_spawn(struct crypto_spawn *spawn);
struct crypto_tfm *crypto_spawn_tfm(struct crypto_spawn *spawn, u32 type, u32 mask);
void *crypto_spawn_tfm2(struct crypto_spawn *spawn);

struct crypto_attr_type *crypto_get_attr_type(struct rtattr **tb);
int crypto_check_attr_type(struct rtattr **tb, u32 type, u32 *mask_ret);
const char *crypto_attr_alg_name(struct rtattr *rta);
int crypto_attr_u32(struct rtattr *rta, u32 *num);

void crypto_init_queue(struct crypto_queue *queue, unsigned int max_qlen);
int crypto_enqueue_request(struct crypto_queue *queue, struct crypto_async_request *request);
void crypto_enqueue_request_head(struct crypto_queue *queue, struct crypto_async_request *request);
struct crypto_async_request *crypto_dequeue_request(struct crypto_queue *queue);

// Adds 1 to a big-endian number of size bytes.
void crypto_inc(u8 *a, unsigned int size);
void __crypto_xor(u8 *dst, const u8 *src1, const u8 *src2, unsigned int len);
__END_DECLS

inline void crypto_xor(u8 *dst, const u8 *src, unsigned int size)
{
	__crypto_xor(dst, dst, src, size);
}

inline void crypto_xor_cpy(u8 *dst, const u8 *src1, const u8 *src2, unsigned int size)
{
	__crypto_xor(dst, src1, src2, size);
}

inline void *crypto_instance_ctx(struct crypto_instance *inst)
{
	return inst->__ctx;
}

inline struct crypto_instance *crypto_tfm_alg_instance(struct crypto_tfm *tfm)
{
	return container_of(tfm->__crt_alg, struct crypto_instance, alg);
}

inline void *crypto_tfm_ctx_aligned(struct crypto_tfm *tfm)
{
	unsigned long a = crypto_tfm_alg_alignmask(tfm);
	return (void *)(((unsigned long)crypto_tfm_ctx(tfm) + a) & ~a);
}

inline u32 crypto_requires_off(struct crypto_attr_type *algt, u32 off)
{
	return (algt->type ^ off) & algt->mask & off;
}

// The request-queue view of the first backlogged request.
inline struct crypto_async_request *crypto_get_backlog(struct crypto_queue *queue)
{
	return queue->backlog == &queue->list ? nullptr
					      : container_of(queue->backlog, struct crypto_async_request, list);
}

inline unsigned int crypto_queue_len(struct crypto_queue *queue)
{
	return queue->qlen;
}

#ifdef __cplusplus
namespace ovrin {

// Fills the two names of a static algorithm record in a constant
// expression (static tables are built by constexpr functions from a
// value-initialised record, so every field not set is zero).
template <size_t N, size_t M>
constexpr void crypto_alg_names(struct crypto_alg &alg, const char (&name)[N], const char (&driver)[M])
{
	static_assert(N <= CRYPTO_MAX_ALG_NAME && M <= CRYPTO_MAX_ALG_NAME, "algorithm names fit");
	for (size_t i = 0; i < N; i++)
		alg.cra_name[i] = name[i];
	for (size_t i = 0; i < M; i++)
		alg.cra_driver_name[i] = driver[i];
}

// Registers count items in order; on a failure unregisters the ones
// already registered, newest first, and returns the error.
template <class T>
int crypto_register_each(T *items, int count, int (*reg)(T *), void (*unreg)(T *))
{
	for (int i = 0; i < count; i++) {
		int err = reg(&items[i]);
		if (err) {
			while (--i >= 0)
				unreg(&items[i]);
			return err;
		}
	}
	return 0;
}

} // namespace ovrin
#endif
