// Array maps: u32 keys from 0 to max_entries - 1, every slot allocated
// and zeroed at creation.  Values sit inline (BPF_MAP_TYPE_ARRAY, which
// user space may also map) or in one per-CPU area per slot
// (BPF_MAP_TYPE_PERCPU_ARRAY).  Unless its creator may bypass the
// speculation hardening, an array is sized to its index mask, so that a
// masked index a mispredicted bounds check lets through stays inside it.
#include <ovrin/bpf.h>
#include <ovrin/btf.h>
#include <ovrin/cgroup.h>
#include <ovrin/file.h>
#include <ovrin/perf_event.h>
#include <ovrin/rcupdate.h>
#include <ovrin/cpumask.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/limits.h>
#include <ovrin/list.h>
#include <ovrin/math.h>
#include <ovrin/mutex.h>
#include <ovrin/log2.h>
#include <ovrin/mm.h>
#include <ovrin/percpu.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/vm_area.h>
#include <ovrin/vmalloc.h>
#include <asm/pgtable.h>

namespace {

constexpr u32 array_create_flags = BPF_F_NUMA_NODE | BPF_F_RDONLY | BPF_F_WRONLY | BPF_F_RDONLY_PROG |
				   BPF_F_WRONLY_PROG | BPF_F_MMAPABLE | BPF_F_PRESERVE_ELEMS | BPF_F_INNER_MAP;
constexpr u32 max_value_size = 4u << 20;
// The largest per-CPU area.
constexpr u32 percpu_unit_size = 32768;

struct bpf_array *array_of(const struct bpf_map *map)
{
	return reinterpret_cast<struct bpf_array *>(const_cast<struct bpf_map *>(map));
}

bool is_percpu(const union bpf_attr *attr)
{
	return attr->map_type == BPF_MAP_TYPE_PERCPU_ARRAY;
}

// Where the mappable area starts: the header sits at the end of the
// first page, so that the values begin on the second.
void *array_map_vmalloc_addr(struct bpf_array *array)
{
	return reinterpret_cast<void *>(round_down(reinterpret_cast<unsigned long>(array), PAGE_SIZE));
}

void array_free_percpu(struct bpf_array *array)
{
	for (u32 i = 0; i < array->map.max_entries; i++)
		free_percpu(array->pptrs[i]);
}

int array_alloc_percpu(struct bpf_array *array)
{
	for (u32 i = 0; i < array->map.max_entries; i++) {
		void __percpu *ptr = __alloc_percpu_gfp(array->elem_size, 8, GFP_USER | __GFP_NOWARN | __GFP_ZERO);
		if (!ptr) {
			array_free_percpu(array);
			return -ENOMEM;
		}
		array->pptrs[i] = ptr;
	}
	return 0;
}

int array_map_alloc_check(union bpf_attr *attr)
{
	bool percpu = is_percpu(attr);
	int numa_node = (attr->map_flags & BPF_F_NUMA_NODE) ? int(attr->numa_node) : -1;
	if (attr->max_entries == 0 || attr->key_size != 4 || attr->value_size == 0 ||
	    (attr->map_flags & ~array_create_flags) ||
	    ((attr->map_flags & BPF_F_RDONLY_PROG) && (attr->map_flags & BPF_F_WRONLY_PROG)) ||
	    (percpu && numa_node != -1))
		return -EINVAL;
	if (attr->map_type != BPF_MAP_TYPE_ARRAY && (attr->map_flags & (BPF_F_MMAPABLE | BPF_F_INNER_MAP)))
		return -EINVAL;
	if (attr->map_type != BPF_MAP_TYPE_PERF_EVENT_ARRAY && (attr->map_flags & BPF_F_PRESERVE_ELEMS))
		return -EINVAL;
	if (attr->value_size > max_value_size)
		return -E2BIG;
	if (percpu && round_up(attr->value_size, 8) > percpu_unit_size)
		return -E2BIG;
	return 0;
}

struct bpf_map *array_map_alloc(union bpf_attr *attr)
{
	bool percpu = is_percpu(attr);
	bool bypass_spec_v1 = perfmon_capable();
	u32 elem_size = u32(round_up(attr->value_size, 8));
	u32 max_entries = attr->max_entries;
	u64 mask64 = (max_entries > 1 ? 1ULL << fls(max_entries - 1) : 1ULL) - 1;
	u32 index_mask = u32(mask64);
	if (!bypass_spec_v1) {
		max_entries = index_mask + 1;
		if (max_entries < attr->max_entries)
			return static_cast<struct bpf_map *>(ERR_PTR(-E2BIG));
	}
	u64 array_size = sizeof(struct bpf_array);
	if (percpu) {
		array_size += u64(max_entries) * sizeof(void *);
	} else if (attr->map_flags & BPF_F_MMAPABLE) {
		array_size = round_up(array_size, PAGE_SIZE);
		array_size += round_up(u64(max_entries) * elem_size, PAGE_SIZE);
	} else {
		array_size += u64(max_entries) * elem_size;
	}
	u64 cost = array_size;
	if (percpu)
		cost += u64(attr->max_entries) * elem_size * num_possible_cpus();

	struct bpf_map_memory mem;
	int ret = bpf_map_charge_init(&mem, cost);
	if (ret < 0)
		return static_cast<struct bpf_map *>(ERR_PTR(ret));

	struct bpf_array *array;
	if (attr->map_flags & BPF_F_MMAPABLE) {
		auto *data = static_cast<char *>(bpf_map_area_mmapable_alloc(array_size, -1));
		if (!data) {
			bpf_map_charge_finish(&mem);
			return static_cast<struct bpf_map *>(ERR_PTR(-ENOMEM));
		}
		array = reinterpret_cast<struct bpf_array *>(data + round_up(sizeof(struct bpf_array), PAGE_SIZE) -
							     __builtin_offsetof(struct bpf_array, value));
	} else {
		array = static_cast<struct bpf_array *>(bpf_map_area_alloc(array_size, -1));
		if (!array) {
			bpf_map_charge_finish(&mem);
			return static_cast<struct bpf_map *>(ERR_PTR(-ENOMEM));
		}
	}
	array->index_mask = index_mask;
	array->map.bypass_spec_v1 = bypass_spec_v1;
	bpf_map_init_from_attr(&array->map, attr);
	bpf_map_charge_move(&array->map.memory, &mem);
	array->elem_size = elem_size;
	if (percpu && array_alloc_percpu(array)) {
		bpf_map_charge_finish(&array->map.memory);
		bpf_map_area_free(array);
		return static_cast<struct bpf_map *>(ERR_PTR(-ENOMEM));
	}
	return &array->map;
}

void array_map_free(struct bpf_map *map)
{
	struct bpf_array *array = array_of(map);
	if (map->map_type == BPF_MAP_TYPE_PERCPU_ARRAY)
		array_free_percpu(array);
	if (map->map_flags & BPF_F_MMAPABLE)
		bpf_map_area_free(array_map_vmalloc_addr(array));
	else
		bpf_map_area_free(array);
}

void *array_map_lookup_elem(struct bpf_map *map, void *key)
{
	struct bpf_array *array = array_of(map);
	u32 index = *static_cast<u32 *>(key);
	if (index >= map->max_entries)
		return nullptr;
	return array->value + u64(array->elem_size) * (index & array->index_mask);
}

void *percpu_array_map_lookup_elem(struct bpf_map *map, void *key)
{
	struct bpf_array *array = array_of(map);
	u32 index = *static_cast<u32 *>(key);
	if (index >= map->max_entries)
		return nullptr;
	return this_cpu_ptr(array->pptrs[index & array->index_mask]);
}

int array_map_update_elem(struct bpf_map *map, void *key, void *value, u64 map_flags)
{
	struct bpf_array *array = array_of(map);
	u32 index = *static_cast<u32 *>(key);
	if ((map_flags & ~u64(BPF_F_LOCK)) > BPF_EXIST)
		return -EINVAL;
	if (index >= map->max_entries)
		return -E2BIG;
	// Every slot always exists.
	if (map_flags & BPF_NOEXIST)
		return -EEXIST;
	if ((map_flags & BPF_F_LOCK) && !map_value_has_spin_lock(map))
		return -EINVAL;
	if (map->map_type == BPF_MAP_TYPE_PERCPU_ARRAY) {
		memcpy(this_cpu_ptr(array->pptrs[index & array->index_mask]), value, map->value_size);
		return 0;
	}
	char *val = array->value + u64(array->elem_size) * (index & array->index_mask);
	if (map_flags & BPF_F_LOCK)
		copy_map_value_locked(map, val, value, false);
	else
		copy_map_value(map, val, value);
	return 0;
}

int array_map_delete_elem(struct bpf_map *, void *)
{
	return -EINVAL;
}

int array_map_get_next_key(struct bpf_map *map, void *key, void *next_key)
{
	u32 index = key ? *static_cast<u32 *>(key) : U32_MAX;
	auto *next = static_cast<u32 *>(next_key);
	if (index >= map->max_entries) {
		*next = 0;
		return 0;
	}
	if (index == map->max_entries - 1)
		return -ENOENT;
	*next = index + 1;
	return 0;
}

// A one-entry array is a program's global data: its value has an address.
int array_map_direct_value_addr(const struct bpf_map *map, u64 *imm, u32 off)
{
	if (map->max_entries != 1)
		return -ENOTSUPP;
	if (off >= map->value_size)
		return -EINVAL;
	*imm = reinterpret_cast<unsigned long>(array_of(map)->value);
	return 0;
}

int array_map_direct_value_meta(const struct bpf_map *map, u64 imm, u32 *off)
{
	struct bpf_array *array = array_of(map);
	u64 base = reinterpret_cast<unsigned long>(array->value);
	if (map->max_entries != 1)
		return -ENOTSUPP;
	if (imm < base || imm >= base + array->elem_size)
		return -ENOENT;
	*off = u32(imm - base);
	return 0;
}

int array_map_mmap(struct bpf_map *map, struct vm_area_struct *vma)
{
	struct bpf_array *array = array_of(map);
	unsigned long pgoff = round_up(sizeof(*array), PAGE_SIZE) >> PAGE_SHIFT;
	if (!(map->map_flags & BPF_F_MMAPABLE))
		return -EINVAL;
	if (u64(vma->vm_pgoff) * PAGE_SIZE + (vma->vm_end - vma->vm_start) >
	    round_up(u64(map->max_entries) * array->elem_size, PAGE_SIZE))
		return -EINVAL;
	// Uncached, as the kernel's mapping of the values is.
	vma->vm_page_prot = pgprot_writecombine(vma->vm_page_prot);
	return remap_vmalloc_range(vma, array_map_vmalloc_addr(array), vma->vm_pgoff + pgoff);
}

// Pinned arrays with BTF print their slots: the index (when the key has
// a BTF type) and the value, or each processor's value for per-CPU arrays.
void array_map_seq_show_elem(struct bpf_map *map, void *key, struct seq_file *m)
{
	rcu_read_lock();
	void *value = array_map_lookup_elem(map, key);
	if (value) {
		if (map->btf_key_type_id)
			seq_printf(m, "%u: ", *static_cast<u32 *>(key));
		btf_type_seq_show(map->btf, map->btf_value_type_id, value, m);
		seq_puts(m, "\n");
	}
	rcu_read_unlock();
}

void percpu_array_map_seq_show_elem(struct bpf_map *map, void *key, struct seq_file *m)
{
	struct bpf_array *array = array_of(map);
	u32 index = *static_cast<u32 *>(key);
	if (index >= map->max_entries)
		return;
	rcu_read_lock();
	seq_printf(m, "%u: {\n", index);
	bpf_map_seq_show_percpu(map, array->pptrs[index & array->index_mask], m);
	rcu_read_unlock();
}

// ---- Arrays of objects named by descriptors -------------------------------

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

// An array stored in an array of maps must be as long as the template,
// unless the template was made to take any length.
bool array_map_meta_equal(const struct bpf_map *meta0, const struct bpf_map *meta1)
{
	if (!bpf_map_meta_equal(meta0, meta1))
		return false;
	return (meta0->map_flags & BPF_F_INNER_MAP) || meta0->max_entries == meta1->max_entries;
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

namespace {

// The walk of an array's elements for iterators.
struct bpf_iter_seq_array_map_info {
	struct bpf_map *map;
	void *percpu_value_buf;
	u32 index;
};

void *array_elem_at(struct bpf_array *array, u32 index)
{
	index &= array->index_mask;
	if (array->map.map_type == BPF_MAP_TYPE_PERCPU_ARRAY)
		return array->pptrs[index];
	return array->value + u64(array->elem_size) * index;
}

void *bpf_array_map_seq_start(struct seq_file *seq, loff_t *pos)
{
	auto *info = static_cast<struct bpf_iter_seq_array_map_info *>(seq->private_);
	if (info->index >= info->map->max_entries)
		return nullptr;
	if (*pos == 0)
		++*pos;
	return array_elem_at(container_of(info->map, struct bpf_array, map), info->index);
}

void *bpf_array_map_seq_next(struct seq_file *seq, void *, loff_t *pos)
{
	auto *info = static_cast<struct bpf_iter_seq_array_map_info *>(seq->private_);
	++*pos;
	++info->index;
	if (info->index >= info->map->max_entries)
		return nullptr;
	return array_elem_at(container_of(info->map, struct bpf_array, map), info->index);
}

int array_map_seq_show(struct seq_file *seq, void *v, bool in_stop)
{
	auto *info = static_cast<struct bpf_iter_seq_array_map_info *>(seq->private_);
	struct bpf_iter_meta meta = {};
	meta.seq = seq;
	struct bpf_prog *prog = bpf_iter_get_info(&meta, in_stop);
	if (!prog)
		return 0;
	struct bpf_iter__bpf_map_elem ctx = {};
	ctx.meta = &meta;
	ctx.map = info->map;
	if (v) {
		ctx.key = &info->index;
		if (info->percpu_value_buf) {
			auto *array = container_of(info->map, struct bpf_array, map);
			for (unsigned cpu = 0, off = 0; cpu < num_possible_cpus(); cpu++, off += array->elem_size)
				memcpy(static_cast<char *>(info->percpu_value_buf) + off,
				       per_cpu_ptr(static_cast<void __percpu *>(v), cpu), array->elem_size);
			ctx.value = info->percpu_value_buf;
		} else {
			ctx.value = v;
		}
	}
	return bpf_iter_run_prog(prog, &ctx);
}

int bpf_array_map_seq_show(struct seq_file *seq, void *v)
{
	return array_map_seq_show(seq, v, false);
}

void bpf_array_map_seq_stop(struct seq_file *seq, void *v)
{
	if (!v)
		array_map_seq_show(seq, nullptr, true);
}

int bpf_iter_init_array_map(void *priv_data, struct bpf_iter_aux_info *aux)
{
	auto *info = static_cast<struct bpf_iter_seq_array_map_info *>(priv_data);
	struct bpf_map *map = aux->map;
	if (map->map_type == BPF_MAP_TYPE_PERCPU_ARRAY) {
		auto *array = container_of(map, struct bpf_array, map);
		info->percpu_value_buf = kmalloc(array->elem_size * num_possible_cpus(), GFP_USER | __GFP_NOWARN);
		if (!info->percpu_value_buf)
			return -ENOMEM;
	}
	bpf_map_inc_with_uref(map);
	info->map = map;
	return 0;
}

void bpf_iter_fini_array_map(void *priv_data)
{
	auto *info = static_cast<struct bpf_iter_seq_array_map_info *>(priv_data);
	bpf_map_put_with_uref(info->map);
	kfree(info->percpu_value_buf);
}

constexpr struct seq_operations bpf_array_map_seq_ops = {
	.start = bpf_array_map_seq_start,
	.stop = bpf_array_map_seq_stop,
	.next = bpf_array_map_seq_next,
	.show = bpf_array_map_seq_show,
};

constexpr struct bpf_iter_seq_info iter_seq_info = {
	.seq_ops = &bpf_array_map_seq_ops,
	.init_seq_private = bpf_iter_init_array_map,
	.fini_seq_private = bpf_iter_fini_array_map,
	.seq_priv_size = sizeof(struct bpf_iter_seq_array_map_info),
};

// Where the parse of the kernel's own type information leaves the map
// structure's type ID.
int array_btf_id;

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

int bpf_percpu_array_copy(struct bpf_map *map, void *key, void *value)
{
	struct bpf_array *array = array_of(map);
	u32 index = *static_cast<u32 *>(key);
	if (index >= map->max_entries)
		return -ENOENT;
	u32 size = u32(round_up(map->value_size, 8));
	void __percpu *pptr = array->pptrs[index & array->index_mask];
	u32 off = 0;
	for (unsigned cpu = 0; cpu < num_possible_cpus(); cpu++) {
		memcpy(static_cast<char *>(value) + off, per_cpu_ptr(pptr, cpu), size);
		off += size;
	}
	return 0;
}

int bpf_percpu_array_update(struct bpf_map *map, void *key, void *value, u64 map_flags)
{
	struct bpf_array *array = array_of(map);
	u32 index = *static_cast<u32 *>(key);
	if (map_flags > BPF_EXIST)
		return -EINVAL;
	if (index >= map->max_entries)
		return -E2BIG;
	if (map_flags == BPF_NOEXIST)
		return -EEXIST;
	u32 size = u32(round_up(map->value_size, 8));
	void __percpu *pptr = array->pptrs[index & array->index_mask];
	u32 off = 0;
	for (unsigned cpu = 0; cpu < num_possible_cpus(); cpu++) {
		memcpy(per_cpu_ptr(pptr, cpu), static_cast<char *>(value) + off, size);
		off += size;
	}
	return 0;
}

constinit const struct bpf_map_ops array_map_ops = {
	.map_alloc_check = array_map_alloc_check,
	.map_alloc = array_map_alloc,
	.map_free = array_map_free,
	.map_get_next_key = array_map_get_next_key,
	.map_lookup_batch = generic_map_lookup_batch,
	.map_update_batch = generic_map_update_batch,
	.map_lookup_elem = array_map_lookup_elem,
	.map_update_elem = array_map_update_elem,
	.map_delete_elem = array_map_delete_elem,
	.map_seq_show_elem = array_map_seq_show_elem,
	.map_direct_value_addr = array_map_direct_value_addr,
	.map_direct_value_meta = array_map_direct_value_meta,
	.map_mmap = array_map_mmap,
	.map_meta_equal = array_map_meta_equal,
	.map_btf_name = "bpf_array",
	.map_btf_id = &array_btf_id,
	.iter_seq_info = &iter_seq_info,
};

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

constinit const struct bpf_map_ops percpu_array_map_ops = {
	.map_alloc_check = array_map_alloc_check,
	.map_alloc = array_map_alloc,
	.map_free = array_map_free,
	.map_get_next_key = array_map_get_next_key,
	.map_lookup_batch = generic_map_lookup_batch,
	.map_update_batch = generic_map_update_batch,
	.map_lookup_elem = percpu_array_map_lookup_elem,
	.map_update_elem = array_map_update_elem,
	.map_delete_elem = array_map_delete_elem,
	.map_seq_show_elem = percpu_array_map_seq_show_elem,
	.map_meta_equal = bpf_map_meta_equal,
	.map_btf_name = "bpf_array",
	.map_btf_id = &array_btf_id,
	.iter_seq_info = &iter_seq_info,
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
