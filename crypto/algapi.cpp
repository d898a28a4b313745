// Bringing algorithms into the registry and taking them out: the
// registration checks, the test larval that holds users back until the
// algorithm is tested, the end of a test (which hands the algorithm to
// waiting lookups and retires instances built on what it supersedes), and
// the removal of instances whose inner algorithms went away.
#include "algapi_internal.h"

#include <ovrin/bug.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>

namespace {

int crypto_check_alg(struct crypto_alg *alg)
{
	if (!alg->cra_name[0] || !alg->cra_driver_name[0])
		return -EINVAL;
	if (alg->cra_alignmask & (alg->cra_alignmask + 1))
		return -EINVAL;
	if (alg->cra_alignmask > MAX_ALGAPI_ALIGNMASK)
		return -EINVAL;
	if (alg->cra_blocksize > MAX_ALGAPI_BLOCKSIZE)
		return -EINVAL;
	if (!alg->cra_type && (alg->cra_flags & CRYPTO_ALG_TYPE_MASK) == CRYPTO_ALG_TYPE_CIPHER) {
		if (alg->cra_alignmask > MAX_CIPHER_ALIGNMASK)
			return -EINVAL;
		if (alg->cra_blocksize > MAX_CIPHER_BLOCKSIZE)
			return -EINVAL;
	}
	if (alg->cra_priority < 0)
		return -EINVAL;

	refcount_set(&alg->cra_refcnt, 1);
	return 0;
}

void crypto_destroy_instance_workfn(struct work_struct *w)
{
	struct crypto_instance *inst = container_of(w, struct crypto_instance, free_work);
	struct crypto_template *tmpl = inst->tmpl;

	inst->alg.cra_type->free(inst);
	module_put(tmpl->module);
}

// The last reference to a removed instance: free it in process context,
// outside whatever lock the dropper holds.
void crypto_destroy_instance(struct crypto_alg *alg)
{
	struct crypto_instance *inst = container_of(alg, struct crypto_instance, alg);

	INIT_WORK(&inst->free_work, crypto_destroy_instance_workfn);
	schedule_work(&inst->free_work);
}

// Pops the top of the path stack onto visited; the next list to walk, or
// NULL when the walk is over.
struct list_head *crypto_more_spawns(struct list_head *stack, struct list_head *top, struct list_head *visited)
{
	if (list_empty(stack))
		return nullptr;

	struct crypto_spawn *spawn = list_first_entry(stack, struct crypto_spawn, list);
	list_move(&spawn->list, visited);
	if (list_empty(stack))
		return top;

	// A child on a path to the replacement keeps its parent alive.
	struct crypto_spawn *parent = list_first_entry(stack, struct crypto_spawn, list);
	if (!spawn->dead)
		parent->dead = false;
	return &parent->inst->alg.cra_users;
}

bool crypto_alg_listed(struct crypto_alg *alg)
{
	struct crypto_alg *q;

	ovrin::read_guard g(crypto_alg_sem);
	list_for_each_entry(q, &crypto_alg_list, cra_list)
		if (q == alg)
			return true;
	return false;
}

} // namespace

void crypto_remove_instance(struct crypto_instance *inst, struct list_head *list)
{
	struct crypto_template *tmpl = inst->tmpl;

	if (crypto_is_dead(&inst->alg))
		return;
	inst->alg.cra_flags |= CRYPTO_ALG_DEAD;
	if (!tmpl || !try_module_get(tmpl->module))
		return;

	list_move(&inst->alg.cra_list, list);
	hlist_del(&inst->list);
	inst->alg.cra_destroy = crypto_destroy_instance;
	BUG_ON(!list_empty(&inst->alg.cra_users));
}

void crypto_remove_final(struct list_head *list)
{
	struct crypto_alg *alg, *n;

	list_for_each_entry_safe(alg, n, list, cra_list) {
		list_del_init(&alg->cra_list);
		crypto_alg_put(alg);
	}
}

int crypto_remove_alg(struct crypto_alg *alg, struct list_head *list)
{
	// A descriptor never registered may not even have an initialised link.
	if (!alg->cra_list.next || list_empty(&alg->cra_list))
		return -ENOENT;

	alg->cra_flags |= CRYPTO_ALG_DEAD;
	list_del_init(&alg->cra_list);
	crypto_remove_spawns(alg, list, nullptr);
	return 0;
}

struct crypto_larval *__crypto_register_alg(struct crypto_alg *alg)
{
	struct crypto_alg *q;

	if (crypto_is_dead(alg))
		return (struct crypto_larval *)ERR_PTR(-EAGAIN);

	INIT_LIST_HEAD(&alg->cra_users);
	alg->cra_flags &= ~CRYPTO_ALG_TESTED;

	list_for_each_entry(q, &crypto_alg_list, cra_list) {
		if (q == alg)
			return (struct crypto_larval *)ERR_PTR(-EEXIST);
		if (crypto_is_moribund(q))
			continue;
		if (crypto_is_larval(q)) {
			// An implementation of that driver name is still under test.
			if (!strcmp(alg->cra_driver_name, q->cra_driver_name))
				return (struct crypto_larval *)ERR_PTR(-EEXIST);
			continue;
		}
		if (!strcmp(q->cra_driver_name, alg->cra_name) || !strcmp(q->cra_name, alg->cra_driver_name))
			return (struct crypto_larval *)ERR_PTR(-EEXIST);
	}

	struct crypto_larval *larval = crypto_larval_alloc(alg->cra_name, alg->cra_flags | CRYPTO_ALG_TESTED, 0);
	if (IS_ERR(larval))
		return larval;

	larval->adult = crypto_mod_get(alg);
	if (!larval->adult) {
		kfree(larval);
		return (struct crypto_larval *)ERR_PTR(-ENOENT);
	}
	refcount_set(&larval->alg.cra_refcnt, 1);
	memcpy(larval->alg.cra_driver_name, alg->cra_driver_name, CRYPTO_MAX_ALG_NAME);
	larval->alg.cra_priority = alg->cra_priority;

	// The larval goes in front, so lookups meet it before the algorithm.
	list_add(&alg->cra_list, &crypto_alg_list);
	list_add(&larval->alg.cra_list, &crypto_alg_list);
	return larval;
}

void crypto_wait_for_test(struct crypto_larval *larval)
{
	int err = crypto_probing_notify(CRYPTO_MSG_ALG_REGISTER, larval->adult);
	if (err != NOTIFY_STOP) {
		if (WARN_ON(err != NOTIFY_DONE))
			goto out;
		// Nobody tests algorithms here: the test counts as passed.
		crypto_alg_tested(larval->alg.cra_driver_name, 0);
	}

	err = wait_for_completion_killable(&larval->completion);
	WARN_ON(err);
	if (!err)
		crypto_notify(CRYPTO_MSG_ALG_LOADED, larval);
out:
	crypto_larval_kill(&larval->alg);
}

extern "C" {

void crypto_remove_spawns(struct crypto_alg *alg, struct list_head *list, struct crypto_alg *nalg)
{
	u32 new_type = (nalg ? nalg : alg)->cra_flags;
	struct crypto_spawn *spawn, *n;
	LIST_HEAD(top);
	LIST_HEAD(stack);
	LIST_HEAD(visited);

	list_for_each_entry_safe(spawn, n, &alg->cra_users, list) {
		if ((spawn->alg->cra_flags ^ new_type) & spawn->mask)
			continue;
		list_move(&spawn->list, &top);
	}

	// Depth first through the instances built on alg, with the path to
	// the current spawn on the stack.
	struct list_head *spawns = &top;
	do {
		while (!list_empty(spawns)) {
			spawn = list_first_entry(spawns, struct crypto_spawn, list);
			list_move(&spawn->list, &stack);

			bool leads_to_new = spawn->registered && &spawn->inst->alg == nalg;
			spawn->dead = !leads_to_new;
			if (!spawn->registered || leads_to_new)
				break;
			BUG_ON(&spawn->inst->alg == alg);
			spawns = &spawn->inst->alg.cra_users;
			// Registered spawns of an instance that failed its own
			// registration: its users list was never set up.
			if (!spawns->next)
				break;
		}
	} while ((spawns = crypto_more_spawns(&stack, &top, &visited)));

	list_for_each_entry_safe(spawn, n, &visited, list) {
		if (!spawn->dead)
			list_move(&spawn->list, &spawn->alg->cra_users);
		else if (spawn->registered)
			crypto_remove_instance(spawn->inst, list);
	}
}

int crypto_register_alg(struct crypto_alg *alg)
{
	// A descriptor already in service keeps its count and users.
	if (crypto_alg_listed(alg))
		return -EEXIST;
	alg->cra_flags &= ~CRYPTO_ALG_DEAD;
	int err = crypto_check_alg(alg);
	if (err)
		return err;

	struct crypto_larval *larval;
	{
		ovrin::write_guard g(crypto_alg_sem);
		larval = __crypto_register_alg(alg);
	}
	if (IS_ERR(larval))
		return PTR_ERR(larval);

	crypto_wait_for_test(larval);
	return 0;
}

void crypto_unregister_alg(struct crypto_alg *alg)
{
	LIST_HEAD(list);
	int ret;
	{
		ovrin::write_guard g(crypto_alg_sem);
		ret = crypto_remove_alg(alg, &list);
	}
	if (WARN(ret, "Algorithm %s is not registered", alg->cra_driver_name))
		return;
	if (WARN_ON(refcount_read(&alg->cra_refcnt) != 1))
		return;
	if (alg->cra_destroy)
		alg->cra_destroy(alg);
	crypto_remove_final(&list);
}

int crypto_register_algs(struct crypto_alg *algs, int count)
{
	return ovrin::crypto_register_each(algs, count, crypto_register_alg, crypto_unregister_alg);
}

void crypto_unregister_algs(struct crypto_alg *algs, int count)
{
	for (int i = 0; i < count; i++)
		crypto_unregister_alg(&algs[i]);
}

void crypto_alg_tested(const char *name, int err)
{
	struct crypto_larval *test = nullptr;
	struct crypto_alg *q, *alg;
	LIST_HEAD(list);

	down_write(&crypto_alg_sem);
	list_for_each_entry(q, &crypto_alg_list, cra_list) {
		if (crypto_is_moribund(q) || !crypto_is_larval(q))
			continue;
		if (!strcmp(q->cra_driver_name, name)) {
			test = (struct crypto_larval *)q;
			break;
		}
	}
	if (!test) {
		pr_err("alg: Unexpected test result for %s: %d\n", name, err);
		up_write(&crypto_alg_sem);
		return;
	}

	test->alg.cra_flags |= CRYPTO_ALG_DEAD;
	alg = test->adult;
	if (!err && !list_empty(&alg->cra_list)) {
		alg->cra_flags |= CRYPTO_ALG_TESTED;

		// Waiting lookups get alg only if no better one is under test.
		bool best = true;
		list_for_each_entry(q, &crypto_alg_list, cra_list) {
			if (crypto_is_moribund(q) || !crypto_is_larval(q))
				continue;
			if (!strcmp(alg->cra_name, q->cra_name) && q->cra_priority > alg->cra_priority) {
				best = false;
				break;
			}
		}

		list_for_each_entry(q, &crypto_alg_list, cra_list) {
			if (q == alg || crypto_is_moribund(q))
				continue;
			if (crypto_is_larval(q)) {
				struct crypto_larval *larval = (struct crypto_larval *)q;
				if (strcmp(alg->cra_name, q->cra_name) && strcmp(alg->cra_driver_name, q->cra_name))
					continue;
				if (larval->adult)
					continue;
				if ((q->cra_flags ^ alg->cra_flags) & larval->mask)
					continue;
				if (best && crypto_mod_get(alg))
					larval->adult = alg;
				else
					larval->adult = (struct crypto_alg *)ERR_PTR(-EAGAIN);
				continue;
			}
			if (strcmp(alg->cra_name, q->cra_name))
				continue;
			if (strcmp(alg->cra_driver_name, q->cra_driver_name) && q->cra_priority > alg->cra_priority)
				continue;
			crypto_remove_spawns(q, &list, alg);
		}
	}
	complete_all(&test->completion);
	up_write(&crypto_alg_sem);

	crypto_remove_final(&list);
}

int crypto_type_has_alg(const char *name, const struct crypto_type *frontend, u32 type, u32 mask)
{
	struct crypto_alg *alg = crypto_find_alg(name, frontend, type, mask);
	if (IS_ERR(alg))
		return 0;
	crypto_mod_put(alg);
	return 1;
}

int crypto_register_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&crypto_chain, nb);
}

int crypto_unregister_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&crypto_chain, nb);
}

int crypto_register_instance(struct crypto_template *tmpl, struct crypto_instance *inst)
{
	int err = crypto_check_alg(&inst->alg);
	if (err)
		return err;

	inst->alg.cra_module = tmpl->module;
	inst->alg.cra_flags |= CRYPTO_ALG_INSTANCE;

	struct crypto_larval *larval;
	{
		ovrin::write_guard g(crypto_alg_sem);
		for (struct crypto_spawn *spawn = inst->spawns; spawn;) {
			struct crypto_spawn *next = spawn->next;
			if (spawn->dead)
				return -EAGAIN;
			spawn->inst = inst;
			spawn->registered = true;
			crypto_mod_put(spawn->alg);
			spawn = next;
		}

		larval = __crypto_register_alg(&inst->alg);
		if (!IS_ERR(larval)) {
			hlist_add_head(&inst->list, &tmpl->instances);
			inst->tmpl = tmpl;
		}
	}
	if (IS_ERR(larval))
		return PTR_ERR(larval);

	crypto_wait_for_test(larval);
	return 0;
}

void crypto_unregister_instance(struct crypto_instance *inst)
{
	LIST_HEAD(list);
	{
		ovrin::write_guard g(crypto_alg_sem);
		crypto_remove_spawns(&inst->alg, &list, nullptr);
		crypto_remove_instance(inst, &list);
	}
	crypto_remove_final(&list);
}

} // extern "C"
