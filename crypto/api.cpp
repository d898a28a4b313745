// The algorithm registry's lookup side: references on algorithms, lookup
// by name with larval placeholders for algorithms still being tested or
// created, module requests for missing ones, and the allocation and
// release of transforms.
#include <ovrin/export.h>
#include <ovrin/crypto/internal.h>
#include <ovrin/kmod.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

LIST_HEAD(crypto_alg_list);
DECLARE_RWSEM(crypto_alg_sem);
BLOCKING_NOTIFIER_HEAD(crypto_chain);

namespace {

// The best entry called name that (type, mask) accepts, referenced; the
// caller holds crypto_alg_sem.  A driver-name match wins at once; among
// generic-name matches the highest priority wins, ties going to the entry
// nearest the head (the newest).
struct crypto_alg *__crypto_alg_lookup(const char *name, u32 type, u32 mask)
{
	struct crypto_alg *q, *alg = nullptr;
	int best = -2;

	list_for_each_entry(q, &crypto_alg_list, cra_list) {
		if (crypto_is_moribund(q))
			continue;
		if ((q->cra_flags ^ type) & mask)
			continue;
		// A request larval only stands for lookups with its own mask.
		if (crypto_is_larval(q) && !crypto_is_test_larval((struct crypto_larval *)q) &&
		    ((struct crypto_larval *)q)->mask != mask)
			continue;

		bool exact = !strcmp(q->cra_driver_name, name);
		bool fuzzy = !strcmp(q->cra_name, name);
		if (!exact && !(fuzzy && q->cra_priority > best))
			continue;
		if (!crypto_mod_get(q))
			continue;

		best = q->cra_priority;
		if (alg)
			crypto_mod_put(alg);
		alg = q;
		if (exact)
			break;
	}
	return alg;
}

void crypto_larval_destroy(struct crypto_alg *alg)
{
	struct crypto_larval *larval = (struct crypto_larval *)alg;

	BUG_ON(!crypto_is_larval(alg));
	if (!IS_ERR_OR_NULL(larval->adult))
		crypto_mod_put(larval->adult);
	kfree(larval);
}

// Waits for the larval to be resolved and drops the waiter's reference.
struct crypto_alg *crypto_larval_wait(struct crypto_alg *alg)
{
	struct crypto_larval *larval = (struct crypto_larval *)alg;
	long left = wait_for_completion_killable_timeout(&larval->completion, CRYPTO_LARVAL_TIMEOUT);

	alg = larval->adult;
	if (left < 0)
		alg = (struct crypto_alg *)ERR_PTR(-EINTR);
	else if (!left)
		alg = (struct crypto_alg *)ERR_PTR(-ETIMEDOUT);
	else if (!alg)
		alg = (struct crypto_alg *)ERR_PTR(-ENOENT);
	else if (IS_ERR(alg))
		;
	else if (crypto_is_test_larval(larval) && !(alg->cra_flags & CRYPTO_ALG_TESTED))
		alg = (struct crypto_alg *)ERR_PTR(-EAGAIN);
	else if (!crypto_mod_get(alg))
		alg = (struct crypto_alg *)ERR_PTR(-EAGAIN);
	crypto_mod_put(&larval->alg);
	return alg;
}

// Prefers tested algorithms; an untested one found instead is -ELIBBAD,
// unless the caller asked about the tested flag itself.
struct crypto_alg *crypto_alg_lookup(const char *name, u32 type, u32 mask)
{
	u32 test = 0;
	if (!((type | mask) & CRYPTO_ALG_TESTED))
		test = CRYPTO_ALG_TESTED;

	ovrin::read_guard g(crypto_alg_sem);
	struct crypto_alg *alg = __crypto_alg_lookup(name, type | test, mask | test);
	if (!alg && test) {
		alg = __crypto_alg_lookup(name, type, mask);
		if (alg && !crypto_is_larval(alg)) {
			crypto_mod_put(alg);
			alg = (struct crypto_alg *)ERR_PTR(-ELIBBAD);
		}
	}
	return alg;
}

// Puts a request larval in the list unless something of that name turned
// up meanwhile, which is then used (waited for if it is a larval).
struct crypto_alg *crypto_larval_add(const char *name, u32 type, u32 mask)
{
	struct crypto_larval *larval = crypto_larval_alloc(name, type, mask);
	if (IS_ERR(larval))
		return (struct crypto_alg *)larval;

	refcount_set(&larval->alg.cra_refcnt, 2);
	struct crypto_alg *alg;
	{
		ovrin::write_guard g(crypto_alg_sem);
		alg = __crypto_alg_lookup(name, type, mask);
		if (!alg) {
			alg = &larval->alg;
			list_add(&alg->cra_list, &crypto_alg_list);
		}
	}
	if (alg != &larval->alg) {
		kfree(larval);
		if (crypto_is_larval(alg))
			alg = crypto_larval_wait(alg);
	}
	return alg;
}

void crypto_exit_ops(struct crypto_tfm *tfm)
{
	if (tfm->__crt_alg->cra_type && tfm->exit)
		tfm->exit(tfm);
}

unsigned int crypto_ctxsize(struct crypto_alg *alg, u32 type, u32 mask)
{
	const struct crypto_type *type_obj = alg->cra_type;
	unsigned int len = alg->cra_alignmask & ~(crypto_tfm_ctx_alignment() - 1);

	if (type_obj) {
		BUG_ON(!type_obj->ctxsize);
		return len + type_obj->ctxsize(alg, type, mask);
	}
	switch (alg->cra_flags & CRYPTO_ALG_TYPE_MASK) {
	case CRYPTO_ALG_TYPE_CIPHER:
	case CRYPTO_ALG_TYPE_COMPRESS:
		return len + alg->cra_ctxsize;
	default:
		BUG();
	}
}

// The algorithm's own constructor, unless the front end took over
// teardown; -EAGAIN marks the algorithm dying so that a retry finds
// another.  Frees mem on failure.
int crypto_finish_tfm(void *mem, struct crypto_tfm *tfm, int err)
{
	struct crypto_alg *alg = tfm->__crt_alg;

	if (!err && !tfm->exit && alg->cra_init) {
		err = alg->cra_init(tfm);
		if (err)
			crypto_exit_ops(tfm);
	}
	if (err) {
		if (err == -EAGAIN)
			crypto_shoot_alg(alg);
		kfree(mem);
	}
	return err;
}

// Whether an allocation loop should look again after err.
bool crypto_retry(int *err)
{
	if (*err != -EAGAIN)
		return false;
	if (fatal_signal_pending(current)) {
		*err = -EINTR;
		return false;
	}
	return true;
}

} // namespace

extern "C" {

struct crypto_alg *crypto_mod_get(struct crypto_alg *alg)
{
	return try_module_get(alg->cra_module) ? crypto_alg_get(alg) : nullptr;
}

void crypto_alg_put(struct crypto_alg *alg)
{
	if (refcount_dec_and_test(&alg->cra_refcnt) && alg->cra_destroy)
		alg->cra_destroy(alg);
}

void crypto_mod_put(struct crypto_alg *alg)
{
	struct module *module = alg->cra_module;

	crypto_alg_put(alg);
	module_put(module);
}

void crypto_shoot_alg(struct crypto_alg *alg)
{
	ovrin::write_guard g(crypto_alg_sem);
	alg->cra_flags |= CRYPTO_ALG_DYING;
}

struct crypto_larval *crypto_larval_alloc(const char *name, u32 type, u32 mask)
{
	struct crypto_larval *larval = (struct crypto_larval *)kzalloc(sizeof(*larval), GFP_KERNEL);
	if (!larval)
		return (struct crypto_larval *)ERR_PTR(-ENOMEM);

	larval->mask = mask;
	larval->alg.cra_flags = CRYPTO_ALG_LARVAL | type;
	larval->alg.cra_priority = -1;
	larval->alg.cra_destroy = crypto_larval_destroy;
	strscpy(larval->alg.cra_name, name, CRYPTO_MAX_ALG_NAME);
	init_completion(&larval->completion);
	return larval;
}

void crypto_larval_kill(struct crypto_alg *alg)
{
	struct crypto_larval *larval = (struct crypto_larval *)alg;

	{
		ovrin::write_guard g(crypto_alg_sem);
		list_del(&alg->cra_list);
	}
	complete_all(&larval->completion);
	crypto_alg_put(alg);
}

int crypto_probing_notify(unsigned long val, void *v)
{
	int ok = blocking_notifier_call_chain(&crypto_chain, val, v);
	if (ok == NOTIFY_DONE) {
		request_module("cryptomgr");
		ok = blocking_notifier_call_chain(&crypto_chain, val, v);
	}
	return ok;
}

struct crypto_alg *crypto_alg_mod_lookup(const char *name, u32 type, u32 mask)
{
	// Internal algorithms are invisible unless asked for.
	if (!((type | mask) & CRYPTO_ALG_INTERNAL))
		mask |= CRYPTO_ALG_INTERNAL;
	if (!name)
		return (struct crypto_alg *)ERR_PTR(-ENOENT);

	type &= ~(CRYPTO_ALG_LARVAL | CRYPTO_ALG_DEAD);
	mask &= ~(CRYPTO_ALG_LARVAL | CRYPTO_ALG_DEAD);

	struct crypto_alg *alg = crypto_alg_lookup(name, type, mask);
	if (!alg && !(mask & CRYPTO_NOLOAD)) {
		request_module("crypto-%s", name);
		if (!((type ^ CRYPTO_ALG_NEED_FALLBACK) & mask & CRYPTO_ALG_NEED_FALLBACK))
			request_module("crypto-%s-all", name);
		alg = crypto_alg_lookup(name, type, mask);
	}

	if (!IS_ERR_OR_NULL(alg) && crypto_is_larval(alg))
		alg = crypto_larval_wait(alg);
	else if (!alg)
		alg = crypto_larval_add(name, type, mask);

	if (IS_ERR(alg) || !crypto_is_larval(alg))
		return alg;

	// Our own new request larval: ask the manager to build the algorithm.
	struct crypto_alg *larval = alg;
	if (crypto_probing_notify(CRYPTO_MSG_ALG_REQUEST, larval) == NOTIFY_STOP) {
		alg = crypto_larval_wait(larval);
	} else {
		crypto_mod_put(larval);
		alg = (struct crypto_alg *)ERR_PTR(-ENOENT);
	}
	crypto_larval_kill(larval);
	return alg;
}

struct crypto_alg *crypto_find_alg(const char *alg_name, const struct crypto_type *frontend, u32 type, u32 mask)
{
	if (frontend) {
		type &= frontend->maskclear;
		mask &= frontend->maskclear;
		type |= frontend->type;
		mask |= frontend->maskset;
	}
	return crypto_alg_mod_lookup(alg_name, type, mask);
}

int crypto_has_alg(const char *name, u32 type, u32 mask)
{
	struct crypto_alg *alg = crypto_alg_mod_lookup(name, type, mask);
	if (IS_ERR(alg))
		return 0;
	crypto_mod_put(alg);
	return 1;
}

struct crypto_tfm *__crypto_alloc_tfm(struct crypto_alg *alg, u32 type, u32 mask)
{
	unsigned int tfm_size = sizeof(struct crypto_tfm) + crypto_ctxsize(alg, type, mask);
	struct crypto_tfm *tfm = (struct crypto_tfm *)kzalloc(tfm_size, GFP_KERNEL);
	if (!tfm)
		return (struct crypto_tfm *)ERR_PTR(-ENOMEM);

	tfm->__crt_alg = alg;
	int err = 0;
	if (alg->cra_type && alg->cra_type->init)
		err = alg->cra_type->init(tfm, type, mask);
	err = crypto_finish_tfm(tfm, tfm, err);
	return err ? (struct crypto_tfm *)ERR_PTR(err) : tfm;
}

struct crypto_tfm *crypto_alloc_base(const char *alg_name, u32 type, u32 mask)
{
	int err;
	do {
		struct crypto_alg *alg = crypto_alg_mod_lookup(alg_name, type, mask);
		if (IS_ERR(alg)) {
			err = PTR_ERR(alg);
			continue;
		}
		struct crypto_tfm *tfm = __crypto_alloc_tfm(alg, type, mask);
		if (!IS_ERR(tfm))
			return tfm;
		crypto_mod_put(alg);
		err = PTR_ERR(tfm);
	} while (crypto_retry(&err));
	return (struct crypto_tfm *)ERR_PTR(err);
}

void *crypto_create_tfm_node(struct crypto_alg *alg, const struct crypto_type *frontend, int node)
{
	unsigned int tfmsize = frontend->tfmsize;
	unsigned int total = tfmsize + sizeof(struct crypto_tfm) + frontend->extsize(alg);
	char *mem = (char *)kzalloc(total, GFP_KERNEL);
	if (!mem)
		return ERR_PTR(-ENOMEM);

	struct crypto_tfm *tfm = (struct crypto_tfm *)(mem + tfmsize);
	tfm->__crt_alg = alg;
	tfm->node = node;
	int err = crypto_finish_tfm(mem, tfm, frontend->init_tfm(tfm));
	return err ? ERR_PTR(err) : mem;
}

void *crypto_alloc_tfm_node(const char *alg_name, const struct crypto_type *frontend, u32 type, u32 mask, int node)
{
	int err;
	do {
		struct crypto_alg *alg = crypto_find_alg(alg_name, frontend, type, mask);
		if (IS_ERR(alg)) {
			err = PTR_ERR(alg);
			continue;
		}
		void *tfm = crypto_create_tfm_node(alg, frontend, node);
		if (!IS_ERR(tfm))
			return tfm;
		crypto_mod_put(alg);
		err = PTR_ERR(tfm);
	} while (crypto_retry(&err));
	return ERR_PTR(err);
}

void crypto_destroy_tfm(void *mem, struct crypto_tfm *tfm)
{
	if (IS_ERR_OR_NULL(mem))
		return;

	struct crypto_alg *alg = tfm->__crt_alg;
	if (!tfm->exit && alg->cra_exit)
		alg->cra_exit(tfm);
	crypto_exit_ops(tfm);
	crypto_mod_put(alg);
	kfree_sensitive(mem);
}

unsigned int crypto_alg_extsize(struct crypto_alg *alg)
{
	return alg->cra_ctxsize + (alg->cra_alignmask & ~(crypto_tfm_ctx_alignment() - 1));
}

void crypto_req_done(struct crypto_async_request *req, int err)
{
	struct crypto_wait *wait = (struct crypto_wait *)req->data;

	// A backlogged request has only started.
	if (err == -EINPROGRESS)
		return;
	wait->err = err;
	complete(&wait->completion);
}

} // extern "C"

EXPORT_SYMBOL(crypto_alg_mod_lookup);
