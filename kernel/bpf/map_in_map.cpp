// Maps of maps: the template an outer map keeps of the inner map named at
// its creation, which every map stored later must match (the verifier
// checks programs against the template), and the conversions between
// the descriptors user space stores and the map references kept.
#include <ovrin/bpf.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/slab.h>

extern "C" {

struct bpf_map *bpf_map_meta_alloc(int inner_map_ufd)
{
	struct fd f = fdget(unsigned(inner_map_ufd));
	struct bpf_map *inner_map = __bpf_map_get(f.file);
	struct bpf_map *meta;
	if (IS_ERR(inner_map)) {
		meta = inner_map;
	} else if (inner_map->inner_map_meta) {
		// One level only.
		meta = static_cast<struct bpf_map *>(ERR_PTR(-EINVAL));
	} else if (!inner_map->ops->map_meta_equal || map_value_has_spin_lock(inner_map)) {
		meta = static_cast<struct bpf_map *>(ERR_PTR(-ENOTSUPP));
	} else {
		// The verifier reads an array template as the array it stands for.
		bool array = inner_map->ops == &array_map_ops;
		size_t size = array ? sizeof(struct bpf_array) : sizeof(struct bpf_map);
		meta = static_cast<struct bpf_map *>(kzalloc(size, GFP_USER));
		if (!meta) {
			meta = static_cast<struct bpf_map *>(ERR_PTR(-ENOMEM));
		} else {
			meta->map_type = inner_map->map_type;
			meta->key_size = inner_map->key_size;
			meta->value_size = inner_map->value_size;
			meta->map_flags = inner_map->map_flags;
			meta->max_entries = inner_map->max_entries;
			meta->spin_lock_off = inner_map->spin_lock_off;
			meta->ops = inner_map->ops;
			if (array) {
				meta->bypass_spec_v1 = inner_map->bypass_spec_v1;
				container_of(meta, struct bpf_array, map)->index_mask =
					container_of(inner_map, struct bpf_array, map)->index_mask;
			}
		}
	}
	fdput(f);
	return meta;
}

void bpf_map_meta_free(struct bpf_map *map_meta)
{
	kfree(map_meta);
}

struct bpf_map *bpf_map_of_maps_alloc(union bpf_attr *attr, struct bpf_map *(*alloc)(union bpf_attr *attr))
{
	struct bpf_map *inner_map_meta = bpf_map_meta_alloc(int(attr->inner_map_fd));
	if (IS_ERR(inner_map_meta))
		return inner_map_meta;
	struct bpf_map *map = alloc(attr);
	if (IS_ERR(map)) {
		bpf_map_meta_free(inner_map_meta);
		return map;
	}
	map->inner_map_meta = inner_map_meta;
	return map;
}

bool bpf_map_meta_equal(const struct bpf_map *meta0, const struct bpf_map *meta1)
{
	return meta0->map_type == meta1->map_type && meta0->key_size == meta1->key_size &&
	       meta0->value_size == meta1->value_size && meta0->map_flags == meta1->map_flags;
}

void *bpf_map_fd_get_ptr(struct bpf_map *map, struct file *, int ufd)
{
	struct bpf_map *meta = map->inner_map_meta;
	struct fd f = fdget(unsigned(ufd));
	struct bpf_map *inner_map = __bpf_map_get(f.file);
	if (!IS_ERR(inner_map)) {
		if (meta->ops->map_meta_equal(meta, inner_map))
			bpf_map_inc(inner_map);
		else
			inner_map = static_cast<struct bpf_map *>(ERR_PTR(-EINVAL));
	}
	fdput(f);
	return inner_map;
}

void bpf_map_fd_put_ptr(struct bpf_map *, void *ptr, bool need_defer)
{
	auto *inner_map = static_cast<struct bpf_map *>(ptr);
	// Programs may still be using a map that was replaced or deleted.
	if (need_defer)
		WRITE_ONCE(inner_map->free_after_mult_rcu_gp, true);
	bpf_map_put(inner_map);
}

u32 bpf_map_fd_sys_lookup_elem(void *ptr)
{
	return static_cast<struct bpf_map *>(ptr)->id;
}

} // extern "C"
