// Hash tables of maps: the hash engine with a map for each value.  The
// value a caller writes is a map's descriptor and the table keeps the map
// it names; programs look up the inner map itself, and the table drops
// every inner map it holds when it goes.  The engine is hashtab.cpp's.
#include "hashtab.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/rcupdate.h>

namespace {

int fd_htab_map_alloc_check(union bpf_attr *attr)
{
	if (attr->value_size != sizeof(u32))
		return -EINVAL;
	return htab_map_alloc_check(attr);
}

struct bpf_map *htab_of_map_alloc(union bpf_attr *attr)
{
	return bpf_map_of_maps_alloc(attr, htab_map_alloc);
}

void htab_of_map_free(struct bpf_map *map)
{
	struct bpf_htab *htab = htab_of(map);
	bpf_map_meta_free(map->inner_map_meta);
	// No program holds the table any more: the inner maps go at once.
	for (u32 i = 0; i < htab->n_buckets; i++) {
		struct hlist_nulls_node *n;
		struct htab_elem *l;
		hlist_nulls_for_each_entry(l, n, &htab->buckets[i].head, hash_node) {
			void *ptr;
			memcpy(&ptr, elem_value(l, map->key_size), sizeof(ptr));
			map->ops->map_fd_put_ptr(map, ptr, false);
		}
	}
	htab_map_free(map);
}

// Programs get the inner map itself, not the value holding it.
void *htab_of_map_lookup_elem(struct bpf_map *map, void *key)
{
	void **inner_map = static_cast<void **>(htab_map_lookup_elem(map, key));
	return inner_map ? READ_ONCE(*inner_map) : nullptr;
}

} // namespace

extern "C" {

int bpf_fd_htab_map_lookup_elem(struct bpf_map *map, void *key, u32 *value)
{
	if (!map->ops->map_fd_sys_lookup_elem)
		return -ENOTSUPP;
	rcu_read_lock();
	void **ptr = static_cast<void **>(htab_map_lookup_elem(map, key));
	int ret = -ENOENT;
	if (ptr) {
		*value = map->ops->map_fd_sys_lookup_elem(READ_ONCE(*ptr));
		ret = 0;
	}
	rcu_read_unlock();
	return ret;
}

int bpf_fd_htab_map_update_elem(struct bpf_map *map, struct file *map_file, void *key, void *value, u64 map_flags)
{
	void *ptr = map->ops->map_fd_get_ptr(map, map_file, int(*static_cast<u32 *>(value)));
	if (IS_ERR(ptr))
		return int(PTR_ERR(ptr));
	int ret = htab_map_update_elem(map, key, &ptr, map_flags);
	if (ret)
		map->ops->map_fd_put_ptr(map, ptr, false);
	return ret;
}

constinit const struct bpf_map_ops htab_of_maps_map_ops = {
	.map_alloc_check = fd_htab_map_alloc_check,
	.map_alloc = htab_of_map_alloc,
	.map_free = htab_of_map_free,
	.map_get_next_key = htab_map_get_next_key,
	.map_lookup_elem = htab_of_map_lookup_elem,
	.map_delete_elem = htab_map_delete_elem,
	.map_fd_get_ptr = bpf_map_fd_get_ptr,
	.map_fd_put_ptr = bpf_map_fd_put_ptr,
	.map_fd_sys_lookup_elem = bpf_map_fd_sys_lookup_elem,
	.map_check_btf = map_check_no_btf,
	.map_btf_name = "bpf_htab",
	.map_btf_id = &htab_btf_id,
};

} // extern "C"
