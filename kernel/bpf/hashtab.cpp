// Hash maps: plain, per-CPU and least-recently-used tables on one engine.
// Readers walk the chains without a lock; writers take the bucket's lock.
// By default every element exists from creation, so that a program
// running in interrupt context never allocates: a replaced element
// becomes this CPU's spare at once, which is why a lockless reader may
// find itself carried into another chain and must look at the marker
// ending the chain it walked.  The tables of maps on the same engine are
// hashtab_of_maps.cpp's.
#include "hashtab.h"

#include <ovrin/btf.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/cpumask.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/jhash.h>
#include <ovrin/log2.h>
#include <ovrin/math.h>
#include <ovrin/percpu.h>
#include <ovrin/random.h>
#include <ovrin/rcupdate.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

constexpr u32 htab_create_flags = BPF_F_NO_PREALLOC | BPF_F_NO_COMMON_LRU | BPF_F_NUMA_NODE | BPF_F_RDONLY |
				  BPF_F_WRONLY | BPF_F_ZERO_SEED | BPF_F_RDONLY_PROG | BPF_F_WRONLY_PROG;
constexpr u64 kmalloc_max = 4u << 20;
// The largest per-CPU area.
constexpr u32 percpu_unit_size = 32768;

static_assert(offsetof(struct htab_elem, key) == 24, "the element header the value limit assumes");

bool htab_is_lru(const struct bpf_htab *htab)
{
	return htab->map.map_type == BPF_MAP_TYPE_LRU_HASH || htab->map.map_type == BPF_MAP_TYPE_LRU_PERCPU_HASH;
}

bool htab_is_percpu(const struct bpf_htab *htab)
{
	return htab->map.map_type == BPF_MAP_TYPE_PERCPU_HASH || htab->map.map_type == BPF_MAP_TYPE_LRU_PERCPU_HASH;
}

bool htab_is_prealloc(const struct bpf_htab *htab)
{
	return !(htab->map.map_flags & BPF_F_NO_PREALLOC);
}

bool fd_htab_map_needs_adjust(const struct bpf_htab *htab)
{
	return htab->map.map_type == BPF_MAP_TYPE_HASH_OF_MAPS;
}

void htab_elem_set_ptr(struct htab_elem *l, u32 key_size, void __percpu *p)
{
	memcpy(l->key + key_size, &p, sizeof(p));
}

struct htab_elem *get_htab_elem(const struct bpf_htab *htab, u32 i)
{
	return reinterpret_cast<struct htab_elem *>(static_cast<char *>(htab->elems) + u64(i) * htab->elem_size);
}

u32 htab_map_hash(const void *key, u32 key_len, u32 hashrnd)
{
	return jhash(key, key_len, hashrnd);
}

struct bucket *__select_bucket(const struct bpf_htab *htab, u32 hash)
{
	return &htab->buckets[hash & (htab->n_buckets - 1)];
}

// Under the bucket's lock: the chain cannot change.
struct htab_elem *lookup_elem_raw(struct hlist_nulls_head *head, u32 hash, const void *key, u32 key_size)
{
	struct hlist_nulls_node *n;
	struct htab_elem *l;
	hlist_nulls_for_each_entry_rcu(l, n, head, hash_node)
		if (l->hash == hash && !memcmp(l->key, key, key_size))
			return l;
	return nullptr;
}

// Without the lock: a walk that ends on another chain's marker was
// carried there by a reused element and starts again.
struct htab_elem *lookup_nulls_elem_raw(struct hlist_nulls_head *head, u32 hash, const void *key, u32 key_size,
					u32 n_buckets)
{
	struct hlist_nulls_node *n;
	struct htab_elem *l;
again:
	hlist_nulls_for_each_entry_rcu(l, n, head, hash_node)
		if (l->hash == hash && !memcmp(l->key, key, key_size))
			return l;
	if (unlikely(get_nulls_value(n) != (hash & (n_buckets - 1))))
		goto again;
	return nullptr;
}

void htab_free_elems(struct bpf_htab *htab)
{
	if (htab_is_percpu(htab))
		for (u32 i = 0; i < htab->map.max_entries; i++)
			free_percpu(htab_elem_get_ptr(get_htab_elem(htab, i), htab->map.key_size));
	bpf_map_area_free(htab->elems);
}

bool htab_lru_map_delete_node(void *arg, struct bpf_lru_node *node)
{
	auto *htab = static_cast<struct bpf_htab *>(arg);
	struct htab_elem *tgt = container_of(node, struct htab_elem, lru_node);
	struct bucket *b = __select_bucket(htab, tgt->hash);
	struct hlist_nulls_node *n;
	struct htab_elem *l;
	bool found = false;
	unsigned long flags;
	spin_lock_irqsave(&b->lock, flags);
	hlist_nulls_for_each_entry_rcu(l, n, &b->head, hash_node)
		if (l == tgt) {
			__hlist_nulls_del(&l->hash_node);
			found = true;
			break;
		}
	spin_unlock_irqrestore(&b->lock, flags);
	return found;
}

int prealloc_init(struct bpf_htab *htab)
{
	u32 num_entries = htab->map.max_entries;
	if (!htab_is_percpu(htab) && !htab_is_lru(htab))
		num_entries += num_possible_cpus();
	htab->elems = bpf_map_area_alloc(u64(htab->elem_size) * num_entries, htab->map.numa_node);
	if (!htab->elems)
		return -ENOMEM;
	if (htab_is_percpu(htab)) {
		u32 size = u32(round_up(htab->map.value_size, 8));
		for (u32 i = 0; i < num_entries; i++) {
			void __percpu *pptr = __alloc_percpu_gfp(size, 8, GFP_USER | __GFP_NOWARN | __GFP_ZERO);
			if (!pptr) {
				htab_free_elems(htab);
				return -ENOMEM;
			}
			htab_elem_set_ptr(get_htab_elem(htab, i), htab->map.key_size, pptr);
		}
	}
	int err;
	if (htab_is_lru(htab))
		err = bpf_lru_init(&htab->lru, htab->map.map_flags & BPF_F_NO_COMMON_LRU,
				   offsetof(struct htab_elem, hash) - offsetof(struct htab_elem, lru_node),
				   htab_lru_map_delete_node, htab);
	else
		err = pcpu_freelist_init(&htab->freelist);
	if (err) {
		htab_free_elems(htab);
		return err;
	}
	if (htab_is_lru(htab))
		bpf_lru_populate(&htab->lru, htab->elems, offsetof(struct htab_elem, lru_node), htab->elem_size,
				 num_entries);
	else
		pcpu_freelist_populate(&htab->freelist,
				       static_cast<char *>(htab->elems) + offsetof(struct htab_elem, fnode),
				       htab->elem_size, num_entries);
	return 0;
}

void prealloc_destroy(struct bpf_htab *htab)
{
	htab_free_elems(htab);
	if (htab_is_lru(htab))
		bpf_lru_destroy(&htab->lru);
	else
		pcpu_freelist_destroy(&htab->freelist);
}

int alloc_extra_elems(struct bpf_htab *htab)
{
	auto *pptr = alloc_percpu_gfp(struct htab_elem *, GFP_USER | __GFP_NOWARN);
	if (!pptr)
		return -ENOMEM;
	int cpu;
	for_each_possible_cpu(cpu) {
		struct pcpu_freelist_node *l = __pcpu_freelist_pop(&htab->freelist);
		// populate gave one element more per CPU than the map holds.
		*per_cpu_ptr(pptr, cpu) = container_of(l, struct htab_elem, fnode);
	}
	htab->extra_elems = pptr;
	return 0;
}

void htab_elem_free(struct bpf_htab *htab, struct htab_elem *l)
{
	if (htab->map.map_type == BPF_MAP_TYPE_PERCPU_HASH)
		free_percpu(htab_elem_get_ptr(l, htab->map.key_size));
	kfree(l);
}

void htab_elem_free_rcu(struct rcu_head *head)
{
	struct htab_elem *l = container_of(head, struct htab_elem, rcu);
	htab_elem_free(l->htab, l);
}

void htab_put_fd_value(struct bpf_htab *htab, struct htab_elem *l)
{
	struct bpf_map *map = &htab->map;
	if (map->ops->map_fd_put_ptr) {
		void *ptr;
		memcpy(&ptr, elem_value(l, map->key_size), sizeof(ptr));
		map->ops->map_fd_put_ptr(map, ptr, true);
	}
}

void pcpu_copy_value(struct bpf_htab *htab, void __percpu *pptr, const void *value, bool onallcpus)
{
	if (!onallcpus) {
		memcpy(this_cpu_ptr(pptr), value, htab->map.value_size);
		return;
	}
	u32 size = u32(round_up(htab->map.value_size, 8));
	u32 off = 0;
	int cpu;
	for_each_possible_cpu(cpu) {
		memcpy(per_cpu_ptr(pptr, cpu), static_cast<const char *>(value) + off, size);
		off += size;
	}
}

// A reused preallocated area may hold an old value on the other CPUs:
// they start from zero.
void pcpu_init_value(struct bpf_htab *htab, void __percpu *pptr, const void *value, bool onallcpus)
{
	if (!htab_is_prealloc(htab) || onallcpus) {
		pcpu_copy_value(htab, pptr, value, onallcpus);
		return;
	}
	u32 size = u32(round_up(htab->map.value_size, 8));
	int cpu;
	for_each_possible_cpu(cpu) {
		char *dst = static_cast<char *>(per_cpu_ptr(pptr, cpu));
		if (cpu == smp_processor_id()) {
			// A program's value is value_size bytes: the padding is zeroed,
			// not read past its end.
			memcpy(dst, value, htab->map.value_size);
			memset(dst + htab->map.value_size, 0, size - htab->map.value_size);
		} else {
			memset(dst, 0, size);
		}
	}
}

struct htab_elem *alloc_htab_elem(struct bpf_htab *htab, const void *key, const void *value, u32 key_size, u32 hash,
				  bool percpu, bool onallcpus, struct htab_elem *old_elem)
{
	u32 size = htab->map.value_size;
	bool prealloc = htab_is_prealloc(htab);
	struct htab_elem *l_new;
	if (prealloc) {
		if (old_elem) {
			// The replaced element becomes this CPU's spare.
			struct htab_elem **pl_new = this_cpu_ptr(htab->extra_elems);
			l_new = *pl_new;
			htab_put_fd_value(htab, old_elem);
			*pl_new = old_elem;
		} else {
			struct pcpu_freelist_node *node = __pcpu_freelist_pop(&htab->freelist);
			if (!node)
				return static_cast<struct htab_elem *>(ERR_PTR(-E2BIG));
			l_new = container_of(node, struct htab_elem, fnode);
		}
	} else {
		if (u32(atomic_inc_return(&htab->count)) > htab->map.max_entries && !old_elem) {
			atomic_dec(&htab->count);
			return static_cast<struct htab_elem *>(ERR_PTR(-E2BIG));
		}
		l_new = static_cast<struct htab_elem *>(kmalloc(htab->elem_size, GFP_ATOMIC | __GFP_NOWARN));
		if (!l_new) {
			atomic_dec(&htab->count);
			return static_cast<struct htab_elem *>(ERR_PTR(-ENOMEM));
		}
		if (map_value_has_spin_lock(&htab->map))
			memset(static_cast<char *>(elem_value(l_new, key_size)) + htab->map.spin_lock_off, 0, 4);
	}
	memcpy(l_new->key, key, key_size);
	if (percpu) {
		void __percpu *pptr;
		if (prealloc) {
			pptr = htab_elem_get_ptr(l_new, key_size);
		} else {
			pptr = __alloc_percpu_gfp(round_up(size, 8), 8, GFP_ATOMIC | __GFP_NOWARN);
			if (!pptr) {
				kfree(l_new);
				atomic_dec(&htab->count);
				return static_cast<struct htab_elem *>(ERR_PTR(-ENOMEM));
			}
		}
		pcpu_init_value(htab, pptr, value, onallcpus);
		if (!prealloc)
			htab_elem_set_ptr(l_new, key_size, pptr);
	} else if (fd_htab_map_needs_adjust(htab)) {
		memcpy(elem_value(l_new, key_size), value, size);
	} else {
		copy_map_value(&htab->map, elem_value(l_new, key_size), value);
	}
	l_new->hash = hash;
	return l_new;
}

int check_flags(const struct htab_elem *l_old, u64 map_flags)
{
	u64 mode = map_flags & ~u64(BPF_F_LOCK);
	if (l_old && mode == BPF_NOEXIST)
		return -EEXIST;
	if (!l_old && mode == BPF_EXIST)
		return -ENOENT;
	return 0;
}

struct htab_elem *prealloc_lru_pop(struct bpf_htab *htab, const void *key, u32 hash)
{
	struct bpf_lru_node *node = bpf_lru_pop_free(&htab->lru, hash);
	if (!node)
		return nullptr;
	struct htab_elem *l = container_of(node, struct htab_elem, lru_node);
	memcpy(l->key, key, htab->map.key_size);
	return l;
}

void delete_all_elements(struct bpf_htab *htab)
{
	for (u32 i = 0; i < htab->n_buckets; i++) {
		struct hlist_nulls_head *head = &htab->buckets[i].head;
		while (!is_a_nulls(head->first)) {
			struct htab_elem *l = hlist_nulls_entry(head->first, struct htab_elem, hash_node);
			__hlist_nulls_del(&l->hash_node);
			htab_elem_free(htab, l);
		}
	}
}

} // namespace

extern "C" {

void free_htab_elem(struct bpf_htab *htab, struct htab_elem *l)
{
	htab_put_fd_value(htab, l);
	if (htab_is_prealloc(htab)) {
		__pcpu_freelist_push(&htab->freelist, &l->fnode);
	} else {
		atomic_dec(&htab->count);
		l->htab = htab;
		call_rcu(&l->rcu, htab_elem_free_rcu);
	}
}

struct htab_elem *__htab_map_lookup_elem(struct bpf_map *map, void *key)
{
	struct bpf_htab *htab = htab_of(map);
	u32 key_size = map->key_size;
	u32 hash = htab_map_hash(key, key_size, htab->hashrnd);
	struct hlist_nulls_head *head = &__select_bucket(htab, hash)->head;
	return lookup_nulls_elem_raw(head, hash, key, key_size, htab->n_buckets);
}

int htab_map_alloc_check(union bpf_attr *attr)
{
	bool percpu = attr->map_type == BPF_MAP_TYPE_PERCPU_HASH || attr->map_type == BPF_MAP_TYPE_LRU_PERCPU_HASH;
	bool lru = attr->map_type == BPF_MAP_TYPE_LRU_HASH || attr->map_type == BPF_MAP_TYPE_LRU_PERCPU_HASH;
	bool percpu_lru = attr->map_flags & BPF_F_NO_COMMON_LRU;
	bool prealloc = !(attr->map_flags & BPF_F_NO_PREALLOC);
	bool zero_seed = attr->map_flags & BPF_F_ZERO_SEED;
	int numa_node = (attr->map_flags & BPF_F_NUMA_NODE) ? int(attr->numa_node) : -1;
	if (lru && !bpf_capable())
		return -EPERM;
	if (zero_seed && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	if ((attr->map_flags & ~htab_create_flags) ||
	    ((attr->map_flags & BPF_F_RDONLY_PROG) && (attr->map_flags & BPF_F_WRONLY_PROG)))
		return -EINVAL;
	if (!lru && percpu_lru)
		return -EINVAL;
	if (lru && !prealloc)
		return -ENOTSUPP;
	if (numa_node != -1 && (percpu || percpu_lru))
		return -EINVAL;
	if (attr->max_entries == 0 || attr->key_size == 0 || attr->value_size == 0)
		return -EINVAL;
	if (attr->key_size > MAX_BPF_STACK ||
	    attr->value_size >= kmalloc_max - MAX_BPF_STACK - offsetof(struct htab_elem, key))
		return -E2BIG;
	if (percpu && round_up(attr->value_size, 8) > percpu_unit_size)
		return -E2BIG;
	return 0;
}

struct bpf_map *htab_map_alloc(union bpf_attr *attr)
{
	bool percpu = attr->map_type == BPF_MAP_TYPE_PERCPU_HASH || attr->map_type == BPF_MAP_TYPE_LRU_PERCPU_HASH;
	bool lru = attr->map_type == BPF_MAP_TYPE_LRU_HASH || attr->map_type == BPF_MAP_TYPE_LRU_PERCPU_HASH;
	bool prealloc = !(attr->map_flags & BPF_F_NO_PREALLOC);
	auto *htab = static_cast<struct bpf_htab *>(kzalloc(sizeof(struct bpf_htab), GFP_USER | __GFP_NOWARN));
	if (!htab)
		return static_cast<struct bpf_map *>(ERR_PTR(-ENOMEM));
	bpf_map_init_from_attr(&htab->map, attr);
	int err = -E2BIG;
	if (htab->map.max_entries > (1u << 31))
		goto free_htab;
	htab->n_buckets = u32(roundup_pow_of_two(htab->map.max_entries));
	if (htab->n_buckets >= (1u << 30))
		goto free_htab;
	htab->elem_size = u32(offsetof(struct htab_elem, key) + round_up(htab->map.key_size, 8) +
			      (percpu ? sizeof(void *) : round_up(htab->map.value_size, 8)));
	{
		u64 cost = u64(htab->n_buckets) * sizeof(struct bucket) + u64(htab->elem_size) * htab->map.max_entries;
		if (percpu)
			cost += u64(round_up(htab->map.value_size, 8)) * num_possible_cpus() * htab->map.max_entries;
		else
			cost += u64(htab->elem_size) * num_possible_cpus();
		err = bpf_map_charge_init(&htab->map.memory, cost);
		if (err)
			goto free_htab;
	}
	err = -ENOMEM;
	htab->buckets = static_cast<struct bucket *>(
		bpf_map_area_alloc(u64(htab->n_buckets) * sizeof(struct bucket), htab->map.numa_node));
	if (!htab->buckets)
		goto free_charge;
	htab->hashrnd = (htab->map.map_flags & BPF_F_ZERO_SEED) ? 0 : get_random_u32();
	for (u32 i = 0; i < htab->n_buckets; i++) {
		INIT_HLIST_NULLS_HEAD(&htab->buckets[i].head, i);
		spin_lock_init(&htab->buckets[i].lock);
	}
	if (prealloc) {
		err = prealloc_init(htab);
		if (err)
			goto free_buckets;
		if (!percpu && !lru) {
			err = alloc_extra_elems(htab);
			if (err)
				goto free_prealloc;
		}
	}
	return &htab->map;

free_prealloc:
	prealloc_destroy(htab);
free_buckets:
	bpf_map_area_free(htab->buckets);
free_charge:
	bpf_map_charge_finish(&htab->map.memory);
free_htab:
	kfree(htab);
	return static_cast<struct bpf_map *>(ERR_PTR(err));
}

void htab_map_free(struct bpf_map *map)
{
	struct bpf_htab *htab = htab_of(map);
	// Only a table that allocates its elements frees them after a grace
	// period; a preallocated one queues no callbacks to wait for.
	if (!htab_is_prealloc(htab)) {
		rcu_barrier();
		delete_all_elements(htab);
	} else {
		prealloc_destroy(htab);
	}
	free_percpu(htab->extra_elems);
	bpf_map_area_free(htab->buckets);
	kfree(htab);
}

int htab_map_get_next_key(struct bpf_map *map, void *key, void *next_key)
{
	struct bpf_htab *htab = htab_of(map);
	u32 key_size = map->key_size;
	u32 i = 0;
	if (key) {
		u32 hash = htab_map_hash(key, key_size, htab->hashrnd);
		struct hlist_nulls_head *head = &__select_bucket(htab, hash)->head;
		struct htab_elem *l = lookup_nulls_elem_raw(head, hash, key, key_size, htab->n_buckets);
		if (l) {
			struct hlist_nulls_node *next = READ_ONCE(l->hash_node.next);
			if (!is_a_nulls(next)) {
				memcpy(next_key, hlist_nulls_entry(next, struct htab_elem, hash_node)->key, key_size);
				return 0;
			}
			i = (hash & (htab->n_buckets - 1)) + 1;
		}
	}
	for (; i < htab->n_buckets; i++) {
		struct hlist_nulls_node *first = READ_ONCE(htab->buckets[i].head.first);
		if (!is_a_nulls(first)) {
			memcpy(next_key, hlist_nulls_entry(first, struct htab_elem, hash_node)->key, key_size);
			return 0;
		}
	}
	return -ENOENT;
}

void *htab_map_lookup_elem(struct bpf_map *map, void *key)
{
	struct htab_elem *l = __htab_map_lookup_elem(map, key);
	return l ? elem_value(l, map->key_size) : nullptr;
}

void *htab_lru_map_lookup_elem(struct bpf_map *map, void *key)
{
	struct htab_elem *l = __htab_map_lookup_elem(map, key);
	if (!l)
		return nullptr;
	bpf_lru_node_set_ref(&l->lru_node);
	return elem_value(l, map->key_size);
}

void *htab_lru_map_lookup_elem_sys(struct bpf_map *map, void *key)
{
	return htab_map_lookup_elem(map, key);
}

void *htab_percpu_map_lookup_elem(struct bpf_map *map, void *key)
{
	struct htab_elem *l = __htab_map_lookup_elem(map, key);
	return l ? this_cpu_ptr(htab_elem_get_ptr(l, map->key_size)) : nullptr;
}

void *htab_lru_percpu_map_lookup_elem(struct bpf_map *map, void *key)
{
	struct htab_elem *l = __htab_map_lookup_elem(map, key);
	if (!l)
		return nullptr;
	bpf_lru_node_set_ref(&l->lru_node);
	return this_cpu_ptr(htab_elem_get_ptr(l, map->key_size));
}

int htab_map_update_elem(struct bpf_map *map, void *key, void *value, u64 map_flags)
{
	struct bpf_htab *htab = htab_of(map);
	u32 key_size = map->key_size;
	if (unlikely((map_flags & ~u64(BPF_F_LOCK)) > BPF_EXIST))
		return -EINVAL;
	u32 hash = htab_map_hash(key, key_size, htab->hashrnd);
	struct bucket *b = __select_bucket(htab, hash);
	struct hlist_nulls_head *head = &b->head;
	struct htab_elem *l_old, *l_new;
	int ret;
	if (unlikely(map_flags & BPF_F_LOCK)) {
		if (unlikely(!map_value_has_spin_lock(map)))
			return -EINVAL;
		// An existing value is rewritten under its own lock alone.
		l_old = lookup_nulls_elem_raw(head, hash, key, key_size, htab->n_buckets);
		ret = check_flags(l_old, map_flags);
		if (ret)
			return ret;
		if (l_old) {
			copy_map_value_locked(map, elem_value(l_old, key_size), value, false);
			return 0;
		}
	}
	unsigned long flags;
	spin_lock_irqsave(&b->lock, flags);
	l_old = lookup_elem_raw(head, hash, key, key_size);
	ret = check_flags(l_old, map_flags);
	if (ret)
		goto out;
	if (unlikely(l_old && (map_flags & BPF_F_LOCK))) {
		copy_map_value_locked(map, elem_value(l_old, key_size), value, false);
		goto out;
	}
	l_new = alloc_htab_elem(htab, key, value, key_size, hash, false, false, l_old);
	if (IS_ERR(l_new)) {
		ret = int(PTR_ERR(l_new));
		goto out;
	}
	// New first, old out after: a reader finds one or the other.
	hlist_nulls_add_head_rcu(&l_new->hash_node, head);
	if (l_old) {
		__hlist_nulls_del(&l_old->hash_node);
		if (!htab_is_prealloc(htab))
			free_htab_elem(htab, l_old);
	}
out:
	spin_unlock_irqrestore(&b->lock, flags);
	return ret;
}

int htab_lru_map_update_elem(struct bpf_map *map, void *key, void *value, u64 map_flags)
{
	struct bpf_htab *htab = htab_of(map);
	u32 key_size = map->key_size;
	if (unlikely(map_flags > BPF_EXIST))
		return -EINVAL;
	u32 hash = htab_map_hash(key, key_size, htab->hashrnd);
	struct bucket *b = __select_bucket(htab, hash);
	// Taken before the bucket lock: evicting takes bucket locks.
	struct htab_elem *l_new = prealloc_lru_pop(htab, key, hash);
	if (!l_new)
		return -ENOMEM;
	copy_map_value(map, elem_value(l_new, key_size), value);
	unsigned long flags;
	spin_lock_irqsave(&b->lock, flags);
	struct htab_elem *l_old = lookup_elem_raw(&b->head, hash, key, key_size);
	int ret = check_flags(l_old, map_flags);
	if (!ret) {
		hlist_nulls_add_head_rcu(&l_new->hash_node, &b->head);
		if (l_old) {
			bpf_lru_node_set_ref(&l_new->lru_node);
			__hlist_nulls_del(&l_old->hash_node);
		}
	}
	spin_unlock_irqrestore(&b->lock, flags);
	if (ret)
		bpf_lru_push_free(&htab->lru, &l_new->lru_node);
	else if (l_old)
		bpf_lru_push_free(&htab->lru, &l_old->lru_node);
	return ret;
}

int __htab_percpu_map_update_elem(struct bpf_map *map, void *key, void *value, u64 map_flags, bool onallcpus)
{
	struct bpf_htab *htab = htab_of(map);
	u32 key_size = map->key_size;
	if (unlikely(map_flags > BPF_EXIST))
		return -EINVAL;
	u32 hash = htab_map_hash(key, key_size, htab->hashrnd);
	struct bucket *b = __select_bucket(htab, hash);
	unsigned long flags;
	spin_lock_irqsave(&b->lock, flags);
	struct htab_elem *l_old = lookup_elem_raw(&b->head, hash, key, key_size);
	int ret = check_flags(l_old, map_flags);
	if (!ret) {
		if (l_old) {
			pcpu_copy_value(htab, htab_elem_get_ptr(l_old, key_size), value, onallcpus);
		} else {
			struct htab_elem *l_new =
				alloc_htab_elem(htab, key, value, key_size, hash, true, onallcpus, nullptr);
			if (IS_ERR(l_new))
				ret = int(PTR_ERR(l_new));
			else
				hlist_nulls_add_head_rcu(&l_new->hash_node, &b->head);
		}
	}
	spin_unlock_irqrestore(&b->lock, flags);
	return ret;
}

int __htab_lru_percpu_map_update_elem(struct bpf_map *map, void *key, void *value, u64 map_flags, bool onallcpus)
{
	struct bpf_htab *htab = htab_of(map);
	u32 key_size = map->key_size;
	if (unlikely(map_flags > BPF_EXIST))
		return -EINVAL;
	u32 hash = htab_map_hash(key, key_size, htab->hashrnd);
	struct bucket *b = __select_bucket(htab, hash);
	struct htab_elem *l_new = nullptr;
	// Only an update of an existing key can do without a node.
	if (map_flags != BPF_EXIST) {
		l_new = prealloc_lru_pop(htab, key, hash);
		if (!l_new)
			return -ENOMEM;
	}
	unsigned long flags;
	spin_lock_irqsave(&b->lock, flags);
	struct htab_elem *l_old = lookup_elem_raw(&b->head, hash, key, key_size);
	int ret = check_flags(l_old, map_flags);
	if (!ret) {
		if (l_old) {
			bpf_lru_node_set_ref(&l_old->lru_node);
			pcpu_copy_value(htab, htab_elem_get_ptr(l_old, key_size), value, onallcpus);
		} else {
			pcpu_init_value(htab, htab_elem_get_ptr(l_new, key_size), value, onallcpus);
			hlist_nulls_add_head_rcu(&l_new->hash_node, &b->head);
			l_new = nullptr;
		}
	}
	spin_unlock_irqrestore(&b->lock, flags);
	if (l_new)
		bpf_lru_push_free(&htab->lru, &l_new->lru_node);
	return ret;
}

int htab_percpu_map_update_elem(struct bpf_map *map, void *key, void *value, u64 map_flags)
{
	return __htab_percpu_map_update_elem(map, key, value, map_flags, false);
}

int htab_lru_percpu_map_update_elem(struct bpf_map *map, void *key, void *value, u64 map_flags)
{
	return __htab_lru_percpu_map_update_elem(map, key, value, map_flags, false);
}

int htab_map_delete_elem(struct bpf_map *map, void *key)
{
	struct bpf_htab *htab = htab_of(map);
	u32 key_size = map->key_size;
	u32 hash = htab_map_hash(key, key_size, htab->hashrnd);
	struct bucket *b = __select_bucket(htab, hash);
	unsigned long flags;
	spin_lock_irqsave(&b->lock, flags);
	struct htab_elem *l = lookup_elem_raw(&b->head, hash, key, key_size);
	int ret = -ENOENT;
	if (l) {
		__hlist_nulls_del(&l->hash_node);
		free_htab_elem(htab, l);
		ret = 0;
	}
	spin_unlock_irqrestore(&b->lock, flags);
	return ret;
}

int htab_lru_map_delete_elem(struct bpf_map *map, void *key)
{
	struct bpf_htab *htab = htab_of(map);
	u32 key_size = map->key_size;
	u32 hash = htab_map_hash(key, key_size, htab->hashrnd);
	struct bucket *b = __select_bucket(htab, hash);
	unsigned long flags;
	spin_lock_irqsave(&b->lock, flags);
	struct htab_elem *l = lookup_elem_raw(&b->head, hash, key, key_size);
	if (l)
		__hlist_nulls_del(&l->hash_node);
	spin_unlock_irqrestore(&b->lock, flags);
	if (!l)
		return -ENOENT;
	bpf_lru_push_free(&htab->lru, &l->lru_node);
	return 0;
}

int bpf_percpu_hash_copy(struct bpf_map *map, void *key, void *value)
{
	u32 size = u32(round_up(map->value_size, 8));
	rcu_read_lock();
	struct htab_elem *l = __htab_map_lookup_elem(map, key);
	int ret = -ENOENT;
	if (l) {
		void __percpu *pptr = htab_elem_get_ptr(l, map->key_size);
		u32 off = 0;
		int cpu;
		for_each_possible_cpu(cpu) {
			memcpy(static_cast<char *>(value) + off, per_cpu_ptr(pptr, cpu), size);
			off += size;
		}
		ret = 0;
	}
	rcu_read_unlock();
	return ret;
}

int bpf_percpu_hash_update(struct bpf_map *map, void *key, void *value, u64 map_flags)
{
	rcu_read_lock();
	int ret = map->map_type == BPF_MAP_TYPE_LRU_PERCPU_HASH
			  ? __htab_lru_percpu_map_update_elem(map, key, value, map_flags, true)
			  : __htab_percpu_map_update_elem(map, key, value, map_flags, true);
	rcu_read_unlock();
	return ret;
}

} // extern "C"

namespace {

// Pinned maps with BTF print their elements: "key: value", or for
// per-CPU tables each processor's value on a line of its own.
void htab_map_seq_show_elem(struct bpf_map *map, void *key, struct seq_file *m)
{
	rcu_read_lock();
	void *value = htab_map_lookup_elem(map, key);
	if (value) {
		btf_type_seq_show(map->btf, map->btf_key_type_id, key, m);
		seq_puts(m, ": ");
		btf_type_seq_show(map->btf, map->btf_value_type_id, value, m);
		seq_puts(m, "\n");
	}
	rcu_read_unlock();
}

void htab_percpu_map_seq_show_elem(struct bpf_map *map, void *key, struct seq_file *m)
{
	rcu_read_lock();
	struct htab_elem *l = __htab_map_lookup_elem(map, key);
	if (l) {
		btf_type_seq_show(map->btf, map->btf_key_type_id, key, m);
		seq_puts(m, ": {\n");
		bpf_map_seq_show_percpu(map, htab_elem_get_ptr(l, map->key_size), m);
	}
	rcu_read_unlock();
}

} // namespace

// Where the parse of the kernel's own type information leaves the map
// structure's type ID.
int htab_btf_id;

extern "C" {

constinit const struct bpf_map_ops htab_map_ops = {
	.map_alloc_check = htab_map_alloc_check,
	.map_alloc = htab_map_alloc,
	.map_free = htab_map_free,
	.map_get_next_key = htab_map_get_next_key,
	.map_lookup_batch = htab_map_lookup_batch,
	.map_lookup_and_delete_batch = htab_map_lookup_and_delete_batch,
	.map_update_batch = generic_map_update_batch,
	.map_delete_batch = generic_map_delete_batch,
	.map_lookup_elem = htab_map_lookup_elem,
	.map_update_elem = htab_map_update_elem,
	.map_delete_elem = htab_map_delete_elem,
	.map_seq_show_elem = htab_map_seq_show_elem,
	.map_meta_equal = bpf_map_meta_equal,
	.map_btf_name = "bpf_htab",
	.map_btf_id = &htab_btf_id,
	.iter_seq_info = &htab_iter_seq_info,
};

constinit const struct bpf_map_ops htab_percpu_map_ops = {
	.map_alloc_check = htab_map_alloc_check,
	.map_alloc = htab_map_alloc,
	.map_free = htab_map_free,
	.map_get_next_key = htab_map_get_next_key,
	.map_lookup_batch = htab_percpu_map_lookup_batch,
	.map_lookup_and_delete_batch = htab_percpu_map_lookup_and_delete_batch,
	.map_update_batch = generic_map_update_batch,
	.map_delete_batch = generic_map_delete_batch,
	.map_lookup_elem = htab_percpu_map_lookup_elem,
	.map_update_elem = htab_percpu_map_update_elem,
	.map_delete_elem = htab_map_delete_elem,
	.map_seq_show_elem = htab_percpu_map_seq_show_elem,
	.map_meta_equal = bpf_map_meta_equal,
	.map_btf_name = "bpf_htab",
	.map_btf_id = &htab_btf_id,
	.iter_seq_info = &htab_iter_seq_info,
};

constinit const struct bpf_map_ops htab_lru_map_ops = {
	.map_alloc_check = htab_map_alloc_check,
	.map_alloc = htab_map_alloc,
	.map_free = htab_map_free,
	.map_get_next_key = htab_map_get_next_key,
	.map_lookup_elem_sys_only = htab_lru_map_lookup_elem_sys,
	.map_lookup_batch = htab_lru_map_lookup_batch,
	.map_lookup_and_delete_batch = htab_lru_map_lookup_and_delete_batch,
	.map_update_batch = generic_map_update_batch,
	.map_delete_batch = generic_map_delete_batch,
	.map_lookup_elem = htab_lru_map_lookup_elem,
	.map_update_elem = htab_lru_map_update_elem,
	.map_delete_elem = htab_lru_map_delete_elem,
	.map_seq_show_elem = htab_map_seq_show_elem,
	.map_meta_equal = bpf_map_meta_equal,
	.map_btf_name = "bpf_htab",
	.map_btf_id = &htab_btf_id,
	.iter_seq_info = &htab_iter_seq_info,
};

constinit const struct bpf_map_ops htab_lru_percpu_map_ops = {
	.map_alloc_check = htab_map_alloc_check,
	.map_alloc = htab_map_alloc,
	.map_free = htab_map_free,
	.map_get_next_key = htab_map_get_next_key,
	.map_lookup_batch = htab_lru_percpu_map_lookup_batch,
	.map_lookup_and_delete_batch = htab_lru_percpu_map_lookup_and_delete_batch,
	.map_update_batch = generic_map_update_batch,
	.map_delete_batch = generic_map_delete_batch,
	.map_lookup_elem = htab_lru_percpu_map_lookup_elem,
	.map_update_elem = htab_lru_percpu_map_update_elem,
	.map_delete_elem = htab_lru_map_delete_elem,
	.map_seq_show_elem = htab_percpu_map_seq_show_elem,
	.map_meta_equal = bpf_map_meta_equal,
	.map_btf_name = "bpf_htab",
	.map_btf_id = &htab_btf_id,
	.iter_seq_info = &htab_iter_seq_info,
};

} // extern "C"
