// Resizable hash tables: set-up, the locked insertion path that attaches
// an emergency table when the current one is overfull, the deferred worker
// that grows, shrinks and rehashes one object at a time, nested tables of
// lazily filled pages for large tables that cannot be allocated whole, and
// walks that survive resizes.
#include <asm/cmpxchg.h>
#include <ovrin/bug.h>
#include <ovrin/jhash.h>
#include <ovrin/log2.h>
#include <ovrin/mm.h>
#include <ovrin/random.h>
#include <ovrin/rhashtable.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>

#include "rhashtable_internal.h"

namespace {

// A level of a nested table: one page of pointers to the next level, or
// of bucket words at the leaves.
union nested_table {
	union nested_table *table;
	struct rhash_lock_head *bucket;
};

constexpr unsigned int NEST_SHIFT = PAGE_SHIFT - 2; // 1024 words a page
// A table's RCU function until it is queued for freeing.
inline rcu_callback_t rcu_func_not_queued()
{
	return reinterpret_cast<rcu_callback_t>(~0UL);
}

union nested_table *nested_table_top(const struct bucket_table *tbl)
{
	return reinterpret_cast<union nested_table *>(READ_ONCE(tbl->buckets[0]));
}

void nested_table_free(union nested_table *ntbl, unsigned int size)
{
	const unsigned int len = 1u << NEST_SHIFT;
	ntbl = ntbl->table;
	if (!ntbl)
		return;
	if (size > len) {
		size >>= NEST_SHIFT;
		for (unsigned int i = 0; i < len; i++)
			nested_table_free(ntbl + i, size);
	}
	kfree(ntbl);
}

void nested_bucket_table_free(const struct bucket_table *tbl)
{
	unsigned int size = tbl->size >> tbl->nest;
	unsigned int len = 1u << tbl->nest;
	union nested_table *ntbl = nested_table_top(tbl);
	for (unsigned int i = 0; i < len; i++)
		nested_table_free(ntbl + i, size);
	kfree(ntbl);
}

void bucket_table_free(const struct bucket_table *tbl)
{
	if (tbl->nest)
		nested_bucket_table_free(tbl);
	kvfree(tbl);
}

void bucket_table_free_rcu(struct rcu_head *head)
{
	bucket_table_free(container_of(head, struct bucket_table, rcu));
}

// The level below *prev, made (zeroed: empty buckets) when missing; a page
// another path installed first is kept and ours freed.
union nested_table *nested_table_alloc(union nested_table **prev)
{
	union nested_table *ntbl = READ_ONCE(*prev);
	if (ntbl)
		return ntbl;
	ntbl = static_cast<union nested_table *>(kzalloc(PAGE_SIZE, GFP_ATOMIC));
	if (!ntbl)
		return nullptr;
	union nested_table *was = cmpxchg(prev, static_cast<union nested_table *>(nullptr), ntbl);
	if (!was)
		return ntbl;
	kfree(ntbl);
	return was;
}

struct bucket_table *bucket_table_alloc(struct rhashtable *ht, size_t nbuckets, gfp_t gfp)
{
	size_t size = nbuckets;
	auto *tbl = static_cast<struct bucket_table *>(
		kvzalloc(sizeof(struct bucket_table) + nbuckets * sizeof(struct rhash_lock_head *), gfp));
	if (!tbl && (gfp & ~__GFP_NOFAIL) != GFP_KERNEL)
		tbl = rht_nested_table_alloc(ht, nbuckets, gfp);
	if (!tbl)
		return nullptr;
	tbl->size = unsigned(size);
	tbl->rcu.func = rcu_func_not_queued();
	INIT_LIST_HEAD(&tbl->walkers);
	tbl->hash_rnd = get_random_u32();
	return tbl;
}

struct bucket_table *rhashtable_last_table(struct bucket_table *tbl)
{
	struct bucket_table *new_tbl;
	do {
		new_tbl = tbl;
		tbl = READ_ONCE(tbl->future_tbl);
	} while (tbl);
	return new_tbl;
}

// Moves the last object of an old chain to the head of its chain in the
// last table; -ENOENT when the old chain is empty, -EAGAIN when the last
// table is nested (its pages may not be allocated here).
int rehash_one(struct rhashtable *ht, struct rhash_lock_head **bkt)
{
	struct bucket_table *old_tbl = ht->tbl;
	struct bucket_table *new_tbl = rhashtable_last_table(old_tbl);
	struct rhash_head **pprev = nullptr;
	struct rhash_head *entry, *next = nullptr;
	if (new_tbl->nest)
		return -EAGAIN;
	int err = -ENOENT;
	rht_for_each_from(entry, rht_ptr(bkt)) {
		err = 0;
		next = entry->next;
		if (rht_is_a_nulls(next))
			break;
		pprev = &entry->next;
	}
	if (err)
		return err;
	unsigned int new_hash = rht_head_hashfn(ht, new_tbl, entry, ht->p);
	struct rhash_lock_head **new_bkt = rht_bucket_var(new_tbl, new_hash);
	rht_lock(new_tbl, new_bkt);
	entry->next = rht_ptr(new_bkt);
	rht_assign_unlock(new_tbl, new_bkt, entry);
	// Then out of the old chain, which now ends in the moved object's place.
	if (pprev)
		rht_publish(*pprev, next);
	else
		rht_assign_locked(bkt, next);
	return 0;
}

int rehash_chain(struct rhashtable *ht, unsigned int old_hash)
{
	struct bucket_table *old_tbl = ht->tbl;
	struct rhash_lock_head **bkt = rht_bucket_var(old_tbl, old_hash);
	if (!bkt)
		return 0;
	int err;
	rht_lock(old_tbl, bkt);
	while (!(err = rehash_one(ht, bkt)))
		;
	if (err == -ENOENT)
		err = 0;
	rht_unlock(old_tbl, bkt);
	return err;
}

int rehash_attach(struct bucket_table *old_tbl, struct bucket_table *new_tbl)
{
	// Insertions go to the new table from here on.
	if (cmpxchg(&old_tbl->future_tbl, static_cast<struct bucket_table *>(nullptr), new_tbl) != nullptr)
		return -EEXIST;
	return 0;
}

int rehash_table(struct rhashtable *ht)
{
	struct bucket_table *old_tbl = ht->tbl;
	struct bucket_table *new_tbl = old_tbl->future_tbl;
	if (!new_tbl)
		return 0;
	for (unsigned int old_hash = 0; old_hash < old_tbl->size; old_hash++) {
		int err = rehash_chain(ht, old_hash);
		if (err)
			return err;
		cond_resched();
	}
	rht_publish(ht->tbl, new_tbl);
	{
		ovrin::spin_lock_guard lock(ht->lock);
		struct rhashtable_walker *walker;
		list_for_each_entry(walker, &old_tbl->walkers, list)
			walker->tbl = nullptr;
		call_rcu(&old_tbl->rcu, bucket_table_free_rcu);
	}
	return READ_ONCE(new_tbl->future_tbl) ? -EAGAIN : 0;
}

int rehash_alloc(struct rhashtable *ht, struct bucket_table *old_tbl, unsigned int size)
{
	struct bucket_table *new_tbl = bucket_table_alloc(ht, size, GFP_KERNEL);
	if (!new_tbl)
		return -ENOMEM;
	int err = rehash_attach(old_tbl, new_tbl);
	if (err)
		bucket_table_free(new_tbl);
	return err;
}

int rhashtable_shrink(struct rhashtable *ht)
{
	struct bucket_table *old_tbl = ht->tbl;
	unsigned int nelems = unsigned(atomic_read(&ht->nelems));
	unsigned int size = 0;
	if (nelems)
		size = unsigned(roundup_pow_of_two(nelems * 3 / 2));
	if (size < ht->p.min_size)
		size = ht->p.min_size;
	if (old_tbl->size <= size)
		return 0;
	if (READ_ONCE(old_tbl->future_tbl))
		return -EEXIST;
	return rehash_alloc(ht, old_tbl, size);
}

void rht_deferred_worker(struct work_struct *work)
{
	struct rhashtable *ht = container_of(work, struct rhashtable, run_work);
	int err = 0;
	{
		ovrin::mutex_guard lock(ht->mutex);
		struct bucket_table *tbl = rhashtable_last_table(ht->tbl);
		if (rht_grow_above_75(ht, tbl))
			err = rehash_alloc(ht, tbl, tbl->size * 2);
		else if (ht->p.automatic_shrinking && rht_shrink_below_30(ht, tbl))
			err = rhashtable_shrink(ht);
		else if (tbl->nest)
			err = rehash_alloc(ht, tbl, tbl->size);
		if (!err || err == -EEXIST) {
			int nerr = rehash_table(ht);
			err = err ?: nerr;
		}
	}
	if (err)
		schedule_work(&ht->run_work);
}

// Attaches a table for an insertion that found the current one too full
// or a chain too long: 0 (try again), or the error.
int rhashtable_insert_rehash(struct rhashtable *ht, struct bucket_table *tbl)
{
	struct bucket_table *old_tbl = READ_ONCE(ht->tbl);
	unsigned int size = tbl->size;
	int err = -EBUSY;
	if (rht_grow_above_75(ht, tbl))
		size *= 2;
	else if (old_tbl != tbl) // one rehash at a time
		goto fail;
	{
		err = -ENOMEM;
		struct bucket_table *new_tbl = bucket_table_alloc(ht, size, GFP_ATOMIC | __GFP_NOWARN);
		if (!new_tbl)
			goto fail;
		err = rehash_attach(tbl, new_tbl);
		if (err) {
			bucket_table_free(new_tbl);
			if (err == -EEXIST)
				err = 0;
		} else {
			schedule_work(&ht->run_work);
		}
		return err;
	}
fail:
	// Someone else's rehash is as good.
	if (likely(READ_ONCE(tbl->future_tbl)))
		return 0;
	// The worker retries the allocation where it may sleep.
	if (err == -ENOMEM)
		schedule_work(&ht->run_work);
	return err;
}

// In a locked bucket: the object with key, null after linking an rhltable
// duplicate, -EAGAIN for a chain too long, -ENOENT.
void *lookup_one(struct rhashtable *ht, struct rhash_lock_head **bkt, const void *key, struct rhash_head *obj)
{
	struct rhashtable_compare_arg arg = {ht, key};
	struct rhash_head **pprev = nullptr;
	struct rhash_head *head;
	int elasticity = RHT_ELASTICITY;
	rht_for_each_from(head, rht_ptr(bkt)) {
		elasticity--;
		if (!key || rht_key_differs(ht->p, &arg, rht_obj(ht, head))) {
			pprev = &head->next;
			continue;
		}
		if (!ht->rhlist)
			return rht_obj(ht, head);
		auto *list = reinterpret_cast<struct rhlist_head *>(obj);
		list->next = reinterpret_cast<struct rhlist_head *>(head);
		list->rhead.next = head->next;
		if (pprev)
			rht_publish(*pprev, obj);
		else
			rht_assign_locked(bkt, obj);
		return nullptr;
	}
	if (elasticity <= 0)
		return ERR_PTR(-EAGAIN);
	return ERR_PTR(-ENOENT);
}

// The insertion step after lookup_one: null (linked), the future table to
// go on with, or an error pointer (-EEXIST: the object is there).
struct bucket_table *insert_one(struct rhashtable *ht, struct rhash_lock_head **bkt, struct bucket_table *tbl,
				struct rhash_head *obj, void *data)
{
	if (!IS_ERR_OR_NULL(data))
		return static_cast<struct bucket_table *>(ERR_PTR(-EEXIST));
	if (PTR_ERR(data) != -EAGAIN && PTR_ERR(data) != -ENOENT)
		return static_cast<struct bucket_table *>(data);
	struct bucket_table *new_tbl = READ_ONCE(tbl->future_tbl);
	if (new_tbl)
		return new_tbl;
	if (PTR_ERR(data) != -ENOENT)
		return static_cast<struct bucket_table *>(data);
	if (unlikely(rht_grow_above_max(ht, tbl)))
		return static_cast<struct bucket_table *>(ERR_PTR(-E2BIG));
	if (unlikely(rht_grow_above_100(ht, tbl)))
		return static_cast<struct bucket_table *>(ERR_PTR(-EAGAIN));
	obj->next = rht_ptr(bkt);
	if (ht->rhlist)
		reinterpret_cast<struct rhlist_head *>(obj)->next = nullptr;
	rht_assign_locked(bkt, obj);
	atomic_inc(&ht->nelems);
	if (rht_grow_above_75(ht, tbl))
		schedule_work(&ht->run_work);
	return nullptr;
}

void *try_insert(struct rhashtable *ht, const void *key, struct rhash_head *obj)
{
	struct bucket_table *new_tbl = READ_ONCE(ht->tbl);
	struct bucket_table *tbl;
	void *data;
	do {
		tbl = new_tbl;
		unsigned int hash = rht_head_hashfn(ht, tbl, obj, ht->p);
		struct rhash_lock_head **bkt;
		if (READ_ONCE(tbl->future_tbl))
			bkt = rht_bucket_var(tbl, hash); // no page needed: the object goes on
		else
			bkt = rht_bucket_insert(ht, tbl, hash);
		if (!bkt) {
			new_tbl = READ_ONCE(tbl->future_tbl);
			data = ERR_PTR(-EAGAIN);
		} else {
			rht_lock(tbl, bkt);
			data = lookup_one(ht, bkt, key, obj);
			new_tbl = insert_one(ht, bkt, tbl, obj, data);
			if (PTR_ERR(new_tbl) != -EEXIST)
				data = new_tbl;
			rht_unlock(tbl, bkt);
		}
	} while (!IS_ERR_OR_NULL(new_tbl));
	if (PTR_ERR(data) == -EAGAIN) {
		int err = rhashtable_insert_rehash(ht, tbl);
		data = ERR_PTR(err ?: -EAGAIN);
	}
	return data;
}

void free_one(struct rhashtable *ht, struct rhash_head *obj, void (*free_fn)(void *ptr, void *arg), void *arg)
{
	if (!ht->rhlist) {
		free_fn(rht_obj(ht, obj), arg);
		return;
	}
	auto *list = reinterpret_cast<struct rhlist_head *>(obj);
	do {
		obj = &list->rhead;
		list = list->next;
		free_fn(rht_obj(ht, obj), arg);
	} while (list);
}

u32 jhash_bytes(const void *key, u32 length, u32 seed)
{
	return jhash(key, length, seed);
}

void *walk_find_next(struct rhashtable_iter *iter)
{
	struct bucket_table *tbl = iter->walker.tbl;
	struct rhlist_head *list = iter->list;
	struct rhashtable *ht = iter->ht;
	struct rhash_head *p = iter->p;
	bool rhlist = ht->rhlist;
	if (!tbl)
		return nullptr;
	for (; iter->slot < tbl->size; iter->slot++) {
		unsigned int skip = iter->skip;
		rht_for_each_rcu(p, tbl, iter->slot) {
			if (rhlist) {
				list = reinterpret_cast<struct rhlist_head *>(p);
				do {
					if (!skip)
						goto next;
					skip--;
					list = list->next;
				} while (list);
				continue;
			}
			if (!skip)
				break;
			skip--;
		}
next:
		if (!rht_is_a_nulls(p)) {
			iter->skip++;
			iter->p = p;
			iter->list = list;
			return rht_obj(ht, rhlist ? &list->rhead : p);
		}
		iter->skip = 0;
	}
	iter->p = nullptr;
	barrier(); // see the tables attached meanwhile
	iter->walker.tbl = READ_ONCE(tbl->future_tbl);
	if (iter->walker.tbl) {
		iter->slot = 0;
		iter->skip = 0;
		return ERR_PTR(-EAGAIN);
	}
	iter->end_of_table = true;
	return nullptr;
}

} // namespace

extern "C" {

struct bucket_table *rht_nested_table_alloc(struct rhashtable *, size_t nbuckets, gfp_t gfp)
{
	if (nbuckets < (1u << (NEST_SHIFT + 1)))
		return nullptr;
	auto *tbl = static_cast<struct bucket_table *>(
		kzalloc(sizeof(struct bucket_table) + sizeof(struct rhash_lock_head *), gfp));
	if (!tbl)
		return nullptr;
	if (!nested_table_alloc(reinterpret_cast<union nested_table **>(&tbl->buckets[0]))) {
		kfree(tbl);
		return nullptr;
	}
	tbl->nest = (unsigned(ilog2(nbuckets)) - 1) % NEST_SHIFT + 1;
	tbl->size = unsigned(nbuckets);
	tbl->rcu.func = rcu_func_not_queued();
	INIT_LIST_HEAD(&tbl->walkers);
	tbl->hash_rnd = get_random_u32();
	return tbl;
}

struct rhash_lock_head **__rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash)
{
	unsigned int index = hash & ((1u << tbl->nest) - 1);
	unsigned int size = tbl->size >> tbl->nest;
	unsigned int subhash = hash >> tbl->nest;
	union nested_table *ntbl = READ_ONCE(nested_table_top(tbl)[index].table);
	while (ntbl && size > (1u << NEST_SHIFT)) {
		index = subhash & ((1u << NEST_SHIFT) - 1);
		ntbl = READ_ONCE(ntbl[index].table);
		size >>= NEST_SHIFT;
		subhash >>= NEST_SHIFT;
	}
	if (!ntbl)
		return nullptr;
	return &ntbl[subhash].bucket;
}

struct rhash_lock_head **rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash)
{
	// Shared by every missing page: always empty, never written.
	static struct rhash_lock_head *rhnull;
	struct rhash_lock_head **bkt = __rht_bucket_nested(tbl, hash);
	return bkt ? bkt : &rhnull;
}

struct rhash_lock_head **rht_bucket_nested_insert(struct rhashtable *, struct bucket_table *tbl, unsigned int hash)
{
	unsigned int index = hash & ((1u << tbl->nest) - 1);
	unsigned int size = tbl->size >> tbl->nest;
	hash >>= tbl->nest;
	union nested_table *ntbl = nested_table_alloc(&nested_table_top(tbl)[index].table);
	while (ntbl && size > (1u << NEST_SHIFT)) {
		index = hash & ((1u << NEST_SHIFT) - 1);
		size >>= NEST_SHIFT;
		hash >>= NEST_SHIFT;
		ntbl = nested_table_alloc(&ntbl[index].table);
	}
	if (!ntbl)
		return nullptr;
	return &ntbl[hash].bucket;
}

u32 rhashtable_jhash2(const void *key, u32 length, u32 seed)
{
	return jhash2(static_cast<const u32 *>(key), length, seed);
}

int rhashtable_init(struct rhashtable *ht, const struct rhashtable_params *params)
{
	if ((!params->key_len && !params->obj_hashfn) || (params->obj_hashfn && !params->obj_cmpfn))
		return -EINVAL;
	memset(ht, 0, sizeof *ht);
	mutex_init(&ht->mutex);
	spin_lock_init(&ht->lock);
	ht->p = *params;
	if (params->min_size)
		ht->p.min_size = u16(roundup_pow_of_two(params->min_size));
	// nelems must not overflow.
	ht->max_elems = 1u << 31;
	if (params->max_size) {
		ht->p.max_size = unsigned(rounddown_pow_of_two(params->max_size));
		if (ht->p.max_size < ht->max_elems / 2)
			ht->max_elems = ht->p.max_size * 2;
	}
	if (ht->p.min_size < HASH_MIN_SIZE)
		ht->p.min_size = HASH_MIN_SIZE;

	unsigned int size;
	if (params->nelem_hint) {
		size = unsigned(roundup_pow_of_two(unsigned(params->nelem_hint) * 4 / 3));
		if (size < ht->p.min_size)
			size = ht->p.min_size;
	} else {
		size = ht->p.min_size > HASH_DEFAULT_SIZE ? ht->p.min_size : unsigned(HASH_DEFAULT_SIZE);
	}

	ht->key_len = ht->p.key_len;
	if (!params->hashfn) {
		ht->p.hashfn = jhash_bytes;
		if (!(ht->key_len & (sizeof(u32) - 1))) {
			ht->key_len /= sizeof(u32);
			ht->p.hashfn = rhashtable_jhash2;
		}
	}

	// The first table never fails: at worst the smallest, waiting for memory.
	struct bucket_table *tbl = bucket_table_alloc(ht, size, GFP_KERNEL);
	if (unlikely(!tbl)) {
		size = ht->p.min_size > HASH_MIN_SIZE ? ht->p.min_size : HASH_MIN_SIZE;
		tbl = bucket_table_alloc(ht, size, GFP_KERNEL | __GFP_NOFAIL);
	}
	atomic_set(&ht->nelems, 0);
	rht_publish(ht->tbl, tbl);
	INIT_WORK(&ht->run_work, rht_deferred_worker);
	return 0;
}

int rhltable_init(struct rhltable *hlt, const struct rhashtable_params *params)
{
	int err = rhashtable_init(&hlt->ht, params);
	hlt->ht.rhlist = true;
	return err;
}

void *rhashtable_insert_slow(struct rhashtable *ht, const void *key, struct rhash_head *obj)
{
	void *data;
	do {
		rcu_read_lock();
		data = try_insert(ht, key, obj);
		rcu_read_unlock();
	} while (PTR_ERR(data) == -EAGAIN);
	return data;
}

void rhashtable_free_and_destroy(struct rhashtable *ht, void (*free_fn)(void *ptr, void *arg), void *arg)
{
	cancel_work_sync(&ht->run_work);
	ovrin::mutex_guard lock(ht->mutex);
	struct bucket_table *tbl = ht->tbl;
	while (tbl) {
		if (free_fn) {
			for (unsigned int i = 0; i < tbl->size; i++) {
				cond_resched();
				struct rhash_head *pos = rht_ptr(rht_bucket(tbl, i));
				while (!rht_is_a_nulls(pos)) {
					struct rhash_head *next = pos->next;
					free_one(ht, pos, free_fn, arg);
					pos = next;
				}
			}
		}
		struct bucket_table *next_tbl = tbl->future_tbl;
		bucket_table_free(tbl);
		tbl = next_tbl;
	}
}

void rhashtable_destroy(struct rhashtable *ht)
{
	rhashtable_free_and_destroy(ht, nullptr, nullptr);
}

void rhashtable_walk_enter(struct rhashtable *ht, struct rhashtable_iter *iter)
{
	iter->ht = ht;
	iter->p = nullptr;
	iter->list = nullptr;
	iter->slot = 0;
	iter->skip = 0;
	iter->end_of_table = false;
	ovrin::spin_lock_guard lock(ht->lock);
	iter->walker.tbl = ht->tbl;
	list_add(&iter->walker.list, &iter->walker.tbl->walkers);
}

void rhashtable_walk_exit(struct rhashtable_iter *iter)
{
	ovrin::spin_lock_guard lock(iter->ht->lock);
	if (iter->walker.tbl)
		list_del(&iter->walker.list);
}

int rhashtable_walk_start_check(struct rhashtable_iter *iter)
{
	struct rhashtable *ht = iter->ht;
	rcu_read_lock();
	{
		ovrin::spin_lock_guard lock(ht->lock);
		if (iter->walker.tbl)
			list_del(&iter->walker.list);
	}
	if (iter->end_of_table)
		return 0;
	if (!iter->walker.tbl) {
		// A resize retired the table: begin again on the current one,
		// from its first bucket (the object last returned is forgotten:
		// following it would start the walk in the middle of a chain).
		iter->walker.tbl = READ_ONCE(ht->tbl);
		iter->p = nullptr;
		iter->slot = 0;
		iter->skip = 0;
		return -EAGAIN;
	}
	if (iter->p && !ht->rhlist) {
		// Still in its bucket?  Then count how far in it is.
		struct rhash_head *p;
		unsigned int skip = 0;
		rht_for_each_rcu(p, iter->walker.tbl, iter->slot) {
			skip++;
			if (p == iter->p) {
				iter->skip = skip;
				return 0;
			}
		}
		iter->p = nullptr;
	} else if (iter->p && ht->rhlist) {
		struct rhash_head *p;
		unsigned int skip = 0;
		rht_for_each_rcu(p, iter->walker.tbl, iter->slot) {
			for (auto *list = reinterpret_cast<struct rhlist_head *>(p); list; list = list->next) {
				skip++;
				if (list == iter->list) {
					iter->p = p;
					iter->skip = skip;
					return 0;
				}
			}
		}
		iter->p = nullptr;
	}
	return 0;
}

void *rhashtable_walk_next(struct rhashtable_iter *iter)
{
	struct rhlist_head *list = iter->list;
	struct rhashtable *ht = iter->ht;
	struct rhash_head *p = iter->p;
	bool rhlist = ht->rhlist;
	if (p) {
		if (!rhlist || !(list = list->next)) {
			p = READ_ONCE(p->next);
			list = reinterpret_cast<struct rhlist_head *>(p);
		}
		if (!rht_is_a_nulls(p)) {
			iter->skip++;
			iter->p = p;
			iter->list = list;
			return rht_obj(ht, rhlist ? &list->rhead : p);
		}
		// The end of this bucket: on from the next.
		iter->skip = 0;
		iter->slot++;
	}
	return walk_find_next(iter);
}

void *rhashtable_walk_peek(struct rhashtable_iter *iter)
{
	struct rhlist_head *list = iter->list;
	struct rhashtable *ht = iter->ht;
	struct rhash_head *p = iter->p;
	if (p)
		return rht_obj(ht, ht->rhlist ? &list->rhead : p);
	// skip points past the entry last returned: step back onto it.
	if (iter->skip)
		iter->skip--;
	return walk_find_next(iter);
}

void rhashtable_walk_stop(struct rhashtable_iter *iter)
{
	struct bucket_table *tbl = iter->walker.tbl;
	if (tbl) {
		ovrin::spin_lock_guard lock(iter->ht->lock);
		if (tbl->rcu.func == bucket_table_free_rcu)
			iter->walker.tbl = nullptr; // queued for freeing: not relinked
		else
			list_add(&iter->walker.list, &tbl->walkers);
	}
	rcu_read_unlock();
}

int __alloc_bucket_spinlocks(spinlock_t **locks, unsigned int *locks_mask, size_t max_size, unsigned int cpu_mult,
			     gfp_t, const char *, void *)
{
	constexpr unsigned int nr_pcpus = 1;
	size_t size = cpu_mult ? nr_pcpus * cpu_mult : max_size;
	if (cpu_mult && size > max_size)
		size = max_size;
	// A spin lock has no storage on this build: no array to allocate.
	*locks = nullptr;
	*locks_mask = unsigned(size) - 1;
	return 0;
}

void free_bucket_spinlocks(spinlock_t *locks)
{
	kvfree(locks);
}

} // extern "C"
