// Local storage shared by every owner kind: maps of one value per owner,
// elements linked into both the map's buckets and the owner's storage,
// the per-owner cache of recently used values, and the slots of that
// cache handed out to maps by least use.
#include <asm/cmpxchg.h>
#include <ovrin/bpf.h>
#include <ovrin/bpf_local_storage.h>
#include <ovrin/btf.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/limits.h>
#include <ovrin/lock_held.h>
#include <ovrin/rculist.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

// The limit user space knows: an element of it fits elem_size's 16 bits
// with room for the widest element header.
constexpr u32 max_value_size = 65471;
static_assert(sizeof(struct bpf_local_storage_elem) + max_value_size <= 0xffff);

template <class T>
T *err_ptr(long err)
{
	return static_cast<T *>(ERR_PTR(err));
}

struct bpf_local_storage_map_bucket *select_bucket(struct bpf_local_storage_map *smap,
						   struct bpf_local_storage_elem *selem)
{
	u32 hash = u32(reinterpret_cast<uintptr_t>(selem)) * 0x61c88647u;
	return &smap->buckets[hash >> (32 - smap->bucket_log)];
}

bool selem_linked_to_storage(const struct bpf_local_storage_elem *selem)
{
	return !hlist_unhashed(&selem->snode);
}

bool selem_linked_to_map(const struct bpf_local_storage_elem *selem)
{
	return !hlist_unhashed(&selem->map_node);
}

struct bpf_local_storage_elem *selem_of(struct bpf_local_storage_data *sdata)
{
	return container_of(sdata, struct bpf_local_storage_elem, sdata);
}

int mem_charge(struct bpf_local_storage_map *smap, void *owner, u32 size)
{
	const struct bpf_map_ops *ops = smap->map.ops;
	return ops->map_local_storage_charge ? ops->map_local_storage_charge(&smap->map, owner, size) : 0;
}

void mem_uncharge(struct bpf_local_storage_map *smap, void *owner, u32 size)
{
	const struct bpf_map_ops *ops = smap->map.ops;
	if (ops->map_local_storage_uncharge)
		ops->map_local_storage_uncharge(&smap->map, owner, size);
}

void **owner_storage(struct bpf_local_storage_map *smap, void *owner)
{
	return smap->map.ops->map_owner_storage_ptr(owner);
}

int check_flags(const struct bpf_local_storage_data *old, u64 map_flags)
{
	if (old && (map_flags & ~u64(BPF_F_LOCK)) == BPF_NOEXIST)
		return -EEXIST;
	if (!old && (map_flags & ~u64(BPF_F_LOCK)) == BPF_EXIST)
		return -ENOENT;
	return 0;
}

} // namespace

extern "C" {

struct bpf_local_storage_elem *bpf_selem_alloc(struct bpf_local_storage_map *smap, void *owner, void *value,
					       bool charge_mem)
{
	if (charge_mem && mem_charge(smap, owner, smap->elem_size))
		return nullptr;
	auto *selem = static_cast<struct bpf_local_storage_elem *>(kzalloc(smap->elem_size, GFP_ATOMIC | __GFP_NOWARN));
	if (!selem) {
		if (charge_mem)
			mem_uncharge(smap, owner, smap->elem_size);
		return nullptr;
	}
	if (value)
		copy_map_value(&smap->map, selem->sdata.data, value);
	return selem;
}

bool bpf_selem_unlink_storage_nolock(struct bpf_local_storage *local_storage, struct bpf_local_storage_elem *selem,
				     bool uncharge_omem)
{
	lock_held(&local_storage->lock);
	struct bpf_local_storage_map *smap = selem->sdata.smap;
	void *owner = local_storage->owner;
	// Uncharged while the owner is certainly still there.
	if (uncharge_omem)
		mem_uncharge(smap, owner, smap->elem_size);
	bool free_storage = hlist_is_singular_node(&selem->snode, &local_storage->list);
	if (free_storage) {
		mem_uncharge(smap, owner, sizeof(struct bpf_local_storage));
		local_storage->owner = nullptr;
		WRITE_ONCE(*owner_storage(smap, owner), nullptr);
	}
	hlist_del_init_rcu(&selem->snode);
	if (local_storage->cache[smap->cache_idx] == &selem->sdata)
		WRITE_ONCE(local_storage->cache[smap->cache_idx], nullptr);
	kfree_rcu(selem, rcu);
	return free_storage;
}

void bpf_selem_link_storage_nolock(struct bpf_local_storage *local_storage, struct bpf_local_storage_elem *selem)
{
	lock_held(&local_storage->lock);
	selem->local_storage = local_storage;
	hlist_add_head_rcu(&selem->snode, &local_storage->list);
}

void bpf_selem_unlink_map(struct bpf_local_storage_elem *selem)
{
	if (!selem_linked_to_map(selem))
		return;
	struct bpf_local_storage_map *smap = selem->sdata.smap;
	struct bpf_local_storage_map_bucket *b = select_bucket(smap, selem);
	ovrin::spin_lock_bh_guard guard(b->lock);
	if (selem_linked_to_map(selem))
		hlist_del_init_rcu(&selem->map_node);
}

void bpf_selem_link_map(struct bpf_local_storage_map *smap, struct bpf_local_storage_elem *selem)
{
	struct bpf_local_storage_map_bucket *b = select_bucket(smap, selem);
	ovrin::spin_lock_bh_guard guard(b->lock);
	selem->sdata.smap = smap;
	hlist_add_head_rcu(&selem->map_node, &b->list);
}

void bpf_selem_unlink(struct bpf_local_storage_elem *selem)
{
	bpf_selem_unlink_map(selem);
	if (!selem_linked_to_storage(selem))
		return;
	struct bpf_local_storage *local_storage = READ_ONCE(selem->local_storage);
	bool free_storage = false;
	{
		ovrin::spin_lock_bh_guard guard(local_storage->lock);
		if (selem_linked_to_storage(selem))
			free_storage = bpf_selem_unlink_storage_nolock(local_storage, selem, true);
	}
	if (free_storage)
		kfree_rcu(local_storage, rcu);
}

struct bpf_local_storage_data *bpf_local_storage_lookup(struct bpf_local_storage *local_storage,
							struct bpf_local_storage_map *smap, bool cacheit_lockit)
{
	struct bpf_local_storage_data *sdata = READ_ONCE(local_storage->cache[smap->cache_idx]);
	if (sdata && READ_ONCE(sdata->smap) == smap)
		return sdata;
	struct bpf_local_storage_elem *selem;
	sdata = nullptr;
	hlist_for_each_entry_rcu(selem, &local_storage->list, snode)
		if (READ_ONCE(selem->sdata.smap) == smap) {
			sdata = &selem->sdata;
			break;
		}
	if (!sdata)
		return nullptr;
	if (cacheit_lockit) {
		// Only an element still in the storage may enter its cache.
		ovrin::spin_lock_bh_guard guard(local_storage->lock);
		if (selem_linked_to_storage(selem))
			WRITE_ONCE(local_storage->cache[smap->cache_idx], sdata);
	}
	return sdata;
}

int bpf_local_storage_alloc(void *owner, struct bpf_local_storage_map *smap, struct bpf_local_storage_elem *first_selem)
{
	int err = mem_charge(smap, owner, sizeof(struct bpf_local_storage));
	if (err)
		return err;
	auto *storage = static_cast<struct bpf_local_storage *>(
		kzalloc(sizeof(struct bpf_local_storage), GFP_ATOMIC | __GFP_NOWARN));
	if (!storage) {
		mem_uncharge(smap, owner, sizeof(struct bpf_local_storage));
		return -ENOMEM;
	}
	INIT_HLIST_HEAD(&storage->list);
	spin_lock_init(&storage->lock);
	storage->owner = owner;
	{
		ovrin::spin_lock_bh_guard guard(storage->lock);
		bpf_selem_link_storage_nolock(storage, first_selem);
	}
	bpf_selem_link_map(smap, first_selem);
	// Published whole, or not at all if another storage came first.
	auto **slot = reinterpret_cast<struct bpf_local_storage **>(owner_storage(smap, owner));
	if (cmpxchg(slot, static_cast<struct bpf_local_storage *>(nullptr), storage) != nullptr) {
		bpf_selem_unlink_map(first_selem);
		mem_uncharge(smap, owner, sizeof(struct bpf_local_storage));
		kfree(storage);
		return -EAGAIN;
	}
	return 0;
}

struct bpf_local_storage_data *bpf_local_storage_update(void *owner, struct bpf_local_storage_map *smap, void *value,
							u64 map_flags)
{
	if (unlikely((map_flags & ~u64(BPF_F_LOCK)) > BPF_EXIST) ||
	    unlikely((map_flags & BPF_F_LOCK) && !map_value_has_spin_lock(&smap->map)))
		return err_ptr<struct bpf_local_storage_data>(-EINVAL);

	auto *local_storage = static_cast<struct bpf_local_storage *>(READ_ONCE(*owner_storage(smap, owner)));
	int err;
	if (!local_storage || hlist_empty(&local_storage->list)) {
		err = check_flags(nullptr, map_flags);
		if (err)
			return err_ptr<struct bpf_local_storage_data>(err);
		struct bpf_local_storage_elem *selem = bpf_selem_alloc(smap, owner, value, true);
		if (!selem)
			return err_ptr<struct bpf_local_storage_data>(-ENOMEM);
		err = bpf_local_storage_alloc(owner, smap, selem);
		if (err) {
			kfree(selem);
			mem_uncharge(smap, owner, smap->elem_size);
			return err_ptr<struct bpf_local_storage_data>(err);
		}
		return &selem->sdata;
	}

	struct bpf_local_storage_data *old_sdata;
	if ((map_flags & BPF_F_LOCK) && !(map_flags & BPF_NOEXIST)) {
		// Written in place under the value's own lock.
		old_sdata = bpf_local_storage_lookup(local_storage, smap, false);
		err = check_flags(old_sdata, map_flags);
		if (err)
			return err_ptr<struct bpf_local_storage_data>(err);
		if (old_sdata && selem_linked_to_storage(selem_of(old_sdata))) {
			copy_map_value_locked(&smap->map, old_sdata->data, value, false);
			return old_sdata;
		}
	}

	struct bpf_local_storage_elem *selem;
	{
		ovrin::spin_lock_bh_guard guard(local_storage->lock);
		// Emptied meanwhile: its owner's pointer is on its way out.
		if (unlikely(hlist_empty(&local_storage->list)))
			return err_ptr<struct bpf_local_storage_data>(-EAGAIN);
		old_sdata = bpf_local_storage_lookup(local_storage, smap, false);
		err = check_flags(old_sdata, map_flags);
		if (err)
			return err_ptr<struct bpf_local_storage_data>(err);
		if (old_sdata && (map_flags & BPF_F_LOCK)) {
			copy_map_value_locked(&smap->map, old_sdata->data, value, false);
			return old_sdata;
		}
		// The new value takes over the old one's charge.
		selem = bpf_selem_alloc(smap, owner, value, !old_sdata);
		if (!selem)
			return err_ptr<struct bpf_local_storage_data>(-ENOMEM);
		bpf_selem_link_map(smap, selem);
		bpf_selem_link_storage_nolock(local_storage, selem);
		if (old_sdata) {
			bpf_selem_unlink_map(selem_of(old_sdata));
			bpf_selem_unlink_storage_nolock(local_storage, selem_of(old_sdata), false);
		}
	}
	return &selem->sdata;
}

u16 bpf_local_storage_cache_idx_get(struct bpf_local_storage_cache *cache)
{
	ovrin::spin_lock_guard guard(cache->idx_lock);
	u16 res = 0;
	u64 min_usage = U64_MAX;
	for (u16 i = 0; i < BPF_LOCAL_STORAGE_CACHE_SIZE; i++) {
		if (cache->idx_usage_counts[i] < min_usage) {
			min_usage = cache->idx_usage_counts[i];
			res = i;
			if (!min_usage)
				break;
		}
	}
	cache->idx_usage_counts[res]++;
	return res;
}

void bpf_local_storage_cache_idx_free(struct bpf_local_storage_cache *cache, u16 idx)
{
	ovrin::spin_lock_guard guard(cache->idx_lock);
	cache->idx_usage_counts[idx]--;
}

void bpf_local_storage_map_free(struct bpf_local_storage_map *smap)
{
	// No program adds to the map after this, and no owner's clone of its
	// storage is still reading it.
	synchronize_rcu();
	for (u32 i = 0; i < (1u << smap->bucket_log); i++) {
		struct bpf_local_storage_map_bucket *b = &smap->buckets[i];
		for (;;) {
			struct bpf_local_storage_elem *selem;
			{
				rcu_read_lock();
				selem = hlist_entry_safe(READ_ONCE(b->list.first), struct bpf_local_storage_elem,
							 map_node);
				if (selem)
					bpf_selem_unlink(selem);
				rcu_read_unlock();
			}
			if (!selem)
				break;
			cond_resched();
		}
	}
	// Owners freeing their storage may still read elem_size.
	synchronize_rcu();
	kfree(smap->buckets);
	kfree(smap);
}

int bpf_local_storage_map_alloc_check(union bpf_attr *attr)
{
	if ((attr->map_flags & ~u32(BPF_F_CLONE)) != BPF_F_NO_PREALLOC || attr->max_entries ||
	    attr->key_size != sizeof(int) || !attr->value_size || !attr->btf_key_type_id || !attr->btf_value_type_id)
		return -EINVAL;
	if (!bpf_capable())
		return -EPERM;
	if (attr->value_size > max_value_size)
		return -E2BIG;
	return 0;
}

struct bpf_local_storage_map *bpf_local_storage_map_alloc(union bpf_attr *attr)
{
	auto *smap = static_cast<struct bpf_local_storage_map *>(
		kzalloc(sizeof(struct bpf_local_storage_map), GFP_USER | __GFP_NOWARN));
	if (!smap)
		return err_ptr<struct bpf_local_storage_map>(-ENOMEM);
	bpf_map_init_from_attr(&smap->map, attr);
	// The possible CPUs rounded up to a power of two, at least two.
	smap->bucket_log = 1;
	u32 nbuckets = 1u << smap->bucket_log;
	u64 cost = sizeof(struct bpf_local_storage_map_bucket) * u64(nbuckets) + sizeof(*smap);
	int err = bpf_map_charge_init(&smap->map.memory, cost);
	if (err) {
		kfree(smap);
		return err_ptr<struct bpf_local_storage_map>(err);
	}
	smap->buckets = static_cast<struct bpf_local_storage_map_bucket *>(
		kcalloc(nbuckets, sizeof(struct bpf_local_storage_map_bucket), GFP_USER | __GFP_NOWARN));
	if (!smap->buckets) {
		bpf_map_charge_finish(&smap->map.memory);
		kfree(smap);
		return err_ptr<struct bpf_local_storage_map>(-ENOMEM);
	}
	for (u32 i = 0; i < nbuckets; i++) {
		INIT_HLIST_HEAD(&smap->buckets[i].list);
		spin_lock_init(&smap->buckets[i].lock);
	}
	smap->elem_size = u16(sizeof(struct bpf_local_storage_elem) + attr->value_size);
	return smap;
}

int bpf_local_storage_map_check_btf(const struct bpf_map *, const struct btf *, const void *key_type, const void *)
{
	auto *t = static_cast<const struct btf_type *>(key_type);
	if (!btf_type_is_int(t))
		return -EINVAL;
	u32 int_data = btf_type_int(t);
	if (BTF_INT_BITS(int_data) != 32 || BTF_INT_OFFSET(int_data))
		return -EINVAL;
	return 0;
}

} // extern "C"
