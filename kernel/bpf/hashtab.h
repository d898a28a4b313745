// The hash-table engine's records, shared by its element commands and
// its batch and iteration commands.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/bpf.h>
#include <ovrin/list_nulls.h>
#include <ovrin/math.h>
#include <ovrin/rcupdate.h>
#include <ovrin/spinlock.h>

#include "bpf_lru_list.h"
#include "percpu_freelist.h"

struct bucket {
	struct hlist_nulls_head head;
	spinlock_t lock;
};

struct bpf_htab;

struct htab_elem {
	union {
		struct hlist_nulls_node hash_node;
		// Out of its chain the element keeps its forward link (a
		// lockless reader may stand on it) and uses the other word.
		struct {
			void *padding;
			union {
				struct bpf_htab *htab;
				struct pcpu_freelist_node fnode;
				struct htab_elem *batch_flink;
			};
		};
	};
	union {
		struct rcu_head rcu;
		struct bpf_lru_node lru_node;
	};
	u32 hash;
	char key[] __aligned(8);
};

struct bpf_htab {
	struct bpf_map map;
	struct bucket *buckets;
	void *elems;
	union {
		struct pcpu_freelist freelist;
		struct bpf_lru lru;
	};
	struct htab_elem *__percpu *extra_elems;
	atomic_t count;
	u32 n_buckets;
	u32 elem_size;
	u32 hashrnd;
};

// A per-CPU value's pointer sits right behind the key's own bytes, which
// need not leave it aligned.
inline void __percpu *htab_elem_get_ptr(const struct htab_elem *l, u32 key_size)
{
	void __percpu *p;
	__builtin_memcpy(&p, l->key + key_size, sizeof(p));
	return p;
}

inline struct bpf_htab *htab_of(const struct bpf_map *map)
{
	return container_of(const_cast<struct bpf_map *>(map), struct bpf_htab, map);
}

// An element's value, behind its key at the next multiple of 8.
inline void *elem_value(const struct htab_elem *l, u32 key_size)
{
	return const_cast<char *>(l->key) + round_up(key_size, 8);
}

// The map structure's type ID, which every kind of hash table names.
extern int htab_btf_id;

// The element walk of iterator programs over the four plain kinds.
extern const struct bpf_iter_seq_info htab_iter_seq_info;

__BEGIN_DECLS
// Gives an unlinked element back (to the free list, or after a grace
// period to the allocator), dropping what a map-of-maps value holds.
void free_htab_elem(struct bpf_htab *htab, struct htab_elem *l);
int __htab_map_lookup_and_delete_batch(struct bpf_map *map, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr,
				       bool do_delete, bool is_lru_map, bool is_percpu);
#define HTAB_BATCH_ENTRIES(X) X(htab_map) X(htab_percpu_map) X(htab_lru_map) X(htab_lru_percpu_map)
#define HTAB_DECLARE_BATCH(name)                                                                                  \
	int name##_lookup_batch(struct bpf_map *map, const union bpf_attr *attr, user_ptr<union bpf_attr> uattr); \
	int name##_lookup_and_delete_batch(struct bpf_map *map, const union bpf_attr *attr,                       \
					   user_ptr<union bpf_attr> uattr);
HTAB_BATCH_ENTRIES(HTAB_DECLARE_BATCH)
#undef HTAB_DECLARE_BATCH
struct htab_elem *__htab_map_lookup_elem(struct bpf_map *map, void *key);
int htab_map_alloc_check(union bpf_attr *attr);
struct bpf_map *htab_map_alloc(union bpf_attr *attr);
void htab_map_free(struct bpf_map *map);
int htab_map_get_next_key(struct bpf_map *map, void *key, void *next_key);
void *htab_map_lookup_elem(struct bpf_map *map, void *key);
void *htab_lru_map_lookup_elem(struct bpf_map *map, void *key);
void *htab_lru_map_lookup_elem_sys(struct bpf_map *map, void *key);
void *htab_percpu_map_lookup_elem(struct bpf_map *map, void *key);
void *htab_lru_percpu_map_lookup_elem(struct bpf_map *map, void *key);
int htab_map_update_elem(struct bpf_map *map, void *key, void *value, u64 map_flags);
int htab_lru_map_update_elem(struct bpf_map *map, void *key, void *value, u64 map_flags);
int __htab_percpu_map_update_elem(struct bpf_map *map, void *key, void *value, u64 map_flags, bool onallcpus);
int __htab_lru_percpu_map_update_elem(struct bpf_map *map, void *key, void *value, u64 map_flags, bool onallcpus);
int htab_percpu_map_update_elem(struct bpf_map *map, void *key, void *value, u64 map_flags);
int htab_lru_percpu_map_update_elem(struct bpf_map *map, void *key, void *value, u64 map_flags);
int htab_map_delete_elem(struct bpf_map *map, void *key);
int htab_lru_map_delete_elem(struct bpf_map *map, void *key);
__END_DECLS
