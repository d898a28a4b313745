// Local storage: at most one value per map for each object of an owner
// kind, found from the owner (through a per-owner cache of 16 slots) and
// from the map (through its hash buckets), and dropped when either goes.
// The owner kind supplies the charge and storage-pointer operations in
// its map operations.
#pragma once

#include <ovrin/bpf.h>
#include <ovrin/list.h>
#include <ovrin/rcupdate.h>
#include <ovrin/spinlock.h>

#define BPF_LOCAL_STORAGE_CACHE_SIZE 16

struct bpf_local_storage_map_bucket {
	struct hlist_head list;
	spinlock_t lock;
};

struct bpf_local_storage_map {
	struct bpf_map map;
	struct bpf_local_storage_map_bucket *buckets;
	u32 bucket_log;
	// Element header and value.
	u16 elem_size;
	// This map's slot in every owner's cache.
	u16 cache_idx;
};

struct bpf_local_storage_data {
	struct bpf_local_storage_map *smap;
	u8 data[] __aligned(8);
};

// One value of one map for one owner.  Each link is unhashed when out of
// its list.
struct bpf_local_storage_elem {
	// In the map's bucket (its lock).
	struct hlist_node map_node;
	// In the owner's storage (the storage's lock).
	struct hlist_node snode;
	struct bpf_local_storage *local_storage;
	struct rcu_head rcu;
	struct bpf_local_storage_data sdata __aligned(8);
};

// One per owner with values.
struct bpf_local_storage {
	// Recently used values by the maps' cache slots (lock for writers).
	struct bpf_local_storage_data *cache[BPF_LOCAL_STORAGE_CACHE_SIZE];
	struct hlist_head list;
	void *owner;
	struct rcu_head rcu;
	spinlock_t lock;
};

// One per owner kind: how many live maps use each cache slot.
struct bpf_local_storage_cache {
	spinlock_t idx_lock;
	u64 idx_usage_counts[BPF_LOCAL_STORAGE_CACHE_SIZE];
};

__BEGIN_DECLS
int bpf_local_storage_map_alloc_check(union bpf_attr *attr);
struct bpf_local_storage_map *bpf_local_storage_map_alloc(union bpf_attr *attr);
int bpf_local_storage_map_check_btf(const struct bpf_map *map, const struct btf *btf, const void *key_type,
				    const void *value_type);
// The caller gives the cache slot back first.
void bpf_local_storage_map_free(struct bpf_local_storage_map *smap);
u16 bpf_local_storage_cache_idx_get(struct bpf_local_storage_cache *cache);
void bpf_local_storage_cache_idx_free(struct bpf_local_storage_cache *cache, u16 idx);

struct bpf_local_storage_data *bpf_local_storage_lookup(struct bpf_local_storage *local_storage,
							struct bpf_local_storage_map *smap, bool cacheit_lockit);
// The owner's value after the update, or an error pointer.
struct bpf_local_storage_data *bpf_local_storage_update(void *owner, struct bpf_local_storage_map *smap, void *value,
							u64 map_flags);

struct bpf_local_storage_elem *bpf_selem_alloc(struct bpf_local_storage_map *smap, void *owner, void *value,
					       bool charge_mem);
int bpf_local_storage_alloc(void *owner, struct bpf_local_storage_map *smap,
			    struct bpf_local_storage_elem *first_selem);
void bpf_selem_link_storage_nolock(struct bpf_local_storage *local_storage, struct bpf_local_storage_elem *selem);
// Whether the storage lost its last element and is the caller's to free
// (after a grace period, once its lock is released).
bool bpf_selem_unlink_storage_nolock(struct bpf_local_storage *local_storage, struct bpf_local_storage_elem *selem,
				     bool uncharge_omem);
void bpf_selem_link_map(struct bpf_local_storage_map *smap, struct bpf_local_storage_elem *selem);
void bpf_selem_unlink_map(struct bpf_local_storage_elem *selem);
void bpf_selem_unlink(struct bpf_local_storage_elem *selem);
__END_DECLS
