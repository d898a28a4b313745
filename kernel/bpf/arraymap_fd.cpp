// Arrays of objects named by descriptors: a slot holds what a descriptor
// written to it names (a program, a perf event with its map file, a
// cgroup, or a map) and keeps a reference to it until the slot is
// overwritten, deleted or cleared; a slot holding a program or a map reads
// back as its ID.  The plain arrays they are built on are arraymap.cpp's.
#include <ovrin/bpf.h>
#include <ovrin/btf.h>
#include <ovrin/cgroup.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/mutex.h>
#include <ovrin/perf_event.h>
#include <ovrin/rcupdate.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>

#include "arraymap.h"

namespace {

int fd_array_map_alloc_check(union bpf_attr *attr)
{
	// Programs only reach the slots through their helpers.
	if (attr->value_size != sizeof(u32) || (attr->map_flags & (BPF_F_RDONLY_PROG | BPF_F_WRONLY_PROG)))
		return -EINVAL;
	return array_map_alloc_check(attr);
}

void fd_array_map_free(struct bpf_map *map)
{
	struct bpf_array *array = array_of(map);
	for (u32 i = 0; i < map->max_entries; i++)
		WARN_ON_ONCE(array->ptrs[i]);
	bpf_map_area_free(array);
}

void *fd_array_map_lookup_elem(struct bpf_map *, void *)
{
	return ERR_PTR(-EOPNOTSUPP);
}

int fd_array_map_delete_elem(struct bpf_map *map, void *key)
{
	struct bpf_array *array = array_of(map);
	u32 index = *static_cast<u32 *>(key);
	if (index >= map->max_entries)
		return -E2BIG;
	void *old;
	if (map->ops->map_poke_run) {
		ovrin::mutex_guard lock(array->aux->poke_mutex);
		old = xchg(&array->ptrs[index], nullptr);
		map->ops->map_poke_run(map, index, static_cast<struct bpf_prog *>(old), nullptr);
	} else {
		old = xchg(&array->ptrs[index], nullptr);
	}
	if (!old)
		return -ENOENT;
	map->ops->map_fd_put_ptr(map, old, true);
	return 0;
}

void *prog_fd_array_get_ptr(struct bpf_map *map, struct file *, int fd)
{
	struct bpf_prog *prog = bpf_prog_get(u32(fd));
	if (IS_ERR(prog))
		return prog;
	if (!bpf_prog_array_compatible(array_of(map), prog)) {
		bpf_prog_put(prog);
		return ERR_PTR(-EINVAL);
	}
	return prog;
}

// A tail call already under way keeps running: programs are freed after
// a grace period.
void prog_fd_array_put_ptr(struct bpf_map *, void *ptr, bool)
{
	bpf_prog_put(static_cast<struct bpf_prog *>(ptr));
}

u32 prog_fd_array_sys_lookup_elem(void *ptr)
{
	return static_cast<struct bpf_prog *>(ptr)->aux->id;
}

// An occupied slot prints as its index and the program's ID.
void prog_array_map_seq_show_elem(struct bpf_map *map, void *key, struct seq_file *m)
{
	u32 index = *static_cast<u32 *>(key);
	if (index >= map->max_entries)
		return;
	rcu_read_lock();
	void *ptr = READ_ONCE(array_of(map)->ptrs[index]);
	if (ptr) {
		u32 prog_id = prog_fd_array_sys_lookup_elem(ptr);
		seq_printf(m, "%u: ", index);
		btf_type_seq_show(map->btf, map->btf_value_type_id, &prog_id, m);
		seq_puts(m, "\n");
	}
	rcu_read_unlock();
}

void prog_array_map_clear_deferred(struct work_struct *work)
{
	struct bpf_map *map = container_of(work, struct bpf_array_aux, work)->map;
	bpf_fd_array_map_clear(map);
	bpf_map_put(map);
}

// A program in a slot may hold the array itself: emptying the slots when
// user space lets go is what breaks that cycle.
void prog_array_map_clear(struct bpf_map *map)
{
	bpf_map_inc(map);
	schedule_work(&array_of(map)->aux->work);
}

// A program whose tail calls through the array were patched in: it is
// patched again whenever a slot changes.
int prog_array_map_poke_track(struct bpf_map *map, struct bpf_prog_aux *prog_aux)
{
	struct bpf_array_aux *aux = array_of(map)->aux;
	ovrin::mutex_guard lock(aux->poke_mutex);
	struct prog_poke_elem *elem;
	list_for_each_entry(elem, &aux->poke_progs, list)
		if (elem->aux == prog_aux)
			return 0;
	elem = static_cast<struct prog_poke_elem *>(kmalloc(sizeof(*elem), GFP_KERNEL));
	if (!elem)
		return -ENOMEM;
	INIT_LIST_HEAD(&elem->list);
	elem->aux = prog_aux;
	list_add_tail(&elem->list, &aux->poke_progs);
	return 0;
}

void prog_array_map_poke_untrack(struct bpf_map *map, struct bpf_prog_aux *prog_aux)
{
	struct bpf_array_aux *aux = array_of(map)->aux;
	ovrin::mutex_guard lock(aux->poke_mutex);
	struct prog_poke_elem *elem, *tmp;
	list_for_each_entry_safe(elem, tmp, &aux->poke_progs, list) {
		if (elem->aux == prog_aux) {
			list_del_init(&elem->list);
			kfree(elem);
			break;
		}
	}
}

// Only a native compiler makes the jumps a slot change would patch, and
// this system has none: no tracked program carries a descriptor, and the
// slot pointer alone carries the change.
void prog_array_map_poke_run(struct bpf_map *map, u32, struct bpf_prog *, struct bpf_prog *)
{
	struct bpf_array_aux *aux = array_of(map)->aux;
	WARN_ON_ONCE(!mutex_is_locked(&aux->poke_mutex));
	struct prog_poke_elem *elem;
	list_for_each_entry(elem, &aux->poke_progs, list)
		WARN_ON_ONCE(elem->aux->size_poke_tab);
}

struct bpf_map *prog_array_map_alloc(union bpf_attr *attr)
{
	auto *aux = static_cast<struct bpf_array_aux *>(kzalloc(sizeof(struct bpf_array_aux), GFP_KERNEL));
	if (!aux)
		return static_cast<struct bpf_map *>(ERR_PTR(-ENOMEM));
	INIT_WORK(&aux->work, prog_array_map_clear_deferred);
	INIT_LIST_HEAD(&aux->poke_progs);
	mutex_init(&aux->poke_mutex);
	struct bpf_map *map = array_map_alloc(attr);
	if (IS_ERR(map)) {
		kfree(aux);
		return map;
	}
	array_of(map)->aux = aux;
	aux->map = map;
	return map;
}

void prog_array_map_free(struct bpf_map *map)
{
	struct bpf_array_aux *aux = array_of(map)->aux;
	struct prog_poke_elem *elem, *tmp;
	list_for_each_entry_safe(elem, tmp, &aux->poke_progs, list) {
		list_del_init(&elem->list);
		kfree(elem);
	}
	kfree(aux);
	fd_array_map_free(map);
}

// ---- Perf-event arrays: a slot holds the event's file and the map file
// it was stored through, and goes when that map file is closed (unless
// the map keeps its elements).

void *perf_event_fd_array_get_ptr(struct bpf_map *, struct file *map_file, int fd)
{
	struct file *perf_file = perf_event_get(unsigned(fd));
	if (IS_ERR(perf_file))
		return perf_file;
	auto *event = static_cast<struct perf_event *>(perf_file->private_data);
	u64 value;
	// Helpers read the event from the program's own context: an event
	// that can never be read there is refused now.
	if (perf_event_read_local(event, &value, nullptr, nullptr) == -EOPNOTSUPP) {
		fput(perf_file);
		return ERR_PTR(-EOPNOTSUPP);
	}
	auto *ee = static_cast<struct bpf_event_entry *>(kzalloc(sizeof(struct bpf_event_entry), GFP_ATOMIC));
	if (!ee) {
		fput(perf_file);
		return ERR_PTR(-ENOMEM);
	}
	ee->event = event;
	ee->perf_file = perf_file;
	ee->map_file = map_file;
	return ee;
}

void bpf_event_entry_free_rcu(struct rcu_head *rcu)
{
	auto *ee = container_of(rcu, struct bpf_event_entry, rcu);
	fput(ee->perf_file);
	kfree(ee);
}

// A program may be reading the entry: it goes after a grace period.
void perf_event_fd_array_put_ptr(struct bpf_map *, void *ptr, bool)
{
	call_rcu(&static_cast<struct bpf_event_entry *>(ptr)->rcu, bpf_event_entry_free_rcu);
}

void perf_event_fd_array_release(struct bpf_map *map, struct file *map_file)
{
	if (map->map_flags & BPF_F_PRESERVE_ELEMS)
		return;
	struct bpf_array *array = array_of(map);
	rcu_read_lock();
	for (u32 i = 0; i < map->max_entries; i++) {
		auto *ee = static_cast<struct bpf_event_entry *>(READ_ONCE(array->ptrs[i]));
		if (ee && ee->map_file == map_file)
			fd_array_map_delete_elem(map, &i);
	}
	rcu_read_unlock();
}

void perf_event_fd_array_map_free(struct bpf_map *map)
{
	if (map->map_flags & BPF_F_PRESERVE_ELEMS)
		bpf_fd_array_map_clear(map);
	fd_array_map_free(map);
}

// ---- Cgroup arrays: a slot holds a reference to a cgroup of the default
// hierarchy, named by a descriptor of its directory.

void *cgroup_fd_array_get_ptr(struct bpf_map *, struct file *, int fd)
{
	return cgroup_get_from_fd(fd);
}

void cgroup_fd_array_put_ptr(struct bpf_map *, void *ptr, bool)
{
	cgroup_put(static_cast<struct cgroup *>(ptr));
}

void cgroup_fd_array_free(struct bpf_map *map)
{
	bpf_fd_array_map_clear(map);
	fd_array_map_free(map);
}

struct bpf_map *array_of_map_alloc(union bpf_attr *attr)
{
	return bpf_map_of_maps_alloc(attr, array_map_alloc);
}

void array_of_map_free(struct bpf_map *map)
{
	bpf_map_meta_free(map->inner_map_meta);
	bpf_fd_array_map_clear(map);
	fd_array_map_free(map);
}

// Programs get the inner map itself, not the slot holding it.
void *array_of_map_lookup_elem(struct bpf_map *map, void *key)
{
	u32 index = *static_cast<u32 *>(key);
	if (index >= map->max_entries)
		return nullptr;
	return READ_ONCE(array_of(map)->ptrs[index & array_of(map)->index_mask]);
}

} // namespace

extern "C" {

int bpf_fd_array_map_lookup_elem(struct bpf_map *map, void *key, u32 *value)
{
	if (!map->ops->map_fd_sys_lookup_elem)
		return -ENOTSUPP;
	u32 index = *static_cast<u32 *>(key);
	int ret = -ENOENT;
	rcu_read_lock();
	if (index < map->max_entries) {
		void *ptr = READ_ONCE(array_of(map)->ptrs[index]);
		if (ptr) {
			*value = map->ops->map_fd_sys_lookup_elem(ptr);
			ret = 0;
		}
	}
	rcu_read_unlock();
	return ret;
}

int bpf_fd_array_map_update_elem(struct bpf_map *map, struct file *map_file, void *key, void *value, u64 map_flags)
{
	struct bpf_array *array = array_of(map);
	u32 index = *static_cast<u32 *>(key);
	if (map_flags != BPF_ANY)
		return -EINVAL;
	if (index >= map->max_entries)
		return -E2BIG;
	void *ptr = map->ops->map_fd_get_ptr(map, map_file, int(*static_cast<u32 *>(value)));
	if (IS_ERR(ptr))
		return int(PTR_ERR(ptr));
	void *old;
	if (map->ops->map_poke_run) {
		ovrin::mutex_guard lock(array->aux->poke_mutex);
		old = xchg(&array->ptrs[index], ptr);
		map->ops->map_poke_run(map, index, static_cast<struct bpf_prog *>(old),
				       static_cast<struct bpf_prog *>(ptr));
	} else {
		old = xchg(&array->ptrs[index], ptr);
	}
	if (old)
		map->ops->map_fd_put_ptr(map, old, true);
	return 0;
}

void bpf_fd_array_map_clear(struct bpf_map *map)
{
	for (u32 i = 0; i < map->max_entries; i++)
		fd_array_map_delete_elem(map, &i);
}

constinit const struct bpf_map_ops prog_array_map_ops = {
	.map_alloc_check = fd_array_map_alloc_check,
	.map_alloc = prog_array_map_alloc,
	.map_free = prog_array_map_free,
	.map_get_next_key = array_map_get_next_key,
	.map_release_uref = prog_array_map_clear,
	.map_lookup_elem = fd_array_map_lookup_elem,
	.map_delete_elem = fd_array_map_delete_elem,
	.map_fd_get_ptr = prog_fd_array_get_ptr,
	.map_fd_put_ptr = prog_fd_array_put_ptr,
	.map_fd_sys_lookup_elem = prog_fd_array_sys_lookup_elem,
	.map_seq_show_elem = prog_array_map_seq_show_elem,
	.map_poke_track = prog_array_map_poke_track,
	.map_poke_untrack = prog_array_map_poke_untrack,
	.map_poke_run = prog_array_map_poke_run,
};

constinit const struct bpf_map_ops perf_event_array_map_ops = {
	.map_alloc_check = fd_array_map_alloc_check,
	.map_alloc = array_map_alloc,
	.map_release = perf_event_fd_array_release,
	.map_free = perf_event_fd_array_map_free,
	.map_get_next_key = array_map_get_next_key,
	.map_lookup_elem = fd_array_map_lookup_elem,
	.map_delete_elem = fd_array_map_delete_elem,
	.map_fd_get_ptr = perf_event_fd_array_get_ptr,
	.map_fd_put_ptr = perf_event_fd_array_put_ptr,
	.map_check_btf = map_check_no_btf,
	.map_meta_equal = bpf_map_meta_equal,
	.map_btf_name = "bpf_array",
	.map_btf_id = &array_btf_id,
};

constinit const struct bpf_map_ops cgroup_array_map_ops = {
	.map_alloc_check = fd_array_map_alloc_check,
	.map_alloc = array_map_alloc,
	.map_free = cgroup_fd_array_free,
	.map_get_next_key = array_map_get_next_key,
	.map_lookup_elem = fd_array_map_lookup_elem,
	.map_delete_elem = fd_array_map_delete_elem,
	.map_fd_get_ptr = cgroup_fd_array_get_ptr,
	.map_fd_put_ptr = cgroup_fd_array_put_ptr,
	.map_check_btf = map_check_no_btf,
	.map_meta_equal = bpf_map_meta_equal,
	.map_btf_name = "bpf_array",
	.map_btf_id = &array_btf_id,
};

constinit const struct bpf_map_ops array_of_maps_map_ops = {
	.map_alloc_check = fd_array_map_alloc_check,
	.map_alloc = array_of_map_alloc,
	.map_free = array_of_map_free,
	.map_get_next_key = array_map_get_next_key,
	.map_lookup_elem = array_of_map_lookup_elem,
	.map_delete_elem = fd_array_map_delete_elem,
	.map_fd_get_ptr = bpf_map_fd_get_ptr,
	.map_fd_put_ptr = bpf_map_fd_put_ptr,
	.map_fd_sys_lookup_elem = bpf_map_fd_sys_lookup_elem,
	.map_check_btf = map_check_no_btf,
	.map_btf_name = "bpf_array",
	.map_btf_id = &array_btf_id,
};

} // extern "C"
