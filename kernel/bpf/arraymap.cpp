// Array maps: u32 keys from 0 to max_entries - 1, every slot allocated
// and zeroed at creation.  Values sit inline (BPF_MAP_TYPE_ARRAY, which
// user space may also map) or in one per-CPU area per slot
// (BPF_MAP_TYPE_PERCPU_ARRAY).  Unless its creator may bypass the
// speculation hardening, an array is sized to its index mask, so that a
// masked index a mispredicted bounds check lets through stays inside it.
// The arrays of objects named by descriptors are in arraymap_fd.cpp.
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

#include "arraymap.h"

namespace {

constexpr u32 array_create_flags = BPF_F_NUMA_NODE | BPF_F_RDONLY | BPF_F_WRONLY | BPF_F_RDONLY_PROG |
				   BPF_F_WRONLY_PROG | BPF_F_MMAPABLE | BPF_F_PRESERVE_ELEMS | BPF_F_INNER_MAP;
constexpr u32 max_value_size = 4u << 20;
// The largest per-CPU area.
constexpr u32 percpu_unit_size = 32768;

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

} // namespace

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

namespace {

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

} // namespace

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

namespace {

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

// An array stored in an array of maps must be as long as the template,
// unless the template was made to take any length.
bool array_map_meta_equal(const struct bpf_map *meta0, const struct bpf_map *meta1)
{
	if (!bpf_map_meta_equal(meta0, meta1))
		return false;
	return (meta0->map_flags & BPF_F_INNER_MAP) || meta0->max_entries == meta1->max_entries;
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

} // namespace

// Where the parse of the kernel's own type information leaves the map
// structure's type ID.
int array_btf_id;

extern "C" {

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

} // extern "C"
