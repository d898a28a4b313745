// What the plain arrays (arraymap.cpp) and the arrays of objects named by
// descriptors (arraymap_fd.cpp) share: the array behind a map, and the
// creation and key walk every array kind uses.
#pragma once

#include <ovrin/bpf.h>

inline struct bpf_array *array_of(const struct bpf_map *map)
{
	return reinterpret_cast<struct bpf_array *>(const_cast<struct bpf_map *>(map));
}

int array_map_alloc_check(union bpf_attr *attr);
struct bpf_map *array_map_alloc(union bpf_attr *attr);
int array_map_get_next_key(struct bpf_map *map, void *key, void *next_key);
// The map structure's type ID, which every kind of array names.
extern int array_btf_id;
