// What the files of the BPF core share among themselves: the ID tables,
// the statistics switch and the object files' operations.
#pragma once

#include <ovrin/bpf.h>
#include <ovrin/idr.h>
#include <ovrin/mutex.h>
#include <ovrin/spinlock.h>

struct seq_file;

// Values that exist once per processor.
inline bool is_percpu_value(const struct bpf_map *map)
{
	return map->map_type == BPF_MAP_TYPE_PERCPU_HASH || map->map_type == BPF_MAP_TYPE_PERCPU_ARRAY ||
	       map->map_type == BPF_MAP_TYPE_LRU_PERCPU_HASH || map->map_type == BPF_MAP_TYPE_PERCPU_CGROUP_STORAGE;
}

__BEGIN_DECLS
// Programs and maps by ID (1 to INT_MAX, cyclic).
extern struct idr prog_idr;
extern spinlock_t prog_idr_lock;
extern struct idr map_idr;
extern spinlock_t map_idr_lock;

// Holds of the statistics switch bpf_stats_enabled_key, taken and dropped
// under this mutex.
extern struct mutex bpf_stats_enabled_mutex;

// The map commands of bpf().
int map_create(union bpf_attr *attr);
int map_lookup_elem(union bpf_attr *attr);
int map_update_elem(union bpf_attr *attr);
int map_delete_elem(union bpf_attr *attr);
int map_get_next_key(union bpf_attr *attr);
int map_lookup_and_delete_elem(union bpf_attr *attr);
int map_freeze(const union bpf_attr *attr);
int bpf_map_do_batch(const union bpf_attr *attr, user_ptr<union bpf_attr> uattr, int cmd);
int bpf_map_get_fd_by_id(const union bpf_attr *attr);
int bpf_map_get_info_by_fd(struct file *file, struct bpf_map *map, const union bpf_attr *attr,
			   user_ptr<union bpf_attr> uattr);
__END_DECLS
