// Resizable hash tables: intrusive chains whose lookups run under RCU
// without locks, whose writers lock single buckets (bit 0 of the bucket
// word, bottom halves off), and which grow and shrink by rehashing into a
// new table in a work item while lookups and insertions go on.
//
// Users embed an rhash_head (an rhlist_head where keys may repeat) and
// describe the key in rhashtable_params; the inline operations below take
// the same params block so that the compiler sees the key's layout.
//
// A chain ends not in null but in a nulls marker, the address of its own
// bucket word with bit 0 set: a reader moved to another chain by a rehash
// sees a foreign marker and starts again.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/interrupt.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/rcupdate.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/types.h>
#include <ovrin/workqueue.h>

struct rhash_head {
	struct rhash_head *next;
};

struct rhlist_head {
	struct rhash_head rhead;
	struct rhlist_head *next; // the next object with the same key
};

// What a bucket word points at: the first object's rhash_head, bit 0 the
// bucket's lock.
struct rhash_lock_head {};

struct bucket_table {
	unsigned int size;
	unsigned int nest; // 0: flat; else the index bits of the nested top level
	u32 hash_rnd;
	struct list_head walkers;
	struct rcu_head rcu; // func all ones until the table is queued for freeing
	struct bucket_table *future_tbl;
	struct rhash_lock_head *buckets[0];
};

struct rhashtable_compare_arg {
	struct rhashtable *ht;
	const void *key;
};

typedef u32 (*rht_hashfn_t)(const void *data, u32 len, u32 seed);
typedef u32 (*rht_obj_hashfn_t)(const void *data, u32 len, u32 seed);
typedef int (*rht_obj_cmpfn_t)(struct rhashtable_compare_arg *arg, const void *obj);

struct rhashtable_params {
	u16 nelem_hint;
	u16 key_len;
	u16 key_offset;
	u16 head_offset;
	unsigned int max_size;
	u16 min_size;
	bool automatic_shrinking;
	rht_hashfn_t hashfn;
	rht_obj_hashfn_t obj_hashfn;
	rht_obj_cmpfn_t obj_cmpfn;
};

struct rhashtable {
	struct bucket_table *tbl;
	unsigned int key_len; // as the hash function takes it (words for the word hash)
	unsigned int max_elems;
	struct rhashtable_params p;
	bool rhlist;
	struct work_struct run_work;
	struct mutex mutex;
	spinlock_t lock; // the walker lists
	atomic_t nelems;
};

struct rhltable {
	struct rhashtable ht;
};

struct rhashtable_walker {
	struct list_head list;
	struct bucket_table *tbl; // null once a resize moved the walk on
};

struct rhashtable_iter {
	struct rhashtable *ht;
	struct rhash_head *p;
	struct rhlist_head *list;
	struct rhashtable_walker walker;
	unsigned int slot;
	unsigned int skip;
	bool end_of_table;
};

#define RHT_ELASTICITY 16u
#define HASH_DEFAULT_SIZE 64UL
#define HASH_MIN_SIZE 4U

__BEGIN_DECLS
// -EINVAL without key_len or obj_hashfn, or obj_hashfn without obj_cmpfn.
int rhashtable_init(struct rhashtable *ht, const struct rhashtable_params *params);
int rhltable_init(struct rhltable *hlt, const struct rhashtable_params *params);
// The locked insertion: null, the object already there, or an error pointer.
void *rhashtable_insert_slow(struct rhashtable *ht, const void *key, struct rhash_head *obj);
void rhashtable_free_and_destroy(struct rhashtable *ht, void (*free_fn)(void *ptr, void *arg), void *arg);
void rhashtable_destroy(struct rhashtable *ht);

struct rhash_lock_head **rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash);
struct rhash_lock_head **__rht_bucket_nested(const struct bucket_table *tbl, unsigned int hash);
struct rhash_lock_head **rht_bucket_nested_insert(struct rhashtable *ht, struct bucket_table *tbl, unsigned int hash);

// Walks: enter and exit around the whole walk; start and stop around each
// stretch under RCU.  A resize makes start or next report -EAGAIN and the
// walk begins again on the new table (objects may come twice).
void rhashtable_walk_enter(struct rhashtable *ht, struct rhashtable_iter *iter);
void rhashtable_walk_exit(struct rhashtable_iter *iter);
int rhashtable_walk_start_check(struct rhashtable_iter *iter);
void *rhashtable_walk_next(struct rhashtable_iter *iter);
void *rhashtable_walk_peek(struct rhashtable_iter *iter);
void rhashtable_walk_stop(struct rhashtable_iter *iter);

u32 rhashtable_jhash2(const void *key, u32 length, u32 seed);

int __alloc_bucket_spinlocks(spinlock_t **locks, unsigned int *lock_mask, size_t max_size, unsigned int cpu_mult,
			     gfp_t gfp, const char *name, void *key);
void free_bucket_spinlocks(spinlock_t *locks);
__END_DECLS

inline void rhashtable_walk_start(struct rhashtable_iter *iter)
{
	(void)rhashtable_walk_start_check(iter);
}

inline void rhltable_walk_enter(struct rhltable *hlt, struct rhashtable_iter *iter)
{
	rhashtable_walk_enter(&hlt->ht, iter);
}

#define RHT_NULLS_MARKER(ptr) reinterpret_cast<struct rhash_head *>(reinterpret_cast<unsigned long>(ptr) | 1UL)

inline bool rht_is_a_nulls(const struct rhash_head *ptr)
{
	return reinterpret_cast<unsigned long>(ptr) & 1;
}

inline void *rht_obj(const struct rhashtable *ht, const struct rhash_head *he)
{
	return reinterpret_cast<char *>(const_cast<struct rhash_head *>(he)) - ht->p.head_offset;
}

inline unsigned int rht_bucket_index(const struct bucket_table *tbl, unsigned int hash)
{
	return hash & (tbl->size - 1);
}

inline unsigned int rht_key_get_hash(struct rhashtable *ht, const void *key, const struct rhashtable_params,
				     unsigned int hash_rnd)
{
	return ht->p.hashfn(key, ht->key_len, hash_rnd);
}

inline unsigned int rht_key_hashfn(struct rhashtable *ht, const struct bucket_table *tbl, const void *key,
				   const struct rhashtable_params params)
{
	return rht_bucket_index(tbl, rht_key_get_hash(ht, key, params, tbl->hash_rnd));
}

inline unsigned int rht_head_hashfn(struct rhashtable *ht, const struct bucket_table *tbl, const struct rhash_head *he,
				    const struct rhashtable_params params)
{
	const char *ptr = static_cast<const char *>(rht_obj(ht, he));
	if (params.obj_hashfn)
		return rht_bucket_index(tbl, params.obj_hashfn(ptr, params.key_len ?: ht->p.key_len, tbl->hash_rnd));
	return rht_key_hashfn(ht, tbl, ptr + params.key_offset, params);
}

// Thresholds: grow above 75 % (and above 100 % at once), the element
// limit, shrink below 30 %.
inline bool rht_grow_above_75(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return unsigned(atomic_read(&ht->nelems)) > (tbl->size / 4 * 3) &&
	       (!ht->p.max_size || tbl->size < ht->p.max_size);
}

inline bool rht_shrink_below_30(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return unsigned(atomic_read(&ht->nelems)) < (tbl->size * 3 / 10) && tbl->size > ht->p.min_size;
}

inline bool rht_grow_above_100(const struct rhashtable *ht, const struct bucket_table *tbl)
{
	return unsigned(atomic_read(&ht->nelems)) > tbl->size && (!ht->p.max_size || tbl->size < ht->p.max_size);
}

inline bool rht_grow_above_max(const struct rhashtable *ht, const struct bucket_table *)
{
	return unsigned(atomic_read(&ht->nelems)) >= ht->max_elems;
}

// Bucket words.  Lookups may see a shared empty word for a nested table's
// missing page; insertions make the page.
inline struct rhash_lock_head **rht_bucket(const struct bucket_table *tbl, unsigned int hash)
{
	return unlikely(tbl->nest) ? rht_bucket_nested(tbl, hash)
				   : const_cast<struct rhash_lock_head **>(&tbl->buckets[hash]);
}

inline struct rhash_lock_head **rht_bucket_var(struct bucket_table *tbl, unsigned int hash)
{
	return unlikely(tbl->nest) ? __rht_bucket_nested(tbl, hash) : &tbl->buckets[hash];
}

inline struct rhash_lock_head **rht_bucket_insert(struct rhashtable *ht, struct bucket_table *tbl, unsigned int hash)
{
	return unlikely(tbl->nest) ? rht_bucket_nested_insert(ht, tbl, hash) : &tbl->buckets[hash];
}

// The chain a bucket word heads, its nulls marker when empty.
inline struct rhash_head *rht_ptr(struct rhash_lock_head *const *bkt)
{
	unsigned long p = reinterpret_cast<unsigned long>(READ_ONCE(*bkt)) & ~1UL;
	return p ? reinterpret_cast<struct rhash_head *>(p) : RHT_NULLS_MARKER(bkt);
}

// Publishes a pointer after what it points at is complete.
template <class T, class V>
static inline void rht_publish(T *&slot, V v)
{
	barrier();
	WRITE_ONCE(slot, v);
}

inline void rht_lock(struct bucket_table *, struct rhash_lock_head **bkt)
{
	local_bh_disable();
	// One processor with bottom halves off: nobody else can hold the bit.
	WRITE_ONCE(*bkt, reinterpret_cast<struct rhash_lock_head *>(reinterpret_cast<unsigned long>(*bkt) | 1UL));
}

inline void rht_unlock(struct bucket_table *, struct rhash_lock_head **bkt)
{
	WRITE_ONCE(*bkt, reinterpret_cast<struct rhash_lock_head *>(reinterpret_cast<unsigned long>(*bkt) & ~1UL));
	local_bh_enable();
}

// Stores a new first object keeping the lock bit.
inline void rht_assign_locked(struct rhash_lock_head **bkt, struct rhash_head *obj)
{
	if (rht_is_a_nulls(obj))
		obj = nullptr;
	rht_publish(*bkt, reinterpret_cast<struct rhash_lock_head *>(reinterpret_cast<unsigned long>(obj) | 1UL));
}

// Stores a new first object and so drops the lock.
inline void rht_assign_unlock(struct bucket_table *, struct rhash_lock_head **bkt, struct rhash_head *obj)
{
	if (rht_is_a_nulls(obj))
		obj = nullptr;
	rht_publish(*bkt, reinterpret_cast<struct rhash_lock_head *>(obj));
	local_bh_enable();
}

#define rht_for_each_from(pos, head) for (pos = (head); !rht_is_a_nulls(pos); pos = READ_ONCE(pos->next))
#define rht_for_each_rcu(pos, tbl, hash) rht_for_each_from(pos, rht_ptr(rht_bucket(tbl, hash)))

inline int rhashtable_compare(struct rhashtable_compare_arg *arg, const void *obj)
{
	struct rhashtable *ht = arg->ht;
	const char *ptr = static_cast<const char *>(obj);
	return memcmp(ptr + ht->p.key_offset, arg->key, ht->p.key_len);
}

inline bool rht_key_differs(const struct rhashtable_params &params, struct rhashtable_compare_arg *arg, const void *obj)
{
	return params.obj_cmpfn ? params.obj_cmpfn(arg, obj) : rhashtable_compare(arg, obj);
}

// The entry with key, or null; under RCU (or the writer's exclusion).
static __always_inline struct rhash_head *__rhashtable_lookup(struct rhashtable *ht, const void *key,
							      const struct rhashtable_params params)
{
	struct rhashtable_compare_arg arg = {ht, key};
	struct bucket_table *tbl = READ_ONCE(ht->tbl);
	struct rhash_head *he;
	do {
		unsigned int hash = rht_key_hashfn(ht, tbl, key, params);
		struct rhash_lock_head **bkt = rht_bucket(tbl, hash);
		do {
			rht_for_each_from(he, rht_ptr(bkt)) {
				if (rht_key_differs(params, &arg, rht_obj(ht, he)))
					continue;
				return he;
			}
			// Moved to another chain while we walked: walk again.
		} while (he != RHT_NULLS_MARKER(bkt));
		barrier(); // see the tables attached meanwhile
		tbl = READ_ONCE(tbl->future_tbl);
	} while (unlikely(tbl));
	return nullptr;
}

static __always_inline void *rhashtable_lookup(struct rhashtable *ht, const void *key,
					       const struct rhashtable_params params)
{
	struct rhash_head *he = __rhashtable_lookup(ht, key, params);
	return he ? rht_obj(ht, he) : nullptr;
}

static __always_inline void *rhashtable_lookup_fast(struct rhashtable *ht, const void *key,
						    const struct rhashtable_params params)
{
	rcu_read_lock();
	void *obj = rhashtable_lookup(ht, key, params);
	rcu_read_unlock();
	return obj;
}

// The first object with key and its duplicates (through next), or null.
static __always_inline struct rhlist_head *rhltable_lookup(struct rhltable *hlt, const void *key,
							   const struct rhashtable_params params)
{
	struct rhash_head *he = __rhashtable_lookup(&hlt->ht, key, params);
	return he ? reinterpret_cast<struct rhlist_head *>(he) : nullptr;
}

// The fast insertion: null, the object with the same key (when a key is
// given and the table is no rhltable), or an error pointer.
static __always_inline void *__rhashtable_insert_fast(struct rhashtable *ht, const void *key, struct rhash_head *obj,
						      const struct rhashtable_params params, bool rhlist)
{
	struct rhashtable_compare_arg arg = {ht, key};
	struct rhash_head **pprev = nullptr;
	struct rhash_head *head;
	void *data;
	rcu_read_lock();
	struct bucket_table *tbl = READ_ONCE(ht->tbl);
	unsigned int hash = rht_head_hashfn(ht, tbl, obj, params);
	int elasticity = RHT_ELASTICITY;
	struct rhash_lock_head **bkt = rht_bucket_insert(ht, tbl, hash);
	if (!bkt) {
		rcu_read_unlock();
		return ERR_PTR(-ENOMEM);
	}
	rht_lock(tbl, bkt);
	if (unlikely(READ_ONCE(tbl->future_tbl)))
		goto slow_path;

	rht_for_each_from(head, rht_ptr(bkt)) {
		elasticity--;
		if (!key || rht_key_differs(params, &arg, rht_obj(ht, head))) {
			pprev = &head->next;
			continue;
		}
		data = rht_obj(ht, head);
		if (!rhlist)
			goto out_unlock;
		{
			// A duplicate goes in front of the others with its key.
			auto *list = reinterpret_cast<struct rhlist_head *>(obj);
			auto *plist = reinterpret_cast<struct rhlist_head *>(head);
			list->next = plist;
			list->rhead.next = READ_ONCE(head->next);
			if (pprev) {
				rht_publish(*pprev, obj);
				rht_unlock(tbl, bkt);
			} else {
				rht_assign_unlock(tbl, bkt, obj);
			}
		}
		rcu_read_unlock();
		return nullptr;
	}

	if (elasticity <= 0)
		goto slow_path;
	data = ERR_PTR(-E2BIG);
	if (unlikely(rht_grow_above_max(ht, tbl)))
		goto out_unlock;
	if (unlikely(rht_grow_above_100(ht, tbl)))
		goto slow_path;

	// At the head of the chain, so that storing it unlocks.
	obj->next = rht_ptr(bkt);
	if (rhlist)
		reinterpret_cast<struct rhlist_head *>(obj)->next = nullptr;
	atomic_inc(&ht->nelems);
	rht_assign_unlock(tbl, bkt, obj);
	if (rht_grow_above_75(ht, tbl))
		schedule_work(&ht->run_work);
	rcu_read_unlock();
	return nullptr;

slow_path:
	rht_unlock(tbl, bkt);
	rcu_read_unlock();
	return rhashtable_insert_slow(ht, key, obj);

out_unlock:
	rht_unlock(tbl, bkt);
	rcu_read_unlock();
	return data;
}

// 0, -EEXIST (rhashtable_lookup_insert_*), -E2BIG, -ENOMEM or -EBUSY.
static __always_inline int rhashtable_insert_fast(struct rhashtable *ht, struct rhash_head *obj,
						  const struct rhashtable_params params)
{
	void *ret = __rhashtable_insert_fast(ht, nullptr, obj, params, false);
	if (IS_ERR(ret))
		return int(PTR_ERR(ret));
	return ret == nullptr ? 0 : -EEXIST;
}

static __always_inline int rhltable_insert_key(struct rhltable *hlt, const void *key, struct rhlist_head *list,
					       const struct rhashtable_params params)
{
	return int(PTR_ERR(__rhashtable_insert_fast(&hlt->ht, key, &list->rhead, params, true)));
}

static __always_inline int rhltable_insert(struct rhltable *hlt, struct rhlist_head *list,
					   const struct rhashtable_params params)
{
	const char *key = static_cast<const char *>(rht_obj(&hlt->ht, &list->rhead)) + params.key_offset;
	return rhltable_insert_key(hlt, key, list, params);
}

static __always_inline int rhashtable_lookup_insert_fast(struct rhashtable *ht, struct rhash_head *obj,
							 const struct rhashtable_params params)
{
	const char *key = static_cast<const char *>(rht_obj(ht, obj));
	void *ret = __rhashtable_insert_fast(ht, key + ht->p.key_offset, obj, params, false);
	if (IS_ERR(ret))
		return int(PTR_ERR(ret));
	return ret == nullptr ? 0 : -EEXIST;
}

// The object already there with the key, null after inserting, or an error.
static __always_inline void *rhashtable_lookup_get_insert_fast(struct rhashtable *ht, struct rhash_head *obj,
							       const struct rhashtable_params params)
{
	const char *key = static_cast<const char *>(rht_obj(ht, obj));
	return __rhashtable_insert_fast(ht, key + ht->p.key_offset, obj, params, false);
}

static __always_inline int rhashtable_lookup_insert_key(struct rhashtable *ht, const void *key, struct rhash_head *obj,
							const struct rhashtable_params params)
{
	void *ret = __rhashtable_insert_fast(ht, key, obj, params, false);
	if (IS_ERR(ret))
		return int(PTR_ERR(ret));
	return ret == nullptr ? 0 : -EEXIST;
}

// Removal from one table: 0, or -ENOENT when the object is not there.
static __always_inline int __rhashtable_remove_fast_one(struct rhashtable *ht, struct bucket_table *tbl,
							struct rhash_head *obj, const struct rhashtable_params params,
							bool rhlist)
{
	struct rhash_head **pprev = nullptr;
	struct rhash_head *he;
	int err = -ENOENT;
	unsigned int hash = rht_head_hashfn(ht, tbl, obj, params);
	struct rhash_lock_head **bkt = rht_bucket_var(tbl, hash);
	if (!bkt)
		return -ENOENT;
	rht_lock(tbl, bkt);
	rht_for_each_from(he, rht_ptr(bkt)) {
		auto *list = reinterpret_cast<struct rhlist_head *>(he);
		if (he != obj) {
			pprev = &he->next;
			if (!rhlist)
				continue;
			// Among the duplicates of this chain entry?
			struct rhlist_head **lpprev;
			do {
				lpprev = &list->next;
				list = list->next;
			} while (list && obj != &list->rhead);
			if (!list)
				continue;
			rht_publish(*lpprev, list->next);
			err = 0;
			break;
		}
		obj = READ_ONCE(obj->next);
		err = 1;
		if (rhlist) {
			// The next duplicate takes its place in the chain.
			list = list->next;
			if (list) {
				list->rhead.next = obj;
				obj = &list->rhead;
				err = 0;
			}
		}
		if (pprev) {
			rht_publish(*pprev, obj);
			rht_unlock(tbl, bkt);
		} else {
			rht_assign_unlock(tbl, bkt, obj);
		}
		goto unlocked;
	}
	rht_unlock(tbl, bkt);
unlocked:
	if (err > 0) {
		atomic_dec(&ht->nelems);
		if (unlikely(ht->p.automatic_shrinking && rht_shrink_below_30(ht, tbl)))
			schedule_work(&ht->run_work);
		err = 0;
	}
	return err;
}

static __always_inline int __rhashtable_remove_fast(struct rhashtable *ht, struct rhash_head *obj,
						    const struct rhashtable_params params, bool rhlist)
{
	int err;
	rcu_read_lock();
	struct bucket_table *tbl = READ_ONCE(ht->tbl);
	// Not in the current table: perhaps already moved to a future one.
	while ((err = __rhashtable_remove_fast_one(ht, tbl, obj, params, rhlist)) && (tbl = READ_ONCE(tbl->future_tbl)))
		;
	rcu_read_unlock();
	return err;
}

static __always_inline int rhashtable_remove_fast(struct rhashtable *ht, struct rhash_head *obj,
						  const struct rhashtable_params params)
{
	return __rhashtable_remove_fast(ht, obj, params, false);
}

static __always_inline int rhltable_remove(struct rhltable *hlt, struct rhlist_head *list,
					   const struct rhashtable_params params)
{
	return __rhashtable_remove_fast(&hlt->ht, &list->rhead, params, true);
}

inline void rhltable_destroy(struct rhltable *hlt)
{
	rhashtable_destroy(&hlt->ht);
}

#define rhl_for_each_entry_rcu(tpos, pos, list, member)                                        \
	for (pos = list; pos && ((tpos = container_of(pos, __typeof__(*tpos), member)), true); \
	     pos = READ_ONCE(pos->next))
