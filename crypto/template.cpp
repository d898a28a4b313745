// Templates, the named constructors that build an algorithm from others
// named in parentheses, and spawns, an instance's references to the
// algorithms it is built on.
#include "algapi_internal.h"

#include <ovrin/bug.h>
#include <ovrin/kmod.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

LIST_HEAD(crypto_template_list);

struct crypto_template *__crypto_lookup_template(const char *name)
{
	struct crypto_template *q;

	ovrin::read_guard g(crypto_alg_sem);
	list_for_each_entry(q, &crypto_template_list, list) {
		if (strcmp(q->name, name))
			continue;
		if (!try_module_get(q->module))
			continue;
		return q;
	}
	return nullptr;
}

// The inner algorithm for a new transform, referenced, or -EAGAIN when it
// went away (a module going away marks it dying as well).
struct crypto_alg *crypto_spawn_alg(struct crypto_spawn *spawn)
{
	struct crypto_alg *alg = (struct crypto_alg *)ERR_PTR(-EAGAIN);
	struct crypto_alg *target = nullptr;
	{
		ovrin::read_guard g(crypto_alg_sem);
		if (!spawn->dead) {
			alg = spawn->alg;
			if (!crypto_mod_get(alg)) {
				target = crypto_alg_get(alg);
				alg = (struct crypto_alg *)ERR_PTR(-EAGAIN);
			}
		}
	}
	if (target) {
		crypto_shoot_alg(target);
		crypto_alg_put(target);
	}
	return alg;
}

} // namespace

extern "C" {

int crypto_register_template(struct crypto_template *tmpl)
{
	struct crypto_template *q;

	ovrin::write_guard g(crypto_alg_sem);
	list_for_each_entry(q, &crypto_template_list, list)
		if (q == tmpl)
			return -EEXIST;
	list_add(&tmpl->list, &crypto_template_list);
	return 0;
}

int crypto_register_templates(struct crypto_template *tmpls, int count)
{
	return ovrin::crypto_register_each(tmpls, count, crypto_register_template, crypto_unregister_template);
}

void crypto_unregister_template(struct crypto_template *tmpl)
{
	struct hlist_node *pos, *n;
	LIST_HEAD(users);

	down_write(&crypto_alg_sem);
	BUG_ON(list_empty(&tmpl->list));
	list_del_init(&tmpl->list);
	hlist_for_each(pos, &tmpl->instances) {
		struct crypto_instance *inst = hlist_entry(pos, struct crypto_instance, list);
		BUG_ON(crypto_remove_alg(&inst->alg, &users));
	}
	up_write(&crypto_alg_sem);

	hlist_for_each_safe(pos, n, &tmpl->instances) {
		struct crypto_instance *inst = hlist_entry(pos, struct crypto_instance, list);
		BUG_ON(refcount_read(&inst->alg.cra_refcnt) != 1);
		inst->alg.cra_type->free(inst);
	}
	crypto_remove_final(&users);
}

void crypto_unregister_templates(struct crypto_template *tmpls, int count)
{
	for (int i = count - 1; i >= 0; --i)
		crypto_unregister_template(&tmpls[i]);
}

struct crypto_template *crypto_lookup_template(const char *name)
{
	struct crypto_template *tmpl = __crypto_lookup_template(name);
	if (!tmpl) {
		request_module("crypto-%s", name);
		tmpl = __crypto_lookup_template(name);
	}
	return tmpl;
}

int crypto_inst_setname(struct crypto_instance *inst, const char *name, struct crypto_alg *alg)
{
	if (snprintf(inst->alg.cra_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", name, alg->cra_name) >= CRYPTO_MAX_ALG_NAME)
		return -ENAMETOOLONG;
	if (snprintf(inst->alg.cra_driver_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", name, alg->cra_driver_name) >=
	    CRYPTO_MAX_ALG_NAME)
		return -ENAMETOOLONG;
	return 0;
}

int crypto_grab_spawn(struct crypto_spawn *spawn, struct crypto_instance *inst, const char *name, u32 type, u32 mask)
{
	if (WARN_ON_ONCE(!inst))
		return -EINVAL;
	// The name may be a failed attribute read.
	if (IS_ERR(name))
		return PTR_ERR(name);

	struct crypto_alg *alg = crypto_find_alg(name, spawn->frontend, type, mask);
	if (IS_ERR(alg))
		return PTR_ERR(alg);

	int err = -EAGAIN;
	{
		ovrin::write_guard g(crypto_alg_sem);
		if (!crypto_is_moribund(alg)) {
			list_add(&spawn->list, &alg->cra_users);
			spawn->alg = alg;
			spawn->mask = mask;
			spawn->next = inst->spawns;
			inst->spawns = spawn;
			inst->alg.cra_flags |= alg->cra_flags & CRYPTO_ALG_INHERITED_FLAGS;
			err = 0;
		}
	}
	if (err)
		crypto_mod_put(alg);
	return err;
}

void crypto_drop_spawn(struct crypto_spawn *spawn)
{
	if (!spawn->alg)
		return;
	{
		ovrin::write_guard g(crypto_alg_sem);
		if (!spawn->dead)
			list_del(&spawn->list);
	}
	if (!spawn->registered)
		crypto_mod_put(spawn->alg);
}

struct crypto_tfm *crypto_spawn_tfm(struct crypto_spawn *spawn, u32 type, u32 mask)
{
	struct crypto_alg *alg = crypto_spawn_alg(spawn);
	if (IS_ERR(alg))
		return (struct crypto_tfm *)alg;

	struct crypto_tfm *tfm = (struct crypto_tfm *)ERR_PTR(-EINVAL);
	if (!((alg->cra_flags ^ type) & mask))
		tfm = __crypto_alloc_tfm(alg, type, mask);
	if (IS_ERR(tfm))
		crypto_mod_put(alg);
	return tfm;
}

void *crypto_spawn_tfm2(struct crypto_spawn *spawn)
{
	struct crypto_alg *alg = crypto_spawn_alg(spawn);
	if (IS_ERR(alg))
		return alg;

	void *tfm = crypto_create_tfm_node(alg, spawn->frontend, -1);
	if (IS_ERR(tfm))
		crypto_mod_put(alg);
	return tfm;
}

} // extern "C"
